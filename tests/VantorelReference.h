// The Vantorel look for one pixel, written out on the CPU from its formulas,
// for comparison with what the plugin renders. No analysis fields: the mask
// comes straight from the input (as maskAt does), inertia and 3D are off.
#pragma once

#include <algorithm>
#include <cmath>

namespace qorfx::test {

struct LookParams {
    float bgHue = 0.06f, grid = 0.6f, horizon = 0.4f, saturation = 1.5f, contrast = 0.35f, background = 0.0f,
          mix = 1.0f;
    float scope = 0.0f, maskSource = 0.0f, lumaKey = 0.12f;
};

struct Px {
    float r, g, b, a;
};

inline float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
inline float SmoothStep(float a, float b, float x) {
    const float d = b - a;
    const float t = std::fabs(d) < 1e-20f ? (x < a ? 0.0f : 1.0f) : Clamp01((x - a) / d);
    return t * t * (3.0f - 2.0f * t);
}
inline float Fract(float v) { return v - std::floor(v); }
inline float Luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

inline void Hsv2Rgb(float h, float s, float v, float out[3]) {
    const float offs[3] = {0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    for (int i = 0; i < 3; ++i) {
        const float p = std::fabs(Fract(h + offs[i]) * 6.0f - 3.0f);
        out[i] = v * (1.0f + (Clamp01(p - 1.0f) - 1.0f) * s);
    }
}

// Grid line strength at uv, aspect = width / height.
inline float GridLines(float u, float v, float aspect, float horizon) {
    if (v < horizon) {
        const float depth = (horizon - v) / horizon;
        const float zz = 1.0f / std::max(depth, 0.02f);
        const float gx = std::fabs(Fract((u - 0.5f) * zz * 4.0f) - 0.5f);
        const float gy = std::fabs(Fract(zz * 1.2f) - 0.5f);
        return (1.0f - SmoothStep(0.0f, 0.03f * zz * 0.3f + 0.01f, std::min(gx, gy))) * SmoothStep(0.0f, 0.2f, depth);
    }
    const float gx = std::fabs(Fract(u * aspect * 8.0f) - 0.5f);
    const float gy = std::fabs(Fract(v * 8.0f) - 0.5f);
    return SmoothStep(0.475f, 0.495f, std::max(gx, gy)) * 0.8f;
}

// in: premultiplied input at uv. Returns premultiplied output.
inline Px VantorelPixel(Px in, float u, float v, float aspect, const LookParams& p) {
    float s[3] = {0, 0, 0};
    if (in.a > 1e-4f) s[0] = in.r / in.a, s[1] = in.g / in.a, s[2] = in.b / in.a;
    float m = 1.0f;
    if (p.scope >= 0.5f) {
        if (static_cast<int>(p.maskSource + 0.5f) == 1)
            m = in.a < 1e-4f ? 0.0f : SmoothStep(p.lumaKey - 0.04f, p.lumaKey + 0.04f, Luma(s[0], s[1], s[2]));
        else
            m = in.a;
    }
    const float l = Luma(s[0], s[1], s[2]);
    float bg[3];
    Hsv2Rgb(p.bgHue, 0.95f, 0.95f, bg);
    const float gl = GridLines(u, v, aspect, p.horizon);
    float rgb[3];
    const float alpha = std::max(m, p.background);
    const float a = in.a + (Clamp01(alpha) - in.a) * p.mix;
    for (int i = 0; i < 3; ++i) {
        float c = l + (s[i] - l) * p.saturation;
        c = c + (c * c * (3.0f - 2.0f * c) - c) * p.contrast;
        float b = bg[i] * (0.85f + 0.2f * v);
        b = b + (1.0f - b) * gl * p.grid;
        const float col = Clamp01(b + (c - b) * m);
        rgb[i] = s[i] + (col - s[i]) * p.mix;
    }
    Px out{Clamp01(rgb[0] * a), Clamp01(rgb[1] * a), Clamp01(rgb[2] * a), Clamp01(a)};
    out.r = std::min(out.r, out.a);
    out.g = std::min(out.g, out.a);
    out.b = std::min(out.b, out.a);
    return out;
}

// True where the grid changes fast enough that a shader's rounding could move a pixel's value visibly.
inline bool GridIsSteep(float u, float v, float aspect, float horizon, float du) {
    const float g = GridLines(u, v, aspect, horizon);
    for (float dx : {-du, du})
        for (float dy : {-du, du})
            if (std::fabs(GridLines(u + dx, v + dy, aspect, horizon) - g) > 0.02f) return true;
    return false;
}

}  // namespace qorfx::test
