// The analysis fields read back after real frames, against values worked out
// from their formulas: mask field and stabilisation, motion field and trail,
// body physics. Small outputs; the fields are always 480 wide.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/AnalysisMath.h"
#include "tests/Images.h"
#include "tests/LiveEffect.h"
#include "tests/Support.h"

using namespace qorfx;
using namespace qorfx::test;

namespace {

// Half-float fields: 11 significant bits.
constexpr float kHalf = 1.5e-3f;
// 8-bit stabilised frames.
constexpr float kByte = 1.5f / 255.0f;

class Analysis : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
    }
    std::unique_ptr<host::GlContext> gl;
};

float MaxOf(const std::vector<Rgba>& px, float Rgba::*channel) {
    float m = -1e9f;
    for (const auto& p : px) m = std::max(m, p.*channel);
    return m;
}
// An effect that declares "Motion_Sens" itself, so the framework keeps no motion field.
class NoMotionField : public FXBase {
public:
    NoMotionField() {
        AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.3f, 0, 1));
        SetupEffect("void main() { fragColor = srcPM(fxUV); }", false, 0, 2);
    }
};

float MinOf(const std::vector<Rgba>& px, float Rgba::*channel) {
    float m = 1e9f;
    for (const auto& p : px) m = std::min(m, p.*channel);
    return m;
}

}  // namespace

TEST(AnalysisMath, FrameRateIndependence) {
    // 60 fps, Edge_Smooth 0.8: retention 0.72 per frame.
    EXPECT_NEAR(analysis::StabAmin(0.8f, 1.0f / 60), 0.28f, 1e-6);
    // At half the frame rate the retention per frame is squared: the same per second.
    const float a30 = analysis::StabAmin(0.8f, 1.0f / 30), a60 = analysis::StabAmin(0.8f, 1.0f / 60);
    EXPECT_GT(a30, a60);
    EXPECT_NEAR(std::pow(1 - a30, 30), std::pow(1 - a60, 60), 1e-6);
    EXPECT_EQ(analysis::FieldStabAmin(0.0f, 1.0f / 60), 1.0f);
    EXPECT_EQ(analysis::FieldStabAmin(0.001f, 1.0f / 60), 1.0f);
    EXPECT_NEAR(analysis::MotionDecay(0.92f, 1.0f / 60), 0.92f, 1e-6);
    EXPECT_NEAR(analysis::MotionDecay(0.92f, 1.0f / 30), 0.92f * 0.92f, 1e-6);
    EXPECT_NEAR(analysis::MotionDecay(5.0f, 1.0f / 60), 0.999f, 1e-6);
    EXPECT_EQ(analysis::MotionDecay(0.0f, 1.0f / 60), 0.0f);
    EXPECT_NEAR(analysis::TrailThreshold(1.0f), 0.03f, 1e-6);
}

TEST(AnalysisMath, FrameIntervalStaysInRange) {
    const struct {
        double now, last;
        float dt;
    } cases[] = {
        {1.0, -1.0, 1.0f / 60},    // no previous time
        {5.0, 5.0, 1.0f / 60},     // standing still
        {4.0, 5.0, 1.0f / 60},     // going back
        {15.0, 5.0, 1.0f / 15},    // a jump
        {5.001, 5.0, 1.0f / 240},  // too short
        {5.02, 5.0, 0.02f},        //
        {NAN, 5.0, 1.0f / 60},     //
    };
    for (const auto& c : cases) EXPECT_NEAR(analysis::FrameInterval(c.now, c.last), c.dt, 1e-6) << c.now;
}

TEST_F(Analysis, FullFrameFieldSettlesToExactlyOne) {
    Live<> live(64, 36);
    ASSERT_TRUE(live.ok);
    const Image in = Solid(64, 36, 77, 51, 26, 128);  // premultiplied, alpha about 0.5
    host::InputTexture tex(64, 36, in.rgba);
    host::OutputTarget out(64, 36);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    const auto field = ReadTarget(live.effect.Fields().MaskField());
    ASSERT_EQ(field.size(), 480u * 270u);
    const float luma = (0.299f * 77 + 0.587f * 51 + 0.114f * 26) / 255.0f;
    for (const auto& p : field) {
        ASSERT_EQ(p.r, 1.0f);
        ASSERT_EQ(p.g, 1.0f);
        ASSERT_EQ(p.b, 1.0f);
        ASSERT_NEAR(p.a, luma, kHalf);
    }
}

TEST_F(Analysis, PersonMaskFromAlphaAndLumaKey) {
    const struct {
        float source;
        Image in;
        float mask;
        const char* what;
    } cases[] = {
        {0, Solid(64, 36, 0, 0, 0, 0), 0, "alpha 0 everywhere"},
        {0, Solid(64, 36, 100, 100, 100, 204), 0.8f, "alpha 0.8"},
        {1, Solid(64, 36, 20, 20, 20, 255), 0, "luma 0.08 is out"},
        {1, Solid(64, 36, 41, 41, 41, 255), 1, "luma 0.16 is in"},
        {1, Solid(64, 36, 0, 0, 0, 0), 0, "transparent is out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Live<> live(64, 36);
        ASSERT_TRUE(live.ok);
        live.Set("Scope", 1);
        live.Set("Mask_Source", c.source);
        live.Set("Luma_Key", 0.12f);
        host::InputTexture tex(64, 36, c.in.rgba);
        host::OutputTarget out(64, 36);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
        const auto field = ReadTarget(live.effect.Fields().MaskField());
        EXPECT_NEAR(MinOf(field, &Rgba::r), c.mask, kHalf);
        EXPECT_NEAR(MaxOf(field, &Rgba::r), c.mask, kHalf);
        EXPECT_NEAR(MaxOf(field, &Rgba::b), c.mask, kHalf) << "the wide blur of a constant";
        if (c.mask == 0 && c.source == 0) {
            EXPECT_EQ(MaxOf(field, &Rgba::a), 0.0f);
        }
    }
}

TEST_F(Analysis, EdgeSmoothZeroRunsNoStabPathAndPassesTheFieldThrough) {
    Live<> live(64, 36);
    ASSERT_TRUE(live.ok);
    live.Set("Scope", 1);
    live.Set("Edge_Smooth", 0);
    host::OutputTarget out(64, 36);
    for (int i = 0; i < 4; ++i) {
        const Image in = Disc(64, 36, 0.3f + 0.1f * i, 0.5f, 0.25f);
        host::InputTexture tex(64, 36, in.rgba);
        ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
        EXPECT_FALSE(live.effect.Fields().StabRanLastFrame());
        const auto stabilised = ReadTarget(live.effect.Fields().MaskField());
        const auto blurred = ReadTarget(live.effect.Fields().MaskTargetA());
        float worst = 0;
        for (size_t k = 0; k < blurred.size(); ++k)
            worst =
                std::max({worst, std::fabs(stabilised[k].r - blurred[k].r), std::fabs(stabilised[k].g - blurred[k].g),
                          std::fabs(stabilised[k].b - blurred[k].b), std::fabs(stabilised[k].a - blurred[k].a)});
        EXPECT_EQ(worst, 0.0f) << "frame " << i;
    }
    // The trail request runs the stab path all the same.
    live.Set("Motion_Mode", 1);
    const Image in = Solid(64, 36, 10, 10, 10, 255);
    host::InputTexture tex(64, 36, in.rgba);
    ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    EXPECT_TRUE(live.effect.Fields().StabRanLastFrame());
}

TEST_F(Analysis, StabilisedAlphaWarmsUpFollowsAndJumps) {
    Live<> live(64, 36);
    ASSERT_TRUE(live.ok);
    live.Set("Scope", 1);  // Edge_Smooth 0.8: amin 0.28 at 60 frames per second
    host::OutputTarget out(64, 36);
    auto alphaAfter = [&](uint8_t alpha) {
        const Image in = Solid(64, 36, alpha / 2, alpha / 2, alpha / 2, alpha);
        host::InputTexture tex(64, 36, in.rgba);
        EXPECT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
        return TexelAt(live.effect.Fields().StabFrame(), 0.5f, 0.5f).a;
    };
    // Two cold frames after the path switches on: the current alpha, unfiltered.
    EXPECT_NEAR(alphaAfter(255), 1.0f, kByte);
    EXPECT_NEAR(alphaAfter(204), 0.8f, kByte);
    // Warm: k = 0.28 + smoothstep(0.1, 0.45, 0.2) = 0.4782; 0.8 + (0.6 - 0.8) k.
    EXPECT_NEAR(alphaAfter(153), 0.7044f, kByte);
    // A change of 0.45 or more is followed at once.
    EXPECT_NEAR(alphaAfter(38), 38 / 255.0f, kByte);

    // Switching the path off and on again warms up again.
    live.Set("Edge_Smooth", 0);
    alphaAfter(255);
    live.Set("Edge_Smooth", 0.8f);
    EXPECT_NEAR(alphaAfter(204), 0.8f, kByte);
    EXPECT_NEAR(alphaAfter(153), 0.6f, kByte);
    EXPECT_NEAR(alphaAfter(128), 0.6f + (128 / 255.0f - 0.6f) * 0.28f, kByte);
}

TEST_F(Analysis, MaskFieldIsTheSameWithOrWithoutTheMotionField) {
    // The motion field shares the mask field's pass when it is on: the mask must not notice.
    Live<> with(64, 36);
    Live<NoMotionField> without(64, 36);
    ASSERT_TRUE(with.ok && without.ok);
    ASSERT_TRUE(with.effect.MotionFieldEnabled());
    ASSERT_FALSE(without.effect.MotionFieldEnabled());
    host::OutputTarget out(64, 36);
    with.Set("Scope", 1);
    without.Set("Scope", 1);
    for (int i = 0; i < 4; ++i) {
        host::InputTexture tex(64, 36, SoftDisc(64, 36, 0.3f + 0.1f * i, 0.5f, 0.25f, 0.05f).rgba);
        ASSERT_EQ(with.Step(tex, out), ffgl::FF_SUCCESS);
        ASSERT_EQ(without.Step(tex, out), ffgl::FF_SUCCESS);
        const auto a = ReadTarget(with.effect.Fields().MaskField());
        const auto b = ReadTarget(without.effect.Fields().MaskField());
        ASSERT_EQ(a.size(), b.size());
        EXPECT_GT(MaxOf(a, &Rgba::r), 0.5f) << "a body in the mask";
        for (size_t k = 0; k < a.size(); ++k)
            ASSERT_TRUE(a[k].r == b[k].r && a[k].g == b[k].g && a[k].b == b[k].b && a[k].a == b[k].a)
                << "frame " << i << " texel " << k;
    }
    EXPECT_GT(MaxOf(ReadTarget(with.effect.Fields().MotionField()), &Rgba::g), 0.0f) << "and the motion was seen";
}

TEST_F(Analysis, StillInputHistoryDecays) {
    Live<> live(64, 36);
    ASSERT_TRUE(live.ok);
    host::OutputTarget out(64, 36);
    const Image black = Solid(64, 36, 0, 0, 0, 255), white = Solid(64, 36, 255, 255, 255, 255);
    host::InputTexture tex(64, 36, black.rgba);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    tex.Update(white.rgba);
    ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    Rgba m = TexelAt(live.effect.Fields().MotionField(), 0.5f, 0.5f);
    ASSERT_EQ(m.g, 1.0f) << "a full-strength change";
    ASSERT_EQ(m.r, 1.0f);
    int frames = 0;
    while (m.r >= 0.02f && frames < 100) {
        ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
        m = TexelAt(live.effect.Fields().MotionField(), 0.5f, 0.5f);
        EXPECT_EQ(m.g, 0.0f);
        ++frames;
    }
    // 0.92^47 < 0.02 < 0.92^46; half floats may round one frame either way.
    EXPECT_GE(frames, 46);
    EXPECT_LE(frames, 48);
}

TEST_F(Analysis, MotionWarmUpAndDecayZero) {
    Live<> live(64, 36);
    ASSERT_TRUE(live.ok);
    live.Set("Motion_Decay", 0);
    host::OutputTarget out(64, 36);
    const Image black = Solid(64, 36, 0, 0, 0, 255), white = Solid(64, 36, 255, 255, 255, 255);
    host::InputTexture tex(64, 36, black.rgba);
    const float expectedRaw[] = {0, 0, 1, 1, 1};  // two cold frames after allocation
    for (int i = 0; i < 5; ++i) {
        tex.Update(i % 2 ? white.rgba : black.rgba);
        ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
        const auto field = ReadTarget(live.effect.Fields().MotionField());
        EXPECT_EQ(MaxOf(field, &Rgba::g), expectedRaw[i]) << "frame " << i;
        for (const auto& p : field) ASSERT_EQ(p.r, p.g) << "decay 0: the history is the raw motion";
    }
}

TEST_F(Analysis, TrailIgnoresASinglePixelAndSeesAlphaOnlyMotion) {
    Live<> live(64, 36);
    ASSERT_TRUE(live.ok);
    live.Set("Motion_Mode", 1);
    host::OutputTarget out(64, 36);
    const Image still = Solid(64, 36, 128, 128, 128, 255);
    host::InputTexture tex(64, 36, still.rgba);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    EXPECT_EQ(MaxOf(ReadTarget(live.effect.Fields().RevealField()), &Rgba::r), 0.0f);

    Image one = still;
    uint8_t* p = &one.rgba[(18 * 64 + 32) * 4];
    p[0] = p[1] = p[2] = 255;
    tex.Update(one.rgba);
    ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    ASSERT_TRUE(live.effect.Fields().TrailRanLastFrame());
    EXPECT_EQ(MaxOf(ReadTarget(live.effect.Fields().RevealField()), &Rgba::r), 0.0f) << "one changed pixel";

    const Image block = Box(64, 36, 30, 16, 3, 3, {255, 255, 255, 255}, {128, 128, 128, 255});
    tex.Update(block.rgba);
    ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    EXPECT_EQ(MaxOf(ReadTarget(live.effect.Fields().RevealField()), &Rgba::g), 1.0f) << "a 3 x 3 change counts";

    // A black opaque object moving over transparency changes only alpha.
    Live<> alphaOnly(64, 36);
    ASSERT_TRUE(alphaOnly.ok);
    alphaOnly.Set("Motion_Mode", 1);
    for (int i = 0; i < 6; ++i) {
        const Image in = Box(64, 36, 10 + 4 * i, 10, 12, 12, {0, 0, 0, 255}, {0, 0, 0, 0});
        host::InputTexture moving(64, 36, in.rgba);
        ASSERT_EQ(alphaOnly.Step(moving, out), ffgl::FF_SUCCESS);
    }
    EXPECT_EQ(MaxOf(ReadTarget(alphaOnly.effect.Fields().RevealField()), &Rgba::g), 1.0f) << "counts for the trail";
    EXPECT_EQ(MaxOf(ReadTarget(alphaOnly.effect.Fields().MotionField()), &Rgba::g), 0.0f) << "not for the motion field";
}

TEST_F(Analysis, MotionRevealShowsTheLookOnlyWhereThePictureMoves) {
    Live<> live(64, 36);
    ASSERT_TRUE(live.ok);
    live.Set("Motion_Mode", 1);
    live.Set("Motion", 1);
    live.Set("Saturation", 3);  // a look far from the input
    host::OutputTarget out(64, 36);
    Image opaque = KeyedPerformer(64, 36);  // with an opaque surround
    for (size_t i = 3; i < opaque.rgba.size(); i += 4)
        if (opaque.rgba[i] == 0)
            opaque.rgba[i - 3] = 40, opaque.rgba[i - 2] = 90, opaque.rgba[i - 1] = 60, opaque.rgba[i] = 255;
    host::InputTexture tex(64, 36, opaque.rgba);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    auto px = out.Read();
    for (size_t i = 0; i < px.size(); ++i) ASSERT_NEAR(px[i], opaque.rgba[i], 1) << "still: the input, byte " << i;

    // A block that moves: the look shows where it is.
    for (int i = 0; i < 3; ++i) {
        Image moved = opaque;
        for (int y = 10; y < 26; ++y)
            for (int x = 8 + 6 * i; x < 24 + 6 * i; ++x) {
                uint8_t* q = &moved.rgba[(static_cast<size_t>(y) * 64 + x) * 4];
                q[0] = 230, q[1] = 60, q[2] = 30, q[3] = 255;
            }
        tex.Update(moved.rgba);
        ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
        if (i == 2) {
            px = out.Read();
            const uint8_t* q = &px[(static_cast<size_t>(18) * 64 + 30) * 4];
            const uint8_t* src = &moved.rgba[(static_cast<size_t>(18) * 64 + 30) * 4];
            EXPECT_GT(std::abs(int(q[1]) - int(src[1])), 20) << "saturation pushed where it moves";
        }
    }
}

TEST_F(Analysis, TrailThatFailsToCompileIsSkippedUntilGLIsReleased) {
    Live<> live(64, 36);
    ASSERT_TRUE(live.ok);
    static const std::string broken = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = nope; }\n";
    live.effect.Fields().trailFragmentOverride = &broken;
    live.Set("Motion_Mode", 1);
    host::OutputTarget out(64, 36);
    const Image in = Solid(64, 36, 90, 90, 90, 255);
    host::InputTexture tex(64, 36, in.rgba);
    testing::internal::CaptureStdout();
    ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS) << "the frame goes on without the trail";
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(live.effect.Fields().TrailProgramFailed());
    EXPECT_TRUE(live.effect.Fields().StabRanLastFrame()) << "the stabilisation still runs";
    EXPECT_FALSE(live.effect.Fields().TrailRanLastFrame());

    live.effect.Fields().trailFragmentOverride = nullptr;  // not retried while GL lives
    ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    EXPECT_FALSE(live.effect.Fields().TrailRanLastFrame());

    live.effect.DeInitGL();
    ffgl::FFGLViewportStruct vp{0, 0, 64, 36};
    ASSERT_EQ(live.effect.InitGL(&vp), ffgl::FF_SUCCESS);
    ASSERT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
    EXPECT_FALSE(live.effect.Fields().TrailProgramFailed());
    EXPECT_TRUE(live.effect.Fields().TrailRanLastFrame()) << "built again after GL is released";
}
