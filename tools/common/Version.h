// What every tool's --version prints: its name and the project's version (the
// build's one, set by CMake), and for a tool that loads a module, the name and
// version that module reports, or that it could not be read.
#pragma once

#include <cstdio>
#include <string>

#include "host/PluginModule.h"

namespace qorfx::tools {

inline constexpr char kProjectVersion[] = QORFX_PROJECT_VERSION;

// The first line is "TOOL VERSION", the shape man-page generators read.
inline std::string VersionText(const std::string& tool, const std::string* modulePath) {
    std::string text = tool + " " + kProjectVersion + "\n";
    if (!modulePath) return text;
    std::string error;
    const auto module = host::PluginModule::Load(*modulePath, &error);
    if (!module) return text + "module: could not be read: " + error + "\n";
    text += "module: " + module->Name();
    // Appended piece by piece: GCC 12 sees a false overlap in `" " + std::to_string(...)`.
    if (const auto* ext = module->ExtendedInfo()) {
        text += ' ';
        text += std::to_string(ext->PluginMajorVersion);
        text += '.';
        text += std::to_string(ext->PluginMinorVersion);
    } else
        text += " (it reports no version)";
    return text + " (" + *modulePath + ")\n";
}

// Always a success: a module that cannot be read is reported, not a failure of --version.
inline int PrintVersion(const std::string& tool, const std::string* modulePath) {
    std::fputs(VersionText(tool, modulePath).c_str(), stdout);
    return 0;
}

}  // namespace qorfx::tools
