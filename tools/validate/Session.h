// What one check group sees while it runs in its own child process: the
// plugin module, a watch shared with the parent (the call in progress, so a
// crash or a hang can be blamed on it), and the pipe findings go back through.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/PluginModule.h"

namespace qorfx::validate {

// How much each group does.
struct Budget {
    int level = 1;
    long calls = 0;    // fuzzed host calls
    long frames = 0;   // soak frames
    int configs = 0;   // random parameter configurations for the GL hygiene group
    int maxSide = 0;   // the largest viewport side the fuzzer draws at (it resizes up to 8192 regardless)
    int bigDraws = 0;  // draws past maxSide, up to bigSide: a software renderer takes seconds for each
    int bigSide = 0;
    long pairFrames = 0;  // the soak's warm-up frames for parameters in pairs, at most
    int poisonMixes = 0;  // random parameter mixes the poison check draws, besides each parameter alone
};
Budget BudgetForLevel(int level);

// Lives in memory shared with the parent; written only by the child.
struct Watch {
    std::atomic<uint64_t> beat{0};      // advanced before and after every plugin call
    std::atomic<long> caseIndex{-1};    // the fuzz case in progress
    std::atomic<uint64_t> caseSeed{0};  // its seed: --case replays it alone
    std::atomic<int> inCall{0};         // 1 while the plugin has control
    char call[480] = {};                // the plugin call in progress, or the last one
};

// A small, fast, seedable generator whose sequence is the same everywhere
// (std:: distributions are not), so a seed reproduces on any machine.
class Rng {
public:
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t Next();
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    bool Chance(double p) { return Unit() < p; }
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    float Range(float lo, float hi) { return lo + static_cast<float>(Unit()) * (hi - lo); }

private:
    uint64_t state;
};
uint64_t Mix(uint64_t x);  // one SplitMix64 step: seeds of cases from the run's seed

class Session {
public:
    Session(const host::PluginModule& module, Watch& watch, int findingsFd, std::string group)
        : module(module), watch(watch), fd(findingsFd), group(std::move(group)) {}

    const host::PluginModule& Module() const { return module; }
    Watch& GetWatch() { return watch; }
    const std::string& Group() const { return group; }

    // One plugMain call, described first (printf-style) so a crash or a hang in
    // it names it.
    ffgl::FFMixed Call(uint32_t code, ffgl::FFMixed input, void* instance, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // The description of the call just made (or in progress).
    std::string LastCall() const { return watch.call; }

    // A finding: what kind, what was called, what went wrong.
    void Report(const std::string& kind, const std::string& call, const std::string& message);
    long Findings() const { return findings; }
    // A figure for the summary, not a finding.
    void Note(const std::string& message);

    // From now on every GL error and every high-severity message the driver
    // raises while the plugin has control is a "driver-message" finding with
    // the call. Needs a debug context; false when it gives no debug output.
    bool ListenToDriver();
    // Messages raised outside the plugin's calls: the validator's own.
    long OwnDriverMessages() const { return ownMessages; }
    // Shader compiler warnings, which are no findings.
    long CompilerWarnings() const { return compilerWarnings; }
    // Reports the messages of a plugin call made other than through Call, blamed on the watch's call.
    void ReportDriverMessages();

    // The driver's debug callback lands here.
    static void DriverMessageHook(unsigned source, unsigned type, unsigned id, unsigned severity, int length,
                                  const char* text, const void* self);

private:
    bool listening = false;
    std::vector<std::string> pendingMessages;
    std::set<std::string> seenMessages;  // call code + text: each reported once
    long ownMessages = 0, compilerWarnings = 0;

    void Send(const std::string& kind, const std::string& call, const std::string& message, bool withCase);
    const host::PluginModule& module;
    Watch& watch;
    int fd;
    std::string group;
    long findings = 0;
};

// The name of a function code, for reports: "17 process OpenGL".
std::string CodeName(uint32_t code);

}  // namespace qorfx::validate
