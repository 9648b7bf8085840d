#include "tools/media/DemoPerformer.h"

#include <algorithm>
#include <cmath>

namespace qorfx::demo {

namespace {

constexpr float kPi = 3.14159265f;

struct V2 {
    float x, y;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
float Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
float Len(V2 a) { return std::sqrt(Dot(a, a)); }
V2 Dir(float angle) { return {std::sin(angle), -std::cos(angle)}; }  // 0 points down

struct Rgb {
    float r, g, b;
};
Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

float Hash(float x, float y) {
    const float h = std::sin(x * 127.1f + y * 311.7f) * 43758.5453f;
    return h - std::floor(h);
}

enum class Material { Skin, Hair, Shirt, Trousers, Shoes };

// A limb segment or a body part: a capsule with a material and a shading side.
struct Part {
    V2 a, b;
    float ra, rb;  // radius at a and at b
    Material material;
    float brightness;  // parts turned away are darker
};

struct Hit {
    float distance;  // signed, body units
    float across;    // -1..1 across the capsule
    float along;     // 0..1 along the axis
};

Hit Capsule(V2 p, const Part& s) {
    const V2 ab = s.b - s.a;
    const float len2 = std::max(Dot(ab, ab), 1e-8f);
    const float h = std::clamp(Dot(p - s.a, ab) / len2, 0.0f, 1.0f);
    const V2 q = p - (s.a + ab * h);
    const float r = s.ra + (s.rb - s.ra) * h;
    const float d = Len(q);
    const float side = (ab.x * q.y - ab.y * q.x) >= 0 ? 1.0f : -1.0f;
    return {d - r, side * std::min(d / std::max(r, 1e-5f), 1.0f), h};
}

Rgb Shade(const Part& s, const Hit& hit, V2 p) {
    Rgb base{0.5f, 0.5f, 0.5f};
    switch (s.material) {
        case Material::Skin:
            base = {0.87f, 0.66f, 0.52f};
            break;
        case Material::Hair:
            base = {0.22f, 0.13f, 0.08f};
            break;
        case Material::Shirt: {
            // Stripes across the body, with a fine weave.
            const float stripe = std::sin(hit.along * 26.0f) > 0.2f ? 1.0f : 0.0f;
            base = Mix({0.82f, 0.16f, 0.24f}, {0.96f, 0.82f, 0.28f}, stripe);
            const float weave = 0.92f + 0.08f * Hash(std::floor(p.x * 400), std::floor(p.y * 400));
            base = {base.r * weave, base.g * weave, base.b * weave};
            break;
        }
        case Material::Trousers: {
            const float denim = 0.85f + 0.15f * Hash(std::floor(p.x * 300), std::floor(p.y * 90));
            base = {0.16f * denim, 0.27f * denim, 0.56f * denim};
            break;
        }
        case Material::Shoes:
            base = {0.08f, 0.08f, 0.09f};
            break;
    }
    // Round, lit from the upper left: brighter on one side of the axis, darker at the rims.
    const float round = std::sqrt(std::max(0.0f, 1.0f - hit.across * hit.across));
    const float light = (0.45f + 0.55f * round) * (0.88f + 0.12f * hit.across) * s.brightness;
    return {std::min(base.r * light, 1.0f), std::min(base.g * light, 1.0f), std::min(base.b * light, 1.0f)};
}

// The pose at time t, in picture-height units (y up, 0 at the bottom).
std::vector<Part> Pose(double t, float aspect) {
    const float tf = static_cast<float>(t);
    // Slow and fast passages: the dance phase speeds up and slows down.
    const float phase = 2.0f * kPi * 1.2f * tf + 3.0f * std::sin(0.45f * tf);
    // A jump every six seconds.
    const float cycle = std::fmod(tf, 6.0f);
    const float jump = cycle > 4.0f && cycle < 4.6f ? 0.16f * std::sin(kPi * (cycle - 4.0f) / 0.6f) : 0.0f;
    // Turning: the body narrows as it turns side-on; the far limbs go dark.
    const float turn = 1.3f * std::sin(0.31f * tf);
    const float width = 0.35f + 0.65f * std::fabs(std::cos(turn));
    const float facing = std::cos(turn) >= 0 ? 1.0f : -1.0f;

    const float cx = aspect * (0.5f + 0.2f * std::sin(0.37f * tf)) + 0.05f * std::sin(1.9f * tf);
    const float bounce = 0.02f * std::fabs(std::sin(phase));
    const V2 pelvis{cx, 0.42f + bounce + jump};
    const float lean = 0.18f * std::sin(0.5f * phase);
    const V2 neck = pelvis + V2{std::sin(lean), std::cos(lean)} * 0.27f;
    const V2 head = neck + V2{std::sin(lean * 1.3f), std::cos(lean * 1.3f)} * 0.085f;

    std::vector<Part> back, front;
    for (float side : {-1.0f, 1.0f}) {
        const bool near = side * facing > 0;
        auto& layer = near ? front : back;
        const float bright = near ? 1.0f : 0.72f;
        // Arms swing against the legs; elbows bend more when fast.
        const V2 shoulder = neck + V2{side * 0.075f * width, -0.02f};
        const float upper = side * (0.35f + 0.9f * (0.5f + 0.5f * std::sin(phase + side * 1.4f)));
        const V2 elbow = shoulder + Dir(upper) * 0.13f;
        const V2 hand = elbow + Dir(upper + side * (0.6f + 0.8f * std::sin(2.0f * phase))) * 0.12f;
        layer.push_back({shoulder, elbow, 0.032f, 0.027f, Material::Shirt, bright});
        layer.push_back({elbow, hand, 0.025f, 0.02f, Material::Skin, bright});
        // Legs step with the phase; the knees bend on the lifted leg; tucked in a jump.
        const V2 hip = pelvis + V2{side * 0.045f * width, 0.0f};
        const float step = 0.35f * std::sin(phase + (side > 0 ? 0.0f : kPi));
        const float tuck = jump > 0 ? 0.9f : 0.0f;
        const V2 knee = hip + Dir(step + side * 0.08f - tuck * 0.6f) * 0.18f;
        const V2 foot = knee + Dir(step + std::max(0.0f, -step) * 1.2f + tuck) * 0.17f;
        layer.push_back({hip, knee, 0.045f, 0.036f, Material::Trousers, bright});
        layer.push_back({knee, foot, 0.035f, 0.028f, Material::Trousers, bright});
        layer.push_back({foot, foot + V2{facing * 0.05f * width, 0.0f}, 0.022f, 0.022f, Material::Shoes, bright});
    }
    std::vector<Part> parts = back;
    parts.push_back({pelvis + V2{0, 0.02f}, neck, 0.07f * (0.6f + 0.4f * width), 0.085f * (0.6f + 0.4f * width),
                     Material::Shirt, 1.0f});
    parts.push_back({neck, neck + V2{0, 0.03f}, 0.028f, 0.028f, Material::Skin, 0.95f});
    parts.push_back({head, head, 0.062f, 0.062f, Material::Skin, 1.0f});
    parts.push_back(
        {head + V2{-facing * 0.012f, 0.022f}, head + V2{-facing * 0.03f, 0.0f}, 0.05f, 0.04f, Material::Hair, 1.0f});
    parts.insert(parts.end(), front.begin(), front.end());
    return parts;
}

}  // namespace

std::vector<uint8_t> RenderFrame(int width, int height, double t) {
    std::vector<uint8_t> px(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * 4, 0);
    if (width <= 0 || height <= 0) return px;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const std::vector<Part> parts = Pose(t, aspect);
    const float pixel = 1.0f / static_cast<float>(height);  // one pixel in body units

    for (const Part& s : parts) {
        // Only the pixels around this part.
        const float r = std::max(s.ra, s.rb) + 2 * pixel;
        const float x0 = std::min(s.a.x, s.b.x) - r, x1 = std::max(s.a.x, s.b.x) + r;
        const float y0 = std::min(s.a.y, s.b.y) - r, y1 = std::max(s.a.y, s.b.y) + r;
        const int px0 = std::max(0, static_cast<int>(x0 * height)),
                  px1 = std::min(width - 1, static_cast<int>(x1 * height));
        const int py0 = std::max(0, static_cast<int>((1.0f - y1) * height)),
                  py1 = std::min(height - 1, static_cast<int>((1.0f - y0) * height));
        for (int y = py0; y <= py1; ++y)
            for (int x = px0; x <= px1; ++x) {
                const V2 p{(x + 0.5f) * pixel, 1.0f - (y + 0.5f) * pixel};
                const Hit hit = Capsule(p, s);
                const float coverage = std::clamp(0.5f - hit.distance / pixel, 0.0f, 1.0f);
                if (coverage <= 0.0f) continue;
                const Rgb c = Shade(s, hit, p);
                uint8_t* o = &px[(static_cast<size_t>(y) * width + x) * 4];
                // Straight-alpha "over".
                const float da = o[3] / 255.0f;
                const float a = coverage + da * (1.0f - coverage);
                const float rgb[3] = {c.r, c.g, c.b};
                for (int i = 0; i < 3; ++i) {
                    const float v = (rgb[i] * coverage + (o[i] / 255.0f) * da * (1.0f - coverage)) / std::max(a, 1e-6f);
                    o[i] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
                }
                o[3] = static_cast<uint8_t>(std::lround(a * 255.0f));
            }
    }
    return px;
}

}  // namespace qorfx::demo
