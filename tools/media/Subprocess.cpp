#include "tools/media/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace qorfx::media {

namespace {

volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int signo) {
    if (!stopSignal) stopSignal = signo;
}

long long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void CatchStopSignals() {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        // No SA_RESTART: a blocking read returns EINTR and sees the flag. A
        // repeated signal asks the same, and must not cut the cleaning up short.
        sa.sa_flags = 0;
        sigaction(signo, &sa, nullptr);
    }
}

int StopSignal() { return stopSignal; }

bool Subprocess::Start(const std::vector<std::string>& argv, Pipe pipeKind, std::string* error) {
    int data[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec: a child must not hold another child's pipes open.
    if ((pipeKind != Pipe::None && pipe2(data, O_CLOEXEC) != 0) || pipe2(err, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeKind == Pipe::ToChild) {
        posix_spawn_file_actions_adddup2(&actions, data[0], STDIN_FILENO);
        // A child fed through a pipe writes its results to files. Were it to keep our
        // standard output, a program reading ours would wait for it even after we died.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (pipeKind == Pipe::FromChild) posix_spawn_file_actions_adddup2(&actions, data[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    for (int f : {data[0], data[1], err[0], err[1]})
        if (f >= 0) posix_spawn_file_actions_addclose(&actions, f);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signo);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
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
    // Opened before the child can be collected (only we collect it), so it
    // refers to this child and no other.
    int opened = -1;
#ifdef SYS_pidfd_open
    opened = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    std::lock_guard lock(signalling);
    pidfd = opened;
    // Without a pidfd (a kernel before 5.3, a sandbox that refuses the call,
    // no descriptor left) the id serves: the child is collected only with the
    // lock held, so the id is still its own whenever it is signalled.
    signalPid = opened < 0 ? pid : -1;
    interruptible = true;
    return true;
}

Subprocess::~Subprocess() { Kill(); }

void Subprocess::Limit(double seconds) {
    limit = seconds;
    deadline = NowMs() + static_cast<long long>(seconds * 1000);
}

// Waits until the descriptor is ready, for at most what is left of the limit;
// false when the limit has passed (the child is then killed). A read also
// gives up once a stop was asked for: a child stuck on its own I/O (a FIFO
// it opened, a hung disk) never keeps the program from ending.
bool Subprocess::Ready(int descriptor, short events, bool stoppable) {
    if (descriptor < 0 || (deadline == 0 && !stoppable)) return true;
    constexpr long long kSlice = 100;  // how often a read looks at the stop
    for (;;) {
        const long long left = deadline ? deadline - NowMs() : kSlice;
        if (left <= 0) break;
        pollfd p{descriptor, events, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min(left, stoppable ? kSlice : 1LL << 30)));
        if (r > 0 || (r < 0 && errno != EINTR)) return true;  // the transfer reports any error
        if (stoppable && StopSignal()) return false;
    }
    TimedOut();
    return false;
}

void Subprocess::TimedOut() {
    Kill();
    ended = "was killed after its time limit of " + std::to_string(std::lround(limit)) + " s";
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
        if (!Ready(fd, POLLOUT)) return false;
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
        if (StopSignal()) return false;
        DrainErrors();
        if (!Ready(fd, POLLIN, true)) return false;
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
        if (StopSignal()) return out;
        DrainErrors();
        if (!Ready(fd, POLLIN, true)) return out;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

int Subprocess::Finish() {
    {
        std::lock_guard lock(signalling);
        interruptible = false;
    }
    if (fd >= 0) close(fd);
    fd = -1;
    if (pid > 0) {
        // Read the rest of the error stream until the child closes it.
        char buf[4096];
        while (errFd >= 0 && Ready(errFd, POLLIN)) {
            const ssize_t n = read(errFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (errors.size() < 65536) errors.append(buf, static_cast<size_t>(n));
        }
        Reap();
    }
    if (errFd >= 0) close(errFd);
    errFd = -1;
    return exitCode;
}

// Waits for the child (within the limit, if one is set) and records how it ended.
void Subprocess::Reap() {
    while (pid > 0 && !Collect(deadline == 0)) {
        if (deadline && NowMs() >= deadline)
            TimedOut();
        else if (deadline)
            usleep(10000);
    }
}

// Collects the child once it has ended (waiting for that when `block`): true
// when it is gone. It is waited for without being collected, then collected
// with the signalling lock held, so no signal is on its way to its id then.
bool Subprocess::Collect(bool block) {
    siginfo_t info{};
    const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (r < 0 && errno == EINTR) return false;
    if (r == 0 && info.si_pid == 0) return false;  // still running
    std::lock_guard lock(signalling);
    int status = 0;
    pid_t done = -1;
    if (r == 0)
        while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    if (pidfd >= 0) close(pidfd);
    pidfd = signalPid = -1;
    interruptible = false;
    if (done == pid) Ended(status);
    pid = -1;
    return true;
}

void Subprocess::Ended(int status) {
    if (WIFEXITED(status))
        ended = "exited with status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        ended = "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid = -1;
}

std::string Subprocess::Reason() const {
    std::string text = errors;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t line = text.find_last_of('\n');
    if (line != std::string::npos) text = text.substr(line + 1);
    if (text.empty()) return ended.empty() ? "stopped" : ended;
    return ended.empty() ? text : text + " (" + ended + ")";
}

bool Subprocess::SignalLocked(int signo) {
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0) return syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0) == 0;
#endif
    return signalPid > 0 && kill(signalPid, signo) == 0;
}

bool Subprocess::Signal(int signo) {
    std::lock_guard lock(signalling);
    return SignalLocked(signo);
}

void Subprocess::Interrupt() {
    std::lock_guard lock(signalling);
    if (interruptible) SignalLocked(SIGKILL);
}

void Subprocess::Kill() {
    {
        std::lock_guard lock(signalling);
        interruptible = false;
        SignalLocked(SIGKILL);
    }
    while (pid > 0 && !Collect(true)) {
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
    // Once stopping, the answer is of no use, and counting frames can take long.
    if (StopSignal()) p.Kill();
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

}  // namespace qorfx::media
