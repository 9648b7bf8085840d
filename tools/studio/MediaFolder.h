// The folders a client names files in: the media folder's inputs and the
// output folder's renders, and the checks every name from a client passes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qorfx::studio {

// A name from a client resolved inside root (symlinks followed, by path
// components); nothing when it is empty, absolute, holds a NUL, or leads outside.
// A root that does not exist yet is judged by the name alone.
std::optional<std::filesystem::path> Inside(const std::filesystem::path& root, const std::string& name);

// What is wrong with a file name from a client, or "" when nothing is: it must
// be UTF-8 without control characters, line breaks (Unicode's line and
// paragraph separators too) or marks that change the
// direction text reads in (a name that shows as something else), each part of
// it at most the 255 bytes a file name can have.
std::string NameProblem(const std::string& name);

// A name of one part, not hidden: no separator, no NUL, not "." or "..".
bool PlainFileName(const std::string& name);

// Videos, stills and PNG sequences under the media folder, as names relative to
// it, leaving out the output folder; `cut` says so when the walk stopped early
// (after `limit` entries).
std::vector<std::string> MediaFiles(const std::filesystem::path& root, const std::filesystem::path& output, int limit,
                                    std::string* cut);

// Whether an export to `output` (a video, or a PNG pattern) would replace a
// file that exists: for a pattern, any frame of that sequence in its folder.
bool OutputExists(const std::filesystem::path& output);

}  // namespace qorfx::studio
