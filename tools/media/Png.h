// PNG files through libpng: straight RGBA8, rows top-down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorfx::media {

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string* error);
// The same bytes WritePng writes, in memory.
bool EncodePng(int width, int height, const std::vector<uint8_t>& rgba, std::string* png, std::string* error);
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba, std::string* error);

}  // namespace qorfx::media
