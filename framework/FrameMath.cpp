#include "framework/FrameMath.h"

#include <algorithm>

namespace qorfx {

int FieldHeight(int w, int h) {
    const double rows = static_cast<double>(std::max(1, h)) * kFieldWidth / static_cast<double>(std::max(1, w));
    return static_cast<int>(std::max<long long>(16, RoundHalfAway(rows)));
}

float ComputeRenderScale(std::optional<float> param, int w, int h) {
    if (param && std::isfinite(*param)) {
        switch (RoundHalfAway(*param)) {
            case 1:
                return 1.0f;
            case 2:
                return 0.75f;
            case 3:
                return 0.5f;
            default:
                break;
        }
    }
    // Auto: full resolution up to about 9.8 million pixels, then about 8.3 million (3840 x 2160).
    const double pixels = static_cast<double>(w) * static_cast<double>(h);
    if (pixels > 1.0) {
        const double c = std::sqrt(8294400.0 / pixels);
        if (c < 0.92) return static_cast<float>(c);
    }
    return 1.0f;
}

RenderSize ComputeRenderSize(int w, int h, float scale) {
    const float fw = static_cast<float>(w) * scale;
    return {static_cast<int>(std::max<long long>(16, RoundHalfAway(fw))),
            static_cast<int>(std::max<long long>(16, UnclampedRenderHeight(h, scale)))};
}

long long UnclampedRenderHeight(int h, float scale) { return RoundHalfAway(static_cast<float>(h) * scale); }

namespace {

// Scales w x h down to at most maxPixels, keeping the aspect; at least 8 per side.
RenderSize WithinBudget(double w, double h, double maxPixels) {
    if (w * h > maxPixels) {
        const double f = 1.0 / std::sqrt(w * h / maxPixels);
        w = std::max(8.0, std::trunc(w * f));
        h = std::max(8.0, std::trunc(h * f));
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace

RenderSize CappedTargetSize(int w, int h, float scale) {
    const long long sw = std::max<long long>(8, RoundHalfAway(static_cast<float>(w) * scale));
    const long long sh = std::max<long long>(8, RoundHalfAway(static_cast<float>(h) * scale));
    return WithinBudget(static_cast<double>(sw), static_cast<double>(sh), 2073600.0);
}

RenderSize PreTargetSize(RenderSize render, long long unclampedHeight, const PreSizeRule& rule) {
    if (rule.fixedWidth > 0) return {rule.fixedWidth, rule.fixedHeight};
    const float hr = static_cast<float>(render.height);
    float s = rule.scale;
    float ph = hr * s;
    if (unclampedHeight > 720) {
        if (ph < 720.0f) {
            s = 720.0f / hr;
            ph = hr * s;
        }
    } else if (hr > ph) {
        s = 1.0f;
        ph = hr;
    }
    const long long pw = std::max<long long>(8, RoundHalfAway(s * static_cast<float>(render.width)));
    const long long phi = std::max<long long>(8, RoundHalfAway(ph));
    return WithinBudget(static_cast<double>(pw), static_cast<double>(phi), std::max(4096.0, rule.maxPixels));
}

bool InertiaPreActive(bool genericInertia, RenderSize size) {
    return genericInertia && static_cast<double>(size.width) * static_cast<double>(size.height) > 4000000.0;
}

float BeatClock::Advance(float phase) {
    if (phase < lastPhase - 0.5f) barCount += 1.0f;
    lastPhase = phase;
    return barCount + phase;
}

}  // namespace qorfx
