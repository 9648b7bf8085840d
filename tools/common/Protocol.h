// The lines one program prints for another to read, in one place for both
// sides: the renderer's progress lines and summary and the studio's address
// line are written and read through these; the plugin's pass-timer line is
// written by its own timer, in the format diagnostics/PassLine.h gives, and
// read here.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qorfx::tools {

// qorfx-render --progress-lines prints a progress line after each frame
// ("frame 3/20") and the finishing line once every frame is drawn and the
// files are being completed (a stop then comes too late).
std::string ProgressLine(long done, long total);
inline constexpr char kFinishingLine[] = "finishing";
// The numbers of a progress line (without its line end); false for any other line.
bool ParseProgressLine(const std::string& line, long* done, long* total);

// The renderer's last words on standard output, before a line per output:
// "rendered 90 frames at 640x360 in 3.2 s (28.1 fps)".
struct RenderSummary {
    long frames = 0;
    int width = 0, height = 0;
    double seconds = 0, fps = 0;
};
std::string RenderSummaryLine(long frames, int width, int height, double seconds);
// The summary among the renderer's output lines; false when none is there.
bool ParseRenderSummary(const std::string& output, RenderSummary* summary);

// The studio's first line on standard output once it listens: the address to
// open, with the token that admits a browser ("Qor Studio: http://HOST:PORT/?token=TOKEN").
struct StudioAddress {
    std::string host;  // as a URL writes it: an IPv6 address in brackets
    int port = 0;
    std::string token;
};
std::string StudioAddressLine(const StudioAddress& address);
// The address of that line (without its line end); false for any other line.
bool ParseStudioAddressLine(const std::string& line, StudioAddress* address);

// The milliseconds per span of the plugin's pass-timer line ("passes ms: stab 0.1 ...");
// nothing for any other line.
std::optional<std::map<std::string, double>> ParsePassLine(const std::string& line);

}  // namespace qorfx::tools
