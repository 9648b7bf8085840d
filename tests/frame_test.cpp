// Frames through the built module: the look by pixels, the output paths, the
// host's GL state around every frame, sharing between instances and contexts,
// and hostile values.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/vantorel/TEVI_Vantorel.h"
#include "framework/shared/ProgramCache.h"
#include "framework/shared/TargetPool.h"
#include "host/Instance.h"
#include "kit/ffglex/GL.h"
#include "tests/GlState.h"
#include "tests/Images.h"
#include "tests/Support.h"

using namespace ffgl;
using namespace qorfx::test;

namespace {

// 8-bit output of single-precision maths: one step of rounding plus one of slack.
constexpr float kPixelTol = 2.5f / 255.0f;

class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        module = LoadModule();
        ASSERT_TRUE(module);
    }
    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<host::PluginModule> module;
};

Px OutAt(const std::vector<uint8_t>& px, int w, int x, int y) {
    const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

void SetLook(host::Instance& inst, const LookParams& p) {
    inst.SetParam("Bg_Hue", p.bgHue);
    inst.SetParam("Grid", p.grid);
    inst.SetParam("Horizon", p.horizon);
    inst.SetParam("Saturation", p.saturation);
    inst.SetParam("Contrast", p.contrast);
    inst.SetParam("Background", p.background);
    inst.SetParam("Mix", p.mix);
    inst.SetParam("Scope", p.scope);
    inst.SetParam("Mask_Source", p.maskSource);
    inst.SetParam("Luma_Key", p.lumaKey);
}

// Renders one frame and compares every pixel whose value is not on a steep grid edge.
void ExpectLook(const host::PluginModule& module, const Image& in, const LookParams& p, const char* what) {
    SCOPED_TRACE(what);
    auto inst = host::Instance::Create(module, in.width, in.height);
    ASSERT_TRUE(inst);
    SetLook(*inst, p);
    host::InputTexture tex(in.width, in.height, in.rgba);
    host::OutputTarget out(in.width, in.height);
    ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
    const auto px = out.Read();
    const float aspect = float(in.width) / float(in.height);
    int compared = 0, mismatched = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const float u = (x + 0.5f) / in.width, v = (y + 0.5f) / in.height;
            if (p.mix > 0 && GridIsSteep(u, v, aspect, p.horizon, 1e-3f)) continue;
            const Px want = VantorelPixel(in.At(x, y), u, v, aspect, p);
            const Px got = OutAt(px, in.width, x, y);
            ++compared;
            if (std::fabs(got.r - want.r) > kPixelTol || std::fabs(got.g - want.g) > kPixelTol ||
                std::fabs(got.b - want.b) > kPixelTol || std::fabs(got.a - want.a) > kPixelTol) {
                if (++mismatched <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": got " << got.r << " " << got.g << " " << got.b
                                  << " " << got.a << ", want " << want.r << " " << want.g << " " << want.b << " "
                                  << want.a;
            }
        }
    EXPECT_GT(compared, in.width * in.height / 2) << "most pixels are compared";
    EXPECT_EQ(mismatched, 0);
}

}  // namespace

TEST_F(Frames, LookMatchesTheFormulas) {
    const Image in = KeyedPerformer(64, 48);
    LookParams p;  // defaults: Full Frame
    ExpectLook(*module, in, p, "defaults: full frame, colour-pushed, opaque");

    p.scope = 1;  // Person, alpha mask
    ExpectLook(*module, in, p, "person, background 0: only the performer");
    p.background = 1;
    p.bgHue = 0.55f;
    ExpectLook(*module, in, p, "person, background 1: the stage");
    p.horizon = 0.0f;
    ExpectLook(*module, in, p, "horizon 0: all wall");
    p.horizon = 1.0f;
    p.grid = 1.0f;
    ExpectLook(*module, in, p, "horizon 1: all floor, grid 1");
    p = LookParams{};
    p.saturation = 0;
    ExpectLook(*module, in, p, "saturation 0: grey");
    p = LookParams{};
    p.mix = 0;
    p.scope = 1;
    ExpectLook(*module, in, p, "mix 0: the input back");
    p = LookParams{};
    p.scope = 1;
    p.maskSource = 1;
    ExpectLook(*module, in, p, "person, luma key");
}

TEST_F(Frames, KeyFactsOfTheLook) {
    // Independent of the reference: facts a user would check by eye.
    const Image in = KeyedPerformer(64, 48);
    auto inst = host::Instance::Create(*module, 64, 48);
    ASSERT_TRUE(inst);
    host::InputTexture tex(64, 48, in.rgba);
    host::OutputTarget out(64, 48);

    ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
    auto px = out.Read();
    for (int i = 3; i < 64 * 48 * 4; i += 4) ASSERT_EQ(px[i], 255) << "full frame is opaque";

    inst->SetParam("Scope", 1);
    ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
    px = out.Read();
    EXPECT_EQ(OutAt(px, 64, 2, 2).a, 0.0f) << "transparent surround";
    EXPECT_EQ(OutAt(px, 64, 32, 20).a, 1.0f) << "opaque performer";

    inst->SetParam("Saturation", 0);
    ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
    px = out.Read();
    const Px grey = OutAt(px, 64, 40, 20);
    EXPECT_NEAR(grey.r, grey.g, 1.5f / 255);
    EXPECT_NEAR(grey.g, grey.b, 1.5f / 255);

    inst->SetParam("Mix", 0);
    ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
    px = out.Read();
    for (size_t i = 0; i < px.size(); ++i) ASSERT_NEAR(px[i], in.rgba[i], 1) << "mix 0 returns the input, byte " << i;
}

// A dry mix must stay dry while the body moves: inertia displaces what the
// look reads and the "Person" scope reads a temporally smoothed input, and
// neither may leak into the untouched side of the blend.
TEST_F(Frames, MixZeroIsTheInputWhileTheBodyMoves) {
    struct Case {
        const char* what;
        float scope, inertia, edgeSmooth, motionMode;
    };
    const Case cases[] = {
        {"full frame, inertia 1", 0, 1, 0.8f, 0},
        {"person, inertia 2", 1, 2, 0.8f, 0},
        {"person, inertia 0, smoothed mask", 1, 0, 1.0f, 0},
        {"person, motion reveal", 1, 1, 0.8f, 1},
    };
    const int w = 96, h = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto inst = host::Instance::Create(*module, w, h);
        ASSERT_TRUE(inst);
        inst->SetParam("Scope", c.scope);
        inst->SetParam("Inertia", c.inertia);
        inst->SetParam("Edge_Smooth", c.edgeSmooth);
        inst->SetParam("Motion_Mode", c.motionMode);
        inst->SetParam("Background", 1);
        inst->SetParam("Mix", 0);
        // Padded, so the dry side must respect maxUV as the look does.
        host::InputTexture tex(w, h, SoftDisc(w, h, 0.5f, 0.5f, 0.3f, 0.08f).rgba, 128, 64);
        host::OutputTarget out(w, h);
        int worst = 0;
        for (int f = 0; f < 16; ++f) {
            // Fast swings, so the inertia field and the smoothing lag far behind.
            const Image in = SoftDisc(w, h, 0.5f + 0.25f * std::sin(f * 1.3f), 0.5f, 0.3f, 0.08f);
            tex.Update(in.rgba);
            inst->SetTime(f / 30.0);
            ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
            const auto px = out.Read();
            for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int(px[i]) - int(in.rgba[i])));
        }
        EXPECT_LE(worst, 1) << "largest difference from the input over the frames";
    }
}

TEST_F(Frames, PaddedInputTextureIsReadOnlyInsideThePicture) {
    // 40 x 30 picture in a 64 x 32 texture whose padding is magenta.
    const Image in = Solid(40, 30, 20, 200, 40, 255);
    auto inst = host::Instance::Create(*module, 40, 30);
    ASSERT_TRUE(inst);
    inst->SetParam("Saturation", 1.0f);
    inst->SetParam("Contrast", 0.0f);
    host::InputTexture tex(40, 30, in.rgba, 64, 32);
    host::OutputTarget out(40, 30);
    ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
    const auto px = out.Read();
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const Px p = OutAt(px, 40, x, y);
            ASSERT_NEAR(p.r, 20 / 255.0f, 1.5f / 255) << x << "," << y;
            ASSERT_NEAR(p.g, 200 / 255.0f, 1.5f / 255) << x << "," << y;
        }
}

TEST_F(Frames, FrameWithoutInputFailsAndDrawsNothing) {
    auto inst = host::Instance::Create(*module, 32, 32);
    ASSERT_TRUE(inst);
    host::OutputTarget out(32, 32);
    out.Clear(0.25f, 0.5f, 0.75f, 1.0f);
    const auto before = out.Read();
    EXPECT_EQ(inst->Process(nullptr, out), FF_FAIL);
    EXPECT_EQ(out.Read(), before);
    // A picture larger than its texture is refused too.
    const Image in = Solid(8, 8, 1, 2, 3, 255);
    host::InputTexture tex(8, 8, in.rgba);
    FFGLTextureStruct lying = tex.Record();
    lying.Width = 16;
    FFGLTextureStruct* inputs[1] = {&lying};
    ProcessOpenGLStruct frame{1, inputs, out.Framebuffer()};
    EXPECT_EQ(module->CallPtr(FF_PROCESS_OPENGL, &frame, inst->Handle()).UIntValue, FF_FAIL);
    EXPECT_EQ(out.Read(), before);
}

TEST_F(Frames, HostStateIsHandedBackAfterEveryFrame) {
    const Image in = KeyedPerformer(48, 32);
    host::InputTexture tex(48, 32, in.rgba);
    host::OutputTarget out(48, 32);
    const auto objectsBefore = CountGlObjects();
    {
        auto inst = host::Instance::Create(*module, 48, 32);
        ASSERT_TRUE(inst);
        // Every path: direct, scaled with blit, Volume and Studio 3D, motion reveal.
        const std::vector<std::pair<const char*, float>> settings = {
            {"Render_Scale", 1}, {"Render_Scale", 3}, {"Volume_3D", 1},   {"Studio_3D", 1},
            {"Motion_Mode", 1},  {"Scope", 1},        {"Render_Scale", 2}};
        for (const auto& [name, value] : settings) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(inst->SetParam(name, value));
            glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
            glViewport(0, 0, 48, 32);
            const auto stateBefore = CaptureGlState();
            ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
            EXPECT_EQ(stateBefore.Diff(CaptureGlState()), "");
            EXPECT_EQ(DrainGlErrors(), 0u);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(CountGlObjects(), objectsBefore) << CountGlObjects().Describe();
}

TEST_F(Frames, InstancesInOneContextShareProgramsAndScaledTargets) {
    auto a = host::Instance::Create(*module, 64, 64);
    ASSERT_TRUE(a);
    const int programsWithOne = CountGlObjects().programs;
    const size_t entriesWithOne = qorfx::ProgramCache::Instance().EntryCount();
    auto b = host::Instance::Create(*module, 64, 64);
    ASSERT_TRUE(b);
    EXPECT_EQ(CountGlObjects().programs, programsWithOne) << "the second instance compiles nothing";

    const Image in = KeyedPerformer(64, 64);
    host::InputTexture tex(64, 64, in.rgba);
    host::OutputTarget out(64, 64);
    a->SetParam("Render_Scale", 3);
    b->SetParam("Render_Scale", 3);
    ASSERT_EQ(a->Process(&tex, out), FF_SUCCESS);
    const auto fromA = out.Read();
    ASSERT_EQ(b->Process(&tex, out), FF_SUCCESS);
    EXPECT_EQ(out.Read(), fromA) << "same settings, same picture through the shared target";
    a.reset();
    ASSERT_EQ(b->Process(&tex, out), FF_SUCCESS) << "releasing one leaves the other's programs working";
    EXPECT_EQ(out.Read(), fromA);
    b.reset();
    EXPECT_LT(qorfx::ProgramCache::Instance().EntryCount(), entriesWithOne + 1);
}

TEST_F(Frames, SecondContextGetsItsOwnPrograms) {
    auto inst = host::Instance::Create(*module, 32, 32);
    ASSERT_TRUE(inst);
    const Image in = KeyedPerformer(32, 32);
    std::vector<uint8_t> first;
    {
        host::InputTexture tex(32, 32, in.rgba);
        host::OutputTarget out(32, 32);
        ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
        first = out.Read();
    }
    GLuint highestProgram = 0;
    for (GLuint n = 1; n <= 2048; ++n)
        if (glIsProgram(n)) highestProgram = n;
    auto gl2 = MakeContext();  // current now
    ASSERT_TRUE(gl2);
    EXPECT_EQ(CountGlObjects().programs, 0) << "a fresh context";
    // Every program name the first context uses names an empty program here too:
    // a cache that looked programs up without the context would hand those out.
    std::vector<GLuint> decoys;
    while (decoys.empty() || decoys.back() < highestProgram) decoys.push_back(glCreateProgram());
    {
        auto inst2 = host::Instance::Create(*module, 32, 32);
        ASSERT_TRUE(inst2);
        EXPECT_GT(CountGlObjects().programs, static_cast<int>(decoys.size())) << "compiled in the second context";
        host::InputTexture tex(32, 32, in.rgba);
        host::OutputTarget out(32, 32);
        ASSERT_EQ(inst2->Process(&tex, out), FF_SUCCESS);
        EXPECT_EQ(out.Read(), first);
    }
    for (GLuint p : decoys) glDeleteProgram(p);
    EXPECT_EQ(CountGlObjects().programs, 0);
    ASSERT_TRUE(gl->MakeCurrent());
}

TEST_F(Frames, HostileValuesNeverBreakTheOutput) {
    const Image in = KeyedPerformer(32, 32);
    host::InputTexture tex(32, 32, in.rgba);
    host::OutputTarget out(32, 32);
    auto inst = host::Instance::Create(*module, 32, 32);
    ASSERT_TRUE(inst);
    for (uint32_t i = 0; i < module->ParamCount(); ++i) {
        for (float v : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f}) {
            SetParameterStruct rec{i, MixedU32(FloatBits(v))};
            module->CallPtr(FF_SET_PARAMETER, &rec, inst->Handle());
        }
    }
    ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
    auto valid = [](const std::vector<uint8_t>& px) {
        for (size_t i = 0; i < px.size(); i += 4)
            if (px[i] > px[i + 3] || px[i + 1] > px[i + 3] || px[i + 2] > px[i + 3]) return false;
        return true;
    };
    EXPECT_TRUE(valid(out.Read())) << "colour never above alpha";

    // Held viewports whose field would be taller than any texture the context can
    // make: the frame is refused and the host finds no GL error of ours.
    for (auto [w, h] : {std::pair{2u, 8191u}, {17u, 640u}, {0u, 640u}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        ASSERT_TRUE(inst->Resize(w, h));
        glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
        glViewport(0, 0, 32, 32);
        FFGLTextureStruct record = tex.Record();
        FFGLTextureStruct* inputs[1] = {&record};
        ProcessOpenGLStruct frame{1, inputs, out.Framebuffer()};
        EXPECT_EQ(module->CallPtr(FF_PROCESS_OPENGL, &frame, inst->Handle()).UIntValue, FF_FAIL);
        EXPECT_EQ(DrainGlErrors(), 0u);
    }

    // Viewports of 0 x 0 and 16384 x 16384, held by the plugin and set by the host.
    for (uint32_t size : {0u, 16384u}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(inst->Resize(size, size));
        glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
        glViewport(0, 0, static_cast<GLsizei>(size), static_cast<GLsizei>(size));
        FFGLTextureStruct record = tex.Record();
        FFGLTextureStruct* inputs[1] = {&record};
        ProcessOpenGLStruct frame{1, inputs, out.Framebuffer()};
        EXPECT_EQ(module->CallPtr(FF_PROCESS_OPENGL, &frame, inst->Handle()).UIntValue, FF_SUCCESS);
        EXPECT_EQ(DrainGlErrors(), 0u);
        EXPECT_TRUE(valid(out.Read()));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(Frames, StudioReliefKeepsColourWithinAlphaOnSoftEdges) {
    // A soft-edged performer moving on a transparent input: the relief's lit
    // colour and its rim must not rise above the coverage at the edge.
    constexpr int kW = 96, kH = 64;
    host::OutputTarget out(kW, kH);
    for (float studio : {0.26f, 1.0f})
        for (float background : {0.0f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << "Studio_3D " << studio << ", Background " << background);
            auto inst = host::Instance::Create(*module, kW, kH);
            ASSERT_TRUE(inst);
            inst->SetParam("Scope", 1);
            inst->SetParam("Studio_3D", studio);
            inst->SetParam("Background", background);
            int bad = 0;
            for (int f = 0; f < 12; ++f) {
                const Image in = SoftDisc(kW, kH, 0.3f + 0.035f * f, 0.5f, 0.28f, 0.08f);
                host::InputTexture tex(kW, kH, in.rgba);
                ASSERT_TRUE(inst->SetTime(f / 30.0));
                ASSERT_EQ(inst->Process(&tex, out), FF_SUCCESS);
                const auto px = out.Read();
                for (size_t i = 0; i < px.size(); i += 4)
                    if (px[i] > px[i + 3] || px[i + 1] > px[i + 3] || px[i + 2] > px[i + 3])
                        if (++bad <= 3)
                            ADD_FAILURE() << "frame " << f << " pixel " << i / 4 << ": " << int(px[i]) << " "
                                          << int(px[i + 1]) << " " << int(px[i + 2]) << " " << int(px[i + 3]);
            }
            EXPECT_EQ(bad, 0);
        }
}
