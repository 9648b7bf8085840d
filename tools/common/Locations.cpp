#include "tools/common/Locations.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qorfx::tools {

namespace {

// `relative` to the installed prefix when it exists there, else `fallback`.
std::string Installed(const std::string& relative, const std::string& fallback) {
    const std::string folder = ExecutableFolder();
    if (folder.empty()) return fallback;
    std::error_code ec;
    const fs::path candidate = fs::path(folder) / ".." / relative;
    if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    return fallback;
}

bool PlainName(const std::string& name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

}  // namespace

std::string ExecutableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string DefaultModule(const std::string& built) { return Installed("lib/ffgl/QorVantorel.so", built); }

std::string LooksFolder(const std::string& source) { return Installed("share/qor-vantorel/looks", source); }

std::string PersonModel(const std::string& built) {
    return Installed("share/qor-vantorel/models/selfie_segmentation_landscape.tflite", built);
}

std::string PoseModels(const std::string& built) { return Installed("share/qor-vantorel/models/pose", built); }

std::string SiblingTool(const std::string& name, const std::string& built) {
    const std::string folder = ExecutableFolder();
    std::error_code ec;
    if (!folder.empty() && fs::exists(fs::path(folder) / name, ec)) return (fs::path(folder) / name).string();
    return built;
}

std::vector<std::string> LookNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json" && PlainName(it->path().stem().string()))
            names.push_back(it->path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindLook(const std::string& folder, const std::string& name, std::string* error) {
    const std::vector<std::string> names = LookNames(folder);
    if (PlainName(name) && std::find(names.begin(), names.end(), name) != names.end())
        return (fs::path(folder) / (name + ".json")).string();
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    *error = names.empty() ? "no look named '" + name + "': there are no looks in " + folder
                           : "no look named '" + name + "'; the looks are: " + list;
    return {};
}

}  // namespace qorfx::tools
