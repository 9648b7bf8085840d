// The renderer end to end: the built qorfx-render on the demo performer and on
// ffmpeg's test sources, its outputs read back, its errors and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/render/Media.h"
#include "tools/render/Png.h"
#include "tools/render/Subprocess.h"

namespace fs = std::filesystem;
using namespace qorfx::render;

namespace {

struct Result {
    int status;
    std::string errors;
    std::string output;
};

// Runs the renderer with extra environment assignments (NAME=VALUE) first,
// under a wrapping command (another user, a namespace) when one is given.
Result Render(std::vector<std::string> args, std::vector<std::string> env = {}, std::vector<std::string> wrapper = {}) {
    std::vector<std::string> argv = wrapper;
    argv.push_back("env");
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(QORFX_RENDER);
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--quiet");
    Subprocess p;
    std::string error;
    EXPECT_TRUE(p.Start(argv, Subprocess::Pipe::FromChild, &error)) << error;
    const std::string output = p.ReadToEnd();
    const int status = p.Finish();
    return {status, p.ErrorOutput(), output};
}

class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qorfx-render-test-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // An ffmpeg test pattern with half-transparent alpha, stored with alpha (QuickTime Animation).
    std::string AlphaClip(int frames) {
        const std::string clip = Path("source.mov");
        int status = 0;
        RunAndCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=64x48:rate=10,format=rgba,colorchannelmixer=aa=0.5", "-frames:v",
                       std::to_string(frames), "-c:v", "qtrle", clip},
                      &status);
        EXPECT_EQ(status, 0);
        return clip;
    }
    fs::path dir;
};

std::string Probe(const std::string& file, const std::string& entries) {
    int status = 0;
    return RunAndCapture({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=" + entries, "-of", "csv=p=0", file},
                         &status);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(RenderPattern, FrameNumbers) {
    std::string out;
    EXPECT_TRUE(ExpandFramePattern("f_%04d.png", 7, &out));
    EXPECT_EQ(out, "f_0007.png");
    EXPECT_TRUE(ExpandFramePattern("%d.png", 12, &out));
    EXPECT_EQ(out, "12.png");
    for (const char* bad : {"plain.png", "%s.png", "%d_%d.png", "%n.png", "100%.png", "%999999d.png"})
        EXPECT_FALSE(ExpandFramePattern(bad, 1, &out)) << bad;
}

TEST(RenderPattern, FileNamesAreNeverProtocols) {
    EXPECT_EQ(LocalPathForFfmpeg("concat:a.mov|b.mov"), "./concat:a.mov|b.mov");
    EXPECT_EQ(LocalPathForFfmpeg("tcp://example/x.mp4"), "./tcp://example/x.mp4");
    EXPECT_EQ(LocalPathForFfmpeg("clip.mov"), "./clip.mov");
    EXPECT_EQ(LocalPathForFfmpeg("/abs/clip.mov"), "/abs/clip.mov");
    EXPECT_EQ(LocalPathForFfmpeg("../clip.mov"), "../clip.mov");
}

TEST_F(RenderTool, DemoToPngSequenceKeepsAlpha) {
    const Result r = Render({"-o", Path("f_%03d.png"), "--size", "64x48", "--frames", "4", "--start", "10", "--set",
                             "Scope=Person"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(Files(), (std::vector<std::string>{"f_010.png", "f_011.png", "f_012.png", "f_013.png"}));
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    std::string error;
    ASSERT_TRUE(ReadPng(Path("f_011.png"), &w, &h, &px, &error)) << error;
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    int transparent = 0, opaque = 0;
    for (size_t i = 3; i < px.size(); i += 4) transparent += px[i] == 0, opaque += px[i] == 255;
    EXPECT_GT(transparent, 64 * 48 / 3) << "the stage is hidden around the performer";
    EXPECT_GT(opaque, 20) << "the performer is there";
}

TEST_F(RenderTool, AlphaClipThroughProResAndPng) {
    const std::string clip = AlphaClip(5);
    Result r = Render({"-i", clip, "-o", Path("out.mov"), "--set", "Mix=0"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(Probe(Path("out.mov"), "width,height,pix_fmt,nb_read_frames"), "64,48,yuva444p12le,5");

    r = Render({"-i", clip, "-o", Path("p_%02d.png"), "--set", "Mix=0"});
    ASSERT_EQ(r.status, 0) << r.errors;
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    std::string error;
    ASSERT_TRUE(ReadPng(Path("p_04.png"), &w, &h, &px, &error)) << error;
    ASSERT_FALSE(ReadPng(Path("p_05.png"), &w, &h, &px, &error)) << "five frames: 00 to 04";
    ASSERT_TRUE(ReadPng(Path("p_00.png"), &w, &h, &px, &error)) << error;
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_NEAR(px[i], 128, 1) << "Mix 0 keeps the input's alpha";
}

TEST_F(RenderTool, Vp9AlphaIsKept) {
    const std::string clip = Path("source.webm");
    int status = 0;
    RunAndCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=64x48:rate=10,format=rgba,colorchannelmixer=aa=0.5", "-frames:v", "3", "-c:v",
                   "libvpx-vp9", "-pix_fmt", "yuva420p", clip},
                  &status);
    ASSERT_EQ(status, 0);
    const Result r = Render({"-i", clip, "-o", Path("v_%d.png"), "--set", "Mix=0"});
    ASSERT_EQ(r.status, 0) << r.errors;
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    std::string error;
    ASSERT_TRUE(ReadPng(Path("v_2.png"), &w, &h, &px, &error)) << error;
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_NEAR(px[i], 128, 3) << "alpha through VP9";
}

TEST_F(RenderTool, ParametersByNameDisplayNameAndLabel) {
    const Result r = Render({"-o", Path("f_%d.png"), "--size", "32x32", "--frames", "1", "--set", "Material=Sparks",
                             "--set", "Bg Hue=0.55", "--set", "Render_Scale=50%", "--set", "Scope=1"});
    EXPECT_EQ(r.status, 0) << r.errors;

    std::ofstream(Path("look.json")) << R"({"Scope": "Person", "Background": 1, "Volume 3D": 0.5})";
    const Result preset = Render({"-o", Path("g_%d.png"), "--size", "32x32", "--frames", "1", "--preset",
                                  Path("look.json"), "--set", "Background=0.25"});
    EXPECT_EQ(preset.status, 0) << preset.errors;
}

TEST_F(RenderTool, ErrorsExitNonZeroAndLeaveNothingBehind) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* message;
    } cases[] = {
        {{"-i", Path("missing.mov"), "-o", Path("out.mp4")}, {}, kExitInput, "no such readable file"},
        {{"-o", Path("out.mp4"), "--set", "Sparkle=1"}, {}, kExitUsage, "the parameters are: Bg_Hue, Grid"},
        {{"-o", Path("out.mp4"), "--set", "Saturation=4"}, {}, kExitUsage, "out of range for Saturation (0..3)"},
        {{"-o", Path("out.mp4"), "--set", "Material=Glitter"}, {}, kExitUsage, "its options are: \"None\""},
        {{"-o", Path("out.mp4"), "--preset", Path("missing.json")}, {}, kExitUsage, "cannot read the preset"},
        {{"-o", Path("out.avi")}, {}, kExitUsage, "unknown output type"},
        {{"-o", Path("f.png")}, {}, kExitUsage, "%04d"},
        {{"-o", Path("out.mp4"), "--frames", "2", "--size", "32x32"}, {"PATH=/nonexistent"}, kExitNoFfmpeg, "ffmpeg"},
        {{"-o", Path("out.mp4"), "--module", Path("missing.so")}, {}, kExitPlugin, "cannot load the plugin"},
        {{"-o", Path("out.mp4"), "--frames", "2", "--size", "32x32", "--module", QORFX_BROKEN_MODULE},
         {},
         kExitPlugin,
         "failed to instantiate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = Render(c.args, c.env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        if (c.status == kExitPlugin && c.args.size() > 6) {
            EXPECT_NE(r.output.find("Fragment Shader error: "), std::string::npos) << "the plugin's own message";
        }
        EXPECT_EQ(Files(), std::vector<std::string>{}) << "nothing written";
    }
}

TEST_F(RenderTool, SameInputAndSettingsGiveIdenticalFiles) {
    const std::vector<std::string> look = {"--size", "64x48", "--frames", "6", "--set", "Scope=Person", "--set",
                                           "Background=1", "--set", "Studio_3D=0.8"};
    auto args = [&](const std::string& name) {
        std::vector<std::string> a = {"-o", Path(name), "--contact-sheet", Path(name + ".png")};
        a.insert(a.end(), look.begin(), look.end());
        return a;
    };
    ASSERT_EQ(Render(args("a.mp4")).status, 0);
    ASSERT_EQ(Render(args("b.mp4")).status, 0);
    EXPECT_EQ(Probe(Path("a.mp4"), "width,height,nb_read_frames"), "64,48,6");
    const auto a = ReadFile(Path("a.mp4")), b = ReadFile(Path("b.mp4"));
    ASSERT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << "the videos differ";
    EXPECT_TRUE(ReadFile(Path("a.mp4.png")) == ReadFile(Path("b.mp4.png"))) << "the contact sheets differ";
}

// The failures a user meets mid-render: each ends with the file, the reason
// and the documented exit code, and nothing half-written is left.
TEST_F(RenderTool, FailuresMidRenderNameTheFileAndLeaveNothingBehind) {
    // A directory the renderer may not write in: as root, run it as nobody.
    const std::string locked = Path("locked");
    fs::create_directories(locked);
    chmod(locked.c_str(), 0555);
    const std::vector<std::string> asOtherUser =
        getuid() == 0 ? std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}
                      : std::vector<std::string>{};
    // An ffmpeg that dies after a few frames.
    const fs::path bin = dir.string() + "-bin";
    fs::create_directories(bin);
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nhead -c 30000 >/dev/null\nkill -9 $$\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string path = std::string("PATH=") + bin.string() + ":" + std::getenv("PATH");
    // A disk that fills: a 96 KB file system of its own, in a private mount namespace;
    // what is left on it is listed before the namespace goes.
    int status = 0;
    RunAndCapture({"unshare", "-rm", "true"}, &status);
    const bool canMount = status == 0;
    const std::string tiny = Path("tiny");
    fs::create_directories(tiny);
    const std::vector<std::string> onTinyDisk = {
        "unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=96k none \"$0\" && \"$@\"; rc=$?; ls -A \"$0\"; exit $rc", tiny};
    const std::string clip = AlphaClip(3);

    const struct {
        const char* what;
        std::vector<std::string> args, env, wrapper;
        int status;
        std::string message;
    } cases[] = {
        {"output in a folder the user may not write",
         {"-o", locked + "/x.mp4", "--frames", "2", "--size", "32x32"}, {}, asOtherUser, kExitFailed,
         locked + "/x.mp4: cannot be written: Permission denied"},
        {"contact sheet in a folder the user may not write",
         {"--contact-sheet", locked + "/sheet.png", "--frames", "2", "--size", "32x32"}, {},
         asOtherUser, kExitFailed, locked + "/sheet.png: cannot be written: Permission denied"},
        {"ffmpeg dies in the middle", {"-o", Path("x.mp4"), "--frames", "20", "--size", "64x48"}, {path}, {},
         kExitFailed, Path("x.mp4") + ": ffmpeg stopped at frame "},
        {"the disk fills under ffmpeg", {"-o", tiny + "/x.mov", "--frames", "30", "--size", "256x256"}, {},
         onTinyDisk, kExitFailed, "No space left on device"},
        {"the disk fills under the PNG sequence", {"-o", tiny + "/f%03d.png", "--frames", "30", "--size", "256x256"},
         {}, onTinyDisk, kExitFailed, "No space left on device"},
        {"the input ends before --frames", {"-i", clip, "-o", Path("x.mp4"), "--frames", "6"}, {}, {}, kExitInput,
         clip + ": the input ended after 3 frames; --frames asked for 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.wrapper == onTinyDisk && !canMount) {
            std::fprintf(stderr, "skipped (no private mount namespace here): %s\n", c.what);
            continue;
        }
        const Result r = Render(c.args, c.env, c.wrapper);
        EXPECT_EQ(r.status, c.status) << r.errors;
        EXPECT_NE(r.errors.find("qorfx-render: "), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        EXPECT_EQ(Files(), (std::vector<std::string>{"locked", "source.mov", "tiny"})) << "nothing written";
        EXPECT_TRUE(fs::is_empty(locked));
        if (c.wrapper == onTinyDisk) {
            EXPECT_EQ(r.output, "") << "left on the full disk";
        }
    }
    fs::remove_all(bin);
}
