// The validator against modules with one known fault each (tests/FaultyModule.cpp):
// at the quickest level it must name each fault, with a way to replay it, and
// raise nothing against the module without one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/RunTool.h"
#include "tools/validate/GroupChild.h"

namespace {

struct Outcome {
    int status;
    std::string output;
};

Outcome Validate(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QORFX_VALIDATE};
    argv.insert(argv.end(), args.begin(), args.end());
    const qorfx::test::ToolRun r = qorfx::test::RunTool(argv);
    return {r.status, r.output + r.errors};
}

std::string Module(const std::string& fault) { return std::string(QORFX_FAULT_DIR) + "/QorFault_" + fault + ".so"; }

struct Fault {
    const char* module;
    const char* finding;  // "[group] kind:" as the validator prints it; '|' splits alternatives, '&' parts all needed
};

// Under the sanitizers a crash or a use of freed memory is their abort, with their report.
bool FoundAny(const std::string& output, const std::string& alternatives) {
    size_t from = 0;
    for (size_t bar;; from = bar + 1) {
        bar = alternatives.find('|', from);
        if (output.find(alternatives.substr(from, bar - from)) != std::string::npos) return true;
        if (bar == std::string::npos) return false;
    }
}

// Every '&'-separated part found (each part may list alternatives).
bool FoundAll(const std::string& output, const std::string& parts) {
    size_t from = 0;
    for (size_t amp;; from = amp + 1) {
        amp = parts.find('&', from);
        if (!FoundAny(output, parts.substr(from, amp - from))) return false;
        if (amp == std::string::npos) return true;
    }
}

// The crash on NaN as each build shows it: a segmentation fault, AddressSanitizer's
// abort, or UndefinedBehaviorSanitizer's exit at the store through null.
const char* const kCrashed =
    "[fuzz] crash: killed by SIGSEGV|[fuzz] abort: killed by SIGABRT|[fuzz] exit: the process exited with status 1&"
    "set parameter";

// Test names and failure messages show the module, not the bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.module; }

class ValidatorFinds : public ::testing::TestWithParam<Fault> {};

TEST_P(ValidatorFinds, TheFaultAtLevelOne) {
    const Fault f = GetParam();
    const Outcome r = Validate({Module(f.module), "--level", "1", "--seed", "7", "--call-timeout", "3"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(FoundAll(r.output, f.finding)) << r.output;
    EXPECT_NE(r.output.find("    replay: qorfx-validate "), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ValidatorFinds,
    ::testing::Values(
        Fault{"nan_crash", kCrashed}, Fault{"hang", "[soak] hang: no return within 3 s"},
        Fault{"state", "[gl] gl-state: GL state not handed back: active texture"},
        Fault{"gl_leak",
              "[gl] gl-leak: GL objects left after every instance was de-instantiated&"
              "[soak] gl-leak: GL objects grew while the soak drew frames it had drawn before"},
        Fault{"memory_leak", "[soak] memory: "},
        // A cache that never hits: everything is freed at de-instantiation, so only the soak sees it.
        Fault{"program_leak", "[soak] gl-leak: GL objects grew while the soak drew frames it had drawn before"},
        Fault{"overrun", "[conformance] overrun: wrote past the host's buffer"},
        Fault{"gl_error",
              "[gl] gl-error: GL error pending after the call: GL_INVALID_OPERATION&"
              "[gl] driver-message: the driver said: error"},
        // Cleared by the plugin itself, so only the driver's message tells.
        Fault{"hidden_error", "[gl] driver-message: the driver said: error&call: 17 process OpenGL"},
        // Made while the module unloads, after the last instance is gone.
        Fault{"deinit_error",
              "[gl] driver-message: the driver said: error&"
              "call: 2 de-initialise, then unloading the module"},
        // Read only in one mode, from a texture made on its first frame: the table's options reach it,
        // and the fill found is that texture, made through the GL library's export or the loader's.
        Fault{"fresh_read",
              "[gl] uninitialised-read: frame &(Mode=1, frame 1 after it)&"
              "2D texture level 0, 16x16, GL_RGBA16F, allocated in \"17 process OpenGL"},
        Fault{"fresh_buffer",
              "[gl] uninitialised-read: frame &(Mode=1, frame 1 after it)&"
              "buffer of 12 bytes, allocated in \"17 process OpenGL"},
        Fault{"fresh_storage",
              "[gl] uninitialised-read: frame &(Mode=1, frame 1 after it)&"
              "2D texture level 0, 16x16, GL_RGBA16F, allocated in \"17 process OpenGL"},
        Fault{"pixels", "[soak] pixels:"},
        Fault{"freed", "[fuzz] stale-handle: answered a call for a de-instantiated instance|heap-use-after-free"},
        Fault{"refuse", "[conformance] refused-code:"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.module); });

TEST(Validator, WellBehavedModuleHasNoFinding) {
    const Outcome r = Validate({Module("none"), "--level", "1", "--seed", "7"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n0 findings\n"), std::string::npos) << r.output;
}

// One allocation of every kind the validator fills, made without data inside a
// frame with the host's framebuffer bound, and never read: each is seen, every
// one but the compressed texture is filled, and the fills leave no error, no
// message and no state behind, nor change what the frame draws.
TEST(Validator, FillingEveryKindOfAllocationChangesNothingElse) {
    const Outcome r = Validate({Module("every_allocation"), "--group", "gl", "--level", "1", "--seed", "7"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n0 findings\n"), std::string::npos) << r.output;
    // 2D (one level, three, depth, depth-stencil, two integer), 3D, six cube faces, a whole cube map,
    // two array levels, multisample, compressed; three renderbuffers; two buffers.
    EXPECT_NE(r.output.find("24 of 25 allocations without data could be filled"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("driver messages outside"), std::string::npos) << r.output;
}

// Our module with its host-driven clock (so every frame repeats and is compared),
// drawn in every configuration the table gives and in every look we ship. With
// an empty shader cache every program is compiled as on a new machine, where the
// compiler's warnings (no findings) are said.
TEST(Validator, OurModuleDrawsEveryLookTheSameWithNewMemoryFilled) {
    const std::filesystem::path cache = std::filesystem::path(::testing::TempDir()) / "validate-shader-cache";
    std::filesystem::remove_all(cache);
    std::vector<std::string> args = {"FX_DEMO_CLOCK=1", "MESA_SHADER_CACHE_DIR=" + cache.string(),
                                     QORFX_VALIDATE,    QORFX_MODULE,
                                     "--group",         "gl",
                                     "--level",         "1",
                                     "--seed",          "1"};
    std::vector<std::string> looks;
    for (const auto& e : std::filesystem::directory_iterator(std::string(QORFX_SOURCE_DIR) + "/looks"))
        if (e.path().extension() == ".json") looks.push_back(e.path().string());
    ASSERT_GE(looks.size(), 10u) << "the looks were not found";
    std::sort(looks.begin(), looks.end());
    for (const auto& l : looks) args.insert(args.end(), {"--preset", l});
    const qorfx::test::ToolRun r = qorfx::test::RunTool(args);
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("\n0 findings\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  poison: "), std::string::npos) << "the check ran: " << r.output;
    EXPECT_EQ(r.output.find("not compared"), std::string::npos) << "every frame compared: " << r.output;
    EXPECT_EQ(r.output.find("driver messages outside"), std::string::npos) << r.output;
}

// A shader that does not compile is the driver's error, blamed on the call that built it.
TEST(Validator, ShaderThatFailsToCompileIsADriverMessage) {
    const Outcome r = Validate({QORFX_BROKEN_MODULE, "--group", "gl", "--seed", "1"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(FoundAll(r.output,
                         "[gl] driver-message: the driver said: error&notDeclaredAnywhere&"
                         "call: 18 instantiate GL"))
        << r.output;
}

// A preset that is no preset stops the run: it would otherwise check less than asked.
TEST(Validator, UnreadablePresetIsNoFindingButAnError) {
    const Outcome r =
        Validate({Module("none"), "--group", "gl", "--preset", std::string(QORFX_SOURCE_DIR) + "/README.md"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("README.md: not valid JSON"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("findings"), std::string::npos) << r.output;
}

// lazy_variants builds a program for each mode and gain step it meets (at most
// 195) and keeps them: its programs and memory grow all through the soak, yet
// a bounded cache is no leak. program_leak, which the soak must find, differs
// only in never meeting a key twice.
TEST(Validator, BoundedCacheGrowingThroughTheSoakIsNoLeak) {
    const Outcome r = Validate({Module("lazy_variants"), "--level", "1", "--seed", "7"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n0 findings\n"), std::string::npos) << r.output;
    const size_t summary = r.output.find("\n  soak: ");
    ASSERT_NE(summary, std::string::npos) << r.output;
    const size_t programs = r.output.find("programs ", summary);
    ASSERT_NE(programs, std::string::npos) << r.output;
    EXPECT_GT(std::stoi(r.output.substr(programs + 9)), 100) << "the cache grew, or it tests nothing: " << r.output;
}

// The case seed a crash finding prints replays that crash alone.
TEST(Validator, CaseSeedReplaysTheCrash) {
    const Outcome r = Validate({Module("nan_crash"), "--group", "fuzz", "--seed", "11", "--calls", "2000"});
    const std::string flag = " --case ";
    const size_t at = r.output.find(flag);
    ASSERT_NE(at, std::string::npos) << r.output;
    const size_t from = at + flag.size();
    const std::string seed = r.output.substr(from, r.output.find('\n', from) - from);
    const Outcome replay = Validate({Module("nan_crash"), "--case", seed});
    EXPECT_EQ(replay.status, 1) << replay.output;
    EXPECT_TRUE(FoundAll(replay.output, kCrashed)) << replay.output;
    EXPECT_NE(replay.output.find("nan, instance"), std::string::npos) << "the call named: " << replay.output;
}

struct Count {
    const char* option;
    const char* value;
    const char* group;
};

void PrintTo(const Count& c, std::ostream* os) { *os << c.option << " " << c.value; }

class ValidatorRefusesCount : public ::testing::TestWithParam<Count> {};

// No calls or no frames would check nothing and still report "0 findings".
TEST_P(ValidatorRefusesCount, BelowOne) {
    const Count c = GetParam();
    const Outcome r = Validate({Module("none"), "--group", c.group, "--seed", "1", c.option, c.value});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.option), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("findings"), std::string::npos) << "nothing ran: " << r.output;
}

INSTANTIATE_TEST_SUITE_P(Counts, ValidatorRefusesCount,
                         ::testing::Values(Count{"--frames", "0", "soak"}, Count{"--frames", "-4", "soak"},
                                           Count{"--calls", "0", "fuzz"}, Count{"--calls", "-1", "fuzz"}),
                         [](const ::testing::TestParamInfo<Count>& info) {
                             return std::string(info.param.option + 2) + "_" +
                                    (info.param.value[0] == '-' ? "negative" : "zero");
                         });

// The soak's summary line is made of what it measured, even for the shortest run.
TEST(Validator, ShortSoakSummarisesWhatItMeasured) {
    const Outcome r = Validate({Module("none"), "--group", "soak", "--seed", "1", "--frames", "1"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n  soak: 1 frames, "), std::string::npos) << r.output;
}

TEST(Validator, UnreadableModuleIsNoFindingButAnError) {
    const Outcome r = Validate({Module("does_not_exist"), "--level", "1"});
    EXPECT_EQ(r.status, 5) << r.output;  // as every tool gives for a module it cannot load
    EXPECT_NE(r.output.find("does_not_exist.so"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// This process's open descriptors, as /proc lists them.
size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Mappings of the watch's shared memory in this process.
int WatchMappings() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) n += line.find("qorfx-validate-watch") != std::string::npos;
    return n;
}

bool Collected(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Lowers this process's descriptor limit so that exactly `free` numbers are
// left below it; the old limit comes back with the object.
class FewDescriptors {
public:
    explicit FewDescriptors(int free) {
        getrlimit(RLIMIT_NOFILE, &old);
        if (free <= 0) return;
        std::set<int> open;
        DIR* listing = opendir("/proc/self/fd");
        if (!listing) return;
        for (dirent* e; (e = readdir(listing));)
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(listing)) open.insert(std::atoi(e->d_name));
        closedir(listing);
        rlim_t limit = 0;
        for (int left = free; left > 0 || open.count(static_cast<int>(limit)); ++limit)
            if (!open.count(static_cast<int>(limit))) --left;
        rlimit lowered = old;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &old); }

private:
    rlimit old{};
};

struct ChildRun {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int freeDescriptors;  // 0: as many as the process may have
    bool starts;          // the program runs
    bool waitForEnd;      // else the owner is dropped while the child runs
    int exitStatus;       // when it ends
    const char* expectedError = "";
};
void PrintTo(const ChildRun& c, std::ostream* os) { *os << c.name; }

class GroupChildRun : public ::testing::TestWithParam<ChildRun> {};

// However a group's child ends, or fails to start, its owner leaves no
// descriptor open, no mapping and no child behind.
TEST_P(GroupChildRun, LeavesNoDescriptorMappingOrChild) {
    const ChildRun& c = GetParam();
    const size_t before = OpenDescriptors();
    const int mappingsBefore = WatchMappings();
    pid_t pid = -1;
    {
        qorfx::validate::GroupChild child;
        std::string error;
        bool started;
        {
            FewDescriptors limit(c.freeDescriptors);
            started = child.Start(c.program, c.args, &error);
        }
        ASSERT_EQ(started, c.starts) << error;
        if (!c.starts) {
            EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
        } else {
            pid = child.Pid();
            EXPECT_GT(OpenDescriptors(), before) << "the findings pipe is open while the child runs";
            if (c.waitForEnd) {
                // Read until the child closes its end and has ended: a minute at most.
                std::string findings;
                int status = 0;
                bool ended = false, open = true;
                for (int polls = 0; (open || !ended) && polls < 600; ++polls) {
                    pollfd p{child.Findings(), POLLIN, 0};
                    if (open && poll(&p, 1, 100) > 0) {
                        char chunk[4096];
                        const ssize_t n = read(child.Findings(), chunk, sizeof chunk);
                        if (n > 0) findings.append(chunk, static_cast<size_t>(n));
                        open = n > 0;
                    } else if (!open) {
                        usleep(100 * 1000);
                    }
                    ended = ended || child.Ended(&status);
                }
                EXPECT_FALSE(open) << "the child's end of the findings pipe is still open somewhere";
                ASSERT_TRUE(ended);
                ASSERT_TRUE(WIFEXITED(status)) << findings;
                EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << findings;
            }
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(WatchMappings(), mappingsBefore);
    if (pid > 0 && !Collected(pid)) {
        ADD_FAILURE() << "child " << pid << " left behind";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

const std::string kReadme = std::string(QORFX_SOURCE_DIR) + "/README.md";
INSTANTIATE_TEST_SUITE_P(
    Ends, GroupChildRun,
    ::testing::Values(
        // The validator's own child, refusing a preset that is no preset: a failing run.
        ChildRun{
            "setup_fails", QORFX_VALIDATE, {"--child", "gl", Module("none"), "--preset", kReadme}, 0, true, true, 3},
        ChildRun{
            "program_missing", "/nonexistent/qorfx-validate", {}, 0, false, true, 0, "/nonexistent/qorfx-validate"},
        // Room for the watch's memory but not for the pipe: a part made, the next refused.
        ChildRun{"no_room_for_the_pipe",
                 QORFX_VALIDATE,
                 {"--child", "gl", Module("none"), "--preset", kReadme},
                 2,
                 false,
                 true,
                 0,
                 "no pipe for the findings"},
        ChildRun{"dropped_while_running",
                 QORFX_VALIDATE,
                 {"--child", "soak", Module("none"), "--frames", "1000000"},
                 0,
                 true,
                 false,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
