#include "tools/common/PassCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/PassLine.h"
#include "tools/common/Protocol.h"

namespace qorfx::tools {

namespace {

void WriteAll(int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t w = write(fd, text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // nowhere left to say it
        off += static_cast<size_t>(w);
    }
}

}  // namespace

bool PassCapture::Start() {
    if (savedStderr >= 0) return true;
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
    setenv(diag::kPassTimesVariable, "1", 0);
    reader = std::thread([this, fd = fds[0]] { Run(fd); });
    return true;
}

void PassCapture::ModuleLoaded() { unsetenv(diag::kPassTimesVariable); }

void PassCapture::Stop() {
    if (savedStderr < 0) return;
    std::fflush(stderr);
    // The pipe's last writer goes: the reader sees its end.
    dup2(savedStderr, STDERR_FILENO);
    if (reader.joinable()) reader.join();
    close(savedStderr);
    savedStderr = -1;
}

std::optional<PassCapture::Spans> PassCapture::Latest() const {
    std::lock_guard lock(mutex);
    return latest;
}

uint64_t PassCapture::Count() const {
    std::lock_guard lock(mutex);
    return count;
}

std::optional<PassCapture::Spans> PassCapture::After(uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, timeout, [&] { return count > seen; })) return std::nullopt;
    return latest;
}

void PassCapture::Run(int fd) {
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            line += buffer[i];
            if (buffer[i] != '\n') continue;
            if (auto spans = ParsePassLine(line)) {
                {
                    std::lock_guard lock(mutex);
                    latest = std::move(spans);
                    ++count;
                }
                arrived.notify_all();
            } else {
                WriteAll(savedStderr, line);
            }
            line.clear();
        }
    }
    WriteAll(savedStderr, line);
    close(fd);
}

}  // namespace qorfx::tools
