#include "tools/render/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace qorfx::render {

bool Subprocess::Start(const std::vector<std::string>& argv, Pipe pipeKind, std::string* error) {
    int data[2] = {-1, -1}, err[2] = {-1, -1};
    if ((pipeKind != Pipe::None && pipe(data) != 0) || pipe(err) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeKind == Pipe::ToChild) {
        posix_spawn_file_actions_adddup2(&actions, data[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (pipeKind == Pipe::FromChild) posix_spawn_file_actions_adddup2(&actions, data[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    for (int f : {data[0], data[1], err[0], err[1]})
        if (f >= 0) posix_spawn_file_actions_addclose(&actions, f);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    errFd = err[0];
    if (pipeKind == Pipe::ToChild) {
        close(data[0]);
        fd = data[1];
    } else if (pipeKind == Pipe::FromChild) {
        close(data[1]);
        fd = data[0];
    }
    if (rc != 0) {
        pid = -1;
        if (error) *error = argv[0] + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

Subprocess::~Subprocess() {
    if (pid > 0) Kill();
}

void Subprocess::DrainErrors() {
    if (errFd < 0) return;
    // Keeps the child from blocking on a full error pipe while we stream to it.
    pollfd p{errFd, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
        const ssize_t n = read(errFd, buf, sizeof buf);
        if (n <= 0) break;
        if (errors.size() < 65536) errors.append(buf, static_cast<size_t>(n));
    }
}

bool Subprocess::Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DrainErrors();
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Subprocess::Read(void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        DrainErrors();
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string Subprocess::ReadToEnd() {
    std::string out;
    char buf[4096];
    for (;;) {
        DrainErrors();
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

int Subprocess::Finish() {
    if (fd >= 0) close(fd);
    fd = -1;
    int status = 0;
    if (pid > 0) {
        // Read the rest of the error stream until the child closes it.
        char buf[4096];
        ssize_t n;
        while (errFd >= 0 && (n = read(errFd, buf, sizeof buf)) > 0)
            if (errors.size() < 65536) errors.append(buf, static_cast<size_t>(n));
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) ended = "exited with status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            ended = "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    pid = -1;
    if (errFd >= 0) close(errFd);
    errFd = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Subprocess::Reason() const {
    std::string text = errors;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t line = text.find_last_of('\n');
    if (line != std::string::npos) text = text.substr(line + 1);
    if (text.empty()) return ended.empty() ? "stopped" : ended;
    return ended.empty() ? text : text + " (" + ended + ")";
}

void Subprocess::Kill() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    if (fd >= 0) close(fd);
    if (errFd >= 0) close(errFd);
    fd = errFd = -1;
}

std::string RunAndCapture(const std::vector<std::string>& argv, int* status) {
    Subprocess p;
    std::string error;
    if (!p.Start(argv, Subprocess::Pipe::FromChild, &error)) {
        if (status) *status = -1;
        return {};
    }
    std::string out;
    char c;
    while (p.Read(&c, 1) && c != '\n') out += c;
    const int rc = p.Finish();
    if (status) *status = rc;
    return out;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace qorfx::render
