// The performance log and the pass timer: their line formats, the switch
// (environment and marker files, checked every 3 s on a clock the test
// drives), the folders, and that neither changes the picture or leaves the
// host a GL error or an open query.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "diagnostics/PassTimer.h"
#include "diagnostics/PerfLog.h"
#include "tests/GlState.h"
#include "tests/Images.h"
#include "tests/LiveEffect.h"
#include "tests/Support.h"
#include "tools/media/Subprocess.h"

namespace fs = std::filesystem;
using namespace qorfx;
using namespace qorfx::test;

namespace {

double gNow = 1000.0;
double FakeNow() { return gNow; }

std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Sets the variables the switch and the folders read, and puts them back after the test.
class DiagnosticsEnv : public ::testing::Test {
protected:
    static constexpr const char* kVars[] = {"FX_PERF",  "XDG_DOCUMENTS_DIR", "HOME",
                                            "OneDrive", "USERPROFILE",       "PUBLIC"};

    void SetUp() override {
        for (const char* v : kVars)
            if (const char* value = std::getenv(v)) saved[v] = value;
        for (const char* v : kVars) unsetenv(v);
        dir = fs::temp_directory_path() / ("qorfx-diag-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        diag::ResetPerfSwitch();
    }
    void TearDown() override {
        for (const char* v : kVars) unsetenv(v);
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
        diag::ResetPerfSwitch();
        fs::remove_all(dir);
    }
    // Points a variable at a folder under the test's directory, returning the diagnostics folder in it.
    fs::path Root(const char* var, const char* sub, bool make) {
        const fs::path root = dir / sub;
        setenv(var, root.c_str(), 1);
        const fs::path diagFolder =
            std::string(var) == "XDG_DOCUMENTS_DIR" ? root / "QorFX" : root / "Documents" / "QorFX";
        if (make) fs::create_directories(diagFolder);
        return diagFolder;
    }

    fs::path dir;
    std::map<std::string, std::string> saved;
};

TEST(PerfLine, EveryColumnInItsWidth) {
    diag::PerfLine l;
    l.time.tm_year = 2026 - 1900;
    l.time.tm_mon = 11;
    l.time.tm_mday = 14;
    l.time.tm_hour = 9;
    l.time.tm_min = 5;
    l.time.tm_sec = 3;
    l.name = "Qor Vantorel";
    l.width = 1920;
    l.height = 1080;
    l.scale = 1.0;
    l.fps = 59.94;
    l.gpuAverage = 3.456;
    l.gpuMax = 7.891;
    l.cpuAverage = 12.25;
    l.cpuMax = 20.5;
    EXPECT_EQ(diag::FormatPerfLine(l),
              "2026-12-14 09:05:03  Qor Vantorel       1920x1080  scale 100%   59.9 fps  gpu   3.46 ms (max   7.89)"
              "  cpu 12.25 ms (max 20.50)\n");

    // Three-column scale without decimals, no GPU sample, a long name cut at 16, small sizes padded.
    l.scale = 0.75;
    l.gpuAverage = -1.0;
    l.gpuMax = 0.0;
    l.name = "ABCDEFGHIJKLMNOPQRST";
    l.width = 640;
    l.height = 36;
    EXPECT_EQ(diag::FormatPerfLine(l),
              "2026-12-14 09:05:03  ABCDEFGHIJKLMNOP    640x36    scale  75%   59.9 fps  gpu  -1.00 ms (max   0.00)"
              "  cpu 12.25 ms (max 20.50)\n");
}

TEST(PassTimerLine, AveragesOverThirtyFrames) {
    const double sums[diag::kSpanCount] = {30, 60, 0, 0, 0, 90, 3, 1.5};
    EXPECT_EQ(
        diag::FormatPassLine(sums),
        "passes ms: stab 1.000 fields 2.000 hist 0.000 pre 0.000 state 0.000 main 3.000 blit 0.100 debris 0.050\n");
}

TEST_F(DiagnosticsEnv, CandidateFoldersInOrderWithUnsetOnesLeftOut) {
    setenv("HOME", "/h", 1);
    setenv("OneDrive", "/o", 1);
    setenv("PUBLIC", "/p", 1);
    EXPECT_EQ(diag::PerfFolders(),
              (std::vector<std::string>{"/h/Documents/QorFX/", "/o/Documents/QorFX/", "/p/Documents/QorFX/"}));

    diag::ResetPerfSwitch();
    setenv("XDG_DOCUMENTS_DIR", "/x/Docs", 1);
    setenv("USERPROFILE", "/u", 1);
    EXPECT_EQ(diag::PerfFolders(), (std::vector<std::string>{"/x/Docs/QorFX/", "/o/Documents/QorFX/",
                                                             "/u/Documents/QorFX/", "/p/Documents/QorFX/"}));
    // Built once: a changed environment is not seen until the list is rebuilt.
    setenv("OneDrive", "/elsewhere", 1);
    EXPECT_EQ(diag::PerfFolders()[1], "/o/Documents/QorFX/");
}

// The log driven through the real pipeline, one frame per second of the test's clock.
class PerfLogLive : public DiagnosticsEnv {
protected:
    static constexpr int kW = 64, kH = 36;
    void SetUp() override {
        DiagnosticsEnv::SetUp();
        gl = MakeContext();
        ASSERT_TRUE(gl);
        live = std::make_unique<Live<>>(kW, kH);
        ASSERT_TRUE(live->ok);
        live->effect.Perf().SetClock(FakeNow);
        in = std::make_unique<host::InputTexture>(kW, kH, KeyedPerformer(kW, kH).rgba);
        out = std::make_unique<host::OutputTarget>(kW, kH);
    }
    void TearDown() override {
        live.reset();
        gl.reset();
        DiagnosticsEnv::TearDown();
    }
    // n frames, the clock moving `step` seconds after each.
    void Frames(int n, double step = 1.0) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(live->Step(*in, *out), ffgl::FF_SUCCESS);
            gNow += step;
        }
    }

    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<Live<>> live;
    std::unique_ptr<host::InputTexture> in;
    std::unique_ptr<host::OutputTarget> out;
};

TEST_F(PerfLogLive, OnlyThePresenceOfTheVariableCounts) {
    const fs::path docs = Root("HOME", "home", true);
    for (const char* value : {"", "0"}) {
        SCOPED_TRACE(std::string("FX_PERF=\"") + value + "\"");
        fs::remove(docs / "perf.log");
        setenv("FX_PERF", value, 1);
        gNow += 100.0;  // past every pending check
        Frames(6);      // switched on at the first, the line 5 s later
        const auto lines = Lines(docs / "perf.log");
        ASSERT_EQ(lines.size(), 1u);
        // Six frames over five seconds; the fake clock stands still inside a frame.
        EXPECT_TRUE(std::regex_search(lines[0], std::regex("  64x36    scale 100%    1\\.2 fps  gpu .*cpu  0\\.00 ms")))
            << lines[0];
        unsetenv("FX_PERF");
        gNow += 100.0;
        Frames(1);
        EXPECT_FALSE(live->effect.Perf().Enabled());
    }
    EXPECT_EQ(DrainGlErrors(), 0u);
}

TEST_F(PerfLogLive, TheMarkerFolderWins) {
    const fs::path docs = Root("HOME", "home", true);
    const fs::path oneDrive = Root("OneDrive", "onedrive", true);
    const fs::path profile = Root("USERPROFILE", "profile", true);
    std::ofstream(profile / "perf_on").put('\n');
    setenv("FX_PERF", "1", 1);     // would pick the first folder by itself
    live->Set("Render_Scale", 2);  // 75%
    Frames(6);
    EXPECT_FALSE(fs::exists(docs / "perf.log"));
    EXPECT_FALSE(fs::exists(oneDrive / "perf.log"));
    const auto lines = Lines(profile / "perf.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("scale  75%"), std::string::npos) << lines[0];
}

TEST_F(PerfLogLive, RemovingTheMarkerStopsTheLinesAndPuttingItBackStartsAFreshInterval) {
    Root("HOME", "home", true);  // the documents folder exists but holds no marker
    const fs::path oneDrive = Root("OneDrive", "onedrive", true);
    std::ofstream(oneDrive / "perf_on").put('\n');
    Frames(11);  // lines at the 6th and 11th frame
    EXPECT_EQ(Lines(oneDrive / "perf.log").size(), 2u);

    fs::remove(oneDrive / "perf_on");
    Frames(3);  // seen within 3 s
    EXPECT_FALSE(live->effect.Perf().Enabled());
    Frames(10);
    EXPECT_EQ(Lines(oneDrive / "perf.log").size(), 2u) << "no line while the marker is gone";

    std::ofstream(oneDrive / "perf_on").put('\n');
    Frames(3);
    ASSERT_TRUE(live->effect.Perf().Enabled());
    const size_t before = Lines(oneDrive / "perf.log").size();
    int framesToLine = 0;
    while (Lines(oneDrive / "perf.log").size() == before && framesToLine < 20) {
        Frames(1);
        ++framesToLine;
    }
    // Switched on at some frame of the 3; its first line comes 5 s after that.
    EXPECT_GE(framesToLine, 3);
    EXPECT_LE(framesToLine, 6);
    EXPECT_EQ(DrainGlErrors(), 0u);
}

TEST_F(PerfLogLive, AMissingFolderDropsTheLineWithoutMakingIt) {
    const fs::path docs = Root("HOME", "home", false);
    setenv("FX_PERF", "", 1);
    Frames(12);
    EXPECT_TRUE(live->effect.Perf().Enabled());
    EXPECT_EQ(live->effect.Perf().Folder(), docs.string() + "/");
    EXPECT_FALSE(fs::exists(dir / "home")) << "the folder is never created";
    EXPECT_EQ(DrainGlErrors(), 0u);
}

TEST_F(PerfLogLive, WithoutAnyFolderTheLogGoesToTheWorkingDirectory) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    setenv("FX_PERF", "", 1);
    Frames(6);
    fs::current_path(cwd);
    EXPECT_EQ(Lines(dir / "perf.log").size(), 1u);
}

// Both diagnostics on, instances in two contexts: the GPU is timed without
// a GL error, an open query or a changed picture.
TEST_F(PerfLogLive, DiagnosticsLeaveTheHostNothing) {
    Root("HOME", "home", true);
    setenv("FX_PERF", "", 1);
    diag::PassTimer& timer = diag::PassTimer::Process();
    timer.SetOn(true);
    struct Restore {
        ~Restore() { diag::PassTimer::Process().SetOn(false); }
    } restore;

    ::testing::internal::CaptureStderr();
    const int firstFrame = timer.Frames();
    glViewport(0, 0, kW, kH);  // as the host sets it for each frame
    const GlState hostState = CaptureGlState();
    for (int i = 0; i < 3; ++i) {
        Frames(1);
        EXPECT_EQ(hostState.Diff(CaptureGlState()), "");
        GLint openQuery = -1;
        glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &openQuery);
        EXPECT_EQ(openQuery, 0);
        EXPECT_EQ(DrainGlErrors(), 0u);
    }
    // A host timing its own frame around ours: we do not nest a query inside it.
    GLuint hostQuery = 0;
    glGenQueries(1, &hostQuery);
    glBeginQuery(GL_TIME_ELAPSED, hostQuery);
    Frames(1);
    glEndQuery(GL_TIME_ELAPSED);
    EXPECT_EQ(DrainGlErrors(), 0u);
    glDeleteQueries(1, &hostQuery);

    // Query objects are not shared between contexts: a second one needs its own names.
    {
        auto other = MakeContext();
        ASSERT_TRUE(other);
        Live<> second(kW, kH);
        ASSERT_TRUE(second.ok);
        host::InputTexture in2(kW, kH, KeyedPerformer(kW, kH).rgba);
        host::OutputTarget out2(kW, kH);
        for (int i = 0; i < 2; ++i) ASSERT_EQ(second.Step(in2, out2), ffgl::FF_SUCCESS);
        EXPECT_EQ(DrainGlErrors(), 0u) << "in the second context";
    }
    ASSERT_TRUE(gl->MakeCurrent());
    Frames(1);
    EXPECT_EQ(DrainGlErrors(), 0u) << "back in the first context";
    while (timer.Frames() % diag::kPassTimerFrames != 0) Frames(1, 0.0);
    const std::string printed = ::testing::internal::GetCapturedStderr();

    const int lines = timer.Frames() / diag::kPassTimerFrames - firstFrame / diag::kPassTimerFrames;
    const std::regex line(
        "passes ms: stab [0-9.]+ fields ([0-9.]+) hist [0-9.]+ pre [0-9.]+ state [0-9.]+ "
        "main ([0-9.]+) blit [0-9.]+ debris [0-9.]+\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(printed, m, line)) << printed;
    EXPECT_GT(std::stod(m[1]), 0.0) << "the fields take GPU time";
    EXPECT_GT(std::stod(m[2]), 0.0) << "so does the main pass";
    EXPECT_EQ(std::distance(std::sregex_iterator(printed.begin(), printed.end(), line), std::sregex_iterator()), lines);
}

// The renderer with both diagnostics switched on from its environment, as a
// user would: the same pictures, and one "passes ms" line per 30 frames.
TEST_F(DiagnosticsEnv, RendererPicturesAreTheSameWithDiagnosticsOn) {
    const fs::path docs = Root("HOME", "home", true);
    auto render = [&](const std::string& pattern, std::vector<std::string> env) {
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), env.begin(), env.end());
        for (const char* a : {QORFX_RENDER, "--quiet", "--size", "64x48", "--frames", "31", "--set", "Scope=Person",
                              "--set", "Material=Sparks", "-o"})
            argv.push_back(a);
        argv.push_back((dir / pattern).string());
        media::Subprocess p;
        std::string error;
        EXPECT_TRUE(p.Start(argv, media::Subprocess::Pipe::None, &error)) << error;
        EXPECT_EQ(p.Finish(), 0) << p.ErrorOutput();
        return p.ErrorOutput();
    };
    const std::string quiet = render("off_%02d.png", {});
    const std::string printed = render("on_%02d.png", {"FX_PASS_TIMES=", "FX_PERF=", "HOME=" + dir.string() + "/home"});
    EXPECT_EQ(quiet.find("passes ms"), std::string::npos);
    const std::regex line(
        "passes ms: stab [0-9.]+ fields [0-9.]+ hist [0-9.]+ pre [0-9.]+ state [0-9.]+ "
        "main [0-9.]+ blit [0-9.]+ debris ([0-9.]+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(printed, m, line)) << printed;
    EXPECT_GT(std::stod(m[1]), 0.0) << "the sparks are timed";
    EXPECT_EQ(std::distance(std::sregex_iterator(printed.begin(), printed.end(), line), std::sregex_iterator()), 1);
    for (int f = 0; f < 31; ++f) {
        char off[32], on[32];
        std::snprintf(off, sizeof off, "off_%02d.png", f);
        std::snprintf(on, sizeof on, "on_%02d.png", f);
        std::ifstream a(dir / off, std::ios::binary), b(dir / on, std::ios::binary);
        const std::string pa{std::istreambuf_iterator<char>(a), {}}, pb{std::istreambuf_iterator<char>(b), {}};
        ASSERT_FALSE(pa.empty()) << off;
        EXPECT_TRUE(pa == pb) << "frame " << f;
    }
}

}  // namespace
