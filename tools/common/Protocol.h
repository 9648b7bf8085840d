// The lines one program prints for another to read, in one place for both
// sides: the renderer's progress lines are written and read through these; the
// plugin's pass-timer line is written by its own timer, in the format
// diagnostics/PassLine.h gives, and read here.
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

// The milliseconds per span of the plugin's pass-timer line ("passes ms: stab 0.1 ...");
// nothing for any other line.
std::optional<std::map<std::string, double>> ParsePassLine(const std::string& line);

}  // namespace qorfx::tools
