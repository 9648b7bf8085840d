#include "tools/common/Protocol.h"

#include <cstdio>
#include <sstream>

#include "diagnostics/PassLine.h"

namespace qorfx::tools {

std::string ProgressLine(long done, long total) {
    return "frame " + std::to_string(done) + "/" + std::to_string(total);
}

bool ParseProgressLine(const std::string& line, long* done, long* total) {
    long d = 0, t = 0;
    // Exactly as ProgressLine writes it, nothing looser.
    if (std::sscanf(line.c_str(), "frame %ld/%ld", &d, &t) != 2 || line != ProgressLine(d, t)) return false;
    *done = d, *total = t;
    return true;
}

std::optional<std::map<std::string, double>> ParsePassLine(const std::string& line) {
    if (line.rfind(diag::kPassLinePrefix, 0) != 0) return std::nullopt;
    std::istringstream words(line.substr(sizeof diag::kPassLinePrefix - 1));
    std::map<std::string, double> spans;
    std::string name;
    double ms = 0;
    while (words >> name >> ms) spans[name] = ms;
    if (spans.empty()) return std::nullopt;
    return spans;
}

}  // namespace qorfx::tools
