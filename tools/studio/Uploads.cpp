#include "tools/studio/Uploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/common/Text.h"
#include "tools/studio/JsonBody.h"
#include "tools/studio/MediaFolder.h"

namespace qorfx::studio {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The process's umask, read without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// "clip-2.mp4" for "clip.mp4", shortened to stay a valid file name.
std::string Numbered(const std::string& name, int n) {
    const fs::path p(name);
    const std::string ext = p.extension().string(), suffix = "-" + std::to_string(n) + ext;
    std::string stem = p.stem().string();
    while (!stem.empty() && stem.size() + suffix.size() > 255) {
        stem.pop_back();
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xc0) == 0x80) stem.pop_back();
        if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xc0) stem.pop_back();
    }
    return stem + suffix;
}

}  // namespace

void ReceiveUpload(const fs::path& folder, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
    const std::string type = tools::Lower(req.get_header_value("Content-Type"));
    if (type.rfind("multipart/", 0) == 0 || type.rfind("application/x-www-form-urlencoded", 0) == 0)
        return Error(res, 415, "send the file itself as the body (application/octet-stream)");
    const std::string name = req.get_param_value("name");
    if (!PlainFileName(name)) return Error(res, 400, "name must be a plain file name");
    if (const std::string problem = NameProblem(name); !problem.empty()) return Error(res, 400, problem);
    // Written under a name nobody can have made or linked first (created
    // exclusively, so a link there is not followed), then given its own name
    // without replacing anything: link() fails where a name exists.
    std::string partial = (folder / ".upload-XXXXXX").string();
    const int fd = mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0) return Error(res, 500, "cannot write into the media folder");
    // Readable as a file the user saved there would be: mkostemp makes it private.
    fchmod(fd, 0666 & ~CurrentUmask());
    bool written = true;
    const bool read = reader([&](const char* data, size_t size) {
        while (written && size > 0) {
            const ssize_t n = write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) data += n, size -= static_cast<size_t>(n);
        }
        return written;
    });
    written = close(fd) == 0 && written;
    if (!read || !written) {
        unlink(partial.c_str());
        if (res.status == 413) return Error(res, 413, "the body is larger than --max-body allows");
        // The disk's failure (full, say) is not the client's.
        return Error(res, written ? 400 : 500,
                     written ? "the upload did not complete" : "cannot write into the media folder");
    }
    std::string saved = name;
    int error = 0;
    for (int n = 2; n <= 1000; ++n) {
        const std::string target = (folder / saved).string();
        error = link(partial.c_str(), target.c_str()) == 0 ? 0 : errno;
        // File systems without hard links (FAT, exFAT) rename, also without replacing.
        if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP)
            error = renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        if (error != EEXIST) break;
        saved = Numbered(name, n);
    }
    unlink(partial.c_str());
    if (error == ENAMETOOLONG) return Error(res, 400, "the name is too long for the media folder");
    if (error) return Error(res, error == EEXIST ? 409 : 500, "cannot save " + name + ": " + std::strerror(error));
    json answer = {{"input", saved}, {"renamed", saved != name}};
    if (saved != name) answer["message"] = name + " exists; saved as " + saved;
    Json(res, answer);
}

}  // namespace qorfx::studio
