// The framework's optional services (echo history, pre pass, state passes),
// switched on by small test effects and driven frame by frame: what each pass
// writes, when, at which size, and what the main pass is handed.
#include <gtest/gtest.h>

#include <cmath>

#include "diagnostics/PassTimer.h"
#include "framework/FXBase.h"
#include "framework/OptionalPasses.h"
#include "host/Frames.h"
#include "kit/ffglex/GL.h"
#include "tests/GlState.h"
#include "tests/LiveEffect.h"
#include "tests/Support.h"

using namespace ffgl;
using namespace qorfx;
using namespace qorfx::test;

namespace {

// "inertia" in a comment keeps the generic inertia out, so the main pass reads
// exactly the texel under each pixel.
const char* const kNoInertia = "// no inertia: probes read exact texels\n";

class Services : public FXBase {
public:
    struct Options {
        std::string body;
        bool delayParam = false;
        float delay = 0.5f;
        int echoFrames = 0;
        float echoScale = 0.5f, echoInterval = 0.1f;
        bool pre = false;
        float preScale = 0.5f;
        int fixedWidth = 0, fixedHeight = 0;
        bool state = false;
        float stateScale = 1.0f;
        int iterations = 1;
    };
    explicit Services(const Options& o) {
        AddParam(ffglqs::ParamRange::Create("Level", 0.25f, 0, 1));
        if (o.delayParam) AddParam(ffglqs::ParamRange::Create("Delay", o.delay, 0, 2));
        if (o.echoFrames > 0) EnableHistory(o.echoFrames, o.echoScale, o.echoInterval);
        if (o.pre) EnablePre(o.preScale, 1036800.0, o.fixedWidth, o.fixedHeight);
        // Switched on after SetupEffect: the state text is composed then.
        SetupEffect(std::string(kNoInertia) + o.body, false, 0, 2);
        if (o.state) EnableState(o.stateScale, o.iterations);
    }
};

// The main pass shows the echoes in four columns of the lower half; the upper
// half holds echoAge on the left and echoCount on the right.
const char* const kEchoBody =
    "void main()\n"
    "{\n"
    "    vec2 p = i_uv / maxUV;\n"
    "    int column = int(p.x * 4.0);\n"
    "    if (p.y < 0.5) fragColor = echoAt(column, p);\n"
    "    else if (p.x < 0.5) fragColor = echoAge;\n"
    "    else fragColor = vec4(float(echoCount));\n"
    "}\n";

// A solid input frame whose red byte names it.
std::vector<uint8_t> Solid(int w, int h, int id) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<uint8_t>(id * 10);
        px[i + 1] = 200;
        px[i + 2] = 0;
        px[i + 3] = 255;
    }
    return px;
}
float Red(int id) { return static_cast<float>(id * 10) / 255.0f; }

// A float target standing in for the host's framebuffer.
struct FloatOutput {
    ffglex::FFGLFBO target;
    FloatOutput(int w, int h) { EXPECT_TRUE(target.Create(w, h, GL_RGBA32F)); }
    Rgba At(int x, int y) const { return ReadTarget(target)[static_cast<size_t>(y) * target.GetWidth() + x]; }
};

GLint InternalFormat(const ffglex::FFGLFBO& t) {
    GLint format = 0;
    glBindTexture(GL_TEXTURE_2D, t.GetTextureID());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    return format;
}

class Passes : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
    }
    std::unique_ptr<host::GlContext> gl;
};

}  // namespace

TEST(OptionalPasses, EchoSlotsAreHandedOutNewestFirst) {
    const struct {
        int frames, writeSlot;
        int slots[4];
    } cases[] = {
        {1, 0, {0, 0, 0, 0}},  // one frame fills every name
        {3, 0, {2, 1, 0, 0}},  // after captures into 0, 1, 2: the oldest repeats
        {3, 1, {0, 2, 1, 1}},  // one capture later
        {4, 1, {0, 3, 2, 1}},  // four frames: every name its own slot
        {2, 0, {1, 0, 0, 0}},
    };
    for (const auto& c : cases)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(OptionalPasses::EchoSlot(i, c.writeSlot, c.frames), c.slots[i])
                << c.frames << " frames, write slot " << c.writeSlot << ", echoTex" << i;
}

TEST_F(Passes, EchoNamesAndAgesFollowTheCaptures) {
    constexpr int kW = 32, kH = 16;
    const struct {
        int frames;
        float interval;
        // host time of each frame; the frame's input is named by its index + 1
        std::vector<double> times;
        int shown[4];  // input frame each echoTex<i> shows after the last frame
        float ages[4];
        int writeSlot;
    } cases[] = {
        // Refill at 1.0, nothing at 1.125, then slots 0, 1, 2 at 1.25, 1.5, 1.75.
        {3, 0.25f, {1.0, 1.125, 1.25, 1.5, 1.75}, {5, 4, 3, 3}, {0.0f, 0.25f, 0.5f, 0.5f}, 0},
        // Too early for a capture: the refill shows everywhere, as old as the wait.
        {3, 0.25f, {1.0, 1.125}, {1, 1, 1, 1}, {0.125f, 0.125f, 0.125f, 0.125f}, 0},
        {1, 0.25f, {1.0, 1.25, 1.5}, {3, 3, 3, 3}, {0.0f, 0.0f, 0.0f, 0.0f}, 0},
        {4, 0.25f, {1.0, 1.25, 1.5}, {3, 2, 1, 1}, {0.0f, 0.25f, 0.5f, 0.5f}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames over " << c.times.size() << " steps");
        Services::Options o;
        o.body = kEchoBody;
        o.echoFrames = c.frames;
        o.echoInterval = c.interval;
        Live<Services> live(kW, kH, o);
        ASSERT_TRUE(live.ok);
        host::InputTexture in(kW, kH, Solid(kW, kH, 1));
        FloatOutput out(kW, kH);
        for (size_t n = 0; n < c.times.size(); ++n) {
            in.Update(Solid(kW, kH, static_cast<int>(n) + 1));
            ASSERT_EQ(live.FrameAt(c.times[n], in, out.target), FF_SUCCESS);
        }
        const OptionalPasses& passes = live.effect.Optional();
        EXPECT_EQ(passes.EchoSize().width, 16);
        EXPECT_EQ(passes.EchoSize().height, 8);
        EXPECT_EQ(passes.EchoWriteSlot(), c.writeSlot);
        for (int i = 0; i < 4; ++i) {
            const Rgba echo = out.At(i * 8 + 4, 4);
            EXPECT_NEAR(echo.r, Red(c.shown[i]), 1e-6) << "echoTex" << i;
            EXPECT_NEAR(echo.g, 200.0f / 255.0f, 1e-6) << "echoTex" << i;
        }
        const Rgba ages = out.At(4, 12);
        EXPECT_NEAR(ages.r, c.ages[0], 1e-6);
        EXPECT_NEAR(ages.g, c.ages[1], 1e-6);
        EXPECT_NEAR(ages.b, c.ages[2], 1e-6);
        EXPECT_NEAR(ages.a, c.ages[3], 1e-6);
        EXPECT_EQ(out.At(20, 12).r, static_cast<float>(c.frames)) << "echoCount";
    }
}

TEST_F(Passes, CaptureIntervalIsTheDelayAtLeastFiftyPerSecondElseTheFrameworkInterval) {
    constexpr int kW = 32, kH = 16;
    const struct {
        const char* name;
        bool delayParam;
        float delay, echoInterval;
        double step;
        int frames;
        std::vector<int> captures;  // frames (from 1) that capture
    } cases[] = {
        {"no Delay, interval 0: every frame", false, 0, 0.0f, 1.0 / 128, 5, {1, 2, 3, 4, 5}},
        {"Delay 0: at most every 0.02 s", true, 0.0f, 0.0f, 1.0 / 128, 8, {1, 4, 7}},
        {"Delay 0.5 wins over the interval", true, 0.5f, 0.0f, 0.125, 9, {1, 5, 9}},
        {"no Delay, interval 0.25", false, 0, 0.25f, 0.125, 6, {1, 3, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Services::Options o;
        o.body = kEchoBody;
        o.echoFrames = 2;
        o.echoInterval = c.echoInterval;
        o.delayParam = c.delayParam;
        o.delay = c.delay;
        Live<Services> live(kW, kH, o);
        ASSERT_TRUE(live.ok);
        host::InputTexture in(kW, kH, Solid(kW, kH, 1));
        host::OutputTarget out(kW, kH);
        std::vector<int> captured;
        for (int n = 1; n <= c.frames; ++n) {
            ASSERT_EQ(live.FrameAt(1.0 + c.step * (n - 1), in, out), FF_SUCCESS);
            if (live.effect.Optional().LastEchoTime() == live.hostTime) captured.push_back(n);
        }
        EXPECT_EQ(captured, c.captures);
    }
}

TEST_F(Passes, PauseJumpBackOrNewSizeRefillsEverySlot) {
    const struct {
        const char* name;
        double gap;
        int outW, outH;
        bool refill;
    } cases[] = {
        {"pause of 2 s", 2.0, 32, 16, true},
        {"host time going back", -0.75, 32, 16, true},
        {"viewport change", 0.25, 48, 16, true},
        {"pause of exactly 1.5 s", 1.5, 32, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Services::Options o;
        o.body = kEchoBody;
        o.echoFrames = 4;
        o.echoInterval = 0.25f;
        Live<Services> live(32, 16, o);
        ASSERT_TRUE(live.ok);
        host::InputTexture in(32, 16, Solid(32, 16, 1));
        host::OutputTarget out(32, 16);
        for (int n = 0; n < 3; ++n) {  // a refill and two captures: slots differ
            in.Update(Solid(32, 16, n + 1));
            ASSERT_EQ(live.FrameAt(1.0 + 0.25 * n, in, out), FF_SUCCESS);
        }
        in.Update(Solid(32, 16, 9));
        host::OutputTarget resized(c.outW, c.outH);
        const double now = live.hostTime + c.gap;
        ASSERT_EQ(live.FrameAt(now, in, resized), FF_SUCCESS);

        const OptionalPasses& passes = live.effect.Optional();
        int showingNewest = 0;
        for (int slot = 0; slot < 4; ++slot) {
            const bool newest = std::fabs(TexelAt(passes.EchoTarget(slot), 0.5f, 0.5f).r - Red(9)) < 1e-6f;
            showingNewest += newest;
            if (c.refill) {
                EXPECT_EQ(passes.EchoTime(slot), now) << slot;
            }
        }
        EXPECT_EQ(showingNewest, c.refill ? 4 : 1);
        EXPECT_EQ(passes.EchoWriteSlot(), c.refill ? 0 : 3);
        EXPECT_EQ(passes.EchoSize().width, c.outW / 2);
    }
}

TEST_F(Passes, PreTargetSizeAndFormat) {
    const struct {
        const char* name;
        float renderScaleOption;  // 0 Auto, 3 50%
        int fixedWidth, fixedHeight;
        int width, height;
        GLint format;
    } cases[] = {
        {"small output: full size", 0, 0, 0, 64, 48, GL_RGBA16F},
        {"follows the render size", 3, 0, 0, 32, 24, GL_RGBA16F},
        {"fixed size, full floats", 0, 7, 5, 7, 5, GL_RGBA32F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Services::Options o;
        o.body =
            "vec4 fxPre(vec2 p) { return vec4(p, 0.0, 1.0); }\nvoid main() { fragColor = preCell(i_uv / maxUV); }\n";
        o.pre = true;
        o.fixedWidth = c.fixedWidth;
        o.fixedHeight = c.fixedHeight;
        Live<Services> live(64, 48, o);
        ASSERT_TRUE(live.ok);
        live.Set("Render_Scale", c.renderScaleOption);
        host::InputTexture in(64, 48, Solid(64, 48, 1));
        host::OutputTarget out(64, 48);
        ASSERT_EQ(live.Step(in, out), FF_SUCCESS);
        const ffglex::FFGLFBO& pre = live.effect.Optional().PreTarget();
        EXPECT_EQ(pre.GetWidth(), c.width);
        EXPECT_EQ(pre.GetHeight(), c.height);
        EXPECT_EQ(live.effect.Optional().PreSize().width, c.width);
        EXPECT_EQ(InternalFormat(pre), c.format);
    }
}

// The pre pass runs over the visible picture of a padded input, at the render
// size, with the effect's parameters; its signed values reach the main pass.
TEST_F(Passes, PreHoldsSignedValuesAndTheMainPassReadsThem) {
    Services::Options o;
    o.body =
        "vec4 fxPre(vec2 p) { return vec4(p.x, -1000.0 * p.y, resolution.x * 1000.0 + resolution.y + Level, -70000.0); "
        "}\n"
        "void main()\n"
        "{\n"
        "    vec2 p = i_uv / maxUV;\n"
        "    fragColor = p.y < 0.5 ? preCell(p) : vec4(preTexel, 0.0, 0.0);\n"
        "}\n";
    o.pre = true;
    o.fixedWidth = 6;
    o.fixedHeight = 4;
    Live<Services> live(64, 48, o);
    ASSERT_TRUE(live.ok);
    live.Set("Render_Scale", 3);  // render at 32 x 24
    host::InputTexture in(64, 48, Solid(64, 48, 1), 100, 70);
    FloatOutput out(64, 48);
    ASSERT_EQ(live.Step(in, out.target), FF_SUCCESS);

    const auto pre = ReadTarget(live.effect.Optional().PreTarget());
    ASSERT_EQ(pre.size(), 24u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const Rgba v = pre[static_cast<size_t>(y) * 6 + x];
            EXPECT_NEAR(v.r, (x + 0.5f) / 6.0f, 1e-5) << x << "," << y;
            EXPECT_NEAR(v.g, -1000.0f * (y + 0.5f) / 4.0f, 1e-2) << x << "," << y;
            EXPECT_NEAR(v.b, 32024.25f, 1e-2) << "resolution is the render size; Level is set";
            EXPECT_EQ(v.a, -65000.0f) << "clamped";
        }

    // At full scale the main pass draws into the float output directly: the
    // lower half reads pre cells, the upper half preTexel.
    live.Set("Render_Scale", 1);
    ASSERT_EQ(live.Step(in, out.target), FF_SUCCESS);
    const Rgba cell = out.At(2, 2);
    EXPECT_NEAR(cell.r, 0.5f / 6.0f, 1e-5);
    EXPECT_NEAR(cell.g, -125.0f, 1e-3);
    EXPECT_NEAR(cell.b, 64048.25f, 1e-2);
    EXPECT_EQ(cell.a, -65000.0f);
    const Rgba texel = out.At(32, 40);
    EXPECT_NEAR(texel.r, 1.0f / 6.0f, 1e-6);
    EXPECT_NEAR(texel.g, 1.0f / 4.0f, 1e-6);
}

TEST_F(Passes, PreTargetThatCannotBeMadeIsSkippedAndRetried) {
    Services::Options o;
    o.body = "vec4 fxPre(vec2 p) { return vec4(0.75); }\nvoid main() { fragColor = preCell(i_uv / maxUV); }\n";
    o.pre = true;
    o.fixedWidth = 1 << 20;  // beyond any texture limit
    o.fixedHeight = 4;
    Live<Services> live(32, 16, o);
    ASSERT_TRUE(live.ok);
    host::InputTexture in(32, 16, Solid(32, 16, 1));
    host::OutputTarget out(32, 16);
    ASSERT_EQ(live.Step(in, out), FF_SUCCESS);
    EXPECT_EQ(live.effect.Optional().PreSize().width, 0);
    EXPECT_FALSE(live.effect.Optional().PreTarget().Exists());
    EXPECT_EQ(DrainGlErrors(), 0u);

    live.effect.Optional().settings.pre.fixedWidth = 8;  // as if memory were back
    ASSERT_EQ(live.Step(in, out), FF_SUCCESS);
    EXPECT_EQ(live.effect.Optional().PreSize().width, 8);
    EXPECT_NEAR(TexelAt(live.effect.Optional().PreTarget(), 0.5f, 0.5f).r, 0.75f, 1e-6);
}

namespace {

// Each state pass adds 1 to r and its stateIter to g, and leaves its stateIter
// and stateDt in b and a. The main pass shows the state on the left and
// stateTexel, stateDt on the right.
const char* const kStateBody =
    "vec4 fxState(vec2 p)\n"
    "{\n"
    "    vec4 s = stateCell(p);\n"
    "    return vec4(s.r + 1.0, s.g + float(stateIter), float(stateIter), stateDt);\n"
    "}\n"
    "void main()\n"
    "{\n"
    "    vec2 p = i_uv / maxUV;\n"
    "    fragColor = p.x < 0.5 ? stateCell(p) : vec4(stateTexel, stateDt, 0.0);\n"
    "}\n";

}  // namespace

TEST_F(Passes, StateCarriesOverAndEachIterationReadsTheLast) {
    Services::Options o;
    o.body = kStateBody;
    o.state = true;
    o.stateScale = 0.5f;
    o.iterations = 3;
    Live<Services> live(32, 16, o);
    ASSERT_TRUE(live.ok);
    host::InputTexture in(32, 16, Solid(32, 16, 1));
    FloatOutput out(32, 16);
    const OptionalPasses& passes = live.effect.Optional();

    const int indexBefore = passes.StateIndex();
    ASSERT_EQ(live.FrameAt(1.0, in, out.target), FF_SUCCESS);
    EXPECT_NE(passes.StateIndex(), indexBefore) << "flipped three times";
    EXPECT_EQ(passes.StateSize().width, 16);
    EXPECT_EQ(passes.StateSize().height, 8);
    Rgba s = out.At(4, 8);
    EXPECT_EQ(s.r, 3.0f) << "three passes, each on the one before";
    EXPECT_EQ(s.g, 3.0f) << "stateIter 0, 1, 2";
    EXPECT_EQ(s.b, 2.0f);
    EXPECT_NEAR(s.a, 1.0f / 60.0f, 2e-5) << "the first step";

    ASSERT_EQ(live.FrameAt(1.03125, in, out.target), FF_SUCCESS);
    s = out.At(4, 8);
    EXPECT_EQ(s.r, 6.0f) << "carried over from the last frame";
    EXPECT_EQ(s.g, 6.0f);
    EXPECT_NEAR(s.a, 0.03125f, 1e-5);
    const Rgba uniforms = out.At(20, 8);
    EXPECT_EQ(uniforms.r, 1.0f / 16.0f) << "stateTexel";
    EXPECT_EQ(uniforms.g, 1.0f / 8.0f);
    EXPECT_EQ(uniforms.b, 0.03125f) << "stateDt";
}

TEST_F(Passes, StateStepIntervalAndResets) {
    const struct {
        const char* name;
        double gap;
        int outW;
        float count;  // steps the state holds afterwards
        float dt;
    } cases[] = {
        {"steady", 0.03125, 32, 4, 0.03125f},
        {"host time jumps by 2 s", 2.0, 32, 1, 1.0f / 60.0f},
        {"host time goes back", -0.5, 32, 1, 1.0f / 60.0f},
        {"viewport change", 0.03125, 48, 1, 1.0f / 60.0f},
        {"pause of exactly 1 s", 1.0, 32, 4, 1.0f / 15.0f},
        {"tiny step", 0.001, 32, 4, 1.0f / 240.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Services::Options o;
        o.body = kStateBody;
        o.state = true;
        Live<Services> live(32, 16, o);
        ASSERT_TRUE(live.ok);
        host::InputTexture in(32, 16, Solid(32, 16, 1));
        host::OutputTarget out(32, 16);
        for (int n = 0; n < 3; ++n) ASSERT_EQ(live.FrameAt(1.0 + 0.03125 * n, in, out), FF_SUCCESS);
        host::OutputTarget next(c.outW, 16);
        ASSERT_EQ(live.FrameAt(live.hostTime + c.gap, in, next), FF_SUCCESS);

        const OptionalPasses& passes = live.effect.Optional();
        EXPECT_NEAR(passes.StateDt(), c.dt, 1e-7);
        EXPECT_EQ(passes.LastStateTime(), live.hostTime);
        const Rgba s = TexelAt(passes.StateTarget(passes.StateIndex()), 0.5f, 0.5f);
        EXPECT_EQ(s.r, c.count);
        EXPECT_NEAR(s.a, c.dt, 1e-4);
        EXPECT_EQ(passes.StateSize().width, c.outW);
    }
}

// With every service on, timed: the state pass sees the pre target and the
// host viewport, the host's GL state survives every frame, and GL clean-up
// releases everything and starts each service afresh.
TEST_F(Passes, AllThreeTogether) {
    Services::Options o;
    o.body =
        "vec4 fxPre(vec2 p) { return vec4(resolution, -2.0, 1.0); }\n"
        "vec4 fxState(vec2 p) { return vec4(preCell(p).rgb, resolution.x + stateCell(p).a); }\n"
        "void main() { vec2 p = i_uv / maxUV; fragColor = stateCell(p) + echoAt(3, p) * 0.0 + preCell(p) * 0.0; }\n";
    o.echoFrames = 2;
    o.pre = true;
    o.state = true;
    // Each service in its timing span: no query may be left open or nested.
    diag::PassTimer::Process().SetOn(true);
    struct TimerOff {
        ~TimerOff() { diag::PassTimer::Process().SetOn(false); }
    } timerOff;
    const GlObjectCount objectsBefore = CountGlObjects();
    {
        Live<Services> live(64, 48, o);
        ASSERT_TRUE(live.ok);
        live.Set("Render_Scale", 3);  // pre at the render size, 32 x 24
        host::InputTexture in(64, 48, Solid(64, 48, 1));
        host::OutputTarget out(64, 48);
        // A refill, a frame without capture, a capture, a pause that refills and clears.
        for (double t : {1.0, 1.05, 1.2, 3.5}) {
            SCOPED_TRACE(t);
            live.effect.SetTime(t);
            glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
            glViewport(0, 0, 64, 48);
            const GlState host = CaptureGlState();
            ffgl::FFGLTextureStruct record = in.Record();
            ffgl::FFGLTextureStruct* inputs[1] = {&record};
            ffgl::ProcessOpenGLStruct frame{1, inputs, out.Framebuffer()};
            ASSERT_EQ(live.effect.ProcessOpenGL(&frame), FF_SUCCESS);
            EXPECT_EQ(host.Diff(CaptureGlState()), "");
            EXPECT_EQ(DrainGlErrors(), 0u);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        const OptionalPasses& passes = live.effect.Optional();
        const Rgba s = TexelAt(passes.StateTarget(passes.StateIndex()), 0.5f, 0.5f);
        EXPECT_EQ(s.r, 32.0f) << "the pre target, at the render size";
        EXPECT_EQ(s.g, 24.0f);
        EXPECT_EQ(s.b, 0.0f) << "negative pre values clamp to 0 in the state";
        EXPECT_EQ(s.a, 64.0f) << "resolution is the host viewport; cleared by the pause";

        live.effect.DeInitGL();
        EXPECT_EQ(passes.EchoSize().width, 0);
        EXPECT_EQ(passes.PreSize().width, 0);
        EXPECT_EQ(passes.StateSize().width, 0);
        EXPECT_EQ(passes.EchoWriteSlot(), 0);
        EXPECT_EQ(passes.LastEchoTime(), -1.0);
        EXPECT_EQ(passes.LastStateTime(), -1.0);
        for (int slot = 0; slot < 4; ++slot) EXPECT_FALSE(passes.EchoTarget(slot).Exists()) << slot;
        EXPECT_FALSE(passes.PreTarget().Exists());
        EXPECT_FALSE(passes.StateTarget(0).Exists() || passes.StateTarget(1).Exists());

        FFGLViewportStruct vp{0, 0, 64, 48};
        ASSERT_EQ(live.effect.InitGL(&vp), FF_SUCCESS);
        in.Update(Solid(64, 48, 7));
        ASSERT_EQ(live.FrameAt(3.55, in, out), FF_SUCCESS);
        for (int slot = 0; slot < 2; ++slot) {
            EXPECT_EQ(passes.EchoTime(slot), 3.55) << "refilled after GL clean-up";
            EXPECT_NEAR(TexelAt(passes.EchoTarget(slot), 0.5f, 0.5f).r, Red(7), 1e-6);
        }
        EXPECT_EQ(TexelAt(passes.StateTarget(passes.StateIndex()), 0.5f, 0.5f).a, 64.0f) << "cleared again";
        EXPECT_EQ(DrainGlErrors(), 0u);
    }
    GlObjectCount objectsAfter = CountGlObjects();
    objectsAfter.queries = objectsBefore.queries;  // the process's pass timer keeps its names for good
    EXPECT_EQ(objectsAfter, objectsBefore) << CountGlObjects().Describe();
}

TEST_F(Passes, BodyWithoutItsPreFunctionFailsGLInitialisation) {
    Services::Options o;
    o.body = "void main() { fragColor = vec4(1.0); }\n";
    o.pre = true;
    const GlObjectCount objectsBefore = CountGlObjects();
    testing::internal::CaptureStdout();
    {
        Live<Services> live(32, 16, o);
        EXPECT_FALSE(live.ok);
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("fxPre"), std::string::npos) << log;
    EXPECT_EQ(CountGlObjects(), objectsBefore) << CountGlObjects().Describe();
}
