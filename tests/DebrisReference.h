// A CPU model of the debris simulation step, written independently of the
// GLSL, in float32 so that its rounding stays close to the GPU's. The fields
// are read through samplers that filter like GL_LINEAR with clamp-to-edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "debris/DebrisMaterials.h"
#include "tests/Probe.h"

namespace qorfx::test {

// An RGBA32F image, rows bottom-up, as uploaded to a texture.
struct FieldImage {
    int width = 1, height = 1;
    std::vector<Rgba> texels;

    FieldImage() : texels(1, Rgba{0, 0, 0, 0}) {}
    FieldImage(int w, int h, Rgba fill) : width(w), height(h), texels(static_cast<size_t>(w) * h, fill) {}
    Rgba& At(int x, int y) { return texels[static_cast<size_t>(y) * width + x]; }
    const Rgba& At(int x, int y) const { return texels[static_cast<size_t>(y) * width + x]; }
};

// GL_LINEAR with clamp-to-edge: texel centres at (i + 0.5) / size, the four
// neighbours clamped to the image, weights from the fractional position.
inline Rgba SampleLinear(const FieldImage& img, float u, float v) {
    const float x = u * static_cast<float>(img.width) - 0.5f;
    const float y = v * static_cast<float>(img.height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float ax = x - fx, ay = y - fy;
    auto clampI = [](float i, int n) { return static_cast<int>(std::clamp(i, 0.0f, static_cast<float>(n - 1))); };
    const int x0 = clampI(fx, img.width), x1 = clampI(fx + 1.0f, img.width);
    const int y0 = clampI(fy, img.height), y1 = clampI(fy + 1.0f, img.height);
    auto lerp = [](const Rgba& a, const Rgba& b, float t) {
        return Rgba{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
    };
    return lerp(lerp(img.At(x0, y0), img.At(x1, y0), ax), lerp(img.At(x0, y1), img.At(x1, y1), ax), ay);
}

using Sampler = std::function<Rgba(float u, float v)>;

inline Sampler LinearSampler(const FieldImage& img) {
    return [&img](float u, float v) { return SampleLinear(img, u, v); };
}

// One slot, the four stage texels in order.
struct SlotState {
    float posX = 0, posY = 0, velX = 0, velY = 0;    // stage 0
    float life = 0, grav = 0, ang = 0, spin = 0;     // stage 1
    float size = 0, sd = 0, spawned = 0, lifeS = 0;  // stage 2
    float z = 0, vz = 0, tilt = 0, tspd = 0;         // stage 3

    Rgba Stage(int s) const {
        switch (s) {
            case 0:
                return {posX, posY, velX, velY};
            case 1:
                return {life, grav, ang, spin};
            case 2:
                return {size, sd, spawned, lifeS};
            default:
                return {z, vz, tilt, tspd};
        }
    }
    static SlotState FromStages(const Rgba& s0, const Rgba& s1, const Rgba& s2, const Rgba& s3) {
        SlotState s;
        s.posX = s0.r, s.posY = s0.g, s.velX = s0.b, s.velY = s0.a;
        s.life = s1.r, s.grav = s1.g, s.ang = s1.b, s.spin = s1.a;
        s.size = s2.r, s.sd = s2.g, s.spawned = s2.b, s.lifeS = s2.a;
        s.z = s3.r, s.vz = s3.g, s.tilt = s3.b, s.tspd = s3.a;
        return s;
    }
};

// How a constant factor of a hash argument is rounded. A GLSL compiler may fold
// it into the hash's own factor (i x 3 x 456.21 becomes i x 1368.63), and h21
// magnifies that last-bit difference into a different draw, so the model can
// round either way.
enum class HashRounding { AsWritten, Folded };

// The program's uniforms (the material floats as sent), and its field samplers.
struct SimInputs {
    Sampler fx, phys, field, motion;
    float useMotion = 0, dt = 1.0f / 60.0f, amount = 0.35f, inertia = 1, seed = 1.61803f, aspect = 16.0f / 9.0f;
    HashRounding rounding = HashRounding::AsWritten;
    float mG = 0, mTau = 1, mInherit = 0, mPop = 0, mSpin = 0, mLife = 1, mSizeMin = 0.01f, mSizeMax = 0.02f,
          mSpawn = 1, mDrip = 0, mTurb = 0, mSizeBy = 0, mRest = 0, mFric = 0, mCollide = 1, mFloor = 1;

    // A material row as the driver sends it: "Collide" multiplies the row's
    // factor, "Ground" goes through unchanged.
    void SetMaterial(const DebrisMaterial& m, float collide = 1, float ground = 1) {
        mG = m.mG, mTau = m.mTau, mInherit = m.mInherit, mPop = m.mPop, mSpin = m.mSpin, mLife = m.mLife;
        mSizeMin = m.mSizeMin, mSizeMax = m.mSizeMax, mSpawn = m.mSpawn, mDrip = m.mDrip, mTurb = m.mTurb;
        mSizeBy = m.mSizeBy, mRest = m.mRest, mFric = m.mFric;
        mCollide = collide * m.mCollide;
        mFloor = ground;
    }
};

inline float Fract(float x) { return x - std::floor(x); }

inline float h21(float px, float py) {
    px = Fract(px * 123.34f);
    py = Fract(py * 456.21f);
    const float d = px * (px + 45.32f) + py * (py + 45.32f);
    px += d;
    py += d;
    return Fract(px * py);
}

// h21(x x kx, y x ky).
inline float h21(float x, float kx, float y, float ky, HashRounding r) {
    if (r == HashRounding::AsWritten) return h21(x * kx, y * ky);
    float px = Fract(x * (kx * 123.34f));
    float py = Fract(y * (ky * 456.21f));
    const float d = px * (px + 45.32f) + py * (py + 45.32f);
    px += d;
    py += d;
    return Fract(px * py);
}

inline float Smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The wide mask's central difference around (u, v), step 0.004 on each axis.
inline void WideGradient(const SimInputs& in, float u, float v, float& gx, float& gy) {
    constexpr float e = 0.004f;
    gx = in.field(u + e, v).b - in.field(u - e, v).b;
    gy = in.field(u, v + e).b - in.field(u, v - e).b;
}

// The next state of one slot.
inline SlotState Step(const SlotState& s0, int slot, const SimInputs& in) {
    SlotState s = s0;
    const float fi = static_cast<float>(slot);
    s.lifeS = s0.lifeS > 0.1f ? s0.lifeS : 1.0f;
    s.spawned = 0;

    if (s.life > 0) {
        const float sizeMid = (in.mSizeMin + in.mSizeMax) / 2.0f;
        const float tau = in.mTau * std::clamp(s.size / std::max(sizeMid, 1e-4f), 0.35f, 2.8f);
        const float k = std::exp(-in.dt / tau);
        const float gvY = -s.grav * tau;
        const float v0x = s.velX, v0y = s.velY;
        // Linear drag towards the terminal velocity, solved exactly.
        s.velX = v0x * k;
        s.velY = gvY + (v0y - gvY) * k;
        const float turb = in.mTurb * std::sqrt(in.dt) * 4.0f;
        s.velX += (h21(fi, in.seed) - 0.5f) * turb / in.aspect;
        s.velY += (h21(in.seed, fi + 5.0f) - 0.5f) * turb;
        s.posX += v0x * tau * (1.0f - k);
        s.posY += gvY * in.dt + (v0y - gvY) * tau * (1.0f - k);

        const float age = (1.0f - s.life) * in.mLife;
        if (in.mCollide > 0 && age > 0.08f && std::fabs(s.z) < 0.28f) {
            const Rgba fc = in.field(s.posX, s.posY);
            if (fc.r > 0.5f) {
                float gx, gy;
                WideGradient(in, s.posX, s.posY, gx, gy);
                const float pX = gx / in.aspect, pY = gy;
                const float gl = std::sqrt(pX * pX + pY * pY);
                if (gl > 1e-6f) {
                    const float nx = -pX / gl, ny = -pY / gl;
                    const Rgba body = in.phys(s.posX, s.posY);
                    const float bX = 1.6f * body.r * in.aspect, bY = 1.6f * body.g;
                    float rX = s.velX * in.aspect - bX, rY = s.velY - bY;
                    const float vn = rX * nx + rY * ny;
                    if (vn < 0) {
                        const float tX = rX - vn * nx, tY = rY - vn * ny;
                        const float r = in.mRest * in.mCollide, fr = in.mFric * in.mCollide;
                        rX = -r * vn * nx + tX * (1.0f - fr);
                        rY = -r * vn * ny + tY * (1.0f - fr);
                        s.spin += (tX * ny - tY * nx) * 40.0f * fr;
                        s.tspd += std::fabs(vn) * 6.0f * fr;
                        s.velX = (bX + rX) / in.aspect;
                        s.velY = bY + rY;
                    }
                    const float pen = std::max((fc.g - 0.5f) * 0.03f, 0.0f) + 0.004f;
                    s.posX += nx / in.aspect * pen * in.mCollide;
                    s.posY += ny * pen * in.mCollide;
                }
            }
        }

        if (in.mFloor > 0.5f && in.mCollide > 0 && s.grav > 0.05f) {
            const float fy = 0.03f + s.size * 0.5f;
            if (s.posY < fy) {
                s.posY = fy;
                if (s.velY < 0) {
                    s.velY = -s.velY * in.mRest;
                    if (s.velY < 0.06f) s.velY = 0;
                    s.velX *= 1.0f - in.mFric * 0.7f;
                    s.spin *= 0.4f;
                    s.tspd *= 0.3f;
                }
                s.velX *= std::exp(-in.dt * 6.0f * in.mFric);
                const float flat = std::floor(s.tilt / 3.14159f + 0.5f) * 3.14159f;
                s.tilt += (flat - s.tilt) * 0.25f;
            }
        }

        if (in.mCollide > 0) {
            if (s.posX < 0 && s.velX < 0) s.posX = 0, s.velX = -s.velX * in.mRest;
            if (s.posX > 1 && s.velX > 0) s.posX = 1, s.velX = -s.velX * in.mRest;
        }

        s.vz *= k;
        s.z = std::clamp(s.z + s.vz * in.dt, -1.1f, 3.0f);

        s.ang += s.spin * in.dt;
        s.spin *= std::exp(-in.dt / 1.5f);
        s.tilt += s.tspd * in.dt;
        s.tspd *= std::exp(-in.dt / 2.0f);

        s.life -= in.dt / (in.mLife * s.lifeS);
        if (s.posX < -0.2f || s.posX > 1.2f || s.posY < -0.2f || s.posY > 1.35f) s.life = 0;
    } else if (h21(fi, in.seed) < std::min(in.amount * 0.6f * in.mSpawn, 0.95f)) {
        for (int k = 0; k < 24; ++k) {
            const float fk = static_cast<float>(k);
            const float cx = h21(fi * 1.37f + fk, 1.0f, in.seed, 1.1f, in.rounding);
            const float cy = h21(fk * 2.11f + fi, in.seed * 1.7f + 3.0f);
            const Rgba body = in.phys(cx, cy);
            const float bvx = 1.6f * body.r, bvy = 1.6f * body.g;
            const float spd = std::sqrt(bvx * in.aspect * bvx * in.aspect + bvy * bvy);
            const float edge = 1.0f - std::fabs(in.field(cx, cy).b - 0.5f) * 2.0f;
            const float mot = in.useMotion > 0.5f ? in.motion(cx, cy).r : 1.0f;
            if (edge < 0.35f || mot < 0.3f || in.fx(cx, cy).a < 0.6f) continue;
            float gx, gy;
            WideGradient(in, cx, cy, gx, gy);
            const float glen = std::sqrt(gx * gx + gy * gy);
            const float nx = glen > 1e-5f ? -gx / glen : 0.0f, ny = glen > 1e-5f ? -gy / glen : 0.0f;
            const bool drip = in.mDrip > 0 && ny < -0.55f && spd < 0.15f;
            if (spd < 0.15f && !drip) continue;
            if (drip && h21(fi + 3.0f, 1.0f, in.seed, 2.3f, in.rounding) > 0.25f) continue;

            const float hx = h21(fi, in.seed + 7.0f), hy = h21(fi + 9.0f, in.seed);
            const float hz = h21(in.seed, 1.0f, fi, 3.0f, in.rounding);
            const float hw = h21(in.seed, 0.7f, fi + 11.0f, 1.0f, in.rounding);
            const float strong = Smoothstep(0.15f, 1.2f, spd);
            s.posX = cx, s.posY = cy;
            s.life = 1, s.z = 0, s.ang = 0, s.tilt = 0, s.spawned = 1;
            const float bX = bvx * in.mInherit * in.inertia, bY = bvy * in.mInherit * in.inertia;
            if (drip) {
                s.velX = 0, s.velY = -0.05f;
                s.vz = 0;
            } else {
                const float pop = in.mPop * (0.6f + 0.8f * hz) * (0.5f + strong);
                s.velX = bX + nx * pop / in.aspect * in.inertia + (hx - 0.5f) * (0.14f / in.aspect) * (0.5f + strong);
                s.velY = bY + ny * pop * in.inertia + (hy - 0.5f) * 0.14f * (0.5f + strong);
                s.vz = (hw - 0.5f) * 2.0f * (in.mPop * 1.8f + 0.15f) * (0.4f + strong) * in.inertia;
            }
            s.grav = (in.mG >= 0 && in.mG < 0.5f) ? 0.02f + 0.12f * hx : in.mG * (0.8f + 0.4f * hx);
            s.spin = (hy - 0.5f) * 2.0f * in.mSpin * (0.5f + strong);
            s.tspd = (hz - 0.5f) * 2.0f * (in.mSpin * 1.2f + 0.4f) * (0.4f + strong);

            const float sMid = (in.mSizeMin + in.mSizeMax) / 2.0f;
            const float target = in.mSizeBy >= 0 ? in.mSizeMax : in.mSizeMin;
            const float t = strong * std::fabs(in.mSizeBy);
            s.size = (sMid + (target - sMid) * t) * (0.65f + 0.7f * hz);
            s.size *= std::exp((hw - 0.5f) * 1.9f);
            s.size = std::clamp(s.size, in.mSizeMin * 0.4f, in.mSizeMax * 2.0f);

            if (!drip) {
                const float massK = std::clamp(s.size / std::max(sMid, 1e-4f), 0.4f, 2.5f);
                const float carry = 0.7f + 0.6f * Fract(hy * 5.3f);
                s.velX = (s.velX - bX) / std::sqrt(massK) + bX * carry;
                s.velY = (s.velY - bY) / std::sqrt(massK) + bY * carry;
            }
            s.lifeS = 0.6f + 0.8f * Fract(hx * 7.31f + hw);
            s.sd = hx * 97.0f;
            break;
        }
    }
    s.life = std::max(s.life, 0.0f);
    return s;
}

}  // namespace qorfx::test
