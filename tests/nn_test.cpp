// The neural-network engine: each operator's GL pass against the CPU
// reference (tests/NetworkReference.h) on small one-operator models, the
// whole person model on a real picture, the engine's GL hygiene, and the
// file reader's refusals on unsupported and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "framework/nn/Network.h"
#include "framework/nn/TfliteModel.h"
#include "host/Frames.h"
#include "tests/GlState.h"
#include "tests/NetworkReference.h"
#include "tests/Support.h"
#include "tools/demo/DemoPerformer.h"

using namespace qorfx;
using namespace qorfx::test;
using nn::Activation;
using nn::OpType;
using nn::Padding;

namespace {

const std::string kLandscape = QORFX_PERSON_MODEL;

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float m = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i])) return INFINITY;
        m = std::max(m, std::fabs(a[i] - b[i]));
    }
    return m;
}

// The demo performer over a lit backdrop, top row first, RGB in [0, 1], at w x h:
// a picture with a person in it, as the model expects.
std::vector<float> PerformerPicture(int w, int h) {
    const std::vector<uint8_t> rgba = demo::RenderFrame(w, h, 1.25);
    std::vector<float> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            const float a = p[3] / 255.0f;
            const float back[3] = {0.35f + 0.3f * x / w, 0.4f, 0.55f - 0.2f * y / h};
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = p[c] / 255.0f * a + back[c] * (1 - a);
        }
    return rgb;
}

class Nn : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
    }
    std::unique_ptr<host::GlContext> gl;
};

}  // namespace

TEST_F(Nn, LandscapeModelMatchesTheReferenceOnAPicture) {
    nn::Model model;
    std::string error;
    ASSERT_TRUE(nn::ReadTfliteFile(kLandscape, &model, &error)) << error;
    nn::Network net;
    ASSERT_TRUE(net.Init(model, &error)) << error;
    EXPECT_EQ(net.InputWidth(), 256);
    EXPECT_EQ(net.InputHeight(), 144);
    EXPECT_EQ(net.OutputWidth(), 256);
    EXPECT_EQ(net.OutputHeight(), 144);
    const std::vector<float> input = PerformerPicture(256, 144);
    ASSERT_TRUE(net.RunTensor(input));
    const std::vector<float> gpu = net.ReadOutput();
    NetworkReference ref;
    const std::vector<float> cpu = ref.Run(model, input);
    EXPECT_LT(MaxDifference(gpu, cpu), 1e-3f);
}
