// Small text helpers every tool reads its command line and file names with.
#pragma once

#include <string>

namespace qorfx::tools {

std::string Lower(std::string text);

// The smallest side of a frame the tools draw.
constexpr int kSmallestSide = 16;

// "WxH" (or "WXH") with each side from kSmallestSide to `largest`.
bool ParseSize(const std::string& text, int largest, int* width, int* height);

}  // namespace qorfx::tools
