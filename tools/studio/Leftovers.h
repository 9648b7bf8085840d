// What the studio keeps in the temporary folder while it runs (a camera take's
// frames, an export's preset) carries its marker: its kind and the studio's
// process id in the name. A studio that was killed cannot remove its own, so
// the next one removes those whose studio is gone, and nothing else.
#pragma once

#include <filesystem>
#include <string>

namespace qorfx::studio {

// "FOLDER/qorfx-KIND-PID-XXXXXX" and the suffix: a template for mkdtemp or mkstemps.
std::string MarkedTemplate(const std::filesystem::path& folder, const std::string& kind,
                           const std::string& suffix = "");

// Removes from `folder` the marked entries of this user whose studio no longer
// runs: camera folders and preset files. How many went.
int RemoveLeftovers(const std::filesystem::path& folder);

}  // namespace qorfx::studio
