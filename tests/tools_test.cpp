// The tools besides the renderer as a new user meets them: a module named by a
// bare file name, files that are no module, and the benchmarks' arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "diagnostics/PassTimer.h"
#include "framework/Composition.h"
#include "tests/RunTool.h"
#include "tools/common/Exit.h"
#include "tools/common/Hints.h"
#include "tools/common/PassCapture.h"
#include "tools/common/Protocol.h"
#include "tools/common/Text.h"

namespace fs = std::filesystem;
using qorfx::test::RunTool;
using qorfx::test::ToolRun;
using namespace qorfx::tools;

namespace {

const fs::path kModule = QORFX_MODULE;

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// ---- modules by path -----------------------------------------------------

struct Tool {
    const char* name;
    std::vector<std::string> (*command)(const std::string& module);
    int loadFailure;      // its exit status when the module cannot be loaded: the same for every tool
    const char* ranText;  // what it prints when it ran the module
};

const Tool kInspect{"inspect",
                    [](const std::string& m) {
                        return std::vector<std::string>{QORFX_INSPECT, "--module", m};
                    },
                    kExitPlugin, "Material"};
const Tool kValidate{"validate",
                     [](const std::string& m) {
                         return std::vector<std::string>{QORFX_VALIDATE, m, "--group", "conformance", "--seed", "1"};
                     },
                     kExitPlugin, "\n0 findings\n"};
const Tool kBench{"bench",
                  [](const std::string& m) {
                      const std::vector<std::string> small = {"--frames", "1", "--repeats", "1", "--sizes", "32x24"};
                      std::vector<std::string> argv = {QORFX_BENCH, "--module", m};
                      argv.insert(argv.end(), small.begin(), small.end());
                      return argv;
                  },
                  kExitPlugin, "\n  32x24 "};
const Tool kRender{"render",
                   [](const std::string& m) {
                       return std::vector<std::string>{QORFX_RENDER, "--module", m, "--list-params"};
                   },
                   kExitPlugin, "Material"};

void PrintTo(const Tool& t, std::ostream* os) { *os << t.name; }

// Each tool run from the module's folder with its bare file name: the loader
// would search its library path for it, a user means the file right there.
class BareModuleName : public ::testing::TestWithParam<Tool> {};

TEST_P(BareModuleName, IsTheFileInTheWorkingFolder) {
    const Tool& tool = GetParam();
    const ToolRun r = RunTool(tool.command(kModule.filename().string()), kModule.parent_path().string());
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(r.errors.find("cannot open shared object file"), std::string::npos) << r.errors;
    EXPECT_NE(r.output.find(tool.ranText), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Tools, BareModuleName, ::testing::Values(kInspect, kValidate, kBench, kRender),
                         [](const ::testing::TestParamInfo<Tool>& info) { return std::string(info.param.name); });

struct BadFile {
    const char* name;
    const char* content;  // nullptr: no such file
    const char* message;  // what the tool must say about it
    const char* notSaid;  // what it must not say
};

void PrintTo(const BadFile& f, std::ostream* os) { *os << f.name; }

const std::vector<BadFile> kBadFiles = {
    {"notes.txt", "not a plugin\n", "notes.txt: not a shared library", "no such file"},
    {"empty.so", "", "empty.so: not a shared library", "no such file"},
    {"absent.so", nullptr, "absent.so: no such file", "not a shared library"},
    // An ELF file the loader refuses for its own reason: its words, not ours.
    {"stub.so", "\177ELF", "stub.so: ", "not a shared library"},
};

class ModuleFileProblem : public ::testing::TestWithParam<std::tuple<Tool, BadFile>> {
protected:
    void SetUp() override {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '-');
        dir = fs::temp_directory_path() / ("qorfx-tools-test-" + std::to_string(getpid()) + "-" + test);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(ModuleFileProblem, IsNamedWithThePath) {
    const auto& [tool, file] = GetParam();
    if (file.content) std::ofstream(dir / file.name, std::ios::binary) << file.content;
    const ToolRun r = RunTool(tool.command(file.name), dir.string());
    EXPECT_EQ(r.status, tool.loadFailure) << r.output << r.errors;
    EXPECT_NE(r.errors.find(file.message), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find(file.notSaid), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("cannot open shared object file"), std::string::npos) << r.errors;
}

INSTANTIATE_TEST_SUITE_P(Files, ModuleFileProblem,
                         ::testing::Combine(::testing::Values(kInspect, kValidate), ::testing::ValuesIn(kBadFiles)),
                         [](const ::testing::TestParamInfo<std::tuple<Tool, BadFile>>& info) {
                             std::string name =
                                 std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// ---- one table of exit codes -------------------------------------------------

struct ExitCase {
    const char* label;
    std::vector<std::string> argv;
    int status;        // tools/common/Exit.h's status for the mistake
    const char* said;  // part of what it says on standard error
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

class ExitStatus : public ::testing::TestWithParam<ExitCase> {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qorfx-exit-test-" + std::to_string(getpid()) + "-" + GetParam().label);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// The same mistake gives the same status from every tool, and is said; nothing is written.
TEST_P(ExitStatus, IsTheTablesForTheMistake) {
    const ExitCase& c = GetParam();
    const ToolRun r = RunTool(c.argv, dir.string(), 120);
    EXPECT_EQ(r.status, c.status) << r.output << r.errors;
    EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
    EXPECT_TRUE(fs::is_empty(dir)) << "it wrote something";
}

const std::string kNoModule = "/nonexistent/QorVantorel.so";
const std::vector<std::string> kTinyBench = {"--sizes", "32x24", "--frames", "1", "--repeats", "1"};

std::vector<std::string> With(std::vector<std::string> argv, const std::vector<std::string>& more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ExitStatus,
    ::testing::Values(
        // A module that is not there.
        ExitCase{
            "render_no_module", {QORFX_RENDER, "--module", kNoModule, "--list-params"}, kExitPlugin, kNoModule.c_str()},
        ExitCase{
            "studio_no_module", {QORFX_STUDIO, "--module", kNoModule, "--port", "0"}, kExitPlugin, kNoModule.c_str()},
        ExitCase{"validate_no_module",
                 {QORFX_VALIDATE, kNoModule, "--group", "conformance"},
                 kExitPlugin,
                 kNoModule.c_str()},
        ExitCase{"inspect_no_module", {QORFX_INSPECT, "--module", kNoModule}, kExitPlugin, kNoModule.c_str()},
        ExitCase{"bench_no_module", With({QORFX_BENCH, "--module", kNoModule}, kTinyBench), kExitPlugin,
                 kNoModule.c_str()},
        // An option no tool has.
        ExitCase{
            "render_unknown", {QORFX_RENDER, "--no-such-option"}, kExitUsage, "unknown argument '--no-such-option'"},
        ExitCase{
            "studio_unknown", {QORFX_STUDIO, "--no-such-option"}, kExitUsage, "unknown argument '--no-such-option'"},
        ExitCase{"validate_unknown",
                 {QORFX_VALIDATE, "--no-such-option"},
                 kExitUsage,
                 "unknown argument '--no-such-option'"},
        ExitCase{
            "inspect_unknown", {QORFX_INSPECT, "--no-such-option"}, kExitUsage, "unknown argument '--no-such-option'"},
        ExitCase{"bench_unknown", {QORFX_BENCH, "--no-such-option"}, kExitUsage, "unknown argument '--no-such-option'"},
        ExitCase{"bench_studio_unknown",
                 {QORFX_BENCH_STUDIO, "--no-such-option"},
                 kExitUsage,
                 "unknown argument '--no-such-option'"},
        ExitCase{"bench_fields_unknown",
                 {QORFX_BENCH_FIELDS, "--no-such-option"},
                 kExitUsage,
                 "unknown argument '--no-such-option'"},
        ExitCase{"bench_nn_unknown",
                 {QORFX_BENCH_NN, "--no-such-option"},
                 kExitUsage,
                 "unknown argument '--no-such-option'"},
        // An option without its value, as the command line's last word.
        ExitCase{"render_no_value", {QORFX_RENDER, "--module"}, kExitUsage, "no value for '--module'"},
        ExitCase{"studio_no_value", {QORFX_STUDIO, "--port"}, kExitUsage, "no value for '--port'"},
        ExitCase{"validate_no_value", {QORFX_VALIDATE, "--seed"}, kExitUsage, "no value for '--seed'"},
        ExitCase{"inspect_no_value", {QORFX_INSPECT, "--module"}, kExitUsage, "no value for '--module'"},
        ExitCase{"bench_no_value", {QORFX_BENCH, "--frames"}, kExitUsage, "no value for '--frames'"},
        ExitCase{"bench_studio_no_value", {QORFX_BENCH_STUDIO, "--size"}, kExitUsage, "no value for '--size'"},
        ExitCase{"bench_nn_no_value", {QORFX_BENCH_NN, "--model"}, kExitUsage, "no value for '--model'"},
        // A value that is no value of the option: not read as some number by atof.
        ExitCase{"render_fps_nan",
                 {QORFX_RENDER, "--fps", "nan", "-o", "out.mp4"},
                 kExitUsage,
                 "--fps: Value nan is not a number"},
        ExitCase{"render_bpm_text", {QORFX_RENDER, "--bpm", "fast", "-o", "out.mp4"}, kExitUsage, "--bpm"},
        ExitCase{"studio_port_text", {QORFX_STUDIO, "--port", "any"}, kExitUsage, "--port"},
        ExitCase{"validate_level_past", {QORFX_VALIDATE, kNoModule, "--level", "9"}, kExitUsage, "--level"},
        ExitCase{"bench_frames_text", With({QORFX_BENCH}, {"--frames", "many"}), kExitUsage, "--frames"},
        ExitCase{"bench_studio_seconds_nan",
                 {QORFX_BENCH_STUDIO, "--seconds", "nan"},
                 kExitUsage,
                 "--seconds: Value nan is not a number"},
        ExitCase{"bench_studio_changes_text", {QORFX_BENCH_STUDIO, "--changes", "2x"}, kExitUsage, "--changes"},
        // An input that is not there.
        ExitCase{"render_no_input",
                 {QORFX_RENDER, "-i", "/nonexistent/clip.mp4", "-o", "out.mp4", "-q"},
                 kExitInput,
                 "/nonexistent/clip.mp4: no such file"},
        ExitCase{"studio_no_media",
                 {QORFX_STUDIO, "--media", "/nonexistent/media", "--port", "0"},
                 kExitInput,
                 "/nonexistent/media: no such folder"},
        ExitCase{"bench_nn_no_model",
                 {QORFX_BENCH_NN, "--model", "/nonexistent/model.tflite"},
                 kExitInput,
                 "/nonexistent/model.tflite"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.label); });

// ---- qorfx-bench's arguments ---------------------------------------------

struct BenchArgs {
    const char* label;
    std::vector<std::string> args;
    const char* message;  // a part of the one line it prints
};

void PrintTo(const BenchArgs& b, std::ostream* os) { *os << b.label; }

class BenchRefuses : public ::testing::TestWithParam<BenchArgs> {};

TEST_P(BenchRefuses, WithAMessageAndStatusTwo) {
    std::vector<std::string> argv = {QORFX_BENCH, "--frames", "1", "--repeats", "1", "--sizes", "32x24"};
    const auto& args = GetParam().args;
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolRun r = RunTool(argv);
    EXPECT_EQ(r.status, 2) << r.output << r.errors;
    EXPECT_NE(r.errors.find(GetParam().message), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("usage:"), std::string::npos) << "the problem, not the usage: " << r.errors;
    EXPECT_EQ(Lines(r.errors), 1u) << r.errors;
    EXPECT_EQ(r.output, "") << "no table for a run that cannot be measured";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BenchRefuses,
    ::testing::Values(
        BenchArgs{"debris_unknown_label", {"--debris", "Glitter"}, "\"Glitter\" is not a value of Material"},
        BenchArgs{"debris_index_past_options", {"--debris", "40"}, "out of range for Material"},
        BenchArgs{"debris_none", {"--debris", "None"}, "--debris None"},
        BenchArgs{"set_unknown_label", {"--set", "Material=Glitter"}, "\"Glitter\" is not a value of Material"},
        BenchArgs{"set_unknown_name", {"--set", "Sparkle=1"}, "unknown parameter \"Sparkle\""},
        BenchArgs{"set_not_a_number", {"--set", "Debris=lots"}, "\"lots\" is not a value of Debris"},
        BenchArgs{"set_out_of_range", {"--set", "Debris=7"}, "out of range for Debris"},
        BenchArgs{"set_without_value", {"--set", "Debris"}, "NAME=VALUE"},
        BenchArgs{"sizes_text", {"--sizes", "abc"}, "--sizes: \"abc\""},
        BenchArgs{"sizes_zero", {"--sizes", "0x0"}, "--sizes: \"0x0\""},
        BenchArgs{"sizes_trailing_text", {"--sizes", "64x48px"}, "--sizes: \"64x48px\""},
        BenchArgs{"sizes_one_bad_of_two", {"--sizes", "64x48,64"}, "--sizes: \"64\""},
        BenchArgs{"sizes_empty", {"--sizes", ""}, "--sizes"},
        BenchArgs{"size_past_gl", {"--sizes", "64x48,20000x20000"}, "20000x20000 is larger than this GL allows"},
        BenchArgs{"size_past_int", {"--sizes", "99999999999x4"}, "--sizes: \"99999999999x4\""},
        BenchArgs{"frames_zero", {"--frames", "0"}, "--frames"},
        BenchArgs{"frames_negative", {"--frames", "-3"}, "--frames"},
        BenchArgs{"frames_text", {"--frames", "many"}, "--frames"},
        BenchArgs{"repeats_zero", {"--repeats", "0"}, "--repeats"},
        BenchArgs{"repeats_fraction", {"--repeats", "2.5"}, "--repeats"},
        // One table a run: two modes would time the frame two ways under one header.
        BenchArgs{"two_modes", {"--passes", "--matte"}, "--passes excludes --matte"},
        BenchArgs{"debris_with_memory", {"--debris", "Sparks", "--memory"}, "--debris excludes --memory"}),
    [](const ::testing::TestParamInfo<BenchArgs>& info) { return std::string(info.param.label); });

class BenchAccepts : public ::testing::TestWithParam<BenchArgs> {};

// Labels, display names and indices as the renderer takes them; each run prints its row.
TEST_P(BenchAccepts, AndPrintsTheRow) {
    std::vector<std::string> argv = {QORFX_BENCH, "--frames", "1", "--repeats", "1", "--sizes", "64x48"};
    const auto& args = GetParam().args;
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolRun r = RunTool(argv);
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n  64x48  "), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BenchAccepts,
    ::testing::Values(BenchArgs{"debris_label", {"--debris", "Sparks"}, "debris ms"},
                      BenchArgs{"debris_index", {"--debris", "9"}, "debris ms"},
                      BenchArgs{"set_label_display_name_number",
                                {"--set", "Material=Sparks", "--set", "Debris=0.5", "--set", "Motion Mode=Motion"},
                                "plugin ms"},
                      // Each mode's own table, with the plugin's pass lines read back; the matte's ends with
                      // the body matte's four people.
                      BenchArgs{"passes", {"--passes"}, "fields"}, BenchArgs{"memory", {"--memory"}, "+ Sparks"},
                      BenchArgs{"matte", {"--matte"}, "body matte, 4 people"}),
    [](const ::testing::TestParamInfo<BenchArgs>& info) { return std::string(info.param.label); });

// ---- the benchmarks' usage -------------------------------------------------

struct UsageArgs {
    const char* label;
    const char* tool;  // its path
    const char* name;
    const char* arg;
    int status;
    bool usageOnStdout;
};

void PrintTo(const UsageArgs& f, std::ostream* os) { *os << f.label; }

class BenchUsage : public ::testing::TestWithParam<UsageArgs> {};

// Asking for help must not start a benchmark (at 4K, or with a server); a mistyped option neither.
TEST_P(BenchUsage, PrintsItsUsageWithoutRunning) {
    const UsageArgs& f = GetParam();
    const ToolRun r = RunTool({f.tool, f.arg}, "", 60);
    EXPECT_EQ(r.status, f.status) << r.output << r.errors;
    const std::string& usage = f.usageOnStdout ? r.output : r.errors;
    EXPECT_NE(usage.find(std::string("usage: ") + f.name), std::string::npos) << usage;
    EXPECT_EQ((r.output + r.errors).find("renderer:"), std::string::npos) << "it ran: " << r.output;
    if (!f.usageOnStdout) {
        EXPECT_NE(r.errors.find(std::string("'") + f.arg + "'"), std::string::npos)
            << "names the argument: " << r.errors;
        EXPECT_EQ(r.output, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BenchUsage,
    ::testing::Values(UsageArgs{"fields_help", QORFX_BENCH_FIELDS, "qorfx-bench-fields", "--help", 0, true},
                      UsageArgs{"fields_h", QORFX_BENCH_FIELDS, "qorfx-bench-fields", "-h", 0, true},
                      UsageArgs{"fields_unknown", QORFX_BENCH_FIELDS, "qorfx-bench-fields", "--fast", 2, false},
                      UsageArgs{"fields_stray_word", QORFX_BENCH_FIELDS, "qorfx-bench-fields", "1920x1080", 2, false},
                      UsageArgs{"nn_help", QORFX_BENCH_NN, "qorfx-bench-nn", "--help", 0, true},
                      UsageArgs{"nn_unknown", QORFX_BENCH_NN, "qorfx-bench-nn", "--fast", 2, false},
                      UsageArgs{"nn_model_without_file", QORFX_BENCH_NN, "qorfx-bench-nn", "--model", 2, false},
                      UsageArgs{"key_help", QORFX_BENCH_KEY, "qorfx-bench-key", "--help", 0, true},
                      UsageArgs{"key_unknown", QORFX_BENCH_KEY, "qorfx-bench-key", "--fast", 2, false},
                      UsageArgs{"key_sizes_without_value", QORFX_BENCH_KEY, "qorfx-bench-key", "--sizes", 2, false},
                      UsageArgs{"studio_help", QORFX_BENCH_STUDIO, "qorfx-bench-studio", "--help", 0, true},
                      UsageArgs{"studio_h", QORFX_BENCH_STUDIO, "qorfx-bench-studio", "-h", 0, true},
                      UsageArgs{"studio_unknown", QORFX_BENCH_STUDIO, "qorfx-bench-studio", "--fast", 2, false},
                      UsageArgs{"studio_stray_word", QORFX_BENCH_STUDIO, "qorfx-bench-studio", "640x360", 2, false}),
    [](const ::testing::TestParamInfo<UsageArgs>& info) { return std::string(info.param.label); });

// The network benchmark runs in a second or two, so it is run as users run it:
// on the person model by default, on others with --model, and a model it
// cannot read is named.
TEST(BenchNn, RunsOnThePersonModels) {
    ToolRun r = RunTool({QORFX_BENCH_NN}, "", 120);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("selfie_segmentation_landscape.tflite (136 operators)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("256x144"), std::string::npos) << r.output;
    const std::string landscape = QORFX_PERSON_MODEL;
    const std::string square = landscape.substr(0, landscape.rfind('/')) + "/selfie_segmentation.tflite";
    EXPECT_NE(r.output.find("gpu memory: tensors "), std::string::npos) << r.output;
    r = RunTool({QORFX_BENCH_NN, "--model", square}, "", 120);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("256x256"), std::string::npos) << r.output;
    // The person detector: the pose package's packed assets file, as it stands.
    const std::string mediapipe = landscape.substr(0, landscape.rfind('/', landscape.rfind('/') - 1));
    r = RunTool({QORFX_BENCH_NN, "--model", mediapipe + "/pose/pose_solution_packed_assets.data"}, "", 120);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("224x224"), std::string::npos) << r.output;
    r = RunTool({QORFX_BENCH_NN, "--model", landscape + ".missing"}, "", 60);
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_NE(r.errors.find(".missing"), std::string::npos) << r.errors;
    EXPECT_EQ(r.output.find("renderer:"), std::string::npos) << r.output;
}

// The key's benchmark, as users run it on a small size: every figure is
// there and none is zero; a model the key does not have is named.
TEST(BenchKey, RunsAsUsersRunIt) {
    ToolRun r = RunTool({QORFX_BENCH_KEY, "--sizes", "160x90", "--repeats", "1", "--frames", "1"}, "", 120);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("instantiate "), std::string::npos) << r.output;
    const size_t at = r.output.find(" 160x90");
    ASSERT_NE(at, std::string::npos) << r.output;
    std::istringstream row(r.output.substr(at + 7));
    std::vector<double> figures;
    for (double v; figures.size() < 8 && row >> v;) figures.push_back(v);
    ASSERT_EQ(figures.size(), 8u) << r.output;  // copy, key, effect, stacked, two ratios, two memories
    for (double v : figures) EXPECT_GT(v, 0.0) << r.output;
    r = RunTool({QORFX_BENCH_KEY, "--sizes", "64x36", "--repeats", "1", "--frames", "1", "--model", "Close-Up"}, "",
                120);
    EXPECT_EQ(r.status, 0) << r.errors;
    r = RunTool({QORFX_BENCH_KEY, "--model", "Nobody"}, "", 60);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errors.find("Nobody"), std::string::npos) << r.errors;
}

// ---- --version -------------------------------------------------------------

struct VersionCase {
    const char* tool;  // its path
    const char* name;
    bool loadsModule;
    std::vector<std::string> moduleArg;  // how it is given a module
};

void PrintTo(const VersionCase& v, std::ostream* os) { *os << v.name; }

class ToolVersion : public ::testing::TestWithParam<VersionCase> {};

// The first line is the tool and the project's version as CMake has it; a
// tool that loads a module names the module and its version as it reports
// them, and still answers, with status 0, when the module cannot be read.
TEST_P(ToolVersion, IsTheProjectsAndTheModules) {
    const VersionCase& v = GetParam();
    const std::string first = std::string(v.name) + " " + QORFX_VERSION + "\n";
    const std::string moduleLine =
        std::string("module: Qor Vantorel ") + QORFX_EFFECT_VERSION + " (" + kModule.string() + ")\n";
    std::vector<std::string> argv = {v.tool, "--version"};
    for (const auto& a : v.moduleArg) argv.push_back(a == "@" ? kModule.string() : a);
    ToolRun r = RunTool(argv, "", 60);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, v.loadsModule ? first + moduleLine : first);
    EXPECT_EQ(r.output.find("Material"), std::string::npos) << "it did its work: " << r.output;
    if (!v.loadsModule) return;

    argv = {v.tool, "--version"};
    for (const auto& a : v.moduleArg) argv.push_back(a == "@" ? "/nonexistent/QorVantorel.so" : a);
    r = RunTool(argv, "", 60);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, first + "module: could not be read: /nonexistent/QorVantorel.so: no such file\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolVersion,
                         ::testing::Values(VersionCase{QORFX_RENDER, "qorfx-render", true, {"--module", "@"}},
                                           VersionCase{QORFX_STUDIO, "qorfx-studio", true, {"--module", "@"}},
                                           VersionCase{QORFX_VALIDATE, "qorfx-validate", true, {"@"}},
                                           VersionCase{QORFX_INSPECT, "qorfx-inspect", true, {"--module", "@"}},
                                           VersionCase{QORFX_BENCH, "qorfx-bench", true, {"--module", "@"}},
                                           VersionCase{QORFX_BENCH_STUDIO, "qorfx-bench-studio", false, {}},
                                           VersionCase{QORFX_BENCH_FIELDS, "qorfx-bench-fields", false, {}},
                                           VersionCase{QORFX_BENCH_NN, "qorfx-bench-nn", false, {}},
                                           VersionCase{QORFX_BENCH_KEY, "qorfx-bench-key", true, {"--key", "@"}}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---- options whose empty value names nothing --------------------------------

struct EmptyValue {
    const char* label;
    std::vector<std::string> argv;  // a command that does its work but for the empty value
    const char* said;               // part of the line refusing it
};

void PrintTo(const EmptyValue& e, std::ostream* os) { *os << e.label; }

class EmptyValueRefused : public ::testing::TestWithParam<EmptyValue> {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qorfx-empty-test-" + std::to_string(getpid()) + "-" + GetParam().label);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Refused before any work, with status 2: not read as "the default" (a look
// or a module of nobody's choosing) nor left to fail later as something else.
TEST_P(EmptyValueRefused, WithStatusTwoAndNothingWritten) {
    std::vector<std::string> argv = GetParam().argv;
    for (auto& a : argv)
        if (a == "@module") a = kModule.string();
    const ToolRun r = RunTool(argv, dir.string(), 120);
    EXPECT_EQ(r.status, 2) << r.output << r.errors;
    EXPECT_NE(r.errors.find(GetParam().said), std::string::npos) << r.errors;
    EXPECT_TRUE(fs::is_empty(dir)) << "it wrote something";
}

const std::vector<std::string> kSmallRender = {QORFX_RENDER, "--frames", "1", "--size", "32x32", "-q"};

std::vector<std::string> Render(std::vector<std::string> args) {
    std::vector<std::string> argv = kSmallRender;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, EmptyValueRefused,
    ::testing::Values(
        EmptyValue{"render_look", Render({"--look", "", "-o", "out.mp4"}), "--look: an empty value"},
        EmptyValue{"render_preset", Render({"--preset", "", "-o", "out.mp4"}), "--preset: an empty value"},
        EmptyValue{"render_input", Render({"-i", "", "-o", "out.mp4"}), "--input: an empty value"},
        EmptyValue{"render_output", Render({"-o", "", "--contact-sheet", "sheet.png"}), "--output: an empty value"},
        EmptyValue{"render_sheet", Render({"--contact-sheet", "", "-o", "out.mp4"}), "--contact-sheet: an empty value"},
        EmptyValue{"render_sheet_background", Render({"--sheet-background", "", "--contact-sheet", "sheet.png"}),
                   "--sheet-background: an empty value"},
        EmptyValue{"render_module", Render({"--module", "", "-o", "out.mp4"}), "--module: an empty value"},
        EmptyValue{"render_confine", Render({"--confine", "", "-o", "out.mp4"}), "--confine: an empty value"},
        EmptyValue{"render_set", Render({"--set", "", "-o", "out.mp4"}), "--set: an empty value"},
        EmptyValue{"render_set_no_name", Render({"--set", "=1", "-o", "out.mp4"}), "\"=1\": write --set NAME=VALUE"},
        EmptyValue{"render_set_no_value", Render({"--set", "Mix=", "-o", "out.mp4"}),
                   "\"Mix=\": write --set NAME=VALUE"},
        EmptyValue{"studio_module", {QORFX_STUDIO, "--module", "", "--port", "0"}, "--module: an empty value"},
        EmptyValue{"studio_output", {QORFX_STUDIO, "--output", "", "--port", "0"}, "--output: an empty value"},
        EmptyValue{"studio_media", {QORFX_STUDIO, "--media", "", "--port", "0"}, "--media: an empty value"},
        EmptyValue{"studio_looks", {QORFX_STUDIO, "--looks", "", "--port", "0"}, "--looks: an empty value"},
        EmptyValue{"validate_module",
                   {QORFX_VALIDATE, "--module", "", "--group", "conformance"},
                   "the module's path is empty"},
        EmptyValue{"validate_positional", {QORFX_VALIDATE, "", "--group", "conformance"}, "the module's path is empty"},
        EmptyValue{"validate_seed",
                   {QORFX_VALIDATE, "@module", "--group", "conformance", "--seed", ""},
                   "--seed: an empty value"},
        EmptyValue{"inspect_module", {QORFX_INSPECT, "--module", ""}, "the module's path is empty"},
        EmptyValue{"inspect_positional", {QORFX_INSPECT, ""}, "the module's path is empty"},
        EmptyValue{"bench_module",
                   {QORFX_BENCH, "--module", "", "--frames", "1", "--repeats", "1", "--sizes", "32x24"},
                   "--module: an empty value"},
        EmptyValue{"bench_set",
                   {QORFX_BENCH, "--set", "", "--frames", "1", "--repeats", "1", "--sizes", "32x24"},
                   "--set: an empty value"},
        EmptyValue{"bench_studio_size", {QORFX_BENCH_STUDIO, "--size", ""}, "--size: an empty value"}),
    [](const ::testing::TestParamInfo<EmptyValue>& info) { return std::string(info.param.label); });

// ---- the module as --module PATH or as PATH ----------------------------------

struct ModuleWay {
    const char* label;
    std::vector<std::string> args;  // "@" is the module, "@other" a different one, "--module=@" the joined form
    int status;
    const char* said;  // part of what it prints (standard output, or the error)
};

void PrintTo(const ModuleWay& m, std::ostream* os) { *os << m.label; }

class ModuleGiven : public ::testing::TestWithParam<std::tuple<const char*, ModuleWay>> {};

TEST_P(ModuleGiven, EitherWayButOnce) {
    const auto& [tool, way] = GetParam();
    std::vector<std::string> argv = {tool};
    for (const auto& a : way.args)
        argv.push_back(a == "@"            ? kModule.string()
                       : a == "@other"     ? std::string(QORFX_BROKEN_MODULE)
                       : a == "--module=@" ? "--module=" + kModule.string()
                                           : a);
    const ToolRun r = RunTool(argv, "", 120);
    EXPECT_EQ(r.status, way.status) << r.output << r.errors;
    EXPECT_NE((way.status == 0 ? r.output : r.errors).find(way.said), std::string::npos) << r.output << r.errors;
}

const std::string kLoaded = std::string("module: Qor Vantorel ") + QORFX_EFFECT_VERSION;

INSTANTIATE_TEST_SUITE_P(
    Tools, ModuleGiven,
    ::testing::Combine(
        ::testing::Values(QORFX_INSPECT, QORFX_VALIDATE),
        ::testing::Values(ModuleWay{"positional", {"@", "--version"}, 0, kLoaded.c_str()},
                          ModuleWay{"named", {"--module", "@", "--version"}, 0, kLoaded.c_str()},
                          ModuleWay{"named_joined", {"--module=@", "--version"}, 0, kLoaded.c_str()},
                          ModuleWay{"both_the_same", {"--module", "@", "@", "--version"}, 0, kLoaded.c_str()},
                          ModuleWay{"named_other", {"--module", "@other", "--version"}, 0, QORFX_BROKEN_MODULE},
                          ModuleWay{"both_different", {"--module", "@", "@other", "--version"}, 2, "two modules given"},
                          ModuleWay{"both_different_swapped", {"@other", "--module", "@"}, 2, "two modules given"})),
    [](const ::testing::TestParamInfo<std::tuple<const char*, ModuleWay>>& info) {
        const std::string tool = std::get<0>(info.param) == std::string(QORFX_INSPECT) ? "inspect" : "validate";
        return tool + "_" + std::get<1>(info.param).label;
    });

// The positional form does the tool's work, as --module does.
TEST(PositionalModule, InspectReadsIt) {
    const ToolRun r = RunTool({QORFX_INSPECT, kModule.string()}, "", 60);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.output.find("name        Qor Vantorel\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Material"), std::string::npos) << r.output;
}

// ---- the installed tools' man pages ------------------------------------------

struct ManPage {
    const char* tool;
    const char* path;
    const char* option;  // one of its own options, as the page writes it
};

void PrintTo(const ManPage& m, std::ostream* os) { *os << m.tool; }

class ManPageOf : public ::testing::TestWithParam<ManPage> {};

// Made from the tool's own --help and --version: its name and a description,
// the version, its options; compressed without a name or time in the gzip
// header, and without the build's paths, so every build makes the same page.
TEST_P(ManPageOf, IsTheToolsOwnHelp) {
#if !defined(QORFX_MAN_DIR)
    GTEST_SKIP() << "this build makes no man pages (no help2man: run scripts/deps.sh)";
#else
    const ManPage& m = GetParam();
    const fs::path page = fs::path(QORFX_MAN_DIR) / (std::string(m.tool) + ".1.gz");
    std::ifstream in(page, std::ios::binary);
    const std::string gz{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(gz.size(), 18u) << page;
    EXPECT_EQ(gz.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << "gzip";
    EXPECT_EQ(gz[3] & 0x08, 0) << "a file name in the header";
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "a time in the header";
    const ToolRun r = RunTool({"gzip", "-dc", page.string()}, "", 30);
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string& text = r.output;
    std::string upper = m.tool;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_NE(text.find(".TH " + upper + " \"1\""), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\"") + m.tool + " " + QORFX_VERSION + "\""), std::string::npos) << text;
    // help2man escapes the dash between the name and the description.
    EXPECT_NE(text.find(".SH NAME\n" + std::string(m.tool) + " \\- "), std::string::npos) << text;
    for (const char* section : {".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS"})
        EXPECT_NE(text.find(section), std::string::npos) << section << "\n" << text;
    EXPECT_NE(text.find(m.option), std::string::npos) << text;
    EXPECT_NE(text.find("\\-\\-version"), std::string::npos) << text;
    EXPECT_EQ(text.find(QORFX_SOURCE_DIR), std::string::npos) << "a path of this checkout in the page";
    for (const char* moduleLine : {"module: Qor", "module: could not"})
        EXPECT_EQ(text.find(moduleLine), std::string::npos) << "the build's module is not the tool's";
    const ToolRun help = RunTool({m.path, "--help"}, "", 30);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find(std::string("Usage: ") + m.tool), std::string::npos) << help.output;
#endif
}

#if defined(QORFX_MAN_DIR)
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of one section: from its heading to the next one.
std::string Section(const std::string& page, const std::string& heading) {
    const size_t at = page.find(heading + "\n");
    if (at == std::string::npos) return {};
    const size_t from = at + heading.size() + 1;
    const size_t to = page.find("\n.SH ", from);
    return page.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
}
#endif

// What --help has no room for: examples, files, environment, and the exit
// statuses, which are one table for every tool, written once and the same in
// each page. The examples use only options the tool has, so none goes stale.
TEST_P(ManPageOf, HasExamplesFilesEnvironmentAndTheOneExitTable) {
#if !defined(QORFX_MAN_DIR)
    GTEST_SKIP() << "this build makes no man pages (no help2man: run scripts/deps.sh)";
#else
    const ManPage& m = GetParam();
    const ToolRun r =
        RunTool({"gzip", "-dc", (fs::path(QORFX_MAN_DIR) / (std::string(m.tool) + ".1.gz")).string()}, "", 30);
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string& page = r.output;
    for (const char* heading : {".SH EXAMPLES", ".SH FILES", ".SH ENVIRONMENT", ".SH \"EXIT STATUS\""})
        EXPECT_FALSE(Section(page, heading).empty()) << heading << "\n" << page;

    std::string table = ReadFile(fs::path(QORFX_SOURCE_DIR) / "docs/man/exit-status.h2m");
    const std::string tableHeading = "[EXIT STATUS]\n";
    ASSERT_EQ(table.rfind(tableHeading, 0), 0u) << table;
    table.erase(0, tableHeading.size());
    EXPECT_EQ(Section(page, ".SH \"EXIT STATUS\""), table);
    for (int code : {qorfx::tools::kExitOk, qorfx::tools::kExitFailed, qorfx::tools::kExitUsage,
                     qorfx::tools::kExitInput, qorfx::tools::kExitNoFfmpeg, qorfx::tools::kExitPlugin})
        EXPECT_NE(table.find(".B " + std::to_string(code) + "\n"), std::string::npos)
            << "exit status " << code << " is not in the table";

    // Each example is a command of this tool, and every option in it is one its --help lists.
    const std::string examples = Section(page, ".SH EXAMPLES");
    const std::string tool = qorfx::ReplaceAll(m.tool, "-", "\\-");
    const ToolRun help = RunTool({m.path, "--help"}, "", 30);
    ASSERT_EQ(help.status, 0);
    size_t commands = 0;
    std::istringstream lines(examples);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".B ", 0) != 0) continue;
        ++commands;
        EXPECT_NE(line.find(tool), std::string::npos) << "an example of another tool: " << line;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word.rfind("\\-\\-", 0) != 0) continue;
            const std::string option = qorfx::ReplaceAll(word, "\\-", "-");
            EXPECT_NE(help.output.find(option), std::string::npos) << option << " in: " << line;
        }
    }
    EXPECT_GE(commands, 2u) << examples;
#endif
}

INSTANTIATE_TEST_SUITE_P(Tools, ManPageOf,
                         ::testing::Values(ManPage{"qorfx-render", QORFX_RENDER, "\\fB\\-\\-look\\fR NAME"},
                                           ManPage{"qorfx-studio", QORFX_STUDIO, "\\fB\\-\\-output\\fR FOLDER"},
                                           ManPage{"qorfx-validate", QORFX_VALIDATE, "\\fB\\-\\-level\\fR"},
                                           ManPage{"qorfx-inspect", QORFX_INSPECT, "\\fB\\-\\-instantiate\\fR"}),
                         [](const ::testing::TestParamInfo<ManPage>& info) {
                             std::string name = info.param.tool;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace

// ---- what the tools read from users and from each other -------------------

TEST(ToolText, ASizeIsTwoSidesInRangeAndNothingElse) {
    struct Case {
        const char* text;
        bool ok;
        int width, height;
    };
    const Case cases[] = {
        {"640x360", true, 640, 360}, {"16X16", true, 16, 16},   {"4096x4096", true, 4096, 4096},
        {"15x16", false, 0, 0},      {"16x4097", false, 0, 0},  {"640x360x", false, 0, 0},
        {"640x360 ", false, 0, 0},   {"640*360", false, 0, 0},  {"x360", false, 0, 0},
        {"", false, 0, 0},           {"-640x360", false, 0, 0},
    };
    for (const Case& c : cases) {
        int w = -1, h = -1;
        EXPECT_EQ(qorfx::tools::ParseSize(c.text, 4096, &w, &h), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(w, c.ok ? c.width : -1) << c.text;  // untouched when refused
        EXPECT_EQ(h, c.ok ? c.height : -1) << c.text;
    }
}

TEST(ToolText, ProgressAndPassLinesReadBackAsWritten) {
    for (const long done : {1L, 7L, 150L}) {
        long d = 0, t = 0;
        ASSERT_TRUE(qorfx::tools::ParseProgressLine(qorfx::tools::ProgressLine(done, 150), &d, &t));
        EXPECT_EQ(d, done);
        EXPECT_EQ(t, 150);
    }
    for (const char* other : {"frame 3/20x", "frame3/20", "frames 3/20", "finishing", "frame 3", ""}) {
        long d = -1, t = -1;
        EXPECT_FALSE(qorfx::tools::ParseProgressLine(other, &d, &t)) << other;
    }
    // The plugin's own line, as its pass timer formats it, read by the tools' parser.
    double sums[qorfx::diag::kSpanCount];
    for (int k = 0; k < qorfx::diag::kSpanCount; ++k) sums[k] = qorfx::diag::kPassTimerFrames * 0.125 * (k + 1);
    const auto spans = qorfx::tools::ParsePassLine(qorfx::diag::FormatPassLine(sums));
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), static_cast<size_t>(qorfx::diag::kSpanCount));
    for (int k = 0; k < qorfx::diag::kSpanCount; ++k)
        EXPECT_DOUBLE_EQ(spans->at(qorfx::diag::kSpanNames[k]), 0.125 * (k + 1)) << qorfx::diag::kSpanNames[k];
    EXPECT_FALSE(qorfx::tools::ParsePassLine("hint: passes ms: stab 1.0"));
    EXPECT_FALSE(qorfx::tools::ParsePassLine("passes ms:"));
}

// The tools apply an effect's hint rules without knowing the effect: in order,
// a parameter without a value meets only conditions that say what to take
// instead, {NAME} is the option's label, and a stop ends the list.
TEST(HintRulesOf, AnEffectAreAppliedInOrder) {
    HintRules rules;
    std::string error;
    ASSERT_TRUE(rules.Parse(R"({"hints": [
        {"when": [{"input": "opaque"}, {"param": "Keyed", "below": 0.5, "unset": 0}], "say": "key it"},
        {"when": [{"param": "Kind", "missing": true}], "stop": true},
        {"when": [{"param": "Kind", "atMost": 0}], "say": "kind is off", "stop": true},
        {"when": [{"param": "Amount", "atLeast": 2}], "say": "a lot"},
        {"when": [{"param": "Kind", "labels": ["Dust", "Leaf"]}], "say": "{Kind} hardly shows"},
        {"when": [{"param": "Kind", "atLeast": 4}], "say": "kind {Kind}"}
    ]})",
                            &error))
        << error;
    host::ParamDescription kind;
    kind.name = "Kind";
    kind.elements = {{"None", 0}, {"Dust", 1}, {"Leaf", 2}, {"Rock", 3}, {"{Kind}", 4}};
    const std::vector<host::ParamDescription> params = {kind};
    struct Case {
        const char* what;
        std::map<std::string, float> values;
        bool opaque;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"nothing set", {}, false, {}},
        {"an opaque input, its key unset", {}, true, {"key it"}},
        {"an opaque input, keyed", {{"Keyed", 1}}, true, {}},
        {"the kind off stops the rest", {{"Kind", 0}, {"Amount", 5}}, false, {"kind is off"}},
        {"a label named in the line", {{"Kind", 1}}, false, {"Dust hardly shows"}},
        {"the nearest option's label", {{"Kind", 2.2f}, {"Amount", 3}}, false, {"a lot", "Leaf hardly shows"}},
        {"a label not listed", {{"Kind", 3}}, false, {}},
        {"a label said as it is, not read for names", {{"Kind", 4}}, false, {"kind {Kind}"}},
    };
    for (const Case& c : cases) {
        const auto said = rules.For(
            params,
            [&](const std::string& name) -> std::optional<float> {
                const auto it = c.values.find(name);
                return it == c.values.end() ? std::nullopt : std::optional<float>(it->second);
            },
            c.opaque);
        EXPECT_EQ(said, c.said) << c.what;
    }
    for (const char* bad :
         {R"([])", R"({"hints": {}})", R"({"hints": [{"say": "x"}]})",
          R"({"hints": [{"when": [{"param": "Kind"}], "say": "x"}]})",
          R"({"hints": [{"when": [{"param": "Kind", "below": "one"}], "say": "x"}]})",
          R"({"hints": [{"when": [{"input": "dark"}], "say": "x"}]})", R"({"hints": [{"when": []}]})", "not json"}) {
        HintRules refused;
        EXPECT_FALSE(refused.Parse(bad, &error)) << bad;
    }
    // An install without the file says so where the hints would be, rather than nothing.
    const auto missing = HintRules::Load("/nonexistent/hints.json").For(params, [](const std::string&) {
        return std::optional<float>(1.0f);
    });
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(missing[0].find("/nonexistent/hints.json"), std::string::npos) << missing[0];
}

// The renderer's summary and the studio's address, read back by the programs
// that drive them (the studio's benchmark) as the tools write them.
TEST(ToolText, SummaryAndAddressLinesReadBackAsWritten) {
    RenderSummary summary;
    const std::string output = "  nothing yet\n" + RenderSummaryLine(90, 640, 360, 3.0) + "\n  out.mp4: H.264\n";
    ASSERT_TRUE(ParseRenderSummary(output, &summary)) << output;
    EXPECT_EQ(summary.frames, 90);
    EXPECT_EQ(summary.width, 640);
    EXPECT_EQ(summary.height, 360);
    EXPECT_DOUBLE_EQ(summary.seconds, 3.0);
    EXPECT_DOUBLE_EQ(summary.fps, 30.0);
    for (const char* other :
         {"rendered 90 frames at 640x360 in 3.0 s", "rendered frames at 640x360 in 3.0 s (30.0 fps)",
          "  rendered 90 frames at 640x360 in 3.0 s (30.0 fps)", ""})
        EXPECT_FALSE(ParseRenderSummary(other, &summary)) << other;

    for (const StudioAddress& a : {StudioAddress{"127.0.0.1", 8080, "0123abcd"}, StudioAddress{"[::1]", 1, "f"},
                                   StudioAddress{"studio.local", 65535, "token"}}) {
        const std::string line = StudioAddressLine(a);
        StudioAddress back;
        ASSERT_TRUE(ParseStudioAddressLine(line, &back)) << line;
        EXPECT_EQ(back.host, a.host);
        EXPECT_EQ(back.port, a.port);
        EXPECT_EQ(back.token, a.token);
    }
    EXPECT_EQ(StudioAddressLine({"127.0.0.1", 8080, "ab"}), "Qor Studio: http://127.0.0.1:8080/?token=ab");
    for (const char* other :
         {"Qor Studio: http://127.0.0.1/?token=ab", "Qor Studio: http://127.0.0.1:0/?token=ab",
          "Qor Studio: http://127.0.0.1:70000/?token=ab", "Qor Studio: http://127.0.0.1:80x/?token=ab",
          "Qor Studio: http://127.0.0.1:8080/?token=", "Qor Studio: http://127.0.0.1:8080/",
          "Qor Studio: http://:8080/?token=ab", "Qor Studio: https://127.0.0.1:8080/?token=ab",
          "qor studio: http://127.0.0.1:8080/?token=ab", ""}) {
        StudioAddress a;
        EXPECT_FALSE(ParseStudioAddressLine(other, &a)) << other;
    }
}

// The capture the studio and the benchmark read the plugin's line through:
// our own standard error in a pipe, the pass lines kept, every other line
// passed on where standard error went before.
TEST(ToolText, PassCaptureKeepsThePassLinesAndPassesTheRestOn) {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    std::FILE* before = std::tmpfile();
    ASSERT_TRUE(before);
    dup2(fileno(before), STDERR_FILENO);
    double sums[qorfx::diag::kSpanCount] = {};
    std::optional<std::map<std::string, double>> first, second;
    uint64_t count = 0;
    {
        qorfx::tools::PassCapture capture;
        ASSERT_TRUE(capture.Start());
        EXPECT_FALSE(capture.Latest());
        std::fputs("hint: before the line\n", stderr);
        sums[qorfx::diag::kSpanMain] = qorfx::diag::kPassTimerFrames * 2.5;
        std::fputs(qorfx::diag::FormatPassLine(sums).c_str(), stderr);
        first = capture.After(0, std::chrono::seconds(10));
        sums[qorfx::diag::kSpanMain] = qorfx::diag::kPassTimerFrames * 4.0;
        std::fputs(qorfx::diag::FormatPassLine(sums).c_str(), stderr);
        std::fputs("a last line without its end", stderr);
        second = capture.After(1, std::chrono::seconds(10));
        count = capture.Count();
        // None after the second: nothing, once the wait is over.
        EXPECT_FALSE(capture.After(2, std::chrono::milliseconds(50)));
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    ASSERT_TRUE(first && second);
    EXPECT_DOUBLE_EQ(first->at("main"), 2.5);
    EXPECT_DOUBLE_EQ(second->at("main"), 4.0);
    EXPECT_EQ(count, 2u);
    std::rewind(before);
    std::string passedOn;
    for (int c; (c = std::fgetc(before)) != EOF;) passedOn += static_cast<char>(c);
    std::fclose(before);
    EXPECT_EQ(passedOn, "hint: before the line\na last line without its end");
}

// ---- qorfx_frame_dump's comparison: each look judged by its own allowance ----

namespace {

struct CompareCase {
    const char* what;
    std::vector<std::string> options;  // after --compare A B
    const char* table;                 // the --tolerances file's text; nullptr: none given
    int status;
    const char* said;  // in the output or the errors
};

// "alpha" differs by 3/255 in one byte, "beta" by 1/255.
const CompareCase kCompareCases[] = {
    {"one tolerance for all", {"--tolerance", "1"}, nullptr, 1, "alpha: more than allowed"},
    {"one tolerance that covers all", {"--tolerance", "3"}, nullptr, 0, "largest difference 3/255"},
    {"a look allowed more, with its reason",
     {"--tolerance", "1"},
     "# why\nalpha 3 rounding near an edge\n",
     0,
     "allowed 3 (rounding near an edge)"},
    {"a look allowed less than it differs", {"--tolerance", "1"}, "alpha 2 rounding\n", 1, "alpha: more than allowed"},
    {"the allowance is that look's alone", {"--tolerance", "0"}, "alpha 3 rounding\n", 1, "beta: more than allowed"},
    {"a line for a look the frames lack",
     {"--tolerance", "1"},
     "alpha 3 rounding\ngamma 5 gone\n",
     1,
     "names gamma, which the frames do not hold"},
    {"a line without a reason", {"--tolerance", "1"}, "alpha 3\n", 2, "not \"LOOK TOLERANCE REASON\""},
    {"a look listed twice", {"--tolerance", "1"}, "alpha 3 one\nalpha 4 two\n", 2, "alpha is listed twice"},
};

class FrameCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(FrameCompare, JudgesEachLookByItsOwnAllowance) {
    const CompareCase& c = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("qorfx-compare-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto write = [&](const char* name, int alphaByte, int betaByte) {
        std::ofstream out(dir / name, std::ios::binary);
        const char alpha[8] = {10, 20, static_cast<char>(alphaByte), 40, 0, 0, 0, 0};
        const char beta[4] = {static_cast<char>(betaByte), 0, 0, 9};
        out << "alpha 0 2 1\n";
        out.write(alpha, sizeof alpha);
        out << "beta 0 1 1\n";
        out.write(beta, sizeof beta);
    };
    write("a.raw", 30, 5);
    write("b.raw", 33, 6);
    std::vector<std::string> args = {QORFX_FRAME_DUMP, "--compare", (dir / "a.raw").string(), (dir / "b.raw").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.table) {
        std::ofstream(dir / "tolerances.txt") << c.table;
        args.insert(args.end(), {"--tolerances", (dir / "tolerances.txt").string()});
    }
    const ToolRun r = RunTool(args, "", 30);
    fs::remove_all(dir);
    EXPECT_EQ(r.status, c.status) << r.output << r.errors;
    EXPECT_NE((r.output + r.errors).find(c.said), std::string::npos) << r.output << r.errors;
}

INSTANTIATE_TEST_SUITE_P(Tolerances, FrameCompare, ::testing::ValuesIn(kCompareCases),
                         [](const ::testing::TestParamInfo<CompareCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
