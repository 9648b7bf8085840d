// The body matte's figures for qorfx-bench --matte: the detector, each
// landmark model, and the whole matte per frame with tracking for one to four
// people, next to the copy and the plugin's frame measured in the same run,
// with each model's multiply-adds for an estimate on paper.
#pragma once

#include <string>

namespace qorfx::bench {

// Prints the lines for one size; false, with `error`, when a model cannot run.
bool BodyMatteLines(const std::string& poseFolder, int width, int height, int repeats, int frames, double copyMs,
                    double pluginMs, std::string* error);

}  // namespace qorfx::bench
