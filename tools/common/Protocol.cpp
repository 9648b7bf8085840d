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

std::string RenderSummaryLine(long frames, int width, int height, double seconds) {
    char line[160];
    std::snprintf(line, sizeof line, "rendered %ld frames at %dx%d in %.1f s (%.1f fps)", frames, width, height,
                  seconds, seconds > 0 ? frames / seconds : 0.0);
    return line;
}

bool ParseRenderSummary(const std::string& output, RenderSummary* summary) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        RenderSummary s;
        char end = 0;
        if (std::sscanf(line.c_str(), "rendered %ld frames at %dx%d in %lf s (%lf fps%c", &s.frames, &s.width,
                        &s.height, &s.seconds, &s.fps, &end) == 6 &&
            end == ')') {
            *summary = s;
            return true;
        }
    }
    return false;
}

namespace {
constexpr char kStudioAddressPrefix[] = "Qor Studio: http://";
constexpr char kTokenQuery[] = "/?token=";
}  // namespace

std::string StudioAddressLine(const StudioAddress& a) {
    return kStudioAddressPrefix + a.host + ":" + std::to_string(a.port) + kTokenQuery + a.token;
}

bool ParseStudioAddressLine(const std::string& line, StudioAddress* address) {
    if (line.rfind(kStudioAddressPrefix, 0) != 0) return false;
    const std::string rest = line.substr(sizeof kStudioAddressPrefix - 1);
    const size_t query = rest.find(kTokenQuery);
    // The port after the host's last colon: an IPv6 host has colons of its own, inside its brackets.
    const size_t colon = query == std::string::npos ? std::string::npos : rest.rfind(':', query);
    if (colon == std::string::npos || colon == 0) return false;
    StudioAddress a;
    a.host = rest.substr(0, colon);
    const std::string port = rest.substr(colon + 1, query - colon - 1);
    a.token = rest.substr(query + sizeof kTokenQuery - 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    a.port = std::stoi(port);
    if (a.port < 1 || a.port > 65535 || a.token.empty() || a.token.find_first_of(" \r\n") != std::string::npos)
        return false;
    // Written exactly so, nothing looser.
    if (StudioAddressLine(a) != line) return false;
    *address = a;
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
