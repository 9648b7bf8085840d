// The frame pipeline driven directly on FXBase: what each frame decided (render
// size, path, field size, beat clock), the shared targets and programs behind
// it, and its recovery from a blit that does not compile.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "effects/vantorel/TEVI_Vantorel.h"
#include "framework/ShaderTexts.h"
#include "framework/shared/ProgramCache.h"
#include "framework/shared/TargetPool.h"
#include "host/Frames.h"
#include "kit/ffglex/GL.h"
#include "tests/GlState.h"
#include "tests/Images.h"
#include "tests/LiveEffect.h"
#include "tests/Support.h"

using namespace ffgl;
using namespace qorfx;
using namespace qorfx::test;

namespace {

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        input = std::make_unique<host::InputTexture>(64, 48, KeyedPerformer(64, 48).rgba);
    }
    void TearDown() override { input.reset(); }
    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<host::InputTexture> input;
};

// A blit that fails to compile until told otherwise.
class BrokenBlit : public TEVI_Vantorel {
public:
    bool broken = true;

protected:
    const std::string& BlitFragmentText() const override {
        static const std::string bad = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = nope; }\n";
        return broken ? bad : TEVI_Vantorel::BlitFragmentText();
    }
};

// The look with a second parameter whose 0 is compiled in.
class TwoGates : public TEVI_Vantorel {
public:
    TwoGates() { gated = SpecialiseAtZero("Grid"); }
    using TEVI_Vantorel::SpecialiseAtZero;
    bool gated = false;
};

// Two instances fed the same frames, each with its own settings; their pictures
// after each step, as bytes.
template <class A, class B>
struct SideBySide {
    Live<A> a{64, 48};
    Live<B> b{64, 48};
    host::OutputTarget outA{64, 48}, outB{64, 48};
    void Set(const char* name, float forA, float forB) {
        a.Set(name, forA);
        b.Set(name, forB);
    }
    void Step(const host::InputTexture& in) {
        ASSERT_EQ(a.Step(in, outA), FF_SUCCESS);
        ASSERT_EQ(b.Step(in, outB), FF_SUCCESS);
    }
};

}  // namespace

TEST_F(Pipeline, ParametersAtZeroCompiledInDrawWhatTheUniformsDraw) {
    // The look ships with Volume_3D compiled in at 0; the test adds Grid. The
    // other instance never compiles anything in: where the first has the volume
    // at 0 it has 1e-4, which is off too (the volume starts above 0.001).
    SideBySide<TwoGates, TEVI_Vantorel> s;
    ASSERT_TRUE(s.a.ok && s.b.ok);
    ASSERT_TRUE(s.a.effect.gated);
    EXPECT_TRUE(s.a.effect.SpecialiseAtZero("Volume_3D")) << "already a gate";
    EXPECT_FALSE(s.a.effect.SpecialiseAtZero("Mix")) << "a third gate";
    EXPECT_FALSE(s.a.effect.SpecialiseAtZero("No_Such_Param"));
    s.Set("Scope", 1, 1);
    s.Set("Background", 1, 1);
    const struct { float volume, grid; } cases[] = {{0, 0}, {0.6f, 0}, {0, 0.6f}, {0.6f, 0.6f}, {0, 0}};
    std::vector<int> variants;
    std::vector<std::vector<uint8_t>> pictures;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Volume_3D " << c.volume << ", Grid " << c.grid);
        s.Set("Volume_3D", c.volume, c.volume == 0 ? 1e-4f : c.volume);
        s.Set("Grid", c.grid, c.grid);
        s.Step(*input);
        EXPECT_EQ(s.outA.Read(), s.outB.Read());
        variants.push_back(s.a.effect.LastFrame().mainVariant);
        EXPECT_GE(s.b.effect.LastFrame().mainVariant, 0);
        EXPECT_LT(s.b.effect.LastFrame().mainVariant, 12) << "nothing compiled in";
        pictures.push_back(s.outA.Read());
    }
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(pictures[i], pictures[j]) << "the volume and the grid both show";
    EXPECT_EQ(std::set<int>(variants.begin(), variants.end()).size(), 4u) << "one program per combination";
    EXPECT_EQ(variants.front(), variants.back());
}

TEST_F(Pipeline, RenderScaleChoosesThePath) {
    const struct {
        float option;
        int outW, outH;
        bool scaled;
        int renderW, renderH;
    } cases[] = {
        {1, 64, 48, false, 64, 48},  // Full never blits
        {2, 64, 48, true, 48, 36},   // 75%
        {3, 64, 48, true, 32, 24},   // 50%
        {3, 20, 20, true, 16, 16},   // 50%, at least 16
        {0, 64, 48, false, 64, 48},  // Auto below the cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " at " << c.outW << " x " << c.outH);
        Live<> live(c.outW, c.outH);
        ASSERT_TRUE(live.ok);
        live.Set("Render_Scale", c.option);
        host::OutputTarget out(c.outW, c.outH);
        ASSERT_EQ(live.Frame(*input, out), FF_SUCCESS);
        const auto& f = live.effect.LastFrame();
        EXPECT_EQ(f.scaledPath, c.scaled);
        EXPECT_EQ(f.renderSize.width, c.renderW);
        EXPECT_EQ(f.renderSize.height, c.renderH);
        EXPECT_EQ(live.effect.ScaledTarget().Holds(), c.scaled);
        if (c.scaled) {
            EXPECT_EQ(live.effect.ScaledTarget().Target()->GetWidth(), c.renderW);
            EXPECT_EQ(live.effect.ScaledTarget().Target()->GetHeight(), c.renderH);
        }
    }
}

TEST_F(Pipeline, ScaledRenderIsStretchedOverTheWholeOutput) {
    Live<> live(64, 48);
    ASSERT_TRUE(live.ok);
    live.Set("Render_Scale", 3);
    host::OutputTarget out(64, 48);
    out.Clear(1, 0, 1, 1);
    ASSERT_EQ(live.Frame(*input, out), FF_SUCCESS);
    const auto px = out.Read();
    for (size_t i = 0; i < px.size(); i += 4)
        ASSERT_FALSE(px[i] == 255 && px[i + 1] == 0 && px[i + 2] == 255) << "pixel " << i / 4 << " left undrawn";
}

TEST_F(Pipeline, FieldTargetsFollowTheViewportAndAreMadeOncePerSize) {
    Live<> live(1920, 1080);
    ASSERT_TRUE(live.ok);
    host::OutputTarget out(64, 48);
    ASSERT_EQ(live.Frame(*input, out), FF_SUCCESS);
    EXPECT_EQ(live.effect.LastFrame().fieldHeight, 270);
    const auto objects = CountGlObjects();
    ASSERT_EQ(live.Frame(*input, out), FF_SUCCESS);
    EXPECT_TRUE(live.effect.EnsureFieldTargets(480, 270));
    EXPECT_EQ(CountGlObjects(), objects) << "nothing new at the same size";

    FFGLViewportStruct vp{0, 0, 1024, 768};
    live.effect.Resize(vp);
    ASSERT_EQ(live.Frame(*input, out), FF_SUCCESS);
    EXPECT_EQ(live.effect.LastFrame().fieldHeight, 360);
    EXPECT_EQ(CountGlObjects(), objects) << "re-created, not added";
}

TEST_F(Pipeline, InstancesShareTheScaledTargetBySize) {
    const size_t poolBefore = SharedTargetPoolSize();
    Live<> a(64, 48), b(64, 48);
    ASSERT_TRUE(a.ok && b.ok);
    a.Set("Render_Scale", 3);
    b.Set("Render_Scale", 3);
    host::OutputTarget out(64, 48);
    ASSERT_EQ(a.Frame(*input, out), FF_SUCCESS);
    ASSERT_EQ(b.Frame(*input, out), FF_SUCCESS);
    EXPECT_EQ(a.effect.ScaledTarget().Target(), b.effect.ScaledTarget().Target());
    EXPECT_EQ(SharedTargetUseCount(a.effect.ScaledTarget()), 2);
    EXPECT_EQ(SharedTargetPoolSize(), poolBefore + 1);

    host::OutputTarget bigger(80, 60);  // b's host viewport changes: b moves to a new entry
    ASSERT_EQ(b.Frame(*input, bigger), FF_SUCCESS);
    EXPECT_NE(a.effect.ScaledTarget().Target(), b.effect.ScaledTarget().Target());
    EXPECT_EQ(SharedTargetUseCount(a.effect.ScaledTarget()), 1);
    EXPECT_EQ(SharedTargetUseCount(b.effect.ScaledTarget()), 1);
    EXPECT_EQ(SharedTargetPoolSize(), poolBefore + 2);
}

TEST_F(Pipeline, BlitThatFailsToCompileLeavesFullResolutionUntilGLIsReleased) {
    Live<BrokenBlit> live(64, 48);
    ASSERT_TRUE(live.ok);
    live.Set("Render_Scale", 3);
    host::OutputTarget out(64, 48);
    testing::internal::CaptureStdout();
    ASSERT_EQ(live.Frame(*input, out), FF_SUCCESS);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("Fragment Shader error: ", 0), 0u) << log;
    EXPECT_FALSE(live.effect.LastFrame().scaledPath);

    live.effect.broken = false;  // not retried while GL lives
    ASSERT_EQ(live.Frame(*input, out), FF_SUCCESS);
    EXPECT_FALSE(live.effect.LastFrame().scaledPath);

    live.effect.DeInitGL();
    FFGLViewportStruct vp{0, 0, 64, 48};
    ASSERT_EQ(live.effect.InitGL(&vp), FF_SUCCESS);
    ASSERT_EQ(live.Frame(*input, out), FF_SUCCESS);
    EXPECT_TRUE(live.effect.LastFrame().scaledPath) << "built again after GL is released";
}

TEST_F(Pipeline, BeatClockRunsAcrossBarWraps) {
    Live<> live(64, 48);
    ASSERT_TRUE(live.ok);
    host::OutputTarget out(64, 48);
    const std::pair<float, float> frames[] = {{0.9f, 0.9f}, {0.95f, 0.95f}, {0.02f, 1.02f},
                                              {0.1f, 1.1f}, {0.6f, 1.6f},   {0.2f, 1.2f}};
    for (auto [phase, clock] : frames) {
        live.effect.SetBeatInfo(120, phase);
        ASSERT_EQ(live.Frame(*input, out), FF_SUCCESS);
        EXPECT_NEAR(live.effect.LastFrame().beatClock, clock, 1e-6) << phase;
    }
}

TEST_F(Pipeline, DeletedProgramIsNotReused) {
    const std::string& vert = glsl::InternalVertex();
    const std::string& frag = glsl::BlitFragment();
    ffglex::SetProgramSource(&qorfx::ProgramCache::Instance());  // as every FXBase does
    ffglex::FFGLShader first, second, third;
    ASSERT_TRUE(first.Compile(vert, frag));
    ASSERT_TRUE(second.Compile(vert, frag));
    EXPECT_EQ(first.GetGLID(), second.GetGLID()) << "same source, same context: shared";
    glDeleteProgram(first.GetGLID());  // behind the cache's back
    ASSERT_TRUE(third.Compile(vert, frag));
    EXPECT_TRUE(glIsProgram(third.GetGLID()));
    EXPECT_NE(third.GetGLID(), first.GetGLID());

    auto other = MakeContext();  // a second context, current now
    ASSERT_TRUE(other);
    ffglex::FFGLShader inOther;
    ASSERT_TRUE(inOther.Compile(vert, frag));
    EXPECT_TRUE(glIsProgram(inOther.GetGLID()));
    inOther.FreeGLResources();
    ASSERT_TRUE(gl->MakeCurrent());
}
