// The debris through the real pipeline: pieces shed by a moving body, when the
// debris path runs, materials, exactness of the tile culling, freezing,
// failure and the GL contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "debris/DebrisTexts.h"
#include "host/Instance.h"
#include "tests/GlState.h"
#include "tests/Images.h"
#include "tests/LiveEffect.h"
#include "tests/Support.h"

using namespace qorfx;
using namespace qorfx::test;

namespace {

constexpr int kW = 128, kH = 72;
constexpr float kSparks = 9, kLight = 8, kAuto = 1, kNone = 0, kLeaf = 4, kSolid = 3;

// A body swinging fast from side to side: its edges move well above the speed that sheds pieces.
Image Swing(int f, int w = kW, int h = kH) { return Disc(w, h, 0.5f + 0.3f * std::sin(f * 0.35f), 0.55f, 0.28f); }

struct Pieces {
    int live = 0;
    int resting = 0;  // on the floor, no vertical speed
};

Pieces Count(const Debris& d) {
    const auto s0 = ReadTarget(d.State(0));
    const auto s1 = ReadTarget(d.State(1));
    const auto s2 = ReadTarget(d.State(2));
    Pieces p;
    for (size_t i = 0; i < s1.size(); ++i) {
        if (s1[i].r <= 0.0f) continue;
        ++p.live;
        p.resting += std::fabs(s0[i].g - (0.03f + 0.5f * s2[i].r)) < 1e-4f && s0[i].a == 0.0f;
    }
    return p;
}

bool ValidPremultiplied(const std::vector<uint8_t>& px) {
    for (size_t i = 0; i < px.size(); i += 4)
        if (px[i] > px[i + 3] || px[i + 1] > px[i + 3] || px[i + 2] > px[i + 3]) return false;
    return true;
}

class DebrisLive : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
    }
    // A live effect on the stage's defaults for debris: a person, the given material at full amount.
    std::unique_ptr<Live<>> Make(float material, float amount = 1.0f, int w = kW, int h = kH) {
        auto live = std::make_unique<Live<>>(w, h);
        EXPECT_TRUE(live->ok);
        live->Set("Scope", 1);
        live->Set("Material", material);
        live->Set("Debris", amount);
        return live;
    }
    std::vector<uint8_t> Step(Live<>& live, int f, const host::OutputTarget& out) {
        const Image in = Swing(f, out.Width(), out.Height());
        host::InputTexture tex(out.Width(), out.Height(), in.rgba);
        EXPECT_EQ(live.Step(tex, out), ffgl::FF_SUCCESS);
        return out.Read();
    }
    std::unique_ptr<host::GlContext> gl;
};

}  // namespace

TEST_F(DebrisLive, MovingBodyShedsPiecesThatFlyAndLand) {
    auto live = Make(kSolid);
    host::OutputTarget out(kW, kH);
    int most = 0;
    for (int f = 0; f < 50; ++f) {
        Step(*live, f, out);
        most = std::max(most, Count(live->effect.GetDebris()).live);
    }
    EXPECT_TRUE(live->effect.LastFrame().debrisPath);
    EXPECT_GT(most, 20) << "a fast body sheds many pieces";
    // Let the body stand still and the pieces come down.
    const Image still = Disc(kW, kH, 0.5f, 0.55f, 0.28f);
    host::InputTexture tex(kW, kH, still.rgba);
    Pieces settled;
    for (int f = 0; f < 40; ++f) {
        ASSERT_EQ(live->Step(tex, out), ffgl::FF_SUCCESS);
        settled = Count(live->effect.GetDebris());
    }
    EXPECT_GT(settled.resting, 0) << "pieces land and rest on the floor";
}

TEST_F(DebrisLive, DebrisRunsOnlyWhenAMaterialAndAnAmountAreSet) {
    struct Case {
        const char* what;
        float material, amount, scope;
        bool debrisPath;
    };
    const Case cases[] = {
        {"None with full amount", kNone, 1.0f, 1, false},
        {"amount at 0.001", kSparks, 0.001f, 1, false},
        {"amount just above", kSparks, 0.0011f, 1, true},
        {"full frame still runs the path", kSparks, 1.0f, 0, true},
    };
    host::OutputTarget out(kW, kH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto live = Make(c.material, c.amount);
        live->Set("Scope", c.scope);
        for (int f = 0; f < 3; ++f) Step(*live, f, out);
        EXPECT_EQ(live->effect.LastFrame().debrisPath, c.debrisPath);
        EXPECT_EQ(live->effect.GetDebris().FrameCount(), c.debrisPath ? 3 : 0);
    }
}

TEST_F(DebrisLive, FullFrameShedsNothingAndLooksAsWithoutDebris) {
    auto with = Make(kSparks);
    auto without = Make(kNone);
    with->Set("Scope", 0);
    without->Set("Scope", 0);
    host::OutputTarget out(kW, kH);
    for (int f = 0; f < 12; ++f) {
        const auto a = Step(*with, f, out);
        const auto b = Step(*without, f, out);
        ASSERT_EQ(a, b) << "frame " << f;
    }
    EXPECT_EQ(Count(with->effect.GetDebris()).live, 0);
}

TEST_F(DebrisLive, TileCullingDrawsExactlyWhatTheFullLoopDraws) {
    host::OutputTarget out(kW, kH);
    for (float material : {kSparks, kLeaf, 5.0f, 7.0f, 11.0f}) {
        SCOPED_TRACE(material);
        auto culled = Make(material);
        auto full = Make(material);
        full->effect.GetDebris().cullTiles = false;
        for (int f = 0; f < 10; ++f) {
            const auto a = Step(*culled, f, out);
            const auto b = Step(*full, f, out);
            ASSERT_EQ(a, b) << "frame " << f;
        }
        EXPECT_TRUE(culled->effect.GetDebris().UsedTiles());
        EXPECT_FALSE(full->effect.GetDebris().UsedTiles());
        EXPECT_GT(Count(culled->effect.GetDebris()).live, 0);
    }
    // Tiles small against the pieces, where a streak's list is bound by its capsule.
    host::OutputTarget large(640, 360);
    auto culled = Make(kSparks, 1.0f, 640, 360);
    auto full = Make(kSparks, 1.0f, 640, 360);
    full->effect.GetDebris().cullTiles = false;
    for (int f = 0; f < 8; ++f) ASSERT_EQ(Step(*culled, f, large), Step(*full, f, large)) << "640x360 frame " << f;
}

TEST_F(DebrisLive, TheSceneCopiedByABlitLooksAsThePlainPassDrawsIt) {
    // A host that leaves a depth test on (with no depth buffer it passes
    // everything) gets the plain pass; the picture must not tell.
    host::OutputTarget out(kW, kH);
    for (float material : {kSparks, kLeaf}) {
        SCOPED_TRACE(material);
        auto copied = Make(material);
        auto plain = Make(material);
        for (int f = 0; f < 10; ++f) {
            const auto a = Step(*copied, f, out);
            EXPECT_TRUE(copied->effect.GetDebris().CopiedScene());
            glEnable(GL_DEPTH_TEST);
            const auto b = Step(*plain, f, out);
            glDisable(GL_DEPTH_TEST);
            EXPECT_FALSE(plain->effect.GetDebris().CopiedScene());
            ASSERT_EQ(a, b) << "frame " << f;
        }
        EXPECT_GT(Count(copied->effect.GetDebris()).live, 0);
    }
}

TEST_F(DebrisLive, AViewportInsideALargerFramebufferIsDrawnInPlace) {
    // A host that draws the layer into part of its framebuffer: the same picture
    // as at the origin, moved, and nothing outside the viewport touched; by the
    // blit, and by the plain pass (a depth test left on, which passes everything here).
    constexpr int kX = 25, kY = 17, kBigW = kW + 40, kBigH = kH + 30;
    host::OutputTarget out(kW, kH), big(kBigW, kBigH);
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain pass" : "blit");
        auto alone = Make(kSparks);
        auto inside = Make(kSparks);
        for (int f = 0; f < 8; ++f) {
            const auto a = Step(*alone, f, out);
            const Image in = Swing(f);
            host::InputTexture tex(kW, kH, in.rgba);
            big.Clear(0.2f, 0.4f, 0.6f, 1.0f);
            inside->hostTime += 1.0 / 60.0;
            inside->effect.SetTime(inside->hostTime);
            glBindFramebuffer(GL_FRAMEBUFFER, big.Framebuffer());
            glViewport(kX, kY, kW, kH);
            if (plain) glEnable(GL_DEPTH_TEST);
            host::FrameRecord frame(&tex, big);
            ASSERT_EQ(inside->effect.ProcessOpenGL(frame.Get()), ffgl::FF_SUCCESS);
            glDisable(GL_DEPTH_TEST);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            EXPECT_EQ(inside->effect.GetDebris().CopiedScene(), !plain);
            const auto b = big.Read();
            for (int y = 0; y < kBigH; ++y)
                for (int x = 0; x < kBigW; ++x) {
                    const uint8_t* p = &b[(static_cast<size_t>(y) * kBigW + x) * 4];
                    const bool within = x >= kX && x < kX + kW && y >= kY && y < kY + kH;
                    const uint8_t* q = within ? &a[(static_cast<size_t>(y - kY) * kW + (x - kX)) * 4] : nullptr;
                    const uint8_t clear[4] = {51, 102, 153, 255};
                    ASSERT_TRUE(std::equal(p, p + 4, within ? q : clear)) << "frame " << f << " at " << x << "," << y;
                }
        }
        EXPECT_GT(Count(inside->effect.GetDebris()).live, 0);
    }
}

TEST_F(DebrisLive, EveryMaterialWritesValidPremultipliedColour) {
    host::OutputTarget out(kW, kH);
    for (int material = 1; material <= 11; ++material)
        for (float background : {0.0f, 0.5f}) {
            if ((material + (background > 0)) % 2) continue;  // each material once, both backgrounds in turn
            SCOPED_TRACE(testing::Message() << "material " << material << ", background " << background);
            auto live = Make(static_cast<float>(material));
            live->Set("Background", background);
            for (int f = 0; f < 10; ++f) ASSERT_TRUE(ValidPremultiplied(Step(*live, f, out))) << "frame " << f;
            EXPECT_GT(Count(live->effect.GetDebris()).live, 0);
        }
}

TEST_F(DebrisLive, SwitchingOffFreezesThePiecesAndTheClockAndAResizeKeepsThem) {
    auto live = Make(kLeaf);
    host::OutputTarget out(kW, kH);
    for (int f = 0; f < 10; ++f) Step(*live, f, out);
    const Debris& d = live->effect.GetDebris();
    const auto state = ReadTarget(d.State(0));
    const int frames = d.FrameCount();
    const float clock = d.Clock();
    ASSERT_GT(Count(d).live, 0);

    for (auto [name, off] : {std::pair{"Material", kNone}, {"Debris", 0.0f}}) {
        SCOPED_TRACE(name);
        const float on = live->effect.ParamValue(name, 0);
        live->Set(name, off);
        for (int f = 10; f < 14; ++f) Step(*live, f, out);
        EXPECT_FALSE(live->effect.LastFrame().debrisPath);
        EXPECT_EQ(ReadTarget(d.State(0)), state) << "frozen";
        EXPECT_EQ(d.FrameCount(), frames);
        EXPECT_EQ(d.Clock(), clock);
        live->Set(name, on);
    }

    // Back on, at another output size: the same pieces go on from where they were.
    host::OutputTarget bigger(kW * 2, kH * 2);
    Step(*live, 14, bigger);
    EXPECT_TRUE(live->effect.LastFrame().debrisPath);
    EXPECT_EQ(d.FrameCount(), frames + 1);
    EXPECT_EQ(live->effect.DebrisScene().Target()->GetWidth(), kW * 2);
    const auto after = ReadTarget(d.State(0));
    const auto life = ReadTarget(d.State(1));
    int carried = 0;
    for (size_t i = 0; i < after.size(); ++i)
        carried += life[i].r > 0.0f && std::hypot(after[i].r - state[i].r, after[i].g - state[i].g) < 0.05f;
    EXPECT_GT(carried, 0) << "pieces moved on by one frame, not reborn";
}

TEST_F(DebrisLive, HalfRenderScaleDrawsTheSceneSmallAndNoBlit) {
    auto live = Make(kSparks);
    live->Set("Render_Scale", 3);  // 50%
    host::OutputTarget out(kW, kH);
    const auto px = Step(*live, 0, out);
    EXPECT_TRUE(live->effect.LastFrame().debrisPath);
    EXPECT_FALSE(live->effect.LastFrame().scaledPath);
    EXPECT_EQ(live->effect.DebrisScene().Target()->GetWidth(), kW / 2);
    EXPECT_EQ(live->effect.DebrisScene().Target()->GetHeight(), kH / 2);
    EXPECT_TRUE(ValidPremultiplied(px));
}

TEST_F(DebrisLive, AFailedProgramFallsBackToTheOrdinaryPathUntilGlIsReleased) {
    const std::string broken = "#version 410 core\nvoid main() { undefined(); }\n";
    auto live = Make(kSparks);
    auto plain = Make(kNone);
    live->effect.GetDebris().compositeFragmentOverride = &broken;
    host::OutputTarget out(kW, kH);
    testing::internal::CaptureStdout();
    for (int f = 0; f < 3; ++f) {
        const auto a = Step(*live, f, out);
        EXPECT_EQ(a, Step(*plain, f, out)) << "frame " << f;
        EXPECT_FALSE(live->effect.LastFrame().debrisPath);
        EXPECT_TRUE(live->effect.GetDebris().Failed());
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Fragment Shader error: "), std::string::npos);

    // A new GL life starts clean and builds the real programs.
    live->effect.GetDebris().compositeFragmentOverride = nullptr;
    live->effect.DeInitGL();
    ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
    ASSERT_EQ(live->effect.InitGL(&vp), ffgl::FF_SUCCESS);
    EXPECT_FALSE(live->effect.GetDebris().Failed());
    EXPECT_EQ(live->effect.GetDebris().FrameCount(), 0);
    Step(*live, 3, out);
    EXPECT_TRUE(live->effect.LastFrame().debrisPath);
    EXPECT_EQ(live->effect.GetDebris().FrameCount(), 1);
}

TEST_F(DebrisLive, ReleasingGlStartsEverySlotDead) {
    auto live = Make(kSparks);
    host::OutputTarget out(kW, kH);
    for (int f = 0; f < 8; ++f) Step(*live, f, out);
    ASSERT_GT(Count(live->effect.GetDebris()).live, 0);
    live->effect.DeInitGL();
    ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
    ASSERT_EQ(live->effect.InitGL(&vp), ffgl::FF_SUCCESS);
    // A still frame sheds nothing new, so whatever lives after it survived the release.
    const Image still = Disc(kW, kH, 0.5f, 0.55f, 0.28f);
    host::InputTexture tex(kW, kH, still.rgba);
    ASSERT_EQ(live->Step(tex, out), ffgl::FF_SUCCESS);
    EXPECT_EQ(Count(live->effect.GetDebris()).live, 0);
}

namespace {

class DebrisModule : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        module = LoadModule();
        ASSERT_TRUE(module);
    }
    std::unique_ptr<host::Instance> Make(float material) {
        auto inst = host::Instance::Create(*module, kW, kH);
        EXPECT_TRUE(inst);
        inst->SetParam("Scope", 1);
        inst->SetParam("Material", material);
        inst->SetParam("Debris", 1);
        return inst;
    }
    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<host::PluginModule> module;
};

}  // namespace

TEST_F(DebrisModule, AutoIsLightAndTwoInstancesAgreeFrameForFrame) {
    auto autoInst = Make(kAuto);
    auto light = Make(kLight);
    auto none = Make(kNone);
    host::OutputTarget out(kW, kH);
    bool differsFromNone = false;
    for (int f = 0; f < 16; ++f) {
        const Image in = Swing(f);
        host::InputTexture tex(kW, kH, in.rgba);
        std::vector<uint8_t> px[3];
        int k = 0;
        for (host::Instance* inst : {autoInst.get(), light.get(), none.get()}) {
            ASSERT_TRUE(inst->SetTime(f / 60.0));
            ASSERT_EQ(inst->Process(&tex, out), ffgl::FF_SUCCESS);
            px[k++] = out.Read();
        }
        ASSERT_EQ(px[0], px[1]) << "frame " << f;
        differsFromNone = differsFromNone || px[1] != px[2];
    }
    EXPECT_TRUE(differsFromNone) << "the light pieces are drawn";
}

TEST_F(DebrisModule, HostStateIsHandedBackAndNothingLeaksOnTheDebrisPath) {
    host::OutputTarget out(kW, kH);
    const auto objectsBefore = CountGlObjects();
    {
        auto inst = Make(kSparks);
        for (int f = 0; f < 6; ++f) {
            if (f == 3) inst->SetParam("Render_Scale", 3);
            const Image in = Swing(f);
            host::InputTexture tex(kW, kH, in.rgba);
            ASSERT_TRUE(inst->SetTime(f / 60.0));
            glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
            glViewport(0, 0, kW, kH);
            const auto before = CaptureGlState();
            ASSERT_EQ(inst->Process(&tex, out), ffgl::FF_SUCCESS);
            EXPECT_EQ(before.Diff(CaptureGlState()), "") << "frame " << f;
            EXPECT_EQ(DrainGlErrors(), 0u);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(CountGlObjects(), objectsBefore) << CountGlObjects().Describe();
}
