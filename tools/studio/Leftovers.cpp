#include "tools/studio/Leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace qorfx::studio {

namespace fs = std::filesystem;

namespace {

// The program name a running studio has (as the kernel keeps it, 15 bytes at most).
constexpr const char* kStudioName = "qorfx-studio";

bool StudioRuns(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // A process of that id that is no studio took the id of one that ended.
    return std::getline(comm, name) && name == kStudioName;
}

}  // namespace

std::string MarkedTemplate(const fs::path& folder, const std::string& kind, const std::string& suffix) {
    return (folder / ("qorfx-" + kind + "-" + std::to_string(getpid()) + "-XXXXXX" + suffix)).string();
}

int RemoveLeftovers(const fs::path& folder) {
    // Exactly what MarkedTemplate makes: a camera take is a folder, a preset a file.
    static const std::regex marked(R"(qorfx-(camera|studio)-([0-9]{1,9})-[A-Za-z0-9]{6}(\.json)?)");
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        std::smatch m;
        if (!std::regex_match(leaf, m, marked) || (m[1] == "camera") == m[3].matched) continue;
        struct stat st {};
        // Not through a link, and only this user's: the temporary folder is shared.
        if (lstat(it->path().c_str(), &st) != 0 || st.st_uid != getuid()) continue;
        if (m[1] == "camera" ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        const long pid = std::stol(m[2].str());
        if (pid == getpid() || StudioRuns(pid)) continue;
        std::error_code gone;
        if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed;
    }
    return removed;
}

}  // namespace qorfx::studio
