// Body physics after real frames: the spring's lag and overshoot, settling,
// the flow threshold, the frame interval, and the displaced look.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/AnalysisTexts.h"
#include "framework/ShaderTexts.h"
#include "kit/ffglex/Pass.h"
#include "tests/Images.h"
#include "tests/LiveEffect.h"
#include "tests/Support.h"

using namespace qorfx;
using namespace qorfx::test;

namespace {

// The field is 480 x 160 here; an input at the field size keeps the tracking sharp.
constexpr int kW = 480, kH = 160;
constexpr float kRadius = 0.3f;

class Physics : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        live = std::make_unique<Live<>>(kW, kH);
        ASSERT_TRUE(live->ok);
        live->Set("Scope", 1);
        out = std::make_unique<host::OutputTarget>(kW, kH);
    }
    void TearDown() override {
        out.reset();
        live.reset();
    }
    // One frame with the disc at cx; returns the physics field averaged over the
    // body's inside (where the soft mask is above 0.95), so single texels' sampling
    // noise does not hide the motion of the whole.
    Rgba FrameAt(float cx) {
        const Image in = Disc(kW, kH, cx, 0.5f, radius);
        host::InputTexture tex(kW, kH, in.rgba);
        EXPECT_EQ(live->Step(tex, *out), ffgl::FF_SUCCESS);
        const auto phys = ReadTarget(live->effect.Fields().PhysField());
        const auto mask = ReadTarget(live->effect.Fields().MaskField());
        Rgba mean{0, 0, 0, 0};
        int n = 0;
        for (size_t i = 0; i < phys.size(); ++i)
            if (mask[i].g > 0.95f) {
                mean.r += phys[i].r, mean.g += phys[i].g, mean.b += phys[i].b, mean.a += phys[i].a;
                ++n;
            }
        if (n) mean.r /= n, mean.g /= n, mean.b /= n, mean.a /= n;
        return mean;
    }
    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<Live<>> live;
    std::unique_ptr<host::OutputTarget> out;
    float radius = kRadius;
};

}  // namespace

TEST_F(Physics, ConstantSpeedLagsThenOvershootsAndReturns) {
    // The springs live on field texels, so the body must take much longer than
    // the spring's response (about 0.3 s) to cross a texel's neighbourhood:
    // a large, steady body.
    radius = 0.45f;
    float x = 0.2f;
    for (int i = 0; i < 4; ++i) FrameAt(x);  // at rest, warmed up
    const float speed = 0.12f;               // uv per second
    std::vector<float> d;
    for (int i = 0; i < 120; ++i) {
        x += speed / 60.0f;
        d.push_back(FrameAt(x).b);
    }
    const auto minIt = std::min_element(d.begin(), d.end());
    EXPECT_LT(*minIt, -0.002f) << "lags behind the acceleration";
    const float overshoot = *std::max_element(minIt, d.end());
    EXPECT_GT(overshoot, 0.0005f) << "swings past zero";
    EXPECT_LT(std::fabs(d.back()), std::fabs(*minIt) * 0.5f) << "returns while the speed stays constant";
}

TEST_F(Physics, StillSubjectSettlesAsADampedOscillation) {
    float x = 0.2f;
    for (int i = 0; i < 4; ++i) FrameAt(x);
    for (int i = 0; i < 20; ++i) FrameAt(x += 0.6f / 60.0f);
    std::vector<float> d;
    for (int i = 0; i < 100; ++i) d.push_back(FrameAt(x).b);
    int signChanges = 0;
    for (size_t i = 1; i < d.size(); ++i)
        if ((d[i - 1] > 1e-4f && d[i] < -1e-4f) || (d[i - 1] < -1e-4f && d[i] > 1e-4f)) ++signChanges;
    EXPECT_GE(signChanges, 1) << "oscillates";
    const Rgba last = FrameAt(x);
    EXPECT_LT(std::fabs(last.b), 1e-3f) << "settles";
    EXPECT_LT(std::fabs(last.a), 1e-3f);
    EXPECT_LT(std::fabs(last.r), 0.02f);
}

TEST_F(Physics, FrameIntervalFollowsHostTimeWithinBounds) {
    const Image in = Disc(kW, kH, 0.5f, 0.5f, kRadius);
    host::InputTexture tex(kW, kH, in.rgba);
    live->hostTime = 100.0;  // host time below 0 counts as none
    const struct {
        double dt;
        float frameDt;
        const char* what;
    } steps[] = {{0.0, 1.0f / 60, "first frame"}, {0.02, 0.02f, "50 fps"},     {0.0, 1.0f / 60, "standing still"},
                 {-0.5, 1.0f / 60, "going back"}, {10.0, 1.0f / 15, "a jump"}, {0.001, 1.0f / 240, "too short"},
                 {1.0 / 30, 1.0f / 30, "30 fps"}};
    for (const auto& s : steps) {
        ASSERT_EQ(live->Step(tex, *out, s.dt), ffgl::FF_SUCCESS);
        EXPECT_NEAR(live->effect.Fields().FrameDt(), s.frameDt, 1e-6) << s.what;
    }
}

TEST_F(Physics, InertiaZeroDisplacesNothing) {
    live->Set("Inertia", 0);
    float x = 0.2f;
    for (int i = 0; i < 30; ++i) FrameAt(x += 0.6f / 60.0f);
    const auto field = ReadTarget(live->effect.Fields().PhysField());
    float largest = 0;
    for (const auto& p : field) largest = std::max({largest, std::fabs(p.b), std::fabs(p.a)});
    EXPECT_EQ(largest, 0.0f);
    EXPECT_GT(FrameAt(x += 0.6f / 60.0f).r, 0.05f) << "the body still moves";
}

TEST_F(Physics, MovingInputDisplacesTheLookAgainstTheAcceleration) {
    auto centroidX = [](const std::vector<uint8_t>& rgba) {
        double sum = 0, weight = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double a = rgba[(static_cast<size_t>(y) * kW + x) * 4 + 3];
                sum += a * x;
                weight += a;
            }
        return sum / std::max(weight, 1.0);
    };
    float x = 0.2f;
    for (int i = 0; i < 4; ++i) FrameAt(x);
    double largestLag = 0;
    for (int i = 0; i < 12; ++i) {
        x += 0.8f / 60.0f;
        const Image in = Disc(kW, kH, x, 0.5f, kRadius);
        host::InputTexture tex(kW, kH, in.rgba);
        ASSERT_EQ(live->Step(tex, *out), ffgl::FF_SUCCESS);
        largestLag = std::max(largestLag, centroidX(in.rgba) - centroidX(out->Read()));
    }
    EXPECT_GT(largestLag, 0.5) << "pixels the look trails behind the body while it speeds up";
}

// The physics program on its own, on a signal ramp that moves at a known speed:
// the flow it measures and the threshold below which it drops it.
namespace {

struct PhysicsProbe {
    ffglex::FFGLShader prep, program;
    ffglex::FFGLScreenQuad quad;
    PhysicsProbe() {
        EXPECT_TRUE(prep.Compile(glsl::InternalVertex(), analysis::PhysicsPrepFragment()));
        EXPECT_TRUE(program.Compile(glsl::InternalVertex(), analysis::PhysicsFragment()));
        EXPECT_TRUE(quad.Initialise());
    }
    // Signal = 10 x (x - 0.5) + 5 in both g and a, moving along +x at speed (uv/s):
    // the previous frame's signal is this one shifted by speed x dt. Returns the body's texel.
    Rgba Run(float speed) {
        constexpr int n = 64;
        const float dt = 1.0f / 60.0f;
        std::vector<Rgba> field(n * n), prevSignal(n * n), zero(n * n, Rgba{0, 0, 0, 0});
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float u = (x + 0.5f) / n;
                const float now = 10.0f * (u - 0.5f) + 5.0f;
                const float before = now + 10.0f * speed * dt;
                field[y * n + x] = {0, now, 0, now};
                prevSignal[y * n + x] = {0, 0, before, before};
            }
        Float32Texture fieldTex(n, n, field), physTex(n, n, zero), physVTex(n, n, prevSignal);
        ffglex::FFGLFBO prepared, ring, spring, body;
        EXPECT_TRUE(prepared.Create(n, n, GL_RGBA32F));
        EXPECT_TRUE(ring.Create(n, n, GL_RGBA32F));  // the sources' format, so the copy is exact
        EXPECT_TRUE(spring.Create(n, n, GL_RGBA32F));
        EXPECT_TRUE(body.Create(n, n, GL_RGBA32F));
        ffglex::DualTarget prepOutputs, both;
        EXPECT_TRUE(prepOutputs.Create(prepared, ring));
        EXPECT_TRUE(both.Create(spring, body));
        DrawPass(quad, prep, prepOutputs,
                 {{"fieldTex", fieldTex.id}, {"physTex", physTex.id}, {"physVTex", physVTex.id}},
                 [&](ffglex::FFGLShader& p) { p.Set("fieldTexel", 1.0f / n, 1.0f / n); });
        DrawPass(quad, program, both,
                 {{"fieldTex", fieldTex.id},
                  {"physTex", physTex.id},
                  {"physVTex", physVTex.id},
                  {"prepTex", prepared.GetTextureID()},
                  {"ringTex", ring.GetTextureID()}},
                 [&](ffglex::FFGLShader& p) {
                     p.Set("fieldTexel", 1.0f / n, 1.0f / n);
                     p.Set("dt", dt);
                     p.Set("warm", 1.0f);
                     p.Set("inertia", 1.0f);
                 });
        return TexelAt(body, 0.5f, 0.5f);
    }
};

}  // namespace

TEST_F(Physics, MeasuredFlowAndItsThreshold) {
    PhysicsProbe probe;
    // tr = 100 x (sum of the window weights, 10.85) is past 200: full confidence.
    // vn = v x tr / (tr + 0.02 tr + 0.001) = 0.98039 v; vel = 0.6 x vn x smoothstep(0.03, 0.09, vn).
    auto expected = [](float v) {
        const float vn = v * 1.0f / 1.02f;
        const float t = std::clamp((vn - 0.03f) / 0.06f, 0.0f, 1.0f);
        return 0.6f * vn * t * t * (3 - 2 * t);
    };
    for (float v : {0.0f, 0.02f, 0.03f, 0.06f, 0.1f, 0.5f}) {
        const Rgba r = probe.Run(v);
        EXPECT_NEAR(r.r, expected(v), 2e-3f * std::max(1.0f, v * 10)) << "speed " << v;
        EXPECT_NEAR(r.g, 0.0f, 1e-4f) << "no vertical flow";
        if (v <= 0.03f) {
            EXPECT_EQ(r.r, 0.0f) << "below the threshold: dropped entirely, speed " << v;
        }
    }
}

TEST_F(Physics, InertiaLowPassOfAConstantDisplacement) {
    ffglex::FFGLShader program;
    ffglex::FFGLScreenQuad quad;
    ASSERT_TRUE(program.Compile(glsl::InternalVertex(), analysis::InertiaLowPassFragment()));
    ASSERT_TRUE(quad.Initialise());
    constexpr int n = 32;
    Float32Texture phys(n, n, std::vector<Rgba>(n * n, Rgba{0.3f, 0.1f, 0.011f, -0.017f}));
    ffglex::FFGLFBO target;
    ASSERT_TRUE(target.Create(n, n, GL_RGBA32F));
    DrawPass(quad, program, target, {{"physTex", phys.id}}, [](ffglex::FFGLShader& p) { p.Set("aspYX", 0.5625f); });
    for (const Rgba& t : ReadTarget(target)) {
        ASSERT_NEAR(t.r, 0.011f, 1e-6);
        ASSERT_NEAR(t.g, -0.017f, 1e-6);
        ASSERT_EQ(t.b, 0.0f);
        ASSERT_EQ(t.a, 1.0f);
    }
}

TEST_F(Physics, LargeOutputsLowPassOncePerFrame) {
    // 2001 x 2000 render pixels: just past 4,000,000, so the frame low-passes the
    // displacement once on the field and the effect reads one texel of it.
    Live<> big(2001, 2000);
    ASSERT_TRUE(big.ok);
    big.Set("Scope", 1);
    host::OutputTarget large(2001, 2000);
    float x = 0.3f;
    for (int i = 0; i < 4; ++i) {
        const Image in = Disc(kW, kH, x += 0.8f / 60.0f, 0.5f, kRadius);
        host::InputTexture tex(kW, kH, in.rgba);
        ASSERT_EQ(big.Step(tex, large), ffgl::FF_SUCCESS);
    }
    EXPECT_TRUE(big.effect.LastFrame().inertiaPreActive);
    const auto phys = ReadTarget(big.effect.Fields().PhysField());
    const auto low = ReadTarget(big.effect.Fields().InertiaField());
    float physLargest = 0, lowLargest = 0;
    for (size_t i = 0; i < phys.size(); ++i) {
        physLargest = std::max({physLargest, std::fabs(phys[i].b), std::fabs(phys[i].a)});
        lowLargest = std::max({lowLargest, std::fabs(low[i].r), std::fabs(low[i].g)});
        ASSERT_EQ(low[i].a, 1.0f) << "written in full";
    }
    EXPECT_GT(physLargest, 1e-3f) << "the body moved";
    EXPECT_GT(lowLargest, 0.0f);
    EXPECT_LE(lowLargest, physLargest + 1e-4f) << "a mean is never larger than what it averages";
}
