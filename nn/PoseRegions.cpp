#include "nn/PoseRegions.h"

#include <algorithm>
#include <cmath>

namespace qorfx::nn::pose {

namespace {

constexpr float kPi = 3.14159265358979f;

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Into [-pi, pi).
float NormaliseAngle(float a) { return a - 2 * kPi * std::floor((a + kPi) / (2 * kPi)); }

}  // namespace

std::vector<Point> DetectorAnchors() {
    struct Grid {
        int stride, perCell;
    };
    const Grid grids[] = {{8, 2}, {16, 2}, {32, 6}};
    std::vector<Point> anchors;
    anchors.reserve(kAnchors);
    for (const Grid& g : grids) {
        const int cells = (kDetectorSize + g.stride - 1) / g.stride;
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x)
                for (int k = 0; k < g.perCell; ++k)
                    anchors.push_back({(x + 0.5f) / static_cast<float>(cells), (y + 0.5f) / static_cast<float>(cells)});
    }
    return anchors;
}

std::vector<Detection> DecodeDetections(const float* boxes, const float* logits, const std::vector<Point>& anchors,
                                        float minScore) {
    std::vector<Detection> out;
    const float size = static_cast<float>(kDetectorSize);
    for (size_t i = 0; i < anchors.size(); ++i) {
        const float score = Sigmoid(std::clamp(logits[i], -100.0f, 100.0f));
        if (!(score >= minScore)) continue;
        const float* r = boxes + i * kDetectorValues;
        const float xc = r[0] / size + anchors[i].x, yc = r[1] / size + anchors[i].y;
        const float w = r[2] / size, h = r[3] / size;
        if (!(w >= 0) || !(h >= 0)) continue;  // NaN too
        Detection d;
        d.xmin = xc - w / 2;
        d.ymin = yc - h / 2;
        d.xmax = xc + w / 2;
        d.ymax = yc + h / 2;
        d.score = score;
        for (int k = 0; k < 4; ++k)
            d.keypoints[k] = {r[4 + 2 * k] / size + anchors[i].x, r[5 + 2 * k] / size + anchors[i].y};
        out.push_back(d);
    }
    return out;
}

float Overlap(const Detection& a, const Detection& b) {
    const float ix = std::min(a.xmax, b.xmax) - std::max(a.xmin, b.xmin);
    const float iy = std::min(a.ymax, b.ymax) - std::max(a.ymin, b.ymin);
    if (ix <= 0 || iy <= 0) return 0;
    const float inter = ix * iy;
    const float all = (a.xmax - a.xmin) * (a.ymax - a.ymin) + (b.xmax - b.xmin) * (b.ymax - b.ymin) - inter;
    return all > 0 ? inter / all : 0;
}

std::vector<Detection> WeightedSuppression(std::vector<Detection> remaining, float threshold) {
    std::stable_sort(remaining.begin(), remaining.end(),
                     [](const Detection& a, const Detection& b) { return a.score > b.score; });
    std::vector<Detection> out;
    while (!remaining.empty()) {
        const Detection top = remaining.front();
        std::vector<Detection> cluster, rest;
        for (const Detection& d : remaining) (Overlap(top, d) > threshold ? cluster : rest).push_back(d);
        if (cluster.empty()) break;  // a box of no area: nothing more can be taken
        Detection merged = top;
        float total = 0, xmin = 0, ymin = 0, xmax = 0, ymax = 0;
        std::array<Point, 4> kp{};
        for (const Detection& d : cluster) {
            total += d.score;
            xmin += d.xmin * d.score;
            ymin += d.ymin * d.score;
            xmax += d.xmax * d.score;
            ymax += d.ymax * d.score;
            for (int k = 0; k < 4; ++k) {
                kp[k].x += d.keypoints[k].x * d.score;
                kp[k].y += d.keypoints[k].y * d.score;
            }
        }
        merged.xmin = xmin / total;
        merged.ymin = ymin / total;
        merged.xmax = xmax / total;
        merged.ymax = ymax / total;
        for (int k = 0; k < 4; ++k) merged.keypoints[k] = {kp[k].x / total, kp[k].y / total};
        out.push_back(merged);
        remaining = std::move(rest);
    }
    return out;
}

Letterbox SquareLetterbox(int width, int height) {
    Letterbox box;
    if (width <= 0 || height <= 0) return box;
    const float aspect = static_cast<float>(height) / static_cast<float>(width);
    if (aspect < 1) {
        box.top = box.bottom = (1 - aspect) / 2;
    } else {
        box.left = box.right = (1 - 1 / aspect) / 2;
    }
    return box;
}

Detection RemoveLetterbox(const Detection& d, const Letterbox& box) {
    const float sx = 1 - box.left - box.right, sy = 1 - box.top - box.bottom;
    Detection out = d;
    out.xmin = (d.xmin - box.left) / sx;
    out.xmax = (d.xmax - box.left) / sx;
    out.ymin = (d.ymin - box.top) / sy;
    out.ymax = (d.ymax - box.top) / sy;
    for (int k = 0; k < 4; ++k)
        out.keypoints[k] = {(d.keypoints[k].x - box.left) / sx, (d.keypoints[k].y - box.top) / sy};
    return out;
}

Region RegionFromPoints(Point centre, Point edge, int width, int height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float x0 = centre.x * w, y0 = centre.y * h, x1 = edge.x * w, y1 = edge.y * h;
    const float side = 2 * std::hypot(x1 - x0, y1 - y0) * 1.25f;
    Region r;
    r.x = centre.x;
    r.y = centre.y;
    r.width = side / w;
    r.height = side / h;
    r.rotation = NormaliseAngle(kPi / 2 - std::atan2(-(y1 - y0), x1 - x0));
    return r;
}

Affine RegionToPicture(const Region& r, int width, int height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float rw = r.width * w, rh = r.height * h, cx = r.x * w, cy = r.y * h;
    const float cs = std::cos(r.rotation), sn = std::sin(r.rotation);
    Affine m;
    m.a = rw * cs / w;
    m.b = -rh * sn / w;
    m.c = (cx - 0.5f * rw * cs + 0.5f * rh * sn) / w;
    m.d = rw * sn / h;
    m.e = rh * cs / h;
    m.f = (cy - 0.5f * rw * sn - 0.5f * rh * cs) / h;
    return m;
}

Affine Inverse(const Affine& m) {
    const float det = m.a * m.e - m.b * m.d;
    if (det == 0) return {0, 0, -1, 0, 0, -1};  // maps everything outside [0,1]^2
    Affine i;
    i.a = m.e / det;
    i.b = -m.b / det;
    i.d = -m.d / det;
    i.e = m.a / det;
    i.c = -(i.a * m.c + i.b * m.f);
    i.f = -(i.d * m.c + i.e * m.f);
    return i;
}

Affine LetterboxToPicture(const Letterbox& box) {
    const float sx = 1 - box.left - box.right, sy = 1 - box.top - box.bottom;
    return {1 / sx, 0, -box.left / sx, 0, 1 / sy, -box.top / sy};
}

float RegionOverlap(const Region& a, const Region& b, int width, int height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    auto bounds = [&](const Region& r, float* x0, float* y0, float* x1, float* y1) {
        *x0 = (r.x - r.width / 2) * w;
        *x1 = (r.x + r.width / 2) * w;
        *y0 = (r.y - r.height / 2) * h;
        *y1 = (r.y + r.height / 2) * h;
    };
    float ax0, ay0, ax1, ay1, bx0, by0, bx1, by1;
    bounds(a, &ax0, &ay0, &ax1, &ay1);
    bounds(b, &bx0, &by0, &bx1, &by1);
    const float ix = std::min(ax1, bx1) - std::max(ax0, bx0), iy = std::min(ay1, by1) - std::max(ay0, by0);
    if (ix <= 0 || iy <= 0) return 0;
    const float inter = ix * iy;
    const float all = (ax1 - ax0) * (ay1 - ay0) + (bx1 - bx0) * (by1 - by0) - inter;
    return all > 0 ? inter / all : 0;
}

Point RefineFromHeatmap(Point model, const float* heat) {
    const float xn = model.x / kLandmarkSize, yn = model.y / kLandmarkSize;
    const int col = static_cast<int>(xn * kHeatmapSize), row = static_cast<int>(yn * kHeatmapSize);
    if (!(xn * kHeatmapSize > -1) || !(yn * kHeatmapSize > -1) || col >= kHeatmapSize || row >= kHeatmapSize)
        return {xn, yn};
    constexpr int kReach = 3;  // a 7 x 7 window
    float sum = 0, sx = 0, sy = 0, best = 0;
    for (int y = std::max(0, row - kReach); y <= std::min(kHeatmapSize - 1, row + kReach); ++y)
        for (int x = std::max(0, col - kReach); x <= std::min(kHeatmapSize - 1, col + kReach); ++x) {
            const float c = Sigmoid(heat[y * kHeatmapSize + x]);
            sum += c;
            sx += c * static_cast<float>(x);
            sy += c * static_cast<float>(y);
            best = std::max(best, c);
        }
    if (best < 0.5f || !(sum > 0)) return {xn, yn};
    return {sx / (kHeatmapSize * sum), sy / (kHeatmapSize * sum)};
}

float OneEuro::Filter(float value, float seconds, float scale) {
    if (!started) {
        started = true;
        last = lastRaw = value;
        derivative = 0;
        return value;
    }
    if (!(seconds > 0) || !(scale > 1e-6f)) return value;
    const float frequency = 1 / seconds;
    auto alpha = [&](float cutoff) { return 1 / (1 + frequency / (2 * kPi * cutoff)); };
    const float d = (value - lastRaw) / scale * frequency;
    const float ad = alpha(derivativeCutoff);
    derivative = ad * d + (1 - ad) * derivative;
    const float a = alpha(minCutoff + beta * std::abs(derivative));
    last = a * value + (1 - a) * last;
    lastRaw = value;
    return last;
}

void Tracker::SetSettings(const Settings& s) {
    settings = s;
    if (static_cast<int>(people.size()) > settings.maxPeople) people.resize(std::max(0, settings.maxPeople));
}

void Tracker::Reset() {
    people.clear();
    sinceSearch = 0;
}

bool Tracker::NeedsDetector() const {
    if (people.empty()) return true;
    return static_cast<int>(people.size()) < settings.maxPeople && sinceSearch >= settings.searchEvery;
}

void Tracker::Detected(const std::vector<Detection>& detections, int width, int height) {
    sinceSearch = 0;
    for (const Detection& d : detections) {
        if (static_cast<int>(people.size()) >= settings.maxPeople) break;
        const Region r = RegionFromPoints(d.keypoints[0], d.keypoints[1], width, height);
        if (!(r.width > 0) || !(r.height > 0)) continue;
        // Someone already followed keeps their own region and its history.
        const bool known = std::any_of(people.begin(), people.end(), [&](const Person& p) {
            return RegionOverlap(p.region, r, width, height) > settings.sameOverlap;
        });
        if (known) continue;
        Person p;
        p.id = nextId++;
        p.region = r;
        p.fromDetector = true;
        people.push_back(p);
    }
}

void Tracker::Landmarks(const std::vector<LandmarkResult>& results, int width, int height, float seconds) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    std::vector<Person> kept;
    for (size_t i = 0; i < people.size() && i < results.size(); ++i) {
        const LandmarkResult& lr = results[i];
        if (!(lr.presence > settings.minPresence)) continue;
        Person p = people[i];
        const Affine toPicture = RegionToPicture(p.region, width, height);
        const Point c = toPicture(lr.centre), e = toPicture(lr.edge);
        // Smoothed in pixels, the speed relative to the person's size.
        const float size = 2 * std::hypot((e.x - c.x) * w, (e.y - c.y) * h);
        const Point cs{p.cx.Filter(c.x * w, seconds, size) / w, p.cy.Filter(c.y * h, seconds, size) / h};
        const Point es{p.ex.Filter(e.x * w, seconds, size) / w, p.ey.Filter(e.y * h, seconds, size) / h};
        p.region = RegionFromPoints(cs, es, width, height);
        p.fromDetector = false;
        if (!(p.region.width > 0) || !(p.region.height > 0)) continue;
        // Two regions that closed on one person: the one followed longer stays.
        const bool twin = std::any_of(kept.begin(), kept.end(), [&](const Person& k) {
            return RegionOverlap(k.region, p.region, width, height) > settings.sameOverlap;
        });
        if (!twin) kept.push_back(p);
    }
    people = std::move(kept);
}

}  // namespace qorfx::nn::pose
