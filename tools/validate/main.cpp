// qorfx-validate: checks any FFGL 2.x plugin module the way hosts will meet
// it, and worse. Each group of checks runs in a child process of its own, so
// a crash, an abort or a hang in the plugin becomes a finding with the call
// that caused it and a seed to replay it, not a dead validator.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "host/GlContext.h"
#include "host/PluginModule.h"
#include "host/SharedLibrary.h"
#include "tools/common/Cli.h"
#include "tools/common/Exit.h"
#include "tools/common/Locations.h"
#include "tools/common/ModuleChoice.h"
#include "tools/common/Settings.h"
#include "tools/common/Version.h"
#include "tools/validate/Checks.h"
#include "tools/validate/GroupChild.h"
#include "tools/validate/Interpose.h"

using namespace qorfx::validate;
namespace tools = qorfx::tools;

namespace {

const char* const kGroups[] = {"conformance", "gl", "fuzz", "soak"};

struct Options {
    std::string module = qorfx::tools::DefaultModule(QORFX_DEFAULT_MODULE);
    int level = 1;
    std::string seedText;
    uint64_t seed = 0;
    std::vector<std::string> groups;
    std::string caseText;
    long calls = -1, frames = -1;
    std::vector<std::string> presets;
    double callTimeout = 60;
    // Set in a child only.
    std::string child;
    long firstCase = 0;
    int watchFd = -1, findingsFd = -1;
};

struct Finding {
    std::string group, kind, caseSeed, call, message;
};

uint64_t ParseSeed(const std::string& text, bool* ok) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    *ok = !text.empty() && end && *end == '\0' && errno == 0;
    return v;
}

// CPU seconds a process has used (user + system), from /proc.
double CpuSeconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // Fields after the command name, which may hold spaces: state is field 3, utime 14, stime 15.
    const char* p = std::strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGABRT:
            return "SIGABRT";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGKILL:
            return "SIGKILL";
        case SIGTRAP:
            return "SIGTRAP";
        default:
            return "signal " + std::to_string(sig);
    }
}

// ---- the child: one group against the plugin -----------------------------

int RunChild(const Options& o) {
    auto* watch = static_cast<Watch*>(mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED, o.watchFd, 0));
    if (watch == MAP_FAILED) return tools::kExitInput;
    const int fd = o.findingsFd;
    std::string error;
    // A debug context, so the driver's own complaints about the plugin's calls reach us.
    auto gl = host::GlContext::Create(&error, {.debug = true});
    if (!gl) {
        dprintf(fd, "%s\x1fsetup\x1f%d\x1f\x1fno OpenGL context: %s\n", o.child.c_str(), tools::kExitPlugin,
                error.c_str());
        return tools::kExitInput;
    }
    std::snprintf(watch->call, sizeof watch->call, "loading the module: 0 get info, 34 initialise");
    watch->beat.fetch_add(1);
    auto module = host::PluginModule::Load(o.module, &error);
    if (!module) {
        dprintf(fd, "%s\x1fsetup\x1f%d\x1f\x1f%s\n", o.child.c_str(), tools::kExitPlugin, error.c_str());
        return tools::kExitInput;
    }
    Budget budget = BudgetForLevel(o.level);
    if (o.calls >= 0) budget.calls = o.calls;
    if (o.frames >= 0) budget.frames = o.frames;
    Session session(*module, *watch, fd, o.child);
    if (!session.ListenToDriver())
        session.Note(o.child + ": the GL context gives no debug output; the driver's messages are not heard");
    const uint64_t groupSeed = Mix(o.seed ^ std::hash<std::string>{}(o.child));
    if (o.child == "conformance") {
        RunConformance(session);
    } else if (o.child == "gl") {
        std::vector<Preset> presets;
        for (const std::string& path : o.presets) {
            std::vector<tools::Setting> settings;
            if (!tools::ResolveSettings(*module, path, {}, &settings, &error)) {
                dprintf(fd, "%s\x1fsetup\x1f%d\x1f\x1f%s\n", o.child.c_str(), tools::kExitUsage, error.c_str());
                return tools::kExitInput;
            }
            Preset p{std::filesystem::path(path).filename().string(), {}};
            for (const auto& setting : settings) p.values.emplace_back(setting.index, setting.value);
            presets.push_back(std::move(p));
        }
        // After the hygiene checks, whose count of objects left must start before any instance was made.
        RunHygiene(session, budget, groupSeed);
        RunPoison(session, budget, groupSeed, presets);
    } else if (o.child == "fuzz") {
        bool ok = false;
        const uint64_t only = o.caseText.empty() ? 0 : ParseSeed(o.caseText, &ok);
        RunFuzz(session, budget, groupSeed, o.firstCase, ok ? &only : nullptr);
    } else if (o.child == "soak") {
        RunSoak(session, budget, groupSeed);
    }
    if (session.OwnDriverMessages() > 0)
        session.Note(o.child + ": " + std::to_string(session.OwnDriverMessages()) +
                     " driver messages outside the plugin's calls, the validator's own, not counted");
    if (session.CompilerWarnings() > 0)
        session.Note(o.child + ": " + std::to_string(session.CompilerWarnings()) +
                     " shader compiler warnings, not counted");
    // Unloading runs the plugin's de-initialise and static destructors: a crash there is a finding too.
    std::snprintf(watch->call, sizeof watch->call, "2 de-initialise, then unloading the module");
    watch->beat.fetch_add(1);
    interpose::EnterPlugin(watch->call);
    module.reset();
    interpose::LeavePlugin();
    session.ReportDriverMessages();
    watch->beat.fetch_add(1);
    return tools::kExitOk;
}

// ---- the parent: spawns, watches, collects -------------------------------

class Validator {
public:
    explicit Validator(const Options& o) : o(o) {}

    int Run() {
        // Said here, once, rather than as a load failure in the first group's child.
        if (const std::string problem = host::LibraryFileProblem(o.module); !problem.empty()) {
            std::fprintf(stderr, "qorfx-validate: %s\n", problem.c_str());
            return tools::kExitPlugin;
        }
        if (access(o.module.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "qorfx-validate: %s: %s\n", o.module.c_str(), std::strerror(errno));
            return tools::kExitPlugin;
        }
        const Budget b = BudgetForLevel(o.level);
        std::printf("qorfx-validate %s: level %d, seed 0x%016llx, %ld fuzzed calls, %ld soak frames\n",
                    o.module.c_str(), o.level, static_cast<unsigned long long>(o.seed),
                    o.calls >= 0 ? o.calls : b.calls, o.frames >= 0 ? o.frames : b.frames);
        std::fflush(stdout);
        for (const auto& g : o.groups) {
            const auto start = std::chrono::steady_clock::now();
            const size_t before = findings.size();
            if (!RunGroup(g)) return setupError.empty() ? tools::kExitFailed : setupStatus;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-12s %3zu findings  %6.1f s\n", g.c_str(), findings.size() - before, seconds);
            std::fflush(stdout);
        }
        for (const auto& n : notes) std::printf("  %s\n", n.c_str());
        std::printf("%zu findings\n", findings.size());
        return findings.empty() ? tools::kExitOk : tools::kExitFailed;
    }

private:
    const Options& o;
    std::vector<Finding> findings;
    std::vector<std::string> notes;
    std::map<std::string, int> shown;  // group + kind -> printed so far

    void Add(Finding f) {
        const int n = ++shown[f.group + "/" + f.kind];
        if (n <= 5) {
            std::printf("[%s] %s: %s\n    call: %s\n", f.group.c_str(), f.kind.c_str(), f.message.c_str(),
                        f.call.c_str());
            if (!f.caseSeed.empty())
                std::printf("    replay: qorfx-validate %s --group %s --level %d --case %s\n", o.module.c_str(),
                            f.group.c_str(), o.level, f.caseSeed.c_str());
            else
                std::printf("    replay: qorfx-validate %s --group %s --level %d --seed 0x%016llx%s\n",
                            o.module.c_str(), f.group.c_str(), o.level, static_cast<unsigned long long>(o.seed),
                            Overrides().c_str());
        } else if (n == 6) {
            std::printf("[%s] %s: more of these; only the first 5 are shown\n", f.group.c_str(), f.kind.c_str());
        }
        std::fflush(stdout);
        findings.push_back(std::move(f));
    }

    std::string Overrides() const {
        std::string s;
        if (o.calls >= 0) s += " --calls " + std::to_string(o.calls);
        if (o.frames >= 0) s += " --frames " + std::to_string(o.frames);
        for (const auto& p : o.presets) s += " --preset " + p;
        return s;
    }

    void ParseLine(const std::string& group, const std::string& line) {
        std::vector<std::string> f;
        size_t from = 0;
        for (size_t at; (at = line.find('\x1f', from)) != std::string::npos; from = at + 1)
            f.push_back(line.substr(from, at - from));
        f.push_back(line.substr(from));
        if (f.size() < 5) return;
        if (f[1] == "note") {
            notes.push_back(f[4]);
            return;
        }
        if (f[1] == "setup")
            setupError = f[4], setupStatus = std::atoi(f[2].c_str());
        else
            Add({group, f[1], f[2], f[3], f[4]});
    }
    // What stopped a group before it checked anything, and the exit status it gives.
    std::string setupError;
    int setupStatus = tools::kExitUsage;

    // Runs one group, restarting the fuzzer after the case that crashed or hung.
    bool RunGroup(const std::string& group) {
        long firstCase = 0;
        for (int restarts = 0;; ++restarts) {
            std::vector<std::string> args = {"--child",
                                             group,
                                             o.module,
                                             "--level",
                                             std::to_string(o.level),
                                             "--seed",
                                             std::to_string(o.seed),
                                             "--first-case",
                                             std::to_string(firstCase)};
            if (o.calls >= 0) args.insert(args.end(), {"--calls", std::to_string(o.calls)});
            if (o.frames >= 0) args.insert(args.end(), {"--frames", std::to_string(o.frames)});
            if (!o.caseText.empty()) args.insert(args.end(), {"--case", o.caseText});
            for (const auto& p : o.presets) args.insert(args.end(), {"--preset", p});
            GroupChild child;
            std::string error;
            if (!child.Start("/proc/self/exe", args, &error)) {
                std::fprintf(stderr, "qorfx-validate: %s\n", error.c_str());
                return false;
            }
            const Watch& watch = child.GetWatch();
            const pid_t pid = child.Pid();

            std::string buffer;
            int status = 0;
            bool hung = false;
            uint64_t lastBeat = watch.beat.load();
            auto lastChange = std::chrono::steady_clock::now();
            double cpuAtChange = 0, cpuHung = 0;
            for (;;) {
                pollfd p{child.Findings(), POLLIN, 0};
                if (poll(&p, 1, 200) > 0) {
                    char chunk[4096];
                    const ssize_t n = read(child.Findings(), chunk, sizeof chunk);
                    if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
                    for (size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1))
                        ParseLine(group, buffer.substr(0, nl));
                    if (n > 0) continue;
                }
                if (child.Ended(&status)) break;
                const uint64_t beat = watch.beat.load();
                const auto now = std::chrono::steady_clock::now();
                if (beat != lastBeat) {
                    lastBeat = beat;
                    lastChange = now;
                    cpuAtChange = CpuSeconds(pid);
                } else if (std::chrono::duration<double>(now - lastChange).count() > o.callTimeout) {
                    cpuHung = CpuSeconds(pid) - cpuAtChange;
                    child.Kill(&status);
                    hung = true;
                    break;
                }
            }
            // Findings written just before the end.
            char chunk[4096];
            for (ssize_t n; (n = read(child.Findings(), chunk, sizeof chunk)) > 0;)
                buffer.append(chunk, static_cast<size_t>(n));
            for (size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1))
                ParseLine(group, buffer.substr(0, nl));

            const long caseIndex = watch.caseIndex.load();
            char caseSeed[24] = "";
            if (caseIndex >= 0)
                std::snprintf(caseSeed, sizeof caseSeed, "0x%016llx",
                              static_cast<unsigned long long>(watch.caseSeed.load()));
            const std::string call = watch.call;
            const bool inPlugin = watch.inCall.load() != 0;

            if (!setupError.empty()) {
                std::fprintf(stderr, "qorfx-validate: %s\n", setupError.c_str());
                return false;
            }
            const std::string where = inPlugin ? "" : " (after the call had returned)";
            if (hung) {
                // The CPU time tells a busy loop (about the timeout) from a wait (about nothing); a
                // machine too loaded to run the plugin shows as little CPU too: raise --call-timeout there.
                char text[200];
                std::snprintf(text, sizeof text, "no return within %.0f s, in which it used %.1f s of CPU%s",
                              o.callTimeout, cpuHung, where.c_str());
                Add({group, "hang", caseSeed, call, text});
            } else if (WIFSIGNALED(status)) {
                Add({group, WTERMSIG(status) == SIGABRT ? "abort" : "crash", caseSeed, call,
                     "killed by " + SignalName(WTERMSIG(status)) + where});
            } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
                Add({group, "exit", caseSeed, call,
                     "the process exited with status " + std::to_string(WEXITSTATUS(status)) + where});
            } else {
                return true;  // the group ran to its end
            }
            // Go on after the case that failed, so one fault does not hide the others.
            if (group != "fuzz" || caseIndex < 0 || !o.caseText.empty() || restarts >= 4) return true;
            firstCase = caseIndex + 1;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{
        "Checks an FFGL 2.x plugin module: conformance, GL hygiene, fuzzed host calls and a soak.\n"
        "Exit status: 0 nothing found, 1 findings (or the run itself failed), 2 a wrong command line or preset, 5 the\n"
        "module cannot be loaded or run.",
        "qorfx-validate"};
    std::string named, positional;
    bool version = false;
    app.add_option("MODULE", positional, tools::kModuleHelp)->type_name("PATH");
    app.add_option("--module", named, "the plugin module, as MODULE")->type_name("PATH");
    app.add_option("--level", o.level,
                   "budget: 1 for CI (without a GPU about 1.5 minutes on 2 cores, 50 s on 15), "
                   "2 thorough (10 times the calls and frames), 3 long (50 times)")
        ->capture_default_str()
        ->check(CLI::Range(1, 3));
    app.add_option("--seed", o.seedText, "seed of every random choice (default: a new one, printed)")
        ->type_name("N")
        ->check(tools::NotEmpty());
    app.add_option("--group", o.groups, "run only these groups: conformance, gl, fuzz, soak")
        ->check(CLI::IsMember({"conformance", "gl", "fuzz", "soak"}));
    app.add_option("--case", o.caseText, "replay one fuzz case by the seed a finding gave")
        ->type_name("SEED")
        ->check(tools::NotEmpty());
    app.add_option("--preset", o.presets, "also draw these preset files in the check for reads of unwritten GPU memory")
        ->type_name("PATH")
        ->check(CLI::ExistingFile);
    // None would check nothing and still report no findings.
    const CLI::Validator atLeastOne(
        [](const std::string& text) {
            char* end = nullptr;
            const long v = std::strtol(text.c_str(), &end, 10);
            return !text.empty() && *end == '\0' && v >= 1 ? std::string() : "at least 1 is needed, not " + text;
        },
        "AT LEAST 1");
    app.add_option("--calls", o.calls, "fuzzed calls (default: the level's)")->check(atLeastOne);
    app.add_option("--frames", o.frames, "soak frames (default: the level's)")->check(atLeastOne);
    app.add_option("--call-timeout", o.callTimeout, "seconds one call may take before it counts as a hang")
        ->capture_default_str()
        ->check(tools::Within(0.1, 3600.0));
    app.add_option("--child", o.child)->group("");
    app.add_option("--first-case", o.firstCase)->group("");
    app.add_option("--watch-fd", o.watchFd)->group("");
    app.add_option("--findings-fd", o.findingsFd)->group("");
    app.add_flag("--version", version, "print the version of this tool and of the module, and exit");
    if (int status = tools::kExitOk; !tools::ParseArguments(app, argc, argv, &status)) return status;
    std::string error;
    if (!tools::ChooseModule(app.count("--module") ? &named : nullptr, app.count("MODULE") ? &positional : nullptr,
                             &o.module, &error)) {
        std::fprintf(stderr, "qorfx-validate: %s\n", error.c_str());
        return tools::kExitUsage;
    }
    if (version) return tools::PrintVersion("qorfx-validate", &o.module);
    if (o.seedText.empty()) {
        o.seed = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    } else {
        bool ok = false;
        o.seed = ParseSeed(o.seedText, &ok);
        if (!ok) {
            std::fprintf(stderr, "qorfx-validate: --seed takes a number, such as 42 or 0x2a\n");
            return tools::kExitUsage;
        }
    }
    if (!o.caseText.empty()) {
        bool ok = false;
        ParseSeed(o.caseText, &ok);
        if (!ok) {
            std::fprintf(stderr,
                         "qorfx-validate: --case takes the seed a finding printed, such as 0x1f2e3d4c5b6a7988\n");
            return tools::kExitUsage;
        }
        if (o.groups.empty()) o.groups = {"fuzz"};
    }
    if (!o.child.empty()) {
        const int rc = RunChild(o);
        std::fflush(nullptr);
        // No exit-time leak report from a sanitizer build about the GL driver: the groups measure what matters.
        _exit(rc);
    }
    if (o.groups.empty()) o.groups.assign(std::begin(kGroups), std::end(kGroups));
    // A plugin that closes a pipe must not take the validator with it.
    signal(SIGPIPE, SIG_IGN);
    return Validator(o).Run();
}
