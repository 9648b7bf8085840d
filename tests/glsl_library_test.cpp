// The shader library and the guarded maths evaluated on llvmpipe, against
// values worked out by hand or by a CPU transcription of the same formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "kit/ffglex/Scoped.h"
#include "tests/Probe.h"
#include "tests/Support.h"

using qorfx::test::ConstantTexture;
using qorfx::test::Probe;
using qorfx::test::Rgba;

namespace {

// Float results of single-precision shader maths: a few ulps around 1.
constexpr float kTol = 1e-5f;

class GlslLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        gl = qorfx::test::MakeContext();
        ASSERT_TRUE(gl);
    }
    std::unique_ptr<host::GlContext> gl;
};

void ExpectRgba(const Rgba& got, Rgba want, float tol, const char* what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
    EXPECT_NEAR(got.a, want.a, tol) << what;
}

// The 3D simplex noise written out on the CPU, step by step as the shader does it.
struct V3 {
    float x, y, z;
};
float Mod289(float x) { return x - std::floor(x * (1.0f / 289.0f)) * 289.0f; }
float Permute(float x) { return Mod289(((x * 34.0f) + 1.0f) * x); }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Step(float edge, float x) { return x < edge ? 0.0f : 1.0f; }

float SimplexCpu(V3 v) {
    const float cx = 1.0f / 6.0f, cy = 1.0f / 3.0f;
    const float s = (v.x + v.y + v.z) * cy;
    V3 i{std::floor(v.x + s), std::floor(v.y + s), std::floor(v.z + s)};
    const float t = (i.x + i.y + i.z) * cx;
    V3 x0{v.x - i.x + t, v.y - i.y + t, v.z - i.z + t};
    V3 g{Step(x0.y, x0.x), Step(x0.z, x0.y), Step(x0.x, x0.z)};
    V3 l{1 - g.x, 1 - g.y, 1 - g.z};
    V3 i1{std::min(g.x, l.z), std::min(g.y, l.x), std::min(g.z, l.y)};
    V3 i2{std::max(g.x, l.z), std::max(g.y, l.x), std::max(g.z, l.y)};
    V3 x[4] = {x0,
               {x0.x - i1.x + cx, x0.y - i1.y + cx, x0.z - i1.z + cx},
               {x0.x - i2.x + cy, x0.y - i2.y + cy, x0.z - i2.z + cy},
               {x0.x - 0.5f, x0.y - 0.5f, x0.z - 0.5f}};
    i = {Mod289(i.x), Mod289(i.y), Mod289(i.z)};
    const float oz[4] = {0, i1.z, i2.z, 1}, oy[4] = {0, i1.y, i2.y, 1}, ox[4] = {0, i1.x, i2.x, 1};
    float sum = 0;
    for (int k = 0; k < 4; ++k) {
        const float p = Permute(Permute(Permute(i.z + oz[k]) + i.y + oy[k]) + i.x + ox[k]);
        const float nsx = 2.0f * 0.142857142857f, nsy = 0.5f * 0.142857142857f - 1.0f, nsz = 0.142857142857f;
        const float j = p - 49.0f * std::floor(p * nsz * nsz);
        const float gxr = std::floor(j * nsz);
        const float gyr = std::floor(j - 7.0f * gxr);
        float gx = gxr * nsx + nsy, gy = gyr * nsx + nsy;
        const float h = 1.0f - std::fabs(gx) - std::fabs(gy);
        const float sh = h <= 0.0f ? -1.0f : 0.0f;
        gx = gx + (std::floor(gx) * 2.0f + 1.0f) * sh;
        gy = gy + (std::floor(gy) * 2.0f + 1.0f) * sh;
        V3 grad{gx, gy, h};
        const float norm = 1.79284291400159f - 0.85373472095314f * Dot(grad, grad);
        grad = {grad.x * norm, grad.y * norm, grad.z * norm};
        float m = std::max(0.6f - Dot(x[k], x[k]), 0.0f);
        m = m * m;
        sum += m * m * Dot(grad, x[k]);
    }
    return 42.0f * sum;
}

}  // namespace

TEST_F(GlslLibrary, GuardedMaths) {
    Probe probe(R"(
uniform float probeZero;
void main() {
    int i = int(gl_FragCoord.x);
    vec4 r = vec4(0.0);
    if (i == 0) r = vec4(fxSmoothstep(0.5, 0.5, 0.7), fxSmoothstep(0.5, 0.5, 0.3), fxAtan(0.0, 0.0), smoothstep(0.2, 0.6, 0.3));
    if (i == 1) r = vec4(fxNormalize(vec3(probeZero)), fxNormalize(vec2(3.0, 4.0)).x);
    if (i == 2) r = vec4(pow(probeZero - 2.0, 2.0), sqrt(probeZero - 4.0), log(probeZero), log2(8.0 + probeZero));
    if (i == 3) r = vec4(fxNormalize(vec4(probeZero)).x, fxNormalize(vec2(probeZero)).y, atan(1.0, probeZero), atan(probeZero + 1.0));
    if (i == 4) r = vec4(smoothstep(vec3(0.0), vec3(1.0, 0.0, 2.0), vec3(0.5)), smoothstep(0.0, 1.0, vec2(0.25)).y);
    fragColor = r;
}
)");
    const auto px = probe.Run(5, [](ffglex::FFGLShader& s) { s.Set("probeZero", 0.0f); });
    ASSERT_EQ(px.size(), 5u);
    ExpectRgba(px[0], {1, 0, 0, 0.15625f}, kTol, "smoothstep with equal edges, atan(0, 0)");
    ExpectRgba(px[1], {0, 0, 1, 0.6f}, kTol, "normalize of zero and of (3, 4)");
    EXPECT_NEAR(px[2].r, 0.0f, kTol) << "pow of a negative base";
    EXPECT_EQ(px[2].g, 0.0f) << "sqrt of a negative";
    EXPECT_NEAR(px[2].b, std::log(1e-30f), 1e-3) << "log of zero";
    EXPECT_NEAR(px[2].a, 3.0f, kTol);
    ExpectRgba(px[3], {0, 0, float(std::numbers::pi / 2), float(std::numbers::pi / 4)}, kTol,
               "zero vec4 and vec2, atan");
    ExpectRgba(px[4], {0.5f, 1.0f, 0.15625f, 0.15625f}, kTol, "vector smoothstep");
}

TEST_F(GlslLibrary, PremultipliedOutput) {
    Probe probe(R"(
uniform float probeZero;
void main() {
    int i = int(gl_FragCoord.x);
    vec4 r = vec4(0.0);
    if (i == 0) r = safePM(vec4(0.8, 0.2, 0.2, 0.5));
    if (i == 1) r = safePM(vec4(probeZero / probeZero, 0.5, 0.5, 1.0));
    if (i == 2) r = safePM(vec4(0.5, 1.0 / probeZero, 0.5, 1.0));
    if (i == 3) r = safePM(vec4(-0.5, 0.3, 2.0, 1.5));
    if (i == 4) { vec3 c = vec3(0.3, 0.4, 0.5); float a = 0.0; hudOver(c, a, vec4(0.0)); r = vec4(c, a); }
    if (i == 5) { vec3 c = vec3(1.0, 0.0, 0.0); float a = 1.0; hudOver(c, a, vec4(0.0, 0.5, 0.0, 0.5)); r = vec4(c, a); }
    if (i == 6) r = outPM(vec3(2.0, 0.5, -1.0), 0.5);
    if (i == 7) r = over(vec4(0.1, 0.2, 0.3, 0.5), vec4(0.4, 0.4, 0.4, 1.0));
    fragColor = r;
}
)");
    const auto px = probe.Run(8, [](ffglex::FFGLShader& s) { s.Set("probeZero", 0.0f); });
    ASSERT_EQ(px.size(), 8u);
    ExpectRgba(px[0], {0.5f, 0.2f, 0.2f, 0.5f}, kTol, "colour limited to alpha");
    ExpectRgba(px[1], {0, 0, 0, 0}, 0, "NaN gives transparent black");
    ExpectRgba(px[2], {0, 0, 0, 0}, 0, "infinity gives transparent black");
    ExpectRgba(px[3], {0, 0.3f, 1, 1}, kTol, "clamped");
    ExpectRgba(px[4], {0.3f, 0.4f, 0.5f, 0}, kTol, "hudOver with no coverage leaves col");
    ExpectRgba(px[5], {0.5f, 0.5f, 0, 1}, kTol, "hudOver half green over red");
    ExpectRgba(px[6], {0.5f, 0.25f, 0, 0.5f}, kTol, "outPM");
    ExpectRgba(px[7], {0.3f, 0.4f, 0.5f, 1}, kTol, "over");
}

TEST_F(GlslLibrary, EchoAtPicksTheFrame) {
    Probe probe("void main() { fragColor = echoAt(int(gl_FragCoord.x) == 4 ? 7 : int(gl_FragCoord.x), vec2(0.5)); }");
    const Rgba colours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
    std::vector<std::unique_ptr<ConstantTexture>> tex;
    for (const auto& c : colours) tex.push_back(std::make_unique<ConstantTexture>(c));
    const auto px = probe.Run(5, [&](ffglex::FFGLShader& s) {
        for (int i = 0; i < 4; ++i) {
            glActiveTexture(GL_TEXTURE9 + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]->Id());
            s.Set(("echoTex" + std::to_string(i)).c_str(), 9 + i);
        }
    });
    for (int i = 0; i < 4; ++i) {
        glActiveTexture(GL_TEXTURE9 + i);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    ASSERT_EQ(px.size(), 5u);
    for (int i = 0; i < 4; ++i) ExpectRgba(px[i], colours[i], 0, "echoAt i");
    ExpectRgba(px[4], colours[3], 0, "echoAt 7 reads echoTex3");
}

TEST_F(GlslLibrary, Vol3DKeepsAFlatFieldUnchanged) {
    Probe probe(R"(
void main() {
    float amt = gl_FragCoord.x < 1.0 ? 1.0 : 0.37;
    fragColor = vec4(vol3D(vec3(0.2, 0.5, 0.7), vec2(0.5, 0.5), amt), 1.0);
}
)");
    ConstantTexture flat({1, 1, 1, 0.5f});
    const auto px = probe.Run(2, [&](ffglex::FFGLShader& s) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, flat.Id());
        s.Set("maskField", 1);
    });
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    ASSERT_EQ(px.size(), 2u);
    for (const auto& p : px) ExpectRgba(p, {0.2f, 0.5f, 0.7f, 1}, kTol, "flat field");
}

TEST_F(GlslLibrary, NoiseAndHashes) {
    Probe probe(R"(
void main() {
    int i = int(gl_FragCoord.x);
    vec4 r = vec4(0.0);
    if (i == 0) r = vec4(snoise(vec3(0.0)), snoise(vec3(0.3, -1.7, 2.2)), snoise(vec3(10.5, 4.25, -3.0)), 0.0);
    if (i == 1) r = vec4(hash11(1.0), hash11(17.5), hash21(vec2(1.0, 2.0)), hash21(vec2(-3.5, 40.0)));
    if (i >= 2) {
        // fbm2 over a grid: min and max of 64 samples.
        float lo = 1e9, hi = -1e9;
        for (int k = 0; k < 64; ++k) {
            float v = fbm2(vec2(float(k % 8) * 1.37 + float(i) * 9.1, float(k / 8) * 0.91));
            lo = min(lo, v);
            hi = max(hi, v);
        }
        r = vec4(lo, hi, 0.0, 0.0);
    }
    fragColor = r;
}
)");
    const auto px = probe.Run(6);
    ASSERT_EQ(px.size(), 6u);
    EXPECT_NEAR(px[0].r, SimplexCpu({0, 0, 0}), 1e-4);
    EXPECT_NEAR(px[0].g, SimplexCpu({0.3f, -1.7f, 2.2f}), 1e-4);
    EXPECT_NEAR(px[0].b, SimplexCpu({10.5f, 4.25f, -3.0f}), 1e-4);

    auto hash11 = [](float p) {
        p = p * 0.1031f - std::floor(p * 0.1031f);
        p *= p + 33.33f;
        p *= p + p;
        return p - std::floor(p);
    };
    auto hash21 = [](float x, float y) {
        auto fr = [](float v) { return v - std::floor(v); };
        float a = fr(x * 0.1031f), b = fr(y * 0.1031f), c = fr(x * 0.1031f);
        const float d = a * (b + 33.33f) + b * (c + 33.33f) + c * (a + 33.33f);
        a += d, b += d, c += d;
        return fr((a + b) * c);
    };
    // Hashes amplify rounding: fract of values near 1e3 keeps about 1e-4.
    EXPECT_NEAR(px[1].r, hash11(1.0f), 2e-4);
    EXPECT_NEAR(px[1].g, hash11(17.5f), 2e-4);
    EXPECT_NEAR(px[1].b, hash21(1.0f, 2.0f), 2e-4);
    EXPECT_NEAR(px[1].a, hash21(-3.5f, 40.0f), 2e-4);

    for (int i = 2; i < 6; ++i) {
        EXPECT_GE(px[i].r, 0.0f);
        EXPECT_LE(px[i].g, 1.0f);
        EXPECT_LT(px[i].r, px[i].g) << "fbm2 varies";
    }
}

// Value noise takes its lattice values from an integer hash, so they are the
// same bits on every GL; a float hash would end in fract(), which one rounding
// more or less flips from 0 to 1 and with it a patch of the picture.
TEST_F(GlslLibrary, ValueNoiseIsExactOnItsLattice) {
    struct Case {
        int x, y;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {0, 1}, {-1, -1}, {37, -5}, {-123, 4567}, {100000, 3}, {-70000, -90001}};
    constexpr int kCases = sizeof(cases) / sizeof(cases[0]);
    std::string body = "const ivec2 points[" + std::to_string(kCases) + "] = ivec2[](";
    for (int i = 0; i < kCases; ++i)
        body += (i ? ", ivec2(" : "ivec2(") + std::to_string(cases[i].x) + ", " + std::to_string(cases[i].y) + ")";
    body += R"();
void main() {
    ivec2 q = points[int(gl_FragCoord.x)];
    vec2 p = vec2(q);
    // On the point, and half way to the next one along both axes.
    fragColor = vec4(vnoise(p), fxLatticeHash(q), vnoise(p + 0.5), 0.0);
}
)";
    Probe probe(body);
    const auto px = probe.Run(kCases);
    ASSERT_EQ(px.size(), static_cast<size_t>(kCases));
    auto hash = [](int x, int y) {
        uint32_t h = (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u);
        h ^= h >> 16;
        h *= 0x7FEB352Du;
        h ^= h >> 15;
        h *= 0x846CA68Bu;
        h ^= h >> 16;
        return static_cast<float>(h >> 8) / 16777216.0f;
    };
    float lo = 1, hi = 0;
    for (int i = 0; i < kCases; ++i) {
        const auto [x, y] = cases[i];
        SCOPED_TRACE("lattice point " + std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(px[i].g, hash(x, y)) << "the hash is integer arithmetic: exact";
        EXPECT_EQ(px[i].r, hash(x, y)) << "on a lattice point the noise is that point's value";
        const float middle = (hash(x, y) + hash(x + 1, y) + hash(x, y + 1) + hash(x + 1, y + 1)) / 4;
        EXPECT_NEAR(px[i].b, middle, 1e-6) << "half way the four corners weigh alike";
        lo = std::min(lo, px[i].g);
        hi = std::max(hi, px[i].g);
    }
    EXPECT_GT(hi - lo, 0.3f) << "the lattice values spread over 0..1";
}

TEST_F(GlslLibrary, MaskAtFollowsScopeAndSource) {
    // Input pixels (premultiplied): transparent; luma 0.08; luma 0.16; half alpha.
    Probe probe("void main() { fragColor = vec4(maskAt(vec2((floor(gl_FragCoord.x) + 0.5) / 4.0, 0.5))); }");
    const float inputPixels[4][4] = {
        {0, 0, 0, 0}, {0.08f, 0.08f, 0.08f, 1}, {0.16f, 0.16f, 0.16f, 1}, {0.2f, 0.2f, 0.2f, 0.5f}};
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4, 1, 0, GL_RGBA, GL_FLOAT, inputPixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);

    const struct {
        float scope, source;
        std::array<float, 4> expected;
        const char* what;
    } cases[] = {
        {0, 0, {1, 1, 1, 1}, "full frame: 1 even where transparent"},
        {1, 0, {0, 1, 1, 0.5f}, "alpha"},
        {1, 1, {0, 0, 1, 1}, "luma key at 0.12: 0.08 is out, 0.16 in, transparent out"},
    };
    for (const auto& c : cases) {
        const auto px = probe.Run(4, [&](ffglex::FFGLShader& s) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, tex);
            s.Set("inputTexture", 0);
            s.Set("Scope", c.scope);
            s.Set("Mask_Source", c.source);
            s.Set("Luma_Key", 0.12f);
        });
        ASSERT_EQ(px.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(px[i].r, c.expected[i], kTol) << c.what << ", pixel " << i;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &tex);
}
