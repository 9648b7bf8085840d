// The plugin's own pass timer, read live. With FX_PASS_TIMES set when the
// module loads, the plugin prints a "passes ms: stab .. fields .." line to
// standard error every few frames; the studio reads its standard error through
// a pipe, keeps the latest such line and passes every other line on. (The
// plugin's only other channel, the host's log callback, it never calls: the
// line goes where a host's user looks for it, and a studio in the same process
// can only read it there.)
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qorfx::studio {

class PassTimes {
public:
    // Before the module loads; false (and nothing changed) when the pipe cannot be made.
    bool Start();
    // Puts standard error back and ends the reader.
    void Stop();
    ~PassTimes() { Stop(); }
    // Milliseconds per span from the latest line; nothing before the first.
    std::optional<std::map<std::string, double>> Latest() const;

private:
    void Run(int readEnd);
    int savedStderr = -1;
    std::thread reader;
    mutable std::mutex mutex;
    std::optional<std::map<std::string, double>> latest;
};

}  // namespace qorfx::studio
