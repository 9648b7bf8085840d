// Conversions between the plugin's pixels (premultiplied, rows bottom-up) and
// files' pixels (straight alpha, rows top-down).
#pragma once

#include <cstdint>
#include <vector>

namespace qorfx::media {

// Straight top-down to premultiplied bottom-up, and back.
std::vector<uint8_t> ToPlugin(const std::vector<uint8_t>& straightTopDown, int width, int height);
std::vector<uint8_t> FromPlugin(const std::vector<uint8_t>& premultipliedBottomUp, int width, int height);
// Premultiplied bottom-up composited over an opaque colour, top-down.
std::vector<uint8_t> OverColour(const std::vector<uint8_t>& premultipliedBottomUp, int width, int height,
                                const uint8_t rgb[3]);

// The grey of the checkerboard that shows transparency, at a pixel: 8-pixel squares,
// the same on contact sheets and in the studio's preview.
inline int CheckerShade(int x, int y) { return ((x / 8) + (y / 8)) % 2 == 0 ? 200 : 150; }

// Premultiplied rows bottom-up over the checkerboard, RGB rows top-down.
std::vector<uint8_t> OverCheckerboard(const std::vector<uint8_t>& premultipliedBottomUp, int width, int height);

// A grid of thumbnails (straight, top-down) over a checkerboard that shows
// transparency, or over one colour (RGB) when `background` is given.
struct Thumbnail {
    std::vector<uint8_t> straightTopDown;
    int width, height;
};
std::vector<uint8_t> ContactSheet(const std::vector<Thumbnail>& frames, int columns, int thumbWidth, int* sheetWidth,
                                  int* sheetHeight, const uint8_t* background = nullptr);

}  // namespace qorfx::media
