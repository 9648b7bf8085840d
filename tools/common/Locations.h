// Where a tool finds the plugin module, the looks, the person model and its
// sibling tools. An installed tool (<prefix>/bin) finds them beside it, under
// <prefix>/lib/ffgl and <prefix>/share/qor-vantorel, wherever the prefix is (a
// package unpacked into any folder works too); a tool run from the build
// folder finds nothing there and uses the build's own files, whose paths the
// build compiled in.
#pragma once

#include <string>
#include <vector>

namespace qorfx::tools {

// The folder of the running executable; empty when it cannot be told.
std::string ExecutableFolder();

std::string DefaultModule(const std::string& built);
// What a tool's help says of the module it loads when given none: no build's
// path, which a man page made at build time would carry to every machine.
inline constexpr char kModuleHelp[] =
    "the plugin module (default: the Qor Vantorel module installed with the tools, or the build's own)";
std::string LooksFolder(const std::string& source);
// The person matte's model file (installed under share/qor-vantorel/models).
std::string PersonModel(const std::string& built);
// The pose models' folder (the detector and the three landmark models),
// installed as share/qor-vantorel/models/pose.
std::string PoseModels(const std::string& built);
std::string SiblingTool(const std::string& name, const std::string& built);

// The names of the looks (NAME.json) in a folder, sorted.
std::vector<std::string> LookNames(const std::string& folder);
// The preset file of a look by name; empty, with `error` saying why and
// listing the names, when there is none. Only plain names: no path gets out of the folder.
std::string FindLook(const std::string& folder, const std::string& name, std::string* error);

}  // namespace qorfx::tools
