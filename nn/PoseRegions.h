// The CPU half of the body matte: a few dozen numbers per frame. The person
// detector's anchors, the decoding of its raw rows and their weighted
// suppression; the square, rotated region the landmark model looks at, made
// from a detection or from the last frame's two region landmarks; the maps
// between that region and the picture; the one-euro filter that steadies the
// region; and the tracking of up to a few people from frame to frame.
//
// Coordinates are normalised to the picture (x / width, y / height), origin
// at the top left, y down; angles in radians.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qorfx::nn::pose {

// The detector's grid: 224 x 224 input, strides 8 and 16 with two anchors per
// cell, 32 with six (three layers merged); 2254 anchors, centres only (every
// anchor has size 1).
constexpr int kDetectorSize = 224;
constexpr int kAnchors = 2254;
constexpr int kDetectorValues = 12;  // box centre and size, then four keypoints
constexpr int kLandmarkSize = 256;
constexpr int kLandmarks = 39;
constexpr int kHeatmapSize = 64;
// The two landmarks that give the next frame's region: its centre, and a
// point whose distance from it is half the region's side before scaling.
constexpr int kRegionCentre = 33, kRegionEdge = 34;

struct Point {
    float x = 0, y = 0;
};
std::vector<Point> DetectorAnchors();

struct Detection {
    float xmin = 0, ymin = 0, xmax = 0, ymax = 0;  // the face's box
    float score = 0;
    std::array<Point, 4> keypoints{};  // 0 the hips' centre, 1 the body's size and rotation
};

// The rows whose score (a logit, clipped to +-100 and squashed) reaches
// `minScore`, decoded against the anchors, in the detector's own frame.
// `boxes` is kAnchors x kDetectorValues, `logits` kAnchors.
std::vector<Detection> DecodeDetections(const float* boxes, const float* logits, const std::vector<Point>& anchors,
                                        float minScore);

float Overlap(const Detection& a, const Detection& b);  // intersection over union of the face boxes

// Weighted suppression: the best remaining detection takes every other one
// overlapping it by more than `threshold`; the cluster becomes one detection
// with the best one's score and the score-weighted mean box and keypoints.
// Ordered by score, best first.
std::vector<Detection> WeightedSuppression(std::vector<Detection> detections, float threshold);

// The padding (fractions of the square) that fits a width x height picture
// into the detector's square input, centred.
struct Letterbox {
    float left = 0, top = 0, right = 0, bottom = 0;
};
Letterbox SquareLetterbox(int width, int height);
// A detection in the square's frame back to the picture's.
Detection RemoveLetterbox(const Detection& d, const Letterbox& box);

// A rotated rectangle: centre, size and rotation (clockwise on the picture,
// y down), normalised; square in pixels for the landmark model.
struct Region {
    float x = 0, y = 0, width = 0, height = 0, rotation = 0;
};
// The landmark model's region from a centre point and a size/rotation point:
// a square of side 2 x 1.25 x their distance in pixels, turned so the second
// point is straight above the first.
Region RegionFromPoints(Point centre, Point edge, int width, int height);

// An affine map (x' = a x + b y + c, y' = d x + e y + f).
struct Affine {
    float a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    Point operator()(Point p) const { return {a * p.x + b * p.y + c, d * p.x + e * p.y + f}; }
};
// The region's own square [0,1]^2 (u right, v down, v = 0 the region's top)
// to the picture, normalised.
Affine RegionToPicture(const Region& r, int width, int height);
Affine Inverse(const Affine& m);
// The detector's input square to the picture: the letterbox, as a region map.
Affine LetterboxToPicture(const Letterbox& box);

// The axis-aligned bounds' intersection over union of two regions, in pixels.
float RegionOverlap(const Region& a, const Region& b, int width, int height);

// A landmark as the model gives it (x, y in its 256-pixel input) moved to the
// weighted centre of its heat map's 7 x 7 window when that window is sure
// enough (its best cell at 0.5 or above). `heat` holds the map's logits for
// this landmark, kHeatmapSize x kHeatmapSize, row-major.
Point RefineFromHeatmap(Point model, const float* heat);

// One-euro smoothing of a value in pixels: little lag on a fast move, little
// jitter when still. `scale` makes the speed relative to the person's size.
class OneEuro {
public:
    OneEuro(float minCutoff, float beta, float derivativeCutoff)
        : minCutoff(minCutoff), beta(beta), derivativeCutoff(derivativeCutoff) {}
    // `seconds` since the last value (<= 0: the value passes unchanged).
    float Filter(float value, float seconds, float scale);
    void Reset() { started = false; }

private:
    float minCutoff, beta, derivativeCutoff;
    bool started = false;
    float last = 0, lastRaw = 0, derivative = 0;
};

// What the landmark model said about one person's region this frame.
struct LandmarkResult {
    float presence = 0;  // a probability
    Point centre, edge;  // the two region landmarks, in the region's square [0,1]^2, refined
};

// Up to `maxPeople` people followed from frame to frame. Each frame:
// NeedsDetector() says whether to run the detector; if so, Detected() takes
// its suppressed detections (in the picture's frame). People() then holds a
// region per person; Landmarks() takes the model's answer for each, drops
// those that are gone and makes each survivor's region for the next frame.
class Tracker {
public:
    struct Settings {
        int maxPeople = 1;
        float minPresence = 0.5f;  // a region with less holds nobody
        float sameOverlap = 0.5f;  // a detection overlapping a tracked region that much is that person
        int searchEvery = 15;      // frames between detector runs while fewer than maxPeople are followed
    };
    struct Person {
        uint32_t id = 0;
        Region region;  // for this frame
        bool fromDetector = false;
        OneEuro cx{0.01f, 10.0f, 1.0f}, cy{0.01f, 10.0f, 1.0f}, ex{0.01f, 10.0f, 1.0f}, ey{0.01f, 10.0f, 1.0f};
    };

    Tracker() = default;
    explicit Tracker(const Settings& s) : settings(s) {}
    void SetSettings(const Settings& s);
    void Reset();  // a cut: nobody is followed, the detector runs next
    bool NeedsDetector() const;
    void Detected(const std::vector<Detection>& detections, int width, int height);
    // One result per person, in People()'s order; `seconds` since the last frame.
    void Landmarks(const std::vector<LandmarkResult>& results, int width, int height, float seconds);
    const std::vector<Person>& People() const { return people; }
    // Call once per frame, after Landmarks, so the search interval counts frames.
    void EndFrame() { ++sinceSearch; }

private:
    Settings settings;
    std::vector<Person> people;
    uint32_t nextId = 1;
    int sinceSearch = 0;
};

}  // namespace qorfx::nn::pose
