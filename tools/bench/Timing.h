// What both benchmarks share: the input picture and the timing rule.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "kit/ffglex/GL.h"

namespace qorfx::bench {

// A keyed oval with a gradient: a performer-like input at any size, premultiplied;
// cx moves it across the frame.
inline std::vector<uint8_t> KeyedGradient(int w, int h, float cx = 0.5f) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float dx = (x - w * cx) / (w * 0.18f), dy = (y - h * 0.45f) / (h * 0.38f);
            if (dx * dx + dy * dy > 1.0f) continue;
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(60 + 150 * x / w);
            p[1] = static_cast<uint8_t>(80 + 120 * y / h);
            p[2] = 140;
            p[3] = 255;
        }
    return px;
}

// Median milliseconds per call over repeats, each timing `frames` calls
// between glFinish fences, after one warm-up call (first-use allocations and
// compiles stay out of the figure).
inline double MedianMs(int repeats, int frames, const std::function<void()>& call) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ms;
    call();
    glFinish();
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        for (int f = 0; f < frames; ++f) call();
        glFinish();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Two calls timed in turns, repeat by repeat, so that a machine whose speed
// drifts during the run weighs on both alike: the median of each, and the
// median of their per-repeat ratio a / b.
struct PairedMs {
    double a = 0.0, b = 0.0, ratio = 0.0;
};
inline PairedMs PairedMedianMs(int repeats, int frames, const std::function<void()>& a,
                               const std::function<void()>& b) {
    using Clock = std::chrono::steady_clock;
    auto timed = [frames](const std::function<void()>& call) {
        const auto t0 = Clock::now();
        for (int f = 0; f < frames; ++f) call();
        glFinish();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> msA, msB, ratios;
    a();
    b();
    glFinish();
    for (int r = 0; r < repeats; ++r) {
        msA.push_back(timed(a));
        msB.push_back(timed(b));
        ratios.push_back(msA.back() / msB.back());
    }
    return {median(msA), median(msB), median(ratios)};
}

}  // namespace qorfx::bench
