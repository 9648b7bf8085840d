// The person matte on a model whose mask is the picture's red channel, so
// every value the smoothing and keying make is known: what a frame's matte
// is, how small and large changes are followed, and what the plugin is
// handed. (The real model on the demo performer: tests/render_test.cpp.)
#include <gtest/gtest.h>

#include <cmath>

#include "host/Frames.h"
#include "host/Instance.h"
#include "nn/BodyMatte.h"
#include "nn/PersonMatte.h"
#include "tests/GlState.h"
#include "tests/Images.h"
#include "tests/Support.h"

using namespace qorfx;
using namespace qorfx::test;

namespace {

constexpr int kW = 8, kH = 4;

// One 1x1 convolution: the mask is the input's red.
nn::Model RedIsTheMask() {
    nn::Model m;
    m.tensors.resize(4);
    m.tensors[0] = {"picture", {1, kH, kW, 3}, false, {}, {}};
    m.tensors[1] = {"weights", {1, 1, 1, 3}, true, {1.0f, 0.0f, 0.0f}, {}};
    m.tensors[2] = {"bias", {1}, true, {0.0f}, {}};
    m.tensors[3] = {"mask", {1, kH, kW, 1}, false, {}, {}};
    nn::Operator conv;
    conv.type = nn::OpType::Conv2D;
    conv.inputs = {0, 1, 2};
    conv.outputs = {3};
    m.operators = {conv};
    m.inputs = {0};
    m.outputs = {3};
    return m;
}

// An opaque picture of one colour, as the plugin takes it (premultiplied).
std::vector<uint8_t> Plain(float r, float g, float b) {
    std::vector<uint8_t> px(kW * kH * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<uint8_t>(std::lround(r * 255));
        px[i + 1] = static_cast<uint8_t>(std::lround(g * 255));
        px[i + 2] = static_cast<uint8_t>(std::lround(b * 255));
        px[i + 3] = 255;
    }
    return px;
}

class PersonMatte : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        std::string error;
        ASSERT_TRUE(matte.Init(RedIsTheMask(), &error)) << error;
        source = std::make_unique<host::InputTexture>(kW, kH, Plain(0, 0, 0));
        out = std::make_unique<host::InputTexture>(kW, kH, Plain(0, 0, 0));
    }
    // The matte of a frame of red r, as 0..1 from the grey it is shown as.
    float MatteOf(float r, bool show = true) {
        nn::PersonMatte::Frame f{source->Id(), out->Id(), kW, kH, show};
        return MatteOf(r, f);
    }
    float MatteOf(float r, nn::PersonMatte::Frame f) {
        source->Update(Plain(r, 0.2f, 0.4f));
        EXPECT_TRUE(matte.Apply(f));
        const bool show = f.showMatte;
        const std::vector<uint8_t> px = out->Read();
        return px[(kH / 2 * kW + kW / 2) * 4 + (show ? 0 : 3)] / 255.0f;
    }
    std::unique_ptr<host::GlContext> gl;
    nn::PersonMatte matte;
    std::unique_ptr<host::InputTexture> source, out;
};

}  // namespace

TEST_F(PersonMatte, FollowsALargeChangeAtOnceAndDampsASmallOne) {
    const float step = 1.5f / 255;  // the 8-bit picture in and out
    EXPECT_NEAR(MatteOf(0.5f), 0.5f, step) << "the first frame is taken as it is";
    // A flicker of 0.1 moves the matte a third of the way, and no more.
    const float damped = MatteOf(0.6f);
    EXPECT_NEAR(damped, 0.5f + 0.35f * 0.1f, step);
    EXPECT_NEAR(MatteOf(0.5f), damped + 0.35f * (0.5f - damped), step) << "back: damped the same way";
    // A person walking into the frame is there in the next frame, not faded in.
    EXPECT_NEAR(MatteOf(0.0f), 0.0f, 0.06f);
    EXPECT_NEAR(MatteOf(1.0f), 1.0f, step);
    // A cut forgets the history.
    MatteOf(0.6f);
    matte.Reset();
    EXPECT_NEAR(MatteOf(0.2f), 0.2f, step);
    // Where the model is sure there is no one, no one is kept, however small the change.
    EXPECT_NEAR(MatteOf(0.1f), 0.2f - 0.35f * 0.1f, step);
    EXPECT_NEAR(MatteOf(0.01f), 0.01f, step) << "taken at once, not damped towards the 0.165 before";
}

// The share of a change taken per frame is the frame's own: what a keyer's
// smoothing setting gives.
TEST_F(PersonMatte, SettleIsTheFramesOwn) {
    const float step = 1.5f / 255;
    nn::PersonMatte::Frame f{source->Id(), out->Id(), kW, kH, true};
    MatteOf(0.5f, f);
    f.settle = 1.0f;
    EXPECT_NEAR(MatteOf(0.6f, f), 0.6f, step) << "settle 1: no smoothing";
    f.settle = 0.1f;
    EXPECT_NEAR(MatteOf(0.5f, f), 0.6f - 0.1f * 0.1f, step);
}

// The person key hands on what the renderer hands the plugin: with "Body"
// the body matte's picture (--matte person), with "Close-Up" the selfie
// model's (--matte selfie), the same matte and the same keyed picture, on
// the real models, at the defaults of both.
TEST(PersonKeyAndRenderer, HandOnTheSamePicture) {
    auto gl = MakeContext();
    ASSERT_TRUE(gl);
    const int w = 320, h = 180;
    std::vector<uint8_t> camera = PerformerOnAWall(w, h, 1.25);
    for (int y = 0; y < h / 2; ++y)  // rows bottom-up, as GL holds them
        std::swap_ranges(camera.begin() + y * w * 4, camera.begin() + (y + 1) * w * 4,
                         camera.begin() + (h - 1 - y) * w * 4);
    host::InputTexture in(w, h, camera);
    std::string error;
    auto module = host::PluginModule::Load(QORFX_KEY_MODULE, &error);
    ASSERT_TRUE(module) << error;
    for (float model : {0.0f, 1.0f})
        for (bool show : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (model == 0 ? "Body" : "Close-Up") << (show ? ", the matte" : ", keyed"));
            std::unique_ptr<nn::Matte> matte;
            if (model == 0) {
                auto body = std::make_unique<nn::BodyMatte>();
                ASSERT_TRUE(body->Init(std::string(QORFX_SOURCE_DIR) + "/models/node_modules/@mediapipe/pose",
                                       nn::BodyMatte::Settings{}, &error))
                    << error;
                matte = std::move(body);
            } else {
                auto selfie = std::make_unique<nn::PersonMatte>();
                ASSERT_TRUE(selfie->Init(QORFX_PERSON_MODEL, &error)) << error;
                matte = std::move(selfie);
            }
            host::InputTexture rendered(w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0));
            ASSERT_TRUE(matte->Apply({in.Id(), rendered.Id(), w, h, show}));

            auto key = host::Instance::Create(*module, w, h);
            ASSERT_TRUE(key);
            ASSERT_TRUE(key->SetParam("Model", model));
            ASSERT_TRUE(key->SetParam("Output", show ? 1.0f : 0.0f));
            host::OutputTarget out(w, h);
            ASSERT_EQ(key->Process(&in, out), ffgl::FF_SUCCESS);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            const std::vector<uint8_t> a = rendered.Read(), b = out.Read();
            ASSERT_EQ(a.size(), b.size());
            int worst = 0;
            long lit = 0;
            for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
            for (size_t i = 3; i < a.size(); i += 4) lit += b[i] > 128;
            // The key keeps the matte in 8 bits before it keys the colour: one step at most.
            EXPECT_LE(worst, 1);
            if (!show) {
                EXPECT_GT(lit, w * h / 50) << "the performer is keyed, not an empty picture twice";
            }
        }
}

TEST_F(PersonMatte, HandsOverTheFrameKeyedByItsMatte) {
    source->Update(Plain(0.6f, 0.2f, 0.4f));
    ASSERT_TRUE(matte.Apply({source->Id(), out->Id(), kW, kH, false}));
    const std::vector<uint8_t> px = out->Read();
    // Premultiplied by the matte of 0.6: colour x 0.6, alpha 0.6.
    const int expected[4] = {92, 31, 61, 153};
    for (size_t i = 0; i < px.size(); i += 4)
        for (int c = 0; c < 4; ++c) ASSERT_NEAR(px[i + c], expected[c], 1) << "pixel " << i / 4 << " channel " << c;
}

TEST_F(PersonMatte, LeavesTheHostsStateAndFreesWhatItMade) {
    matte.ReleaseGL();
    DrainGlErrors();
    const GlObjectCount before = CountGlObjects();
    const GlState state = CaptureGlState();
    std::string error;
    ASSERT_TRUE(matte.Init(RedIsTheMask(), &error)) << error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(matte.Apply({source->Id(), out->Id(), kW, kH, i == 1}));
    EXPECT_EQ(CaptureGlState().Diff(state), "");
    EXPECT_EQ(DrainGlErrors(), 0u);
    matte.ReleaseGL();
    EXPECT_EQ(CountGlObjects(), before) << CountGlObjects().Describe() << " vs " << before.Describe();
}

TEST_F(PersonMatte, RefusesAModelItCannotRead) {
    nn::PersonMatte other;
    std::string error;
    EXPECT_FALSE(other.Init("/nonexistent/no-such-model.tflite", &error));
    EXPECT_NE(error.find("no-such-model.tflite"), std::string::npos) << error;
}
