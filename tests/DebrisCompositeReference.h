// A CPU model of the debris atlas and composite programs, written
// independently of the GLSL, in float32 like DebrisReference.h (whose slot
// layout, h21 and GL_LINEAR sampler it reuses).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "debris/DebrisMaterials.h"
#include "tests/DebrisReference.h"

namespace qorfx::test {

struct V2 {
    float x = 0, y = 0;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, float k) { return {a.x * k, a.y * k}; }
inline V2 operator/(V2 a, float k) { return {a.x / k, a.y / k}; }
inline float Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline float Length(V2 a) { return std::sqrt(Dot(a, a)); }

struct V3 {
    float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator+(V3 a, float k) { return {a.x + k, a.y + k, a.z + k}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Mix(V3 a, V3 b, float t) { return a + (b - a) * t; }
inline V3 Min(V3 a, float k) { return {std::min(a.x, k), std::min(a.y, k), std::min(a.z, k)}; }
inline V3 Normalize(V3 a) { return a * (1.0f / std::sqrt(Dot(a, a))); }
// GLSL reflect(i, n).
inline V3 Reflect(V3 i, V3 n) { return i - n * (2.0f * Dot(n, i)); }
inline V3 Rgb(const Rgba& c) { return {c.r, c.g, c.b}; }
inline Rgba WithRgb(V3 c, float a) { return {c.x, c.y, c.z, a}; }

inline Rgba operator+(const Rgba& a, const Rgba& b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
inline Rgba operator*(const Rgba& a, float k) { return {a.r * k, a.g * k, a.b * k, a.a * k}; }

inline constexpr int kDebrisSlots = 96;
inline constexpr int kAtlasColumns = 12, kAtlasRows = 8;
inline constexpr float kDcam = 2.0f;
inline constexpr V3 kKeyLight{-0.4472f, 0.6202f, 0.6202f};

// Un-premultiply, with a default for (nearly) transparent colour.
inline V3 Unpm(const Rgba& c, V3 d) { return c.a > 1e-3f ? V3{c.r / c.a, c.g / c.a, c.b / c.a} : d; }
// atan2 that is 0 at the origin.
inline float Satan(float y, float x) { return std::fabs(x) + std::fabs(y) < 1e-20f ? 0.0f : std::atan2(y, x); }
// GLSL mod.
inline float Mod(float x, float y) { return x - y * std::floor(x / y); }
inline float Mix(float a, float b, float t) { return a + (b - a) * t; }

// One texel of the atlas pass: a newborn slot's tile is a snapshot of the
// scene around its position, every other texel the previous atlas.
inline Rgba AtlasTexel(const Sampler& fx, const Sampler& prevAtlas, const std::vector<SlotState>& slots, float aspect,
                       float u, float v) {
    const float tx = u * kAtlasColumns, ty = v * kAtlasRows;
    const int slot = static_cast<int>(std::floor(ty)) * kAtlasColumns + static_cast<int>(std::floor(tx));
    const SlotState& s = slots[static_cast<size_t>(slot)];
    if (s.spawned < 0.5f) return prevAtlas(u, v);
    const float lx = Fract(tx) * 2.0f - 1.0f, ly = Fract(ty) * 2.0f - 1.0f;
    return fx(s.posX + lx * s.size * (1.0f / aspect), s.posY + ly * s.size);
}

// The composite program's uniforms and textures.
struct CompositeInputs {
    Sampler fx, atlas;
    std::vector<SlotState> slots = std::vector<SlotState>(kDebrisSlots);
    float lastDt = 1.0f / 60.0f, aspect = 16.0f / 9.0f, ptime = 0;
    float mLife = 1, mStretch = 0, mExpand = 0, mTwinkle = 0, mAdditive = 0, mQuant = 0, mFlutA = 0, mFlutW = 0;
    int mShape = 0;

    void SetMaterial(const DebrisMaterial& m) {
        mLife = m.mLife, mStretch = m.mStretch, mExpand = m.mExpand, mTwinkle = m.mTwinkle;
        mAdditive = m.mAdditive, mQuant = m.mQuant, mFlutA = m.mFlutA, mFlutW = m.mFlutW, mShape = m.mShape;
    }
};

// What one slot's outline gives a pixel.
struct ShapeResult {
    float m = 0, emissive = 0, thick = 0;
    Rgba c{0, 0, 0, 0};
    bool skip = false;
};

struct ShapePoint {
    int slot;
    const SlotState* s;
    V2 dp, l, lf, vP;
    float spd, sz, fore, age, blurLen;
    V3 env;
};

inline ShapeResult Shape(const CompositeInputs& in, const ShapePoint& p) {
    const float ph = p.s->sd;
    const float tileX = static_cast<float>(p.slot % kAtlasColumns), tileY = static_cast<float>(p.slot / kAtlasColumns);
    auto atlasAt = [&](float qx, float qy) {
        return in.atlas((tileX + qx) / kAtlasColumns, (tileY + qy) / kAtlasRows);
    };
    const Rgba centre = atlasAt(0.5f, 0.5f);
    const float tuvX = std::clamp(p.lf.x * 0.5f + 0.5f, 0.02f, 0.98f);
    const float tuvY = std::clamp(p.lf.y * 0.5f + 0.5f, 0.02f, 0.98f);
    // The travel frame of the shapes drawn along their velocity.
    auto along = [&](V2 still) {
        const V2 e = p.spd > 1e-4f ? p.vP / p.spd : still;
        return V2{Dot(p.dp, e), e.x * p.dp.y - e.y * p.dp.x} / p.sz;
    };
    ShapeResult r;
    switch (in.mShape) {
        case 0: {
            const float th = Satan(p.lf.y, p.lf.x);
            const float rr = 0.72f + 0.14f * std::sin(3.0f * th + ph) + 0.08f * std::sin(5.0f * th + 1.7f * ph);
            const float rad = Length(p.lf);
            r.m = 1.0f - Smoothstep(rr - 0.06f, rr, rad);
            r.thick = Smoothstep(rr - 0.12f - (1.0f - p.fore) * 0.25f, rr - 0.04f, rad) * 0.35f;
            r.c = atlasAt(tuvX, tuvY);
            break;
        }
        case 1: {
            const float nn = 3.0f + std::floor(Fract(ph * 0.37f) * 3.0f);
            const float th = Satan(p.lf.y, p.lf.x) + ph;
            const float rp = std::cos(3.14159f / nn) / std::cos(Mod(th, 6.28318f / nn) - 3.14159f / nn);
            const float rad = Length(p.lf);
            r.m = 1.0f - Smoothstep(0.82f * rp - 0.03f, 0.82f * rp, rad);
            r.thick = Smoothstep(0.82f * rp - 0.1f - (1.0f - p.fore) * 0.35f, 0.82f * rp - 0.02f, rad);
            r.c = atlasAt(tuvX, tuvY);
            r.c = WithRgb(Rgb(r.c) + 0.3f * r.thick * r.c.a, r.c.a);
            break;
        }
        case 2: {
            const float w = 0.42f * std::pow(std::max(1.0f - p.lf.y * p.lf.y, 0.0f), 0.7f);
            const float ax = std::fabs(p.lf.x);
            r.m = (1.0f - Smoothstep(w - 0.05f, w, ax)) * (std::fabs(p.lf.y) <= 1.0f ? 1.0f : 0.0f);
            r.thick = Smoothstep(w - 0.1f, w - 0.02f, ax) * 0.25f;
            r.c = atlasAt(tuvX, tuvY);
            V3 col = Rgb(r.c) * (0.85f + 0.3f * Smoothstep(-0.4f, 0.4f, p.lf.x));
            col = col + V3{0.12f, 0.14f, 0.05f} * (std::exp(-p.lf.x * p.lf.x * 90.0f) * r.c.a);
            r.c = WithRgb(col, r.c.a);
            break;
        }
        case 3: {
            V2 q = along({0, -1});
            q.x /= 1.0f + in.mStretch * p.spd * 8.0f + p.blurLen;
            r.m = 1.0f - Smoothstep(0.85f, 1.0f, Length(q));
            const V3 body = Unpm(centre, {0.6f, 0.6f, 0.6f});
            const V3 nd{q.x * 0.9f, q.y * 0.9f, std::sqrt(std::max(1.0f - Dot(q, q) * 0.81f, 0.0f))};
            const float fr = std::pow(1.0f - nd.z, 3.0f);
            V3 col = Mix(body * 1.05f + 0.08f, p.env + body * 0.6f + 0.25f, fr);
            col = col + 1.6f * std::pow(std::max(Dot(Reflect(kKeyLight * -1.0f, nd), {0, 0, 1}), 0.0f), 50.0f);
            r.c = WithRgb(col, 0.85f + 0.15f * fr);
            break;
        }
        case 4: {
            const float rot = p.age * (0.6f + 0.4f * Fract(ph));
            const V2 o1 = V2{std::cos(ph + rot), std::sin(ph + rot)} * 0.45f;
            const V2 o2 = V2{std::cos(1.7f * ph - rot), std::sin(1.7f * ph - rot)} * 0.4f;
            const V2 d1 = p.l - o1, d2 = p.l - o2;
            r.m = (std::exp(-2.2f * Dot(p.l, p.l)) + 0.7f * std::exp(-3.0f * Dot(d1, d1)) +
                   0.6f * std::exp(-3.5f * Dot(d2, d2))) *
                  0.32f;
            const Rgba a =
                atlasAt(std::clamp(p.l.x * 0.15f + 0.5f, 0.02f, 0.98f), std::clamp(p.l.y * 0.15f + 0.5f, 0.02f, 0.98f));
            r.c = WithRgb(Unpm(a, {0.5f, 0.5f, 0.5f}), 1);
            r.emissive = in.mAdditive;
            break;
        }
        case 5: {
            const float tw = 0.55f + 0.45f * std::sin(in.ptime * (14.0f + 10.0f * Fract(ph)) + 5.0f * ph);
            const float lx = p.l.x, ly = p.l.y;
            r.m = (std::exp(-14.0f * Dot(p.l, p.l)) + (std::exp(-22.0f * std::fabs(lx)) * std::exp(-1.5f * ly * ly) +
                                                       std::exp(-22.0f * std::fabs(ly)) * std::exp(-1.5f * lx * lx)) *
                                                          0.5f) *
                  Mix(1.0f, tw, in.mTwinkle);
            r.c = WithRgb(Mix(Unpm(centre, {1, 1, 1}), {1, 1, 1}, 0.35f) * 1.6f, 1);
            r.emissive = 1;
            break;
        }
        case 6: {
            const V2 q = along({0, 1});
            const float len = 1.0f + in.mStretch * p.spd * 14.0f + p.blurLen;
            const float al = std::clamp(q.x / len, -1.0f, 0.3f);
            r.m =
                std::exp(-6.0f * q.y * q.y) * Smoothstep(-1.0f, -0.2f, al) * (1.0f - Smoothstep(0.0f, 0.3f, q.x / len));
            r.m *= Mix(1.0f, 0.7f + 0.3f * std::sin(30.0f * in.ptime + 7.0f * ph), in.mTwinkle);
            const float cool = Smoothstep(0.0f, 1.0f, p.age / std::max(in.mLife, 1e-3f));
            const V3 hot = Mix(Unpm(centre, {1, 0.7f, 0.3f}), {1, 0.95f, 0.8f}, 0.4f) * 1.8f;
            r.c = WithRgb(Mix(hot, {1, 0.35f, 0.08f}, cool * 0.6f), 1);
            r.emissive = 1;
            break;
        }
        case 7:
            r.m = 1.0f - Smoothstep(0.7f, 1.0f, Length(p.l));
            r.c = WithRgb(Unpm(centre, {0.7f, 0.7f, 0.7f}) * (0.8f + 0.4f * h21(static_cast<float>(p.slot), 3.0f)), 1);
            break;
        default: {
            if (h21(static_cast<float>(p.slot), std::floor(in.ptime * 15.0f)) < 0.18f) {
                r.skip = true;
                break;
            }
            const V2 lq = p.dp / p.sz;
            const float box = std::max(std::fabs(lq.x), std::fabs(lq.y));
            r.m = box <= 0.7f ? 1.0f : 0.0f;
            r.thick = box >= 0.55f ? 0.4f : 0.0f;
            r.c = atlasAt(std::clamp(lq.x * 0.5f + 0.5f, 0.02f, 0.98f), std::clamp(lq.y * 0.5f + 0.5f, 0.02f, 0.98f));
            break;
        }
    }
    return r;
}

// One output pixel of the composite at texture coordinate (u, v).
inline Rgba CompositePixel(const CompositeInputs& in, float u, float v) {
    const Rgba f = in.fx(u, v);
    const V2 P{u * in.aspect, v}, C{in.aspect * 0.5f, 0.5f};
    Rgba front{0, 0, 0, 0}, back{0, 0, 0, 0};
    V3 glowF, glowB;
    float floorShadow = 0;
    const bool shiny = in.mShape == 1 || in.mShape == 3 || in.mShape == 8;

    for (int i = 0; i < kDebrisSlots; ++i) {
        const SlotState& s = in.slots[static_cast<size_t>(i)];
        const float persp = kDcam / std::max(kDcam + s.z, 0.35f);
        const V2 cp = C + (V2{s.posX * in.aspect, s.posY} - C) * persp;
        const V2 vP = V2{s.velX * in.aspect, s.velY} * persp;
        const float spd = Length(vP);
        const float sz0 = s.size * persp;
        const float ext = sz0 * (1.0f + in.mStretch * spd * 8.0f) * (1.0f + in.mExpand) * 1.7f + in.mFlutA * 0.2f +
                          spd * in.lastDt * 1.5f;
        const V2 dp0 = P - cp;

        const float hgt = s.posY - 0.03f;
        if (hgt < 0.2f && v < 0.08f) {
            const V2 sp{P.x - cp.x, (P.y - 0.03f) * 5.0f};
            const float shade = std::exp(-Dot(sp, sp) / std::max(sz0 * sz0 * 2.0f, 1e-6f)) *
                                std::exp(-std::max(hgt, 0.0f) * 12.0f) * (s.life >= 0.001f ? 1.0f : 0.0f) * 0.5f;
            if (shade > 1.0f / 1024.0f) floorShadow = std::max(floorShadow, shade);  // lighter ones are not drawn
        }
        if (Dot(dp0, dp0) > ext * ext || s.life <= 0) continue;

        const float age = (1.0f - s.life) * in.mLife;
        const float ph = s.sd;
        const float endB = 1.0f - Smoothstep(0.0f, 0.5f, s.life);
        const float sz = sz0 * (1.0f + in.mExpand * (1.0f - s.life)) * (1.0f + 0.35f * endB);

        V2 dp = dp0 - V2{in.mFlutA / std::max(in.mFlutW, 1e-3f) * std::sin(in.mFlutW * age + ph), 0} * persp;

        const float blurLen = spd * in.lastDt * 0.5f / std::max(sz, 1e-4f);
        if (spd > 1e-4f && in.mShape != 3 && in.mShape != 6) {
            const V2 e = vP / spd;
            dp = dp - e * (Dot(dp, e) * (1.0f - 1.0f / (1.0f + blurLen)));
        }
        if (in.mQuant > 0.5f) {
            const float q = std::max(sz, 0.004f);
            dp = P - V2{std::floor(cp.x / q) + 0.5f, std::floor(cp.y / q) + 0.5f} * q;
        }

        const float angle = s.ang + (in.mFlutW > 0 ? 0.7f * std::sin(in.mFlutW * age + ph * 1.3f) : 0.0f);
        const float flip = s.tilt + (in.mFlutW > 0 ? 0.9f * std::sin(in.mFlutW * 0.7f * age + ph) : 0.0f);
        const float ct = std::cos(flip);
        const float fore = std::max(std::fabs(ct), in.mShape == 2 ? 0.38f : 0.2f);

        const float ca = std::cos(angle), sa = std::sin(angle);
        const V2 l = V2{ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y} / sz;
        const V2 lf{l.x / fore, l.y};

        const V3 n = Normalize({ca * std::sin(flip), sa * std::sin(flip), ct});
        const float dif = std::fabs(Dot(n, kKeyLight));
        const float backside = ct < 0 ? 0.62f : 1.0f;

        const float ex = 0.05f / in.aspect;
        const Rgba envS = in.fx(u + ex, v) + in.fx(u - ex, v) + in.fx(u, v + 0.05f) + in.fx(u, v - 0.05f);
        const V3 env = Unpm(envS * 0.25f, {0, 0, 0}) * std::min(envS.a * 0.25f + 0.15f, 1.0f);

        const ShapePoint point{i, &s, dp, l, lf, vP, spd, sz, fore, age, blurLen, env};
        ShapeResult r = Shape(in, point);
        if (r.skip) continue;
        float m = r.m;
        Rgba c = r.c;

        if (r.emissive < 0.5f && in.mShape != 3) {
            const V3 alb = Unpm(c, {0.5f, 0.5f, 0.5f});
            const float nearFloor = std::exp(-std::max(s.posY - 0.03f, 0.0f) * 10.0f);
            const V3 floorBounce = Unpm(in.fx(u, 0.04f), env) * 0.25f * nearFloor;
            V3 col = alb * ((0.34f + 0.8f * dif) * backside) + env * alb * 0.45f + floorBounce * alb;
            col = Mix(col, col * 0.55f, r.thick);
            if (shiny)
                col = col + 0.8f * std::pow(std::max(Dot(Reflect(kKeyLight * -1.0f, n), {0, 0, 1}), 0.0f), 40.0f);
            c = WithRgb(Min(col, 1.0f) * c.a, c.a);
        }

        c = WithRgb(Rgb(c) * (0.72f + 0.56f * Fract(ph * 3.17f)), c.a);

        if (in.mShape == 4) {
            const float grow = 1.0f + in.mExpand * (1.0f - s.life);
            m /= grow * grow;
        }
        if (in.mShape == 5) m += 0.18f / (1.0f + 10.0f * Dot(l, l));

        const float rb = Length(lf);
        const float blob = std::exp(-rb * rb * 1.6f) * 0.85f;
        m = Mix(m, std::min(m, blob) + blob * 0.35f, endB) * (1.0f - 0.85f * endB);

        const float dof = std::clamp(std::fabs(s.z) * 0.35f, 0.0f, 0.6f);
        m *= 1.0f - dof * 0.35f;
        if (s.z > 0) c = WithRgb(Rgb(c) * (1.0f - std::clamp(s.z * 0.18f, 0.0f, 0.45f)), c.a);

        m *= Smoothstep(0.0f, 0.3f, s.life) / (1.0f + blurLen * 0.3f);
        if (m <= 0.001f) continue;

        const bool isFront = s.z < -0.05f;
        if (r.emissive > 0) {
            V3& glow = isFront ? glowF : glowB;
            glow = glow + Rgb(c) * (m * r.emissive);
            c = c * (1.0f - r.emissive);
        }
        c = c * m;
        Rgba& layer = isFront ? front : back;
        layer = c + layer * (1.0f - c.a);
    }

    auto glowLayer = [](V3 g) { return WithRgb(g, std::clamp(std::max({g.x, g.y, g.z}), 0.0f, 1.0f)); };
    const Rgba gB = glowLayer(glowB), gF = glowLayer(glowF);
    Rgba behind = back + gB * (1.0f - back.a);
    behind = behind + Rgba{0, 0, 0, floorShadow} * (1.0f - behind.a);
    const Rgba res = f + behind * (1.0f - f.a);
    const Rgba infront = front + gF * (1.0f - front.a);
    Rgba o = infront + res * (1.0f - infront.a);
    o.a = std::clamp(o.a, 0.0f, 1.0f);
    return {std::clamp(o.r, 0.0f, o.a), std::clamp(o.g, 0.0f, o.a), std::clamp(o.b, 0.0f, o.a), o.a};
}

}  // namespace qorfx::test
