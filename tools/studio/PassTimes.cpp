#include "tools/studio/PassTimes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/common/Protocol.h"

namespace qorfx::studio {

bool PassTimes::Start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::fflush(stderr);
    savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (savedStderr < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
        close(fds[0]);
        close(fds[1]);
        if (savedStderr >= 0) close(savedStderr);
        savedStderr = -1;
        return false;
    }
    close(fds[1]);
    reader = std::thread([this, fd = fds[0]] { Run(fd); });
    return true;
}

void PassTimes::Stop() {
    if (savedStderr < 0) return;
    std::fflush(stderr);
    // The pipe's last writer goes: the reader sees its end.
    dup2(savedStderr, STDERR_FILENO);
    if (reader.joinable()) reader.join();
    close(savedStderr);
    savedStderr = -1;
}

std::optional<std::map<std::string, double>> PassTimes::Latest() const {
    std::lock_guard lock(mutex);
    return latest;
}

void PassTimes::Run(int fd) {
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            line += buffer[i];
            if (buffer[i] != '\n') continue;
            if (auto spans = tools::ParsePassLine(line)) {
                std::lock_guard lock(mutex);
                latest = std::move(spans);
            } else {
                ssize_t off = 0;
                while (off < static_cast<ssize_t>(line.size())) {
                    const ssize_t w = write(savedStderr, line.data() + off, line.size() - off);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) break;
                    off += w;
                }
            }
            line.clear();
        }
    }
    if (!line.empty() && write(savedStderr, line.data(), line.size()) < 0) {
        // Nowhere left to say it.
    }
    close(fd);
}

}  // namespace qorfx::studio
