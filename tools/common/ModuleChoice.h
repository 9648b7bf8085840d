// The module a tool is given: as `--module PATH` or as its one positional
// argument, whichever the user writes (both tools that check a module take
// both). Header-only: the Windows inspector has none of tools/common's library.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace qorfx::tools {

// `named` and `positional` are empty when not given. False, with the line to
// print, when they are two different files or one of them is empty text.
inline bool ChooseModule(const std::string* named, const std::string* positional, std::string* module,
                         std::string* error) {
    if ((named && named->empty()) || (positional && positional->empty())) {
        *error = "the module's path is empty";
        return false;
    }
    if (named && positional) {
        std::error_code ec;
        const bool same = *named == *positional || std::filesystem::equivalent(*named, *positional, ec);
        if (!same) {
            *error = "two modules given, " + *named + " (--module) and " + *positional + ": give one";
            return false;
        }
    }
    if (named)
        *module = *named;
    else if (positional)
        *module = *positional;
    return true;
}

}  // namespace qorfx::tools
