// The body matte's CPU half on numbers worked out by hand: the detector's
// anchors, decoding and weighted suppression, the letterbox, the landmark
// model's region and its maps, the heat-map refinement, the one-euro filter,
// and the following of people from frame to frame.
#include <gtest/gtest.h>

#include <cmath>

#include "nn/PoseRegions.h"

using namespace qorfx::nn::pose;

namespace {

constexpr float kPi = 3.14159265358979f;

// A raw detector row: box centre offset and size in input pixels, keypoints as offsets.
std::vector<float> Row(float dx, float dy, float w, float h, std::array<Point, 4> kp = {}) {
    std::vector<float> r = {dx, dy, w, h};
    for (const Point& p : kp) {
        r.push_back(p.x);
        r.push_back(p.y);
    }
    return r;
}

Detection Box(float x0, float y0, float x1, float y1, float score) {
    Detection d;
    d.xmin = x0;
    d.ymin = y0;
    d.xmax = x1;
    d.ymax = y1;
    d.score = score;
    for (int k = 0; k < 4; ++k) d.keypoints[k] = {x0 + k * 0.1f, y1 - k * 0.1f};
    return d;
}

}  // namespace

TEST(PoseAnchors, ThreeGridsOfCentresInTheModelsOrder) {
    const std::vector<Point> a = DetectorAnchors();
    ASSERT_EQ(a.size(), static_cast<size_t>(kAnchors));
    struct Case {
        int index;
        float x, y;
    };
    // 28 x 28 x 2, then 14 x 14 x 2 from 1568, then 7 x 7 x 6 from 1960.
    const Case cases[] = {{0, 0.5f / 28, 0.5f / 28},      {1, 0.5f / 28, 0.5f / 28},      {2, 1.5f / 28, 0.5f / 28},
                          {56, 0.5f / 28, 1.5f / 28},     {1567, 27.5f / 28, 27.5f / 28}, {1568, 0.5f / 14, 0.5f / 14},
                          {1959, 13.5f / 14, 13.5f / 14}, {1960, 0.5f / 7, 0.5f / 7},     {1965, 0.5f / 7, 0.5f / 7},
                          {1966, 1.5f / 7, 0.5f / 7},     {2253, 6.5f / 7, 6.5f / 7}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(a[c.index].x, c.x) << c.index;
        EXPECT_FLOAT_EQ(a[c.index].y, c.y) << c.index;
    }
}

TEST(PoseDetections, DecodesRowsAgainstTheirAnchorsAndDropsWhatIsNotAPerson) {
    const std::vector<Point> anchors = {{0.25f, 0.5f}, {0.5f, 0.5f}, {0.75f, 0.25f}, {0.1f, 0.1f}, {0.9f, 0.9f}};
    std::vector<float> boxes;
    // Offsets of 22.4 input pixels are 0.1 of the frame.
    for (const auto& r :
         {Row(22.4f, -22.4f, 44.8f, 22.4f, {{{11.2f, 0}, {0, -33.6f}, {}, {}}}), Row(0, 0, 22.4f, 22.4f),
          Row(0, 0, -1, 22.4f), Row(0, 0, NAN, 22.4f), Row(0, 0, 22.4f, 22.4f)})
        boxes.insert(boxes.end(), r.begin(), r.end());
    // Logit 0 is exactly 0.5, kept; just below is dropped; 1000 is clipped, not overflowed.
    const float logits[] = {0.0f, -0.01f, 5.0f, 5.0f, 1000.0f};
    const std::vector<Detection> d = DecodeDetections(boxes.data(), logits, anchors, 0.5f);
    ASSERT_EQ(d.size(), 2u) << "the row below 0.5 and the boxes of negative or no size are dropped";
    EXPECT_FLOAT_EQ(d[0].score, 0.5f);
    EXPECT_NEAR(d[0].xmin, 0.35f - 0.1f, 1e-6f);
    EXPECT_NEAR(d[0].xmax, 0.35f + 0.1f, 1e-6f);
    EXPECT_NEAR(d[0].ymin, 0.4f - 0.05f, 1e-6f);
    EXPECT_NEAR(d[0].ymax, 0.4f + 0.05f, 1e-6f);
    EXPECT_NEAR(d[0].keypoints[0].x, 0.3f, 1e-6f);
    EXPECT_NEAR(d[0].keypoints[0].y, 0.5f, 1e-6f);
    EXPECT_NEAR(d[0].keypoints[1].x, 0.25f, 1e-6f);
    EXPECT_NEAR(d[0].keypoints[1].y, 0.35f, 1e-6f);
    EXPECT_NEAR(d[0].keypoints[2].x, 0.25f, 1e-6f) << "a keypoint with no offset is at its anchor";
    EXPECT_FLOAT_EQ(d[1].score, 1.0f / (1.0f + std::exp(-100.0f)));
    EXPECT_NEAR(d[1].xmin, 0.85f, 1e-6f);
}

TEST(PoseDetections, WeightedSuppressionMergesOverlapsAndKeepsTheRest) {
    // B overlaps A by 0.5, C by 1/3: both join A's cluster (over 0.3). D
    // overlaps E by 0.25 only and F is far: each stays on its own.
    const std::vector<Detection> in = {Box(0, 0, 1, 0.5f, 0.6f),    Box(0, 0, 1, 1, 0.9f),
                                       Box(0.5f, 0, 1.5f, 1, 0.3f), Box(3, 0, 4, 1, 0.8f),
                                       Box(3.6f, 0, 4.6f, 1, 0.7f), Box(9, 9, 10, 10, 0.95f)};
    EXPECT_NEAR(Overlap(in[1], in[0]), 0.5f, 1e-6f);
    EXPECT_NEAR(Overlap(in[1], in[2]), 1.0f / 3, 1e-6f);
    EXPECT_NEAR(Overlap(in[3], in[4]), 0.25f, 1e-6f);
    const std::vector<Detection> out = WeightedSuppression(in, 0.3f);
    ASSERT_EQ(out.size(), 4u);
    const float scores[] = {0.95f, 0.9f, 0.8f, 0.7f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i].score, scores[i]) << "the best one's score, best first";
    // A's cluster: weights 0.9, 0.6, 0.3 (sum 1.8).
    const Detection& a = out[1];
    EXPECT_NEAR(a.xmin, (0.9f * 0 + 0.6f * 0 + 0.3f * 0.5f) / 1.8f, 1e-6f);
    EXPECT_NEAR(a.xmax, (0.9f * 1 + 0.6f * 1 + 0.3f * 1.5f) / 1.8f, 1e-6f);
    EXPECT_NEAR(a.ymax, (0.9f * 1 + 0.6f * 0.5f + 0.3f * 1) / 1.8f, 1e-6f);
    EXPECT_NEAR(a.keypoints[1].x, (0.9f * 0.1f + 0.6f * 0.1f + 0.3f * 0.6f) / 1.8f, 1e-6f);
    EXPECT_NEAR(a.keypoints[1].y, (0.9f * 0.9f + 0.6f * 0.4f + 0.3f * 0.9f) / 1.8f, 1e-6f);
    EXPECT_FLOAT_EQ(out[2].xmin, 3.0f) << "a box alone is kept as it was";
    EXPECT_TRUE(WeightedSuppression({}, 0.3f).empty());
}

TEST(PoseLetterbox, PadsTheShortSideAndComesBack) {
    struct Case {
        int w, h;
        float left, top;
    };
    for (const Case& c : {Case{1280, 720, 0, 0.21875f}, Case{720, 1280, 0.21875f, 0}, Case{300, 300, 0, 0}}) {
        const Letterbox box = SquareLetterbox(c.w, c.h);
        EXPECT_FLOAT_EQ(box.left, c.left);
        EXPECT_FLOAT_EQ(box.right, c.left);
        EXPECT_FLOAT_EQ(box.top, c.top);
        EXPECT_FLOAT_EQ(box.bottom, c.top);
        // The picture's edges in the square come back to 0 and 1.
        Detection d = Box(c.left, c.top, 1 - c.left, 1 - c.top, 1);
        d.keypoints[0] = {0.5f, c.top};
        const Detection back = RemoveLetterbox(d, box);
        EXPECT_NEAR(back.xmin, 0, 1e-6f);
        EXPECT_NEAR(back.xmax, 1, 1e-6f);
        EXPECT_NEAR(back.ymin, 0, 1e-6f);
        EXPECT_NEAR(back.ymax, 1, 1e-6f);
        EXPECT_NEAR(back.keypoints[0].y, 0, 1e-6f);
        // The square's map to the picture is the same removal.
        const Point p = LetterboxToPicture(box)({c.left, 1 - c.top});
        EXPECT_NEAR(p.x, 0, 1e-6f);
        EXPECT_NEAR(p.y, 1, 1e-6f);
    }
}

TEST(PoseRegion, ASquareTurnedSoTheSizePointIsAbove) {
    // On 200 x 100 pixels, the centre at (100, 50); the size point 20 pixels
    // away makes a square of 2 x 1.25 x 20 = 50 pixels.
    struct Case {
        Point edge;
        float rotation;
    };
    const Case cases[] = {{{0.5f, 0.3f}, 0}, {{0.6f, 0.5f}, kPi / 2}, {{0.4f, 0.5f}, -kPi / 2}, {{0.5f, 0.7f}, -kPi}};
    for (const Case& c : cases) {
        const Region r = RegionFromPoints({0.5f, 0.5f}, c.edge, 200, 100);
        EXPECT_FLOAT_EQ(r.x, 0.5f);
        EXPECT_FLOAT_EQ(r.y, 0.5f);
        EXPECT_NEAR(r.width, 50.0f / 200, 1e-6f);
        EXPECT_NEAR(r.height, 50.0f / 100, 1e-6f);
        EXPECT_NEAR(r.rotation, c.rotation, 1e-5f) << c.edge.x << "," << c.edge.y;
    }
}

TEST(PoseRegion, ItsSquareMapsOntoThePictureAndBack) {
    // For any picture and any turn, the region's centre is the centre point,
    // and the size point sits straight above it at 0.4 of the side (half the
    // side over 1.25) from the centre: v = 0.1.
    struct Case {
        int w, h;
        Point centre, edge;
    };
    const Case cases[] = {{640, 360, {0.5f, 0.6f}, {0.52f, 0.2f}},
                          {360, 640, {0.3f, 0.5f}, {0.5f, 0.55f}},
                          {100, 100, {0.5f, 0.5f}, {0.4f, 0.8f}},
                          {1920, 1080, {0.8f, 0.3f}, {0.7f, 0.35f}}};
    for (const Case& c : cases) {
        const Region r = RegionFromPoints(c.centre, c.edge, c.w, c.h);
        const Affine m = RegionToPicture(r, c.w, c.h);
        const Point centre = m({0.5f, 0.5f}), edge = m({0.5f, 0.1f});
        EXPECT_NEAR(centre.x, c.centre.x, 1e-5f);
        EXPECT_NEAR(centre.y, c.centre.y, 1e-5f);
        EXPECT_NEAR(edge.x, c.edge.x, 1e-5f);
        EXPECT_NEAR(edge.y, c.edge.y, 1e-5f);
        // Square in pixels: the top edge and the left edge are the same length.
        const Point tl = m({0, 0}), tr = m({1, 0}), bl = m({0, 1});
        const float top = std::hypot((tr.x - tl.x) * c.w, (tr.y - tl.y) * c.h);
        const float left = std::hypot((bl.x - tl.x) * c.w, (bl.y - tl.y) * c.h);
        EXPECT_NEAR(top, left, 1e-3f * top);
        const Affine back = Inverse(m);
        for (const Point p : {Point{0.1f, 0.2f}, Point{0.9f, 0.7f}}) {
            const Point q = back(m(p));
            EXPECT_NEAR(q.x, p.x, 1e-5f);
            EXPECT_NEAR(q.y, p.y, 1e-5f);
        }
    }
}

TEST(PoseRegion, OverlapOfTheBoundsInPixels) {
    const Region a{0.5f, 0.5f, 0.2f, 0.4f, 0};
    Region b = a;
    EXPECT_NEAR(RegionOverlap(a, b, 200, 100), 1.0f, 1e-6f);
    b.x += 0.1f;  // half the width over: 1/2 shared of 3/2
    EXPECT_NEAR(RegionOverlap(a, b, 200, 100), 1.0f / 3, 1e-5f);
    b.x = 0.9f;
    EXPECT_EQ(RegionOverlap(a, b, 200, 100), 0.0f);
}

TEST(PoseLandmarks, TheHeatMapsWindowMovesALandmarkWhenSure) {
    std::vector<float> cold(kHeatmapSize * kHeatmapSize, -20.0f);
    std::vector<float> hot = cold;
    hot[10 * kHeatmapSize + 20] = 20.0f;  // one sure cell at column 20, row 10
    struct Case {
        Point model;  // in the model's 256 pixels (4 per heat-map cell)
        const std::vector<float>* heat;
        Point expected;
    };
    const Case cases[] = {
        {{82, 42}, &hot, {20.0f / 64, 10.0f / 64}},      // cell (20, 10) itself
        {{94, 54}, &hot, {20.0f / 64, 10.0f / 64}},      // three cells away: still in the window
        {{98, 42}, &hot, {98.0f / 256, 42.0f / 256}},    // four away: outside, unchanged
        {{82, 42}, &cold, {82.0f / 256, 42.0f / 256}},   // nothing sure: unchanged
        {{-10, 42}, &hot, {-10.0f / 256, 42.0f / 256}},  // off the map: unchanged
    };
    for (const Case& c : cases) {
        const Point p = RefineFromHeatmap(c.model, c.heat->data());
        EXPECT_NEAR(p.x, c.expected.x, 1e-4f) << c.model.x << "," << c.model.y;
        EXPECT_NEAR(p.y, c.expected.y, 1e-4f) << c.model.x << "," << c.model.y;
    }
    // Two equal cells: the weighted centre between them.
    hot[10 * kHeatmapSize + 22] = 20.0f;
    const Point mid = RefineFromHeatmap({84, 42}, hot.data());
    EXPECT_NEAR(mid.x, 21.0f / 64, 1e-4f);
}

TEST(PoseOneEuro, FollowsAStepPartlyAndPassesTheFirstValue) {
    OneEuro f(0.01f, 10.0f, 1.0f);
    EXPECT_EQ(f.Filter(0, 1.0f / 30, 100), 0.0f);
    // At 30 Hz: the speed (10 - 0) / 100 x 30 = 3 is smoothed with
    // a = 1 / (1 + 30 / 2pi) = 0.17318 to 0.51954; the cutoff 0.01 + 10 x
    // 0.51954 = 5.2054 gives a = 1 / (1 + 30 / (2pi x 5.2054)) = 0.52158.
    EXPECT_NEAR(f.Filter(10, 1.0f / 30, 100), 5.2158f, 1e-3f);
    EXPECT_EQ(f.Filter(7, 0, 100), 7.0f) << "no time passed: the value as it is";
    OneEuro still(0.01f, 10.0f, 1.0f);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(still.Filter(42, 1.0f / 30, 100), 42.0f);
    still.Reset();
    EXPECT_EQ(still.Filter(-3, 1.0f / 30, 100), -3.0f) << "after a reset the first value passes";
}

namespace {

constexpr int kW = 640, kH = 360;

// A detection of a person centred at (x, 0.5) with a size point 0.2 above.
Detection PersonAt(float x, float score) {
    Detection d = Box(x - 0.05f, 0.2f, x + 0.05f, 0.3f, score);
    d.keypoints[0] = {x, 0.5f};
    d.keypoints[1] = {x, 0.3f};
    return d;
}

// What the landmark model says when the person stands still in their region.
LandmarkResult Still(float presence = 0.9f) { return {presence, {0.5f, 0.5f}, {0.5f, 0.1f}}; }

}  // namespace

TEST(PoseTracker, FindsUpToTheMostPeopleAndFollowsThemWithoutTheDetector) {
    Tracker::Settings s;
    s.maxPeople = 2;
    s.searchEvery = 5;
    Tracker t(s);
    EXPECT_TRUE(t.NeedsDetector()) << "nobody is followed yet";
    t.Detected({PersonAt(0.2f, 0.9f), PersonAt(0.5f, 0.8f), PersonAt(0.8f, 0.7f)}, kW, kH);
    ASSERT_EQ(t.People().size(), 2u) << "the two best";
    EXPECT_NEAR(t.People()[0].region.x, 0.2f, 1e-6f);
    EXPECT_NEAR(t.People()[1].region.x, 0.5f, 1e-6f);
    const uint32_t first = t.People()[0].id, second = t.People()[1].id;
    EXPECT_NE(first, second);
    const Region before = t.People()[0].region;
    for (int frame = 0; frame < 10; ++frame) {
        t.Landmarks({Still(), Still()}, kW, kH, 1.0f / 30);
        t.EndFrame();
        EXPECT_FALSE(t.NeedsDetector()) << "both followed: frame " << frame;
    }
    ASSERT_EQ(t.People().size(), 2u);
    EXPECT_EQ(t.People()[0].id, first);
    EXPECT_EQ(t.People()[1].id, second);
    EXPECT_NEAR(t.People()[0].region.x, before.x, 1e-5f) << "a still person's region stays";
    EXPECT_NEAR(t.People()[0].region.width, before.width, 1e-5f);
    EXPECT_NEAR(t.People()[0].region.rotation, before.rotation, 1e-5f);
}

TEST(PoseTracker, SearchesEverySoOftenWhileRoomIsLeftAndKeepsWhoItFollows) {
    Tracker::Settings s;
    s.maxPeople = 2;
    s.searchEvery = 3;
    Tracker t(s);
    t.Detected({PersonAt(0.3f, 0.9f)}, kW, kH);
    const uint32_t id = t.People()[0].id;
    int searches = 0;
    for (int frame = 0; frame < 9; ++frame) {
        if (t.NeedsDetector()) {
            ++searches;
            // The same person again, and someone new walking in on the right.
            t.Detected({PersonAt(0.3f, 0.9f), PersonAt(0.75f, 0.8f)}, kW, kH);
        }
        std::vector<LandmarkResult> r(t.People().size(), Still());
        t.Landmarks(r, kW, kH, 1.0f / 30);
        t.EndFrame();
    }
    EXPECT_EQ(searches, 1) << "once after three frames; with two followed, no more";
    ASSERT_EQ(t.People().size(), 2u) << "the one already followed is not added twice";
    EXPECT_EQ(t.People()[0].id, id);
    EXPECT_NEAR(t.People()[1].region.x, 0.75f, 1e-5f);
}

TEST(PoseTracker, DropsWhoIsGoneAndLooksAgain) {
    Tracker::Settings s;
    s.maxPeople = 3;
    Tracker t(s);
    t.Detected({PersonAt(0.2f, 0.9f), PersonAt(0.5f, 0.8f), PersonAt(0.8f, 0.7f)}, kW, kH);
    ASSERT_EQ(t.People().size(), 3u);
    const uint32_t last = t.People()[2].id;
    // The middle one is gone (presence at the threshold is not enough).
    t.Landmarks({Still(), Still(0.5f), Still()}, kW, kH, 1.0f / 30);
    ASSERT_EQ(t.People().size(), 2u);
    EXPECT_EQ(t.People()[1].id, last);
    t.Landmarks({Still(0.1f), Still(0.2f)}, kW, kH, 1.0f / 30);
    EXPECT_TRUE(t.People().empty());
    EXPECT_TRUE(t.NeedsDetector()) << "nobody left: the detector runs at once";
}

TEST(PoseTracker, TwoRegionsClosingOnOnePersonBecomeOne) {
    Tracker::Settings s;
    s.maxPeople = 2;
    Tracker t(s);
    t.Detected({PersonAt(0.3f, 0.9f), PersonAt(0.6f, 0.8f)}, kW, kH);
    ASSERT_EQ(t.People().size(), 2u);
    const uint32_t first = t.People()[0].id;
    // The second region's landmarks say its person is the first one: its
    // centre and size point land on the first person's.
    const Affine toSecond = Inverse(RegionToPicture(t.People()[1].region, kW, kH));
    LandmarkResult moved{0.9f, toSecond({0.3f, 0.5f}), toSecond({0.3f, 0.3f})};
    t.Landmarks({Still(), moved}, kW, kH, 0);
    ASSERT_EQ(t.People().size(), 1u);
    EXPECT_EQ(t.People()[0].id, first);
}

TEST(PoseTracker, ACutForgetsEveryone) {
    Tracker t;
    t.Detected({PersonAt(0.3f, 0.9f), PersonAt(0.7f, 0.9f)}, kW, kH);
    EXPECT_EQ(t.People().size(), 1u) << "one person by default";
    EXPECT_FALSE(t.NeedsDetector());
    t.Reset();
    EXPECT_TRUE(t.People().empty());
    EXPECT_TRUE(t.NeedsDetector());
}
