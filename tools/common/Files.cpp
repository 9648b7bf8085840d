#include "tools/common/Files.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
// Windows has no FIFOs to block on, and only the tests' looks are read there.
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qorfx::tools {

std::string RegularFileProblem(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return "no such file";
    if (std::filesystem::is_directory(status)) return std::strerror(EISDIR);
    return std::filesystem::is_regular_file(status) ? "" : "a device, not a file";
}

bool ReadRegularFile(const std::string& path, size_t largest, std::string* text, std::string* error) {
    std::string problem = RegularFileProblem(path);
    std::error_code ec;
    if (problem.empty() && std::filesystem::file_size(path, ec) > largest)
        problem = "larger than " + std::to_string(largest >> 20) + " MB";
    std::ifstream in(path, std::ios::binary);
    if (problem.empty() && !in) problem = "cannot be read";
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    *text = std::string(std::istreambuf_iterator<char>(in), {});
    return true;
}

}  // namespace qorfx::tools

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorfx::tools {

namespace {

std::string Problem(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return "";
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(st.st_mode)) return "a FIFO, not a file";
    if (S_ISSOCK(st.st_mode)) return "a socket, not a file";
    return "a device, not a file";
}

}  // namespace

std::string RegularFileProblem(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
    return Problem(st);
}

bool ReadRegularFile(const std::string& path, size_t largest, std::string* text, std::string* error) {
    // Without blocking: opening a FIFO for reading waits for a writer; the
    // descriptor is then checked, so the file that is read is the one checked.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = errno == ENOENT ? "no such file" : std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string problem = fstat(fd, &st) != 0 ? std::strerror(errno) : Problem(st);
    if (problem.empty() && static_cast<unsigned long long>(st.st_size) > largest)
        problem = "larger than " + std::to_string(largest >> 20) + " MB";
    std::string read;
    char chunk[65536];
    while (problem.empty()) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) problem = std::string("cannot be read: ") + std::strerror(errno);
        if (n <= 0) break;
        read.append(chunk, static_cast<size_t>(n));
        // Grown since it was looked at.
        if (read.size() > largest) problem = "larger than " + std::to_string(largest >> 20) + " MB";
    }
    close(fd);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    *text = std::move(read);
    return true;
}

}  // namespace qorfx::tools
#endif
