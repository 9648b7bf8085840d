// One group's child process and what it shares with the validator: the watch
// in shared memory and the pipe its findings come back through. Each has an
// owner, so however a group ends (a part that cannot be made, a finding, a
// crash or a hang) the descriptors are closed, the mapping is undone and the
// child is collected.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/validate/Session.h"

namespace qorfx::validate {

// A file descriptor, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int adopted) : fd(adopted) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    void Reset(int adopted = -1);
    int Get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }

private:
    int fd = -1;
};

class GroupChild {
public:
    GroupChild() = default;
    // A child still running is killed and collected.
    ~GroupChild();
    GroupChild(const GroupChild&) = delete;
    GroupChild& operator=(const GroupChild&) = delete;

    // Makes the watch and the pipe, then runs `program` with `args` and
    // "--watch-fd N --findings-fd M", freed memory poisoned. False, with
    // `error` and nothing left open, when a part cannot be made or the
    // program cannot be run (a child whose exec fails exits with 127).
    bool Start(const std::string& program, std::vector<std::string> args, std::string* error);

    const Watch& GetWatch() const { return *watch; }
    // The pipe's end the findings are read from.
    int Findings() const { return findings.Get(); }
    pid_t Pid() const { return pid; }
    // True once the child has ended and is collected, with its wait status.
    bool Ended(int* status);
    // Ends the child now and collects it.
    void Kill(int* status);

private:
    Fd findings;
    Watch* watch = nullptr;  // mapped while this lives
    pid_t pid = -1;
};

}  // namespace qorfx::validate
