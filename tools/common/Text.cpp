#include "tools/common/Text.h"

#include <cctype>
#include <cstdio>

namespace qorfx::tools {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool ParseSize(const std::string& text, int largest, int* width, int* height) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) return false;
    if (w < kSmallestSide || h < kSmallestSide || w > largest || h > largest) return false;
    *width = w, *height = h;
    return true;
}

}  // namespace qorfx::tools
