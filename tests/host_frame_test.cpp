// The one step the renderer, the studio and the benchmarks hand a frame to the
// plugin with, against the same host calls made by hand: the same pictures
// keyed or not, the matte itself, and a cut to another size, with each matte
// a user can choose.
#include <gtest/gtest.h>

#include "host/Frames.h"
#include "host/GlContext.h"
#include "host/Instance.h"
#include "nn/BodyMatte.h"
#include "nn/PersonMatte.h"
#include "tests/Images.h"
#include "tests/Support.h"
#include "tools/common/Timeline.h"
#include "tools/media/HostFrame.h"
#include "tools/media/Pixels.h"

using namespace qorfx;

namespace {

// Each kind the tools offer, made by hand the way its own library makes it.
std::unique_ptr<nn::Matte> MatteByHand(const std::string& kind, std::string* error) {
    if (kind == "selfie") {
        auto matte = std::make_unique<nn::PersonMatte>();
        return matte->Init(QORFX_PERSON_MODEL, error) ? std::move(matte) : nullptr;
    }
    auto matte = std::make_unique<nn::BodyMatte>();
    return matte->Init(QORFX_POSE_MODELS, {}, error) ? std::move(matte) : nullptr;
}

class HostFrameStep : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // Time uniforms from host time, as the tools run the module: two instances draw alike.
        tools::UseHostClock();
        gl = test::MakeContext();
        ASSERT_TRUE(gl);
        std::string error;
        module = host::PluginModule::Load(QORFX_MODULE, &error);
        ASSERT_TRUE(module) << error;
        byHandMatte = MatteByHand(GetParam(), &error);
        ASSERT_TRUE(byHandMatte) << error;
        choice.kind = GetParam();
    }
    std::unique_ptr<host::Instance> Make(int w, int h) {
        auto instance = host::Instance::Create(*module, w, h);
        EXPECT_TRUE(instance);
        // The performer's mask drives the effect, so what the plugin is handed shows in its picture.
        if (instance) {
            EXPECT_TRUE(instance->SetParam("Scope", 1));
        }
        return instance;
    }
    // The performer on a wall, as the plugin takes it.
    static std::vector<uint8_t> Picture(int w, int h, double t) {
        return media::ToPlugin(test::PerformerOnAWall(w, h, t), w, h);
    }
    // What a host with a keyer in front of the effect does, call by call.
    struct ByHand {
        std::vector<uint8_t> handed, result;
    };
    ByHand Draw(host::Instance& instance, const std::vector<uint8_t>& pixels, int w, int h, long number, bool keyed,
                bool showMatte) {
        host::InputTexture input(w, h, pixels), key(w, h, pixels);
        host::OutputTarget target(w, h);
        ByHand done;
        if (keyed) {
            EXPECT_TRUE(
                byHandMatte->Apply({input.Id(), key.Id(), w, h, showMatte, static_cast<float>(1.0 / timeline.fps)}));
            done.handed = key.Read();
            if (showMatte) {
                done.result = done.handed;
                return done;
            }
        }
        timeline.Apply(instance, number);
        EXPECT_EQ(instance.Process(keyed ? &key : &input, target), ffgl::FF_SUCCESS);
        done.result = target.Read();
        return done;
    }

    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<host::PluginModule> module;
    std::unique_ptr<nn::Matte> byHandMatte;
    tools::MatteChoice choice;
    const tools::HostTimeline timeline{30.0, 120.0};
};

}  // namespace

TEST_P(HostFrameStep, DrawsWhatTheHostsOwnCallsDraw) {
    constexpr int w = 96, h = 54;
    auto stepped = Make(w, h), byHand = Make(w, h);
    ASSERT_TRUE(stepped && byHand);
    media::HostFrame step(w, h, choice);
    std::string problem;
    struct Case {
        const char* what;
        long number;
        bool keyed, showMatte;
    };
    // In turn on the same instances, as a clip's frames come: the matte's history and the plugin's alike.
    const Case cases[] = {{"plain", 3, false, false},
                          {"keyed", 4, true, false},
                          {"keyed, a frame later", 5, true, false},
                          {"the matte itself", 6, true, true},
                          {"plain again", 7, false, false}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> pixels = Picture(w, h, c.number / 30.0);
        const ByHand expected = Draw(*byHand, pixels, w, h, c.number, c.keyed, c.showMatte);
        if (!c.keyed) byHandMatte->Reset();  // the step forgets the matte's history while it is off
        ASSERT_TRUE(step.Draw(*stepped, pixels, {c.number, timeline, c.keyed, c.showMatte}, &problem))
            << c.what << ": " << problem;
        EXPECT_TRUE(step.Result() == expected.result) << c.what;
        const auto handed = step.Handed();
        // The keyed picture is what the plugin was handed; plain, and for the matte itself, the pixels given are.
        EXPECT_EQ(handed.has_value(), c.keyed && !c.showMatte) << c.what;
        if (handed) {
            EXPECT_TRUE(*handed == expected.handed) << c.what;
        }
        if (!c.showMatte) continue;
        // The matte itself: opaque grey.
        const std::vector<uint8_t> matte = step.Result();
        for (size_t i = 0; i < matte.size(); i += 4) {
            ASSERT_EQ(matte[i + 3], 255) << "pixel " << i / 4;
            ASSERT_TRUE(matte[i] == matte[i + 1] && matte[i] == matte[i + 2]) << "pixel " << i / 4;
        }
    }
}

// A new input at another size starts the matte afresh, as a cut in the footage, without loading it again.
TEST_P(HostFrameStep, ACutToAnotherSizeStartsTheMatteAfresh) {
    media::HostFrame step(64, 36, choice);
    std::string problem;
    {
        auto small = Make(64, 36);
        ASSERT_TRUE(small);
        for (long n = 0; n < 3; ++n)
            ASSERT_TRUE(step.Draw(*small, Picture(64, 36, n * 0.4), {n, timeline, true, false}, &problem)) << problem;
    }
    const media::HostFrame::Matte* loaded = step.KeyMatte();
    constexpr int w = 80, h = 60;
    step.Restart(w, h);
    EXPECT_EQ(step.KeyMatte(), loaded);
    auto stepped = Make(w, h), byHand = Make(w, h);
    ASSERT_TRUE(stepped && byHand);
    const std::vector<uint8_t> pixels = Picture(w, h, 2.0);
    const ByHand expected = Draw(*byHand, pixels, w, h, 9, true, false);
    ASSERT_TRUE(step.Draw(*stepped, pixels, {9, timeline, true, false}, &problem)) << problem;
    EXPECT_EQ(step.Width(), w);
    EXPECT_EQ(step.Height(), h);
    EXPECT_TRUE(step.Handed() == expected.handed) << "the matte remembered the frames before the cut";
    EXPECT_TRUE(step.Result() == expected.result);
}

// Another kind chosen drops the loaded matte for the new one; the same choice again keeps it.
TEST_P(HostFrameStep, AnotherMatteChosenIsMadeAtTheNextKeyedFrame) {
    constexpr int w = 64, h = 36;
    auto stepped = Make(w, h), byHand = Make(w, h);
    ASSERT_TRUE(stepped && byHand);
    tools::MatteChoice other;
    other.kind = GetParam() == "selfie" ? "person" : "selfie";
    media::HostFrame step(w, h, other);
    std::string problem;
    ASSERT_TRUE(step.Draw(*stepped, Picture(w, h, 0.5), {1, timeline, true, false}, &problem)) << problem;
    const media::HostFrame::Matte* first = step.KeyMatte();
    step.ChooseMatte(other);
    EXPECT_EQ(step.KeyMatte(), first) << "the same choice made the matte again";
    step.ChooseMatte(choice);
    EXPECT_EQ(step.KeyMatte(), nullptr);
    const std::vector<uint8_t> pixels = Picture(w, h, 1.0);
    const ByHand expected = Draw(*byHand, pixels, w, h, 2, true, false);
    ASSERT_TRUE(step.Draw(*stepped, pixels, {2, timeline, true, false}, &problem)) << problem;
    EXPECT_TRUE(step.Handed() == expected.handed) << "keyed by another matte than the one chosen";
}

// Keyed without a matte chosen: refused, saying so, and nothing drawn.
TEST(HostFrameStepChoice, KeyedWithNoMatteChosenFails) {
    auto gl = test::MakeContext();
    ASSERT_TRUE(gl);
    std::string error;
    auto module = host::PluginModule::Load(QORFX_MODULE, &error);
    ASSERT_TRUE(module) << error;
    auto instance = host::Instance::Create(*module, 32, 18);
    ASSERT_TRUE(instance);
    media::HostFrame step(32, 18);
    std::string problem;
    EXPECT_FALSE(step.Draw(*instance, std::vector<uint8_t>(32 * 18 * 4, 255), {0, {}, true, false}, &problem));
    EXPECT_EQ(problem, "no matte was chosen");
}

INSTANTIATE_TEST_SUITE_P(Mattes, HostFrameStep, ::testing::Values("person", "selfie"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
