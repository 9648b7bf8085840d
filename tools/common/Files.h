// Files the tools open for reading, from a user or a client: checked to be
// regular files without blocking first, so a FIFO, a socket or a device among
// them is refused at once instead of holding the reader (and whoever waits
// for it) forever.
#pragma once

#include <string>

namespace qorfx::tools {

// What stops `path` from being read as a regular file, in words, or "" when
// nothing does. Follows links, as opening does; never opens the file.
std::string RegularFileProblem(const std::string& path);

// The whole file, at most `largest` bytes; false with the reason.
bool ReadRegularFile(const std::string& path, size_t largest, std::string* text, std::string* error);

}  // namespace qorfx::tools
