// Small synthetic inputs for end-to-end tests: RGBA8, premultiplied, rows bottom-up.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/VantorelReference.h"
#include "tools/media/DemoPerformer.h"

namespace qorfx::test {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    Px At(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    }
};

// A keyed "performer": a box of smoothly varying colour (opaque, with a
// half-transparent band at its top) on a transparent surround.
inline Image KeyedPerformer(int w, int h) {
    Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= w / 4 && x < 3 * w / 4 && y >= h / 5 && y < 4 * h / 5;
            if (!inside) continue;
            const float u = float(x) / w, v = float(y) / h;
            const float a = y >= 7 * h / 10 ? 0.6f : 1.0f;
            const float rgb[3] = {0.15f + 0.7f * u, 0.25f + 0.5f * v, 0.8f - 0.6f * u};
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
            for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(rgb[i] * a * 255.0f));
            p[3] = static_cast<uint8_t>(std::lround(a * 255.0f));
        }
    return img;
}

inline Image Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Image img{w, h, {}};
    for (int i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {r, g, b, a});
    return img;
}

}  // namespace qorfx::test

namespace qorfx::test {

// A keyed disc (soft edge over about one pixel), centre (cx, cy) and radius r
// in uv (r in picture heights), textured so the flow has structure inside.
inline Image Disc(int w, int h, float cx, float cy, float r) {
    Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
    const float aspect = float(w) / float(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            const float d = std::hypot((u - cx) * aspect, v - cy);
            const float a = std::clamp((r - d) * h + 0.5f, 0.0f, 1.0f);
            if (a <= 0) continue;
            const float shade =
                0.55f + 0.35f * std::sin((u - cx) * 40.0f) * std::cos((v - cy) * 31.0f);  // moves with the disc
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(std::lround(shade * 0.9f * a * 255));
            p[1] = static_cast<uint8_t>(std::lround(shade * 0.6f * a * 255));
            p[2] = static_cast<uint8_t>(std::lround(shade * 0.4f * a * 255));
            p[3] = static_cast<uint8_t>(std::lround(a * 255));
        }
    return img;
}

// A bright disc whose alpha falls off over `soft` picture heights: wide edges of
// partial coverage.
inline Image SoftDisc(int w, int h, float cx, float cy, float r, float soft) {
    Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
    const float aspect = float(w) / float(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            const float d = std::hypot((u - cx) * aspect, v - cy);
            const float a = std::clamp((r - d) / soft + 0.5f, 0.0f, 1.0f);
            const float rgb[3] = {0.95f, 0.85f - 0.4f * v, 0.3f + 0.6f * u};
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
            for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(rgb[i] * a * 255));
            p[3] = static_cast<uint8_t>(std::lround(a * 255));
        }
    return img;
}

// A box of one premultiplied colour over another.
inline Image Box(int w, int h, int x0, int y0, int bw, int bh, std::array<uint8_t, 4> inside,
                 std::array<uint8_t, 4> outside) {
    Image img{w, h, {}};
    img.rgba.reserve(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool in = x >= x0 && x < x0 + bw && y >= y0 && y < y0 + bh;
            const auto& c = in ? inside : outside;
            img.rgba.insert(img.rgba.end(), c.begin(), c.end());
        }
    return img;
}

// The demo performer at time t laid over a lit wall, opaque, as a camera
// films a person: straight RGBA, rows top-down, as a PNG file holds it. The
// demo's own frame (demo::RenderFrame) keeps the key that says where it is.
// The performer over the wall when `performer` is set, the wall alone (the
// stage with no one on it) when not.
inline std::vector<uint8_t> OverAWall(int w, int h, const std::vector<uint8_t>* performer) {
    std::vector<uint8_t> opaque(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < opaque.size(); i += 4) {
        const float a = performer ? (*performer)[i + 3] / 255.0f : 0.0f;
        const float wall[3] = {150 + 60.0f * static_cast<float>((i / 4) % w) / w, 140, 120};
        for (int c = 0; c < 3; ++c) {
            const float over = performer ? (*performer)[i + c] * a : 0.0f;
            opaque[i + c] = static_cast<uint8_t>(std::lround(over + wall[c] * (1 - a)));
        }
        opaque[i + 3] = 255;
    }
    return opaque;
}

inline std::vector<uint8_t> PerformerOnAWall(int w, int h, double t) {
    const std::vector<uint8_t> performer = demo::RenderFrame(w, h, t);
    return OverAWall(w, h, &performer);
}

inline std::vector<uint8_t> EmptyWall(int w, int h) { return OverAWall(w, h, nullptr); }

}  // namespace qorfx::test
