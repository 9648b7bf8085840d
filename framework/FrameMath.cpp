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
            case 1: return 1.0f;
            case 2: return 0.75f;
            case 3: return 0.5f;
            default: break;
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
    const float fh = static_cast<float>(h) * scale;
    return {static_cast<int>(std::max<long long>(16, RoundHalfAway(fw))),
            static_cast<int>(std::max<long long>(16, RoundHalfAway(fh)))};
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
