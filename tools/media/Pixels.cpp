#include "tools/media/Pixels.h"

#include <algorithm>
#include <cmath>

namespace qorfx::media {

namespace {
inline const uint8_t* Row(const std::vector<uint8_t>& px, int width, int y) {
    return &px[static_cast<size_t>(y) * width * 4];
}
inline uint8_t Round255(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))); }
}  // namespace

std::vector<uint8_t> ToPlugin(const std::vector<uint8_t>& in, int w, int h) {
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = Row(in, w, h - 1 - y);
        uint8_t* d = &out[static_cast<size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            const float a = s[3] / 255.0f;
            d[0] = Round255(s[0] * a), d[1] = Round255(s[1] * a), d[2] = Round255(s[2] * a), d[3] = s[3];
        }
    }
    return out;
}

std::vector<uint8_t> FromPlugin(const std::vector<uint8_t>& in, int w, int h) {
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = Row(in, w, h - 1 - y);
        uint8_t* d = &out[static_cast<size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            const float a = s[3];
            for (int i = 0; i < 3; ++i) d[i] = a > 0 ? Round255(s[i] * 255.0f / a) : 0;
            d[3] = s[3];
        }
    }
    return out;
}

std::vector<uint8_t> OverColour(const std::vector<uint8_t>& in, int w, int h, const uint8_t rgb[3]) {
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = Row(in, w, h - 1 - y);
        uint8_t* d = &out[static_cast<size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            const float rest = 1.0f - s[3] / 255.0f;
            for (int i = 0; i < 3; ++i) d[i] = Round255(s[i] + rgb[i] * rest);
            d[3] = 255;
        }
    }
    return out;
}

std::vector<uint8_t> OverCheckerboard(const std::vector<uint8_t>& in, int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = &in[static_cast<size_t>(h - 1 - y) * w * 4];
        uint8_t* d = &out[static_cast<size_t>(y) * w * 3];
        for (int x = 0; x < w; ++x, s += 4, d += 3) {
            const int check = CheckerShade(x, y);
            const int rest = 255 - s[3];
            for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(std::min(255, s[i] + (check * rest + 127) / 255));
        }
    }
    return out;
}

std::vector<uint8_t> ContactSheet(const std::vector<Thumbnail>& frames, int columns, int thumbWidth, int* sheetW,
                                  int* sheetH, const uint8_t* background) {
    if (frames.empty()) return {};
    columns = std::max(1, std::min(columns, static_cast<int>(frames.size())));
    const int rows = (static_cast<int>(frames.size()) + columns - 1) / columns;
    const int tw = std::max(1, thumbWidth);
    const int th = std::max(1, static_cast<int>(std::lround(double(tw) * frames[0].height / frames[0].width)));
    const int gap = 4;
    *sheetW = columns * tw + (columns + 1) * gap;
    *sheetH = rows * th + (rows + 1) * gap;
    std::vector<uint8_t> sheet(static_cast<size_t>(*sheetW) * *sheetH * 4, 0);
    for (size_t i = 3; i < sheet.size(); i += 4) sheet[i - 3] = sheet[i - 2] = sheet[i - 1] = 24, sheet[i] = 255;

    for (size_t f = 0; f < frames.size(); ++f) {
        const Thumbnail& fr = frames[f];
        const int ox = gap + static_cast<int>(f % columns) * (tw + gap);
        const int oy = gap + static_cast<int>(f / columns) * (th + gap);
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                // Box filter over the source pixels this thumbnail pixel covers.
                const int sx0 = x * fr.width / tw, sx1 = std::max(sx0 + 1, (x + 1) * fr.width / tw);
                const int sy0 = y * fr.height / th, sy1 = std::max(sy0 + 1, (y + 1) * fr.height / th);
                float acc[4] = {0, 0, 0, 0};
                int n = 0;
                for (int sy = sy0; sy < sy1; ++sy)
                    for (int sx = sx0; sx < sx1; ++sx, ++n) {
                        const uint8_t* s = &fr.straightTopDown[(static_cast<size_t>(sy) * fr.width + sx) * 4];
                        const float a = s[3] / 255.0f;
                        for (int i = 0; i < 3; ++i) acc[i] += s[i] * a;
                        acc[3] += a;
                    }
                const float check = static_cast<float>(CheckerShade(x, y));
                const float a = acc[3] / n;
                uint8_t* d = &sheet[(static_cast<size_t>(oy + y) * *sheetW + ox + x) * 4];
                for (int i = 0; i < 3; ++i)
                    d[i] = Round255(acc[i] / n + (background ? static_cast<float>(background[i]) : check) * (1.0f - a));
                d[3] = 255;
            }
    }
    return sheet;
}

}  // namespace qorfx::media
