// The body matte's own GL passes on pictures small enough to know every
// value: a square of the frame into a model's input (the detector's
// letterbox, a turned region, the edge), the people's masks back onto the
// frame, united and smoothed in time, the host's state kept and every object
// freed. (The real models on a real photo: below, and tests/render_test.cpp.)
#include <gtest/gtest.h>

#include <cmath>

#include "host/Frames.h"
#include "kit/ffglex/Pass.h"
#include "nn/BodyMatte.h"
#include "tests/GlState.h"
#include "tests/Images.h"
#include "tests/Support.h"

using namespace qorfx;
using namespace qorfx::test;
using nn::pose::Affine;
using nn::pose::Region;

namespace {

// Pixels given top row first, uploaded as GL holds a frame (rows bottom-up).
std::vector<uint8_t> BottomUp(int w, int h, const std::vector<uint8_t>& topDown) {
    std::vector<uint8_t> out(topDown.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(&topDown[static_cast<size_t>(y) * w * 4], w * 4, &out[static_cast<size_t>(h - 1 - y) * w * 4]);
    return out;
}

// Pixel (x, y) of a w-wide picture: red = 10 x (x + 1), green = 10 x (y + 1), opaque.
std::vector<uint8_t> Numbered(int w, int h) {
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.insert(px.end(), {static_cast<uint8_t>(10 * (x + 1)), static_cast<uint8_t>(10 * (y + 1)), 0, 255});
    return BottomUp(w, h, px);
}

std::vector<float> ReadFloats(const ffglex::Target& t) {
    std::vector<float> v(static_cast<size_t>(t.GetWidth()) * t.GetHeight() * 4);
    ffglex::ScopedFBOBinding bind(t.GetGLID());
    glReadPixels(0, 0, t.GetWidth(), t.GetHeight(), GL_RGBA, GL_FLOAT, v.data());
    return v;
}

void Upload(const ffglex::Target& t, const std::vector<float>& rgba) {
    ffglex::Scoped2DTextureBinding bind(t.GetTextureID());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.GetWidth(), t.GetHeight(), GL_RGBA, GL_FLOAT, rgba.data());
}

class BodyMattePasses : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        std::string error;
        ASSERT_TRUE(passes.Init(&error)) << error;
    }
    std::unique_ptr<host::GlContext> gl;
    nn::BodyMattePasses passes;
};

}  // namespace

TEST_F(BodyMattePasses, TheDetectorSeesThePictureLetterboxedInBlack) {
    // 4 x 2 into a 4 x 4 square: a row of black padding above and below, the
    // picture's top and bottom rows between, values 2c - 1.
    host::InputTexture frame(4, 2, Numbered(4, 2));
    ffglex::Target input;
    ASSERT_TRUE(input.Create(4, 4, GL_RGBA32F));
    passes.Warp(frame.Id(), nn::pose::LetterboxToPicture(nn::pose::SquareLetterbox(4, 2)), true, 2.0f, -1.0f, input);
    const std::vector<float> v = ReadFloats(input);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 4; ++x) {
            const float* t = &v[(row * 4 + x) * 4];
            const bool padding = row == 0 || row == 3;
            const float r = padding ? -1.0f : 2 * (10 * (x + 1)) / 255.0f - 1;
            const float g = padding ? -1.0f : 2 * (10 * row) / 255.0f - 1;
            EXPECT_NEAR(t[0], r, 1e-4f) << "row " << row << " column " << x;
            EXPECT_NEAR(t[1], g, 1e-4f) << "row " << row << " column " << x;
            EXPECT_NEAR(t[2], -1.0f, 1e-4f);
        }
}

TEST_F(BodyMattePasses, ATurnedRegionReadsThePictureTurned) {
    // The whole 4 x 4 picture turned a quarter clockwise: the region's top row
    // is the picture's right column, its left column the picture's top row.
    host::InputTexture frame(4, 4, Numbered(4, 4));
    ffglex::Target input;
    ASSERT_TRUE(input.Create(4, 4, GL_RGBA32F));
    const Region r{0.5f, 0.5f, 1.0f, 1.0f, 3.14159265f / 2};
    passes.Warp(frame.Id(), nn::pose::RegionToPicture(r, 4, 4), false, 1.0f, 0.0f, input);
    const std::vector<float> v = ReadFloats(input);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            const int px = 3 - row, py = col;
            EXPECT_NEAR(v[(row * 4 + col) * 4], 10 * (px + 1) / 255.0f, 1e-4f) << row << "," << col;
            EXPECT_NEAR(v[(row * 4 + col) * 4 + 1], 10 * (py + 1) / 255.0f, 1e-4f) << row << "," << col;
        }
}

TEST_F(BodyMattePasses, ARegionPastThePicturesEdgeReadsTheEdge) {
    // Twice the picture's size, centred: the outer ring of the 8 x 8 input lies
    // outside and repeats the nearest pixel, as the landmark model was fed.
    host::InputTexture frame(4, 4, Numbered(4, 4));
    ffglex::Target input;
    ASSERT_TRUE(input.Create(8, 8, GL_RGBA32F));
    passes.Warp(frame.Id(), nn::pose::RegionToPicture({0.5f, 0.5f, 2.0f, 2.0f, 0}, 4, 4), false, 1.0f, 0.0f, input);
    const std::vector<float> v = ReadFloats(input);
    EXPECT_NEAR(v[0], 10 / 255.0f, 1e-4f) << "the top left corner: pixel (0, 0)";
    EXPECT_NEAR(v[1], 10 / 255.0f, 1e-4f);
    EXPECT_NEAR(v[(7 * 8 + 7) * 4], 40 / 255.0f, 1e-4f) << "the bottom right: pixel (3, 3)";
    EXPECT_NEAR(v[(7 * 8 + 7) * 4 + 1], 40 / 255.0f, 1e-4f);
}

TEST_F(BodyMattePasses, MasksGoBackToTheirRegionsUnitedAndSmoothed) {
    constexpr int kW = 8, kH = 4;
    // Two people, each in a 4 x 4 square: the left and the right half.
    const Region left{0.25f, 0.5f, 0.5f, 1.0f, 0}, right{0.75f, 0.5f, 0.5f, 1.0f, 0};
    ffglex::Target sure, topRow, unsure;
    for (ffglex::Target* t : {&sure, &topRow, &unsure}) ASSERT_TRUE(t->Create(4, 4, GL_RGBA32F));
    std::vector<float> logits(4 * 4 * 4, 10.0f);
    Upload(sure, logits);
    for (int i = 4 * 4; i < 4 * 4 * 4; ++i) logits[i] = -10.0f;  // only the region's top row is the person
    Upload(topRow, logits);
    Upload(unsure, std::vector<float>(4 * 4 * 4, 0.0f));
    ffglex::PingPongPair matte;
    for (ffglex::Target& t : matte.targets) ASSERT_TRUE(t.Create(kW, kH, GL_R16F));
    // Who is there, per person: texel 1 of their row holds the presence.
    ffglex::Target gathered;
    ASSERT_TRUE(gathered.Create(2, 4, GL_RGBA32F));
    auto presences = [&](std::vector<float> p) {
        std::vector<float> rows(2 * 4 * 4, 0.0f);
        for (size_t i = 0; i < p.size(); ++i) rows[(i * 2 + 1) * 4] = p[i];
        Upload(gathered, rows);
    };
    presences({1, 1, 1, 1});
    auto toRegion = [&](const Region& r) { return nn::pose::Inverse(nn::pose::RegionToPicture(r, kW, kH)); };
    auto run = [&](const std::vector<nn::BodyMattePasses::PersonMask>& people, bool fresh) {
        passes.Masks(people, gathered, matte.Current(), fresh, matte.Next());
        matte.Flip();
        const std::vector<float> v = ReadFloats(matte.Current());
        std::vector<float> r(kW * kH);
        for (int i = 0; i < kW * kH; ++i) r[i] = v[i * 4];
        return r;
    };
    const float one = 1 / (1 + std::exp(-10.0f));
    // A target never written may hold anything, NaN included: without history
    // it must not reach the matte.
    for (ffglex::Target& t : matte.targets) Upload(t, std::vector<float>(kW * kH * 4, std::nanf("")));

    // The left person alone: their top row, nothing on the right.
    std::vector<float> m = run({{topRow.GetTextureID(), toRegion(left)}}, true);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) EXPECT_NEAR(m[y * kW + x], x < 4 && y == 0 ? one : 0.0f, 2e-3f) << x << "," << y;

    // Both: united.
    m = run({{topRow.GetTextureID(), toRegion(left)}, {sure.GetTextureID(), toRegion(right)}}, true);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) EXPECT_NEAR(m[y * kW + x], x >= 4 || y == 0 ? one : 0.0f, 2e-3f) << x << "," << y;

    // Next frame the left one is unsure (0.5 everywhere) and the right one is
    // gone: an unsure value keeps 0.7 of the distance to the last matte, a sure
    // one (nobody: 0) is taken at once.
    m = run({{unsure.GetTextureID(), toRegion(left)}}, false);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float before = y == 0 ? one : 0.0f;
            EXPECT_NEAR(m[y * kW + x], x < 4 ? 0.5f + (before - 0.5f) * 0.7f : 0.0f, 2e-3f) << x << "," << y;
        }
    // After a cut the same masks are taken as they come.
    m = run({{unsure.GetTextureID(), toRegion(left)}}, true);
    EXPECT_NEAR(m[0], 0.5f, 2e-3f);
    EXPECT_NEAR(m[kW - 1], 0.0f, 2e-3f);
    // A region whose model says nobody is there (presence at the threshold or
    // below) gives no mask, whatever its logits.
    presences({0.5f, 0.9f});
    m = run({{sure.GetTextureID(), toRegion(left)}, {sure.GetTextureID(), toRegion(right)}}, true);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) EXPECT_NEAR(m[y * kW + x], x < 4 ? 0.0f : one, 2e-3f) << x << "," << y;
}

TEST_F(BodyMattePasses, GatherRefinesTheRegionLandmarksAsTheCpuDoes) {
    // The landmark model's outputs as the engine lays them out: 195 values in
    // 49 texels of one row; 39 heat maps of 64 x 64 in 10 groups side by side.
    ffglex::Target values, heat, presence, gathered;
    ASSERT_TRUE(values.Create(49, 1, GL_RGBA32F));
    ASSERT_TRUE(heat.Create(64 * 10, 64, GL_RGBA32F));
    ASSERT_TRUE(presence.Create(1, 1, GL_RGBA32F));
    ASSERT_TRUE(gathered.Create(2, 4, GL_RGBA32F));
    ClearTransparent(gathered);
    std::vector<float> v(49 * 4, 0.0f);
    const nn::pose::Point centre{82, 42}, edge{130, 200};  // in the model's 256 pixels
    v[33 * 5] = centre.x;
    v[33 * 5 + 1] = centre.y;
    v[34 * 5] = edge.x;
    v[34 * 5 + 1] = edge.y;
    Upload(values, v);
    // Landmark 33's map has two sure cells in its window; 34's has none.
    std::vector<float> h(64 * 10 * 64 * 4, -20.0f), plane33(64 * 64, -20.0f), plane34(64 * 64, -20.0f);
    for (auto [x, y] : {std::pair{20, 10}, std::pair{22, 12}}) {
        h[(y * 640 + 8 * 64 + x) * 4 + 1] = 20.0f;
        plane33[y * 64 + x] = 20.0f;
    }
    Upload(heat, h);
    Upload(presence, {0.75f, 0, 0, 0});
    passes.Gather(2, values.GetTextureID(), heat.GetTextureID(), presence.GetTextureID(), gathered);
    const std::vector<float> g = ReadFloats(gathered);
    const nn::pose::Point c = nn::pose::RefineFromHeatmap(centre, plane33.data());
    const nn::pose::Point e = nn::pose::RefineFromHeatmap(edge, plane34.data());
    EXPECT_NEAR(c.x, 21.0f / 64, 1e-4f) << "the CPU's answer, for the record";
    const float* row = &g[2 * 2 * 4];
    EXPECT_NEAR(row[0], c.x, 1e-5f);
    EXPECT_NEAR(row[1], c.y, 1e-5f);
    EXPECT_NEAR(row[2], e.x, 1e-5f);
    EXPECT_NEAR(row[3], e.y, 1e-5f);
    EXPECT_NEAR(row[4], 0.75f, 1e-6f);
    for (int i = 0; i < 2 * 2 * 4; ++i) EXPECT_EQ(g[i], 0.0f) << "the rows above are not written";
}

TEST_F(BodyMattePasses, LeaveTheHostsStateAndFreeWhatTheyMade) {
    passes.ReleaseGL();
    host::InputTexture frame(4, 4, Numbered(4, 4)), out(4, 4, Numbered(4, 4));
    ffglex::Target input, logits;
    ffglex::PingPongPair matte;
    ASSERT_TRUE(input.Create(4, 4, GL_RGBA32F));
    ASSERT_TRUE(logits.Create(4, 4, GL_RGBA32F));
    for (ffglex::Target& t : matte.targets) ASSERT_TRUE(t.Create(4, 4, GL_R16F));
    ffglex::Framebuffer fbo = ffglex::MakeFramebuffer();
    {
        ffglex::ScopedFBOBinding bind(fbo.Get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out.Id(), 0);
    }
    DrainGlErrors();
    const GlObjectCount before = CountGlObjects();
    const GlState state = CaptureGlState();
    std::string error;
    ASSERT_TRUE(passes.Init(&error)) << error;
    for (int i = 0; i < 2; ++i) {
        passes.Warp(frame.Id(), {}, i == 0, 1.0f, 0.0f, input);
        passes.Gather(0, logits.GetTextureID(), logits.GetTextureID(), logits.GetTextureID(), input);
        passes.Masks({{logits.GetTextureID(), {}}}, input, matte.Current(), i == 0, matte.Next());
        matte.Flip();
        passes.Apply(frame.Id(), matte.Current().GetTextureID(), i == 1, fbo.Get(), 4, 4);
    }
    EXPECT_EQ(CaptureGlState().Diff(state), "");
    EXPECT_EQ(DrainGlErrors(), 0u);
    passes.ReleaseGL();
    EXPECT_EQ(CountGlObjects(), before) << CountGlObjects().Describe() << " vs " << before.Describe();
}

TEST(BodyMatte, RefusesFilesItCannotReadAndNamesThem) {
    auto gl = MakeContext();
    ASSERT_TRUE(gl);
    nn::BodyMatte matte;
    std::string error;
    EXPECT_FALSE(matte.Init("/nonexistent/pose-models", {}, &error));
    EXPECT_NE(error.find("/nonexistent/pose-models/"), std::string::npos) << error;
    nn::BodyMatte::Frame frame;
    EXPECT_FALSE(matte.Apply(frame)) << "not made: nothing to run";
}

namespace {

std::string PoseFolder() { return QORFX_POSE_MODELS; }

// The lit wall of PerformerOnAWall with nobody in front of it.
std::vector<uint8_t> Wall(int w, int h) { return EmptyWall(w, h); }

// The real models on the demo performer filmed against a wall, small enough for llvmpipe.
class BodyMatteOnTheWall : public ::testing::Test {
protected:
    static constexpr int kW = 320, kH = 180;
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        std::string error;
        nn::BodyMatte::Settings s;
        s.maxPeople = 2;
        s.model = nn::PoseModel::Lite;
        ASSERT_TRUE(matte.Init(PoseFolder(), s, &error)) << error;
        frame = std::make_unique<host::InputTexture>(kW, kH, BottomUp(kW, kH, Wall(kW, kH)));
        out = std::make_unique<host::InputTexture>(kW, kH, BottomUp(kW, kH, Wall(kW, kH)));
    }
    // Shows `picture` (top row first) and returns the matte's share over the
    // performer's own key at `t`, and the share of the wall it takes.
    struct Cover {
        double performer = 0, wall = 0;
    };
    Cover Show(const std::vector<uint8_t>& picture, double t) {
        frame->Update(BottomUp(kW, kH, picture));
        EXPECT_TRUE(matte.Apply({frame->Id(), out->Id(), kW, kH, true, 1.0f / 30}));
        const std::vector<uint8_t> shown = BottomUp(kW, kH, out->Read());  // bottom-up twice: top-down
        const std::vector<uint8_t> key = demo::RenderFrame(kW, kH, t);
        long person = 0, found = 0, wall = 0, taken = 0;
        for (size_t i = 0; i < key.size(); i += 4) {
            const bool in = key[i + 3] >= 128, on = shown[i] >= 128;
            (in ? person : wall) += 1;
            (in ? found : taken) += on ? 1 : 0;
        }
        return {person ? static_cast<double>(found) / person : 0.0, static_cast<double>(taken) / wall};
    }
    std::unique_ptr<host::GlContext> gl;
    nn::BodyMatte matte;
    std::unique_ptr<host::InputTexture> frame, out;
};

}  // namespace

TEST_F(BodyMatteOnTheWall, FindsThePerformerFollowsThemAndLetsThemGoAtACut) {
    // The first frame runs the detector; the next ones follow the landmarks.
    Cover c = Show(test::PerformerOnAWall(kW, kH, 1.25), 1.25);
    EXPECT_TRUE(matte.LastFrame().detectorRan);
    EXPECT_EQ(matte.LastFrame().people, 1);
    EXPECT_GT(c.performer, 0.85);
    EXPECT_LT(c.wall, 0.03);
    for (int i = 1; i <= 3; ++i) {
        const double t = 1.25 + i / 30.0;
        c = Show(test::PerformerOnAWall(kW, kH, t), t);
        EXPECT_FALSE(matte.LastFrame().detectorRan) << "frame " << i << ": followed, not searched";
        EXPECT_EQ(matte.LastFrame().people, 1);
        EXPECT_GT(c.performer, 0.85) << "frame " << i;
        EXPECT_LT(c.wall, 0.03) << "frame " << i;
    }
    // A cut to the empty wall: the region holds nobody, the matte is empty at
    // once and the detector looks again.
    c = Show(Wall(kW, kH), 1.25);
    EXPECT_EQ(matte.LastFrame().people, 0);
    EXPECT_LT(c.performer + c.wall, 0.001) << "nobody stays after the cut";
    Show(Wall(kW, kH), 1.25);
    EXPECT_TRUE(matte.LastFrame().detectorRan);
    EXPECT_EQ(matte.LastFrame().people, 0);
    // The performer back: found on the first frame.
    c = Show(test::PerformerOnAWall(kW, kH, 2.0), 2.0);
    EXPECT_TRUE(matte.LastFrame().detectorRan);
    EXPECT_GT(c.performer, 0.85);
    // A reset (a new input) searches again although someone is followed.
    matte.Reset();
    Show(test::PerformerOnAWall(kW, kH, 2.0), 2.0);
    EXPECT_TRUE(matte.LastFrame().detectorRan);
}

TEST_F(BodyMatteOnTheWall, LeavesTheHostsStateAndFreesWhatItMade) {
    matte.ReleaseGL();
    DrainGlErrors();
    const GlObjectCount before = CountGlObjects();
    const GlState state = CaptureGlState();
    std::string error;
    ASSERT_TRUE(matte.Init(PoseFolder(), {}, &error)) << error;
    for (int i = 0; i < 3; ++i) {
        frame->Update(BottomUp(kW, kH, test::PerformerOnAWall(kW, kH, 1.0 + i / 30.0)));
        ASSERT_TRUE(matte.Apply({frame->Id(), out->Id(), kW, kH, i == 1, 1.0f / 30}));
    }
    EXPECT_EQ(CaptureGlState().Diff(state), "");
    EXPECT_EQ(DrainGlErrors(), 0u);
    matte.ReleaseGL();
    EXPECT_EQ(CountGlObjects(), before) << CountGlObjects().Describe() << " vs " << before.Describe();
}
