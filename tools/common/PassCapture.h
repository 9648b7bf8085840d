// The plugin's own pass timer, read live by the tools that measure it. With
// FX_PASS_TIMES set when the module loads, the plugin prints a "passes ms:
// stab .. fields .." line to standard error every 30 frames; this reads our
// standard error through a pipe, keeps the latest such line and passes every
// other line on. (The plugin's only other channel, the host's log callback,
// it never calls: the line goes where a host's user looks for it, and a tool
// with the module in its own process can only read it there.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qorfx::tools {

class PassCapture {
public:
    using Spans = std::map<std::string, double>;

    PassCapture() = default;
    ~PassCapture() { Stop(); }
    PassCapture(const PassCapture&) = delete;
    PassCapture& operator=(const PassCapture&) = delete;

    // Before the module loads: the timer switched on for it (a value the user
    // set stays) and standard error read from here on. False, and nothing
    // changed, when the pipe cannot be made.
    bool Start();
    // The module has read the switch: programs started from here on run without the timer.
    static void ModuleLoaded();
    // Puts standard error back, passes on what is left and ends the reader.
    void Stop();

    // Milliseconds per span from the latest line; nothing before the first.
    std::optional<Spans> Latest() const;
    // How many pass lines have come so far.
    uint64_t Count() const;
    // The latest line once more than `count` have come, waiting up to `timeout`; nothing when none came.
    std::optional<Spans> After(uint64_t count, std::chrono::milliseconds timeout) const;

private:
    void Run(int readEnd);
    int savedStderr = -1;
    std::thread reader;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::optional<Spans> latest;
    uint64_t count = 0;
};

}  // namespace qorfx::tools
