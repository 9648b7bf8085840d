// JPEG through TurboJPEG: the studio's preview frames, and their decoding for checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorfx::studio {

// RGB8 rows top-down to a baseline JPEG; empty on failure.
std::string EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality = 85);
// A JPEG's size from its header alone, before anything is decoded; false when it is not one.
bool JpegSize(const std::string& jpeg, int* width, int* height);
// A JPEG to RGB8 rows top-down; false when it is not one.
bool DecodeJpeg(const std::string& jpeg, std::vector<uint8_t>* rgb, int* width, int* height);

}  // namespace qorfx::studio
