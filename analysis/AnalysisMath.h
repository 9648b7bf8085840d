// Frame-rate independence of the analysis passes: retentions given per 1/60 s
// are raised to 60 x dt, and the frame interval is measured from host time.
#pragma once

#include <algorithm>
#include <cmath>

namespace qorfx::analysis {

// Per-frame follow rate of the stabilisations: 1 - (0.9 x Edge_Smooth)^(60 dt).
inline float StabAmin(float edgeSmooth, float frameDt) {
    const double retention = std::pow(static_cast<double>(0.9f * edgeSmooth), static_cast<double>(frameDt * 60.0f));
    return 1.0f - static_cast<float>(retention);
}

// The field stabilisation passes the field through when smoothing is off.
inline float FieldStabAmin(float edgeSmooth, float frameDt) {
    return edgeSmooth > 0.001f ? StabAmin(edgeSmooth, frameDt) : 1.0f;
}

// Motion_Decay is the retention per 1/60 s; the clamp keeps a history from ever holding.
inline float MotionDecay(float motionDecay, float frameDt) {
    const float d = std::clamp(motionDecay, 0.0f, 0.999f);
    return static_cast<float>(std::pow(static_cast<double>(d), static_cast<double>(60.0f * frameDt)));
}

inline float TrailThreshold(float motionSens) { return 0.14f - 0.11f * motionSens; }

// The frame interval from host time: 1/60 without a usable previous time,
// otherwise clamped so the spring never jumps after a stall.
inline float FrameInterval(double now, double lastPhysTime) {
    if (lastPhysTime < 0.0 || lastPhysTime >= now || !std::isfinite(now)) return 1.0f / 60.0f;
    return static_cast<float>(std::clamp(now - lastPhysTime, 1.0 / 240.0, 1.0 / 15.0));
}

}  // namespace qorfx::analysis
