// The renderer end to end: the built qorfx-render on the demo performer and on
// ffmpeg's test sources, its outputs read back, its errors and exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "tests/Images.h"
#include "tests/RunTool.h"
#include "tools/media/DemoPerformer.h"
#include "tools/media/Media.h"
#include "tools/media/Png.h"
#include "tools/media/Subprocess.h"

namespace fs = std::filesystem;
using namespace qorfx::media;
using namespace qorfx::tools;

namespace {

struct Result {
    int status;
    std::string errors;
    std::string output;
};

// A run of the renderer that takes longer is killed, and fails its test.
constexpr double kRenderSeconds = 90;

// The renderer with extra environment assignments (NAME=VALUE) first, under a
// wrapping command (another user, a namespace) when one is given.
std::vector<std::string> RenderCommand(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                       const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> argv = wrapper;
    argv.push_back("env");
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(QORFX_RENDER);
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--quiet");
    return argv;
}

Result Render(std::vector<std::string> args, std::vector<std::string> env = {}, std::vector<std::string> wrapper = {}) {
    Subprocess p;
    std::string error;
    EXPECT_TRUE(p.Start(RenderCommand(args, env, wrapper), Subprocess::Pipe::FromChild, &error)) << error;
    p.Limit(kRenderSeconds);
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
    // Every entry below the folder with what it holds: a file's bytes, a link's target.
    std::map<std::string, std::string> Contents() const {
        std::map<std::string, std::string> contents;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string name = fs::relative(e.path(), dir).string();
            if (e.is_symlink()) {
                contents[name] = "-> " + fs::read_symlink(e.path()).string();
            } else if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                contents[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } else {
                contents[name] = "folder";
            }
        }
        return contents;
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
    const Result r = Render(
        {"-o", Path("f_%03d.png"), "--size", "64x48", "--frames", "4", "--start", "10", "--set", "Scope=Person"});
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

// A contact sheet shows transparency as a checkerboard, or as the one colour
// asked for; the performer stays the same over either.
TEST_F(RenderTool, ContactSheetOverCheckerboardOrColour) {
    const std::vector<std::string> common = {"--size", "64x48",         "--frames", "3",     "--sheet-frames",
                                             "1",      "--sheet-width", "64",       "--set", "Scope=Person"};
    auto sheet = [&](const std::string& name, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--contact-sheet", Path(name)};
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = Render(args);
        EXPECT_EQ(r.status, 0) << r.errors;
        int w = 0, h = 0;
        std::vector<uint8_t> px;
        std::string error;
        EXPECT_TRUE(ReadPng(Path(name), &w, &h, &px, &error)) << error;
        EXPECT_EQ(w, 64 + 2 * 4);
        EXPECT_EQ(h, 48 + 2 * 4);
        return px;
    };
    const std::vector<uint8_t> checker = sheet("checker.png", {});
    const std::vector<uint8_t> plain = sheet("plain.png", {"--sheet-background", "ff2080"});
    ASSERT_EQ(checker.size(), plain.size());
    ASSERT_EQ(checker.size(), size_t(72 * 56 * 4));
    auto at = [](const std::vector<uint8_t>& px, int x, int y) { return &px[(size_t(y) * 72 + x) * 4]; };
    // The top left corner of the picture is empty stage: two squares of the board, then the colour.
    EXPECT_EQ(at(checker, 4, 4)[0], 200);
    EXPECT_EQ(at(checker, 12, 4)[0], 150);
    for (int x : {4, 12}) {
        const uint8_t* p = at(plain, x, 4);
        EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{0xff, 0x20, 0x80})) << x;
    }
    int same = 0, performer = 0;
    for (int y = 4; y < 52; ++y)
        for (int x = 4; x < 68; ++x) {
            const uint8_t* p = at(plain, x, y);
            if (p[0] == 0xff && p[1] == 0x20 && p[2] == 0x80) continue;
            ++performer;
            same += std::equal(p, p + 3, at(checker, x, y));
        }
    EXPECT_GT(performer, 20) << "the performer is on the sheet";
    EXPECT_GT(same, performer / 2) << "and looks the same over either";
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

// A look by name is its file in looks/, and --set still wins over it.
TEST_F(RenderTool, LookByNameIsItsPreset) {
    const std::vector<std::string> common = {"--size", "48x32", "--frames", "3", "--set", "Debris=0.5"};
    auto render = [&](const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), {"-o", Path(name)});
        args.insert(args.end(), common.begin(), common.end());
        EXPECT_EQ(Render(args).status, 0) << name;
        return ReadFile(Path(name));
    };
    const auto byName = render("a.mp4", {"--look", "sparks"});
    const auto byFile = render("b.mp4", {"--preset", std::string(QORFX_SOURCE_DIR) + "/looks/sparks.json"});
    const auto plain = render("c.mp4", {});
    ASSERT_GT(byName.size(), 1000u);
    EXPECT_TRUE(byName == byFile) << "--look sparks and its preset file differ";
    EXPECT_FALSE(byName == plain) << "the look changed nothing";
}

// Settings that leave the debris nowhere to show get a hint; those that show it do not.
TEST_F(RenderTool, HintsWhenTheDebrisCannotShow) {
    struct Case {
        std::vector<std::string> sets;
        const char* hint;  // a part of the hint, or null for none
    };
    const Case cases[] = {
        {{"Material=Sparks"}, "with Full Frame no piece breaks off"},
        {{"Scope=Person", "Background=1", "Material=Leaf Paper"}, "which Leaf Paper pieces hardly ever do"},
        {{"Scope=Person", "Background=1", "Material=Sand Dust"}, "which Sand Dust pieces hardly ever do"},
        {{"Scope=Person", "Background=1", "Material=Auto"}, "which Auto pieces hardly ever do"},
        {{"Scope=Person", "Background=1", "Material=Sparks", "Inertia=0"}, "none do at Inertia 0"},
        {{"Scope=Person", "Background=1", "Material=Sparks"}, nullptr},
        {{"Scope=Person", "Background=0.9", "Material=Leaf Paper"}, nullptr},
        {{"Scope=Person", "Background=1", "Mix=0.5", "Material=Leaf Paper"}, nullptr},
        {{"Scope=Person", "Background=1", "Material=None"}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--contact-sheet", Path("sheet.png"), "--size", "32x32", "--frames", "1"};
        for (const auto& s : c.sets) args.insert(args.end(), {"--set", s});
        const Result r = Render(args);
        SCOPED_TRACE(::testing::PrintToString(c.sets));
        EXPECT_EQ(r.status, 0) << r.errors;
        if (c.hint) {
            EXPECT_NE(r.errors.find("hint: "), std::string::npos) << r.errors;
            EXPECT_NE(r.errors.find(c.hint), std::string::npos) << r.errors;
        } else {
            EXPECT_EQ(r.errors.find("hint:"), std::string::npos) << r.errors;
        }
    }
}

TEST_F(RenderTool, ErrorsExitNonZeroAndLeaveNothingBehind) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string message;
    } cases[] = {
        {{"-i", Path("missing.mov"), "-o", Path("out.mp4")}, {}, kExitInput, "missing.mov: no such file"},
        {{"-i", "/dev/null", "-o", Path("out.mp4")}, {}, kExitInput, "/dev/null: not a file"},
        {{"-i", Path("missing/%04d.png"), "-o", Path("out.mp4")},
         {},
         kExitInput,
         "missing/%04d.png: no such folder " + Path("missing")},
        {{"-i", Path("%04d.png"), "-o", Path("out.mp4")},
         {},
         kExitInput,
         "no first frame: none of " + Path("0000.png") + " to " + Path("0004.png") + " exists"},
        {{"-i", dir.string(), "-o", Path("out.mp4")}, {}, kExitInput, "a folder, not a picture or video"},
        {{"-o", Path("out.mp4"), "--set", "Sparkle=1"}, {}, kExitUsage, "the parameters are: Bg_Hue, Grid"},
        {{"-o", Path("out.mp4"), "--set", "Saturation=4"}, {}, kExitUsage, "out of range for Saturation (0..3)"},
        {{"-o", Path("out.mp4"), "--set", "Material=Glitter"}, {}, kExitUsage, "its options are: \"None\""},
        {{"-o", Path("out.mp4"), "--preset", Path("missing.json")}, {}, kExitUsage, "cannot read the preset"},
        {{"-o", Path("out.mp4"), "--look", "glitter"},
         {},
         kExitUsage,
         "no look named 'glitter'; the looks are: default, "},
        {{"-o", Path("out.mp4"), "--look", "../looks/sparks"}, {}, kExitUsage, "no look named '../looks/sparks'"},
        {{"-o", Path("out.mp4"), "--look", "sparks", "--preset", Path("p.json")}, {}, kExitUsage, "not both"},
        {{"-o", Path("out.avi")}, {}, kExitUsage, "unknown output type"},
        {{"--contact-sheet", Path("s.png"), "--sheet-background", "red"},
         {},
         kExitUsage,
         "--sheet-background takes RRGGBB"},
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
    const std::vector<std::string> look = {"--size",       "64x48", "--frames",     "6",     "--set",
                                           "Scope=Person", "--set", "Background=1", "--set", "Studio_3D=0.8"};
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
    const std::string path = qorfx::test::ScriptFirstOnPath(bin, "ffmpeg", "head -c 30000 >/dev/null\nkill -9 $$\n");
    // A disk that fills: a 96 KB file system of its own, in a private mount namespace;
    // what is left on it is listed before the namespace goes.
    int status = 0;
    RunAndCapture({"unshare", "-rm", "true"}, &status);
    const bool canMount = status == 0;
    const std::string tiny = Path("tiny");
    fs::create_directories(tiny);
    const std::vector<std::string> onTinyDisk = {
        "unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=96k none \"$0\" && \"$@\"; rc=$?; ls -A \"$0\"; exit $rc",
        tiny};
    const std::string clip = AlphaClip(3);

    const struct {
        const char* what;
        std::vector<std::string> args, env, wrapper;
        int status;
        std::string message;
    } cases[] = {
        {"output in a folder the user may not write",
         {"-o", locked + "/x.mp4", "--frames", "2", "--size", "32x32"},
         {},
         asOtherUser,
         kExitFailed,
         locked + "/x.mp4: cannot be written: Permission denied"},
        {"contact sheet in a folder the user may not write",
         {"--contact-sheet", locked + "/sheet.png", "--frames", "2", "--size", "32x32"},
         {},
         asOtherUser,
         kExitFailed,
         locked + "/sheet.png: cannot be written: Permission denied"},
        {"ffmpeg dies in the middle",
         {"-o", Path("x.mp4"), "--frames", "20", "--size", "64x48"},
         {path},
         {},
         kExitFailed,
         Path("x.mp4") + ": ffmpeg stopped at frame "},
        {"the disk fills under ffmpeg",
         {"-o", tiny + "/x.mov", "--frames", "30", "--size", "256x256"},
         {},
         onTinyDisk,
         kExitFailed,
         "No space left on device"},
        {"the disk fills under the PNG sequence",
         {"-o", tiny + "/f%03d.png", "--frames", "30", "--size", "256x256"},
         {},
         onTinyDisk,
         kExitFailed,
         "No space left on device"},
        {"the input ends before --frames",
         {"-i", clip, "-o", Path("x.mp4"), "--frames", "6"},
         {},
         {},
         kExitInput,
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

// The folders an output names are made, and kept with what was rendered; a run
// that keeps nothing (refused, failed, interrupted) takes away those it made,
// so a mistyped folder name leaves no trace. A folder that was there stays.
TEST_F(RenderTool, FoldersItMadeGoWhenNothingIsKept) {
    const fs::path bin = dir.string() + "-bin";
    const std::string dyingFfmpeg =
        qorfx::test::ScriptFirstOnPath(bin, "ffmpeg", "head -c 30000 >/dev/null\nkill -9 $$\n");
    const std::string clip = AlphaClip(3);
    fs::create_directories(Path("there"));
    const struct {
        const char* what;
        std::vector<std::string> args, env;
        bool interrupt;
        int status;
        const char* message;
    } cases[] = {
        {"a refused contact sheet, after the video's folder was made",
         {"-o", Path("made/deep/x.mp4"), "--contact-sheet", Path("made/sheet.jpg")},
         {},
         false,
         kExitUsage,
         "a contact sheet is a .png file"},
        {"a refused parameter",
         {"-o", Path("made/x.mp4"), "--set", "Sparkle=1"},
         {},
         false,
         kExitUsage,
         "unknown parameter"},
        {"the input ends early, in a folder that was there",
         {"-i", clip, "-o", Path("there/new/x.mp4"), "--frames", "6"},
         {},
         false,
         kExitInput,
         "the input ended after 3 frames"},
        {"ffmpeg dies",
         {"-o", Path("made/deep/x.mp4"), "--frames", "20", "--size", "64x48"},
         {dyingFfmpeg},
         false,
         kExitFailed,
         "ffmpeg stopped at frame"},
        {"SIGINT in a PNG sequence with a contact sheet",
         {"-o", Path("made/seq/f_%04d.png"), "--contact-sheet", Path("made/sheets/s.png"), "--frames", "100000",
          "--size", "32x32"},
         {},
         true,
         128 + SIGINT,
         "interrupted at frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Subprocess p;
        std::string error;
        ASSERT_TRUE(p.Start(RenderCommand(c.args, c.env), Subprocess::Pipe::None, &error)) << error;
        p.Limit(kRenderSeconds);
        if (c.interrupt) {
            const fs::path seq = Path("made/seq");
            auto started = [&] {
                std::error_code ec;
                for (fs::recursive_directory_iterator it(seq, ec), end; !ec && it != end; it.increment(ec))
                    if (it->is_regular_file(ec)) return true;
                return false;
            };
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!started() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(started()) << "the render got going";
            ASSERT_EQ(kill(p.Pid(), SIGINT), 0);
        }
        EXPECT_EQ(p.Finish(), c.status) << p.ErrorOutput();
        EXPECT_NE(p.ErrorOutput().find(c.message), std::string::npos) << p.ErrorOutput();
        EXPECT_EQ(Files(), (std::vector<std::string>{"source.mov", "there"})) << "a folder it made is left";
        EXPECT_TRUE(fs::is_empty(Path("there"))) << "what it made inside the folder that was there is left";
    }
    fs::remove_all(bin);

    const Result kept = Render(
        {"-o", Path("made/deep/x.mp4"), "--contact-sheet", Path("sheets/s.png"), "--frames", "2", "--size", "32x32"});
    ASSERT_EQ(kept.status, 0) << kept.errors;
    EXPECT_TRUE(fs::is_regular_file(Path("made/deep/x.mp4")));
    EXPECT_TRUE(fs::is_regular_file(Path("sheets/s.png")));
}

// An output that is the input, by any name, is refused before anything is
// rendered, and the input is left as it was.
TEST_F(RenderTool, RefusesToWriteOverItsInput) {
    // The inputs, made afresh for each case: a clip with two more names for
    // it, a still, and a sequence of four frames.
    auto makeInputs = [&] {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        const std::string clip = AlphaClip(3);
        fs::create_symlink("source.mov", Path("link.mov"));
        fs::create_hard_link(clip, Path("hard.mov"));
        std::vector<uint8_t> picture(32 * 32 * 4);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
        std::string error;
        EXPECT_TRUE(WritePng(Path("still.png"), 32, 32, picture, &error)) << error;
        fs::create_directories(Path("seq"));
        for (int i = 0; i < 4; ++i) {
            picture[0] = static_cast<uint8_t>(i);
            EXPECT_TRUE(WritePng(Path("seq/000" + std::to_string(i) + ".png"), 32, 32, picture, &error)) << error;
        }
        return Contents();
    };
    const std::string clip = Path("source.mov"), seq = Path("seq/%04d.png");
    const struct {
        const char* what;
        std::vector<std::string> args, wrapper;
        std::string message;
    } cases[] = {
        {"the same name", {"-i", clip, "-o", clip}, {}, clip + " would overwrite the input " + clip},
        {"another spelling of it",
         {"-i", "source.mov", "-o", "./source.mov"},
         {"env", "-C", dir.string()},
         "./source.mov would overwrite the input source.mov"},
        {"the input through a symbolic link",
         {"-i", Path("link.mov"), "-o", clip},
         {},
         clip + " would overwrite the input " + Path("link.mov")},
        {"the output through a symbolic link",
         {"-i", clip, "-o", Path("link.mov")},
         {},
         Path("link.mov") + " would overwrite the input " + clip},
        {"a hard link",
         {"-i", clip, "-o", Path("hard.mov")},
         {},
         Path("hard.mov") + " would overwrite the input " + clip},
        {"a still under its contact sheet",
         {"-i", Path("still.png"), "--contact-sheet", Path("still.png")},
         {},
         Path("still.png") + " would overwrite the input " + Path("still.png")},
        {"a sequence onto itself",
         {"-i", seq, "-o", seq},
         {},
         Path("seq/0000.png") + " would overwrite the input " + Path("seq/0000.png")},
        {"frame names that are frames read",
         {"-i", seq, "-o", Path("seq/00%02d.png"), "--start", "1", "--frames", "2"},
         {},
         Path("seq/0001.png") + " would overwrite the input " + Path("seq/0001.png")},
        {"a contact sheet onto a frame",
         {"-i", seq, "-o", Path("out.mov"), "--contact-sheet", Path("seq/0003.png")},
         {},
         Path("seq/0003.png") + " would overwrite the input " + Path("seq/0003.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = makeInputs();
        const Result r = Render(c.args, {}, c.wrapper);
        EXPECT_EQ(r.status, kExitUsage) << r.errors;
        EXPECT_EQ(r.errors, "qorfx-render: " + c.message + "\n");
        EXPECT_TRUE(Contents() == before) << "the input and the folder are as they were";
    }

    // A sequence beside the input's, in the same folder, is no clash.
    const Result r = Render({"-i", seq, "-o", Path("seq/out_%04d.png")});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(fs::exists(Path("seq/out_0003.png")));
}

// A folder where a file belongs is refused with one line, before the first
// frame: these renders would run far past the time limit otherwise.
TEST_F(RenderTool, AFolderWhereAFileBelongsIsRefusedFirst) {
    for (const char* name : {"folder", "folder.mp4", "folder.png"}) fs::create_directories(Path(name));
    const std::vector<std::string> endless = {"--frames", "100000", "--size", "16x16"};
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--preset", Path("folder"), "-o", Path("x.mp4")},
         kExitUsage,
         Path("folder") + ": cannot read the preset file: Is a directory"},
        {{"-o", Path("folder.mp4")}, kExitFailed, Path("folder.mp4") + ": cannot be written: Is a directory"},
        {{"-o", Path("x.mov"), "--contact-sheet", Path("folder.png")},
         kExitFailed,
         Path("folder.png") + ": cannot be written: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), endless.begin(), endless.end());
        const Result r = Render(args);
        EXPECT_EQ(r.status, c.status) << r.errors;
        const size_t last = r.errors.rfind('\n', r.errors.size() - 2);
        EXPECT_EQ(r.errors.substr(last == std::string::npos ? 0 : last + 1), "qorfx-render: " + c.message + "\n");
        EXPECT_EQ(r.errors.find("terminate"), std::string::npos) << r.errors;
        EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "folder.mp4", "folder.png"})) << "nothing written";
        for (const char* name : {"folder", "folder.mp4", "folder.png"}) EXPECT_TRUE(fs::is_empty(Path(name))) << name;
    }
}

// H.264 in 4:2:0 needs even sizes: an odd one is written exactly, in 4:4:4,
// and the summary says so.
TEST_F(RenderTool, OddSizesInMp4AreWrittenExactly) {
    const struct {
        const char* size;
        std::string stream, summary;
    } cases[] = {
        {"35x21", "35,21,yuv444p,2", " (H.264 4:4:4, 35x21: odd sizes need 4:4:4)"},
        {"36x21", "36,21,yuv444p,2", " (H.264 4:4:4, 36x21: odd sizes need 4:4:4)"},
        {"35x20", "35,20,yuv444p,2", " (H.264 4:4:4, 35x20: odd sizes need 4:4:4)"},
        {"36x20", "36,20,yuv420p,2", " (H.264)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string out = Path(std::string(c.size) + ".mp4");
        const Result r = Render({"-o", out, "--size", c.size, "--frames", "2"});
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(Probe(out, "width,height,pix_fmt,nb_read_frames"), c.stream);
        EXPECT_NE(r.output.find("rendered 2 frames at " + std::string(c.size) + " "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("  " + out + c.summary + "\n"), std::string::npos) << r.output;
    }
}

// SIGINT and SIGTERM, to the renderer, to its whole process group as a
// terminal's Ctrl-C does, or to it and its ffmpeg at once as if they shared
// that group: the render stops, its ffmpeg is stopped, every partial file goes,
// and one line says so, blaming no ffmpeg, with the shell's exit code.
TEST_F(RenderTool, AnInterruptedRenderLeavesNothing) {
    // A still input is read by an ffmpeg that never ends.
    std::string error;
    ASSERT_TRUE(WritePng(Path("still.png"), 32, 32, std::vector<uint8_t>(32 * 32 * 4, 200), &error)) << error;
    // An ffmpeg that reads nothing, so that the renderer soon waits on a full
    // pipe to it (a frame is larger than the pipe), then interrupts the renderer
    // and dies: the failed write comes after the signal, as when a terminal's
    // Ctrl-C reaches both.
    const fs::path bin = dir.string() + "-bin";
    const std::string path = qorfx::test::ScriptFirstOnPath(bin, "ffmpeg", "sleep 3\nkill -INT $PPID\nkill -9 $$\n");
    enum Target { kRenderer, kGroup, kRendererAndChildren, kByItsFfmpeg };
    const struct {
        const char* what;
        int signo;
        Target target;
        std::vector<std::string> args, env;
        const char* size = "32x32";
    } cases[] = {
        {"SIGINT, video and contact sheet",
         SIGINT,
         kRenderer,
         {"-o", Path("x.mp4"), "--contact-sheet", Path("x.png")},
         {}},
        {"SIGTERM, ProRes", SIGTERM, kRenderer, {"-o", Path("x.mov")}, {}},
        {"SIGINT to the group, PNG sequence and sheet",
         SIGINT,
         kGroup,
         {"-o", Path("f_%04d.png"), "--contact-sheet", Path("x.png")},
         {}},
        {"SIGTERM to the group, a file in and a video out",
         SIGTERM,
         kGroup,
         {"-i", Path("still.png"), "-o", Path("x.mp4")},
         {}},
        {"SIGINT to it and its ffmpeg in and out",
         SIGINT,
         kRendererAndChildren,
         {"-i", Path("still.png"), "-o", Path("x.mov")},
         {}},
        {"SIGINT, then its ffmpeg dies", SIGINT, kByItsFfmpeg, {"-o", Path("x.mp4")}, {path}, "160x160"},
    };
    // Some partial output, a hidden file or one in the hidden staging folder, has bytes.
    auto written = [&] {
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.file_size() > 0 && fs::relative(e.path(), dir).string()[0] == '.') return true;
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--frames", "100000", "--size", c.size});
        Subprocess p;
        ASSERT_TRUE(p.Start(RenderCommand(args, c.env), Subprocess::Pipe::None, &error)) << error;
        p.Limit(kRenderSeconds);
        ASSERT_EQ(getpgid(p.Pid()), p.Pid()) << "the renderer leads its own process group, as a shell's job";
        if (c.target != kByItsFfmpeg) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!written() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(written()) << "the render got going";

            std::vector<int> children;
            std::ifstream list("/proc/" + std::to_string(p.Pid()) + "/task/" + std::to_string(p.Pid()) + "/children");
            for (int child; list >> child;) children.push_back(child);
            ASSERT_EQ(kill(c.target == kGroup ? -p.Pid() : p.Pid(), c.signo), 0);
            if (c.target == kRendererAndChildren) {
                ASSERT_EQ(children.size(), 2u) << "an ffmpeg reading, one writing";
                for (const int child : children) kill(child, c.signo);
            }
        }
        EXPECT_EQ(p.Finish(), 128 + c.signo) << p.ErrorOutput() << p.EndText();
        const std::string& errors = p.ErrorOutput();
        const size_t at = errors.find("qorfx-render: interrupted at frame ");
        EXPECT_NE(at, std::string::npos) << errors;
        if (at != std::string::npos) {
            EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
            EXPECT_EQ(errors.substr(errors.find(';', at)), "; nothing was written\n");
        }
        EXPECT_EQ(errors.find("ffmpeg"), std::string::npos) << errors;
        EXPECT_EQ(Files(), std::vector<std::string>{"still.png"}) << "nothing left behind";
        // Whatever an earlier case left must not start the next one early.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "still.png") fs::remove_all(e.path());
    }
    fs::remove_all(bin);
}

// A child fed through a pipe (the encoder) must not keep its parent's standard
// output: whoever reads that (the studio reads the renderer's) would wait for
// it even after the parent was killed.
TEST(Subprocess, AChildFedThroughAPipeDoesNotKeepOurOutput) {
    Subprocess p;
    std::string error;
    ASSERT_TRUE(
        p.Start({"sh", "-c", "out=$(readlink /proc/$$/fd/1); echo \"$out\" >&2"}, Subprocess::Pipe::ToChild, &error))
        << error;
    p.Limit(30);
    EXPECT_EQ(p.Finish(), 0) << p.EndText();
    EXPECT_EQ(p.ErrorOutput(), "/dev/null\n");
}

// An ffmpeg that hangs, taking no frame or giving none, does not hold up a
// stop: the renderer kills it rather than wait for it, and keeps nothing.
TEST_F(RenderTool, StopsWhenItsFfmpegHangs) {
    std::string error;
    ASSERT_TRUE(WritePng(Path("still.png"), 32, 32, std::vector<uint8_t>(32 * 32 * 4, 200), &error)) << error;
    const fs::path bin = dir.string() + "-hang";
    const std::string path = qorfx::test::ScriptFirstOnPath(bin, "ffmpeg", "echo $$ > \"$0.pid\"\nexec sleep 60\n");
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* stuckAt;  // the last progress line before it hangs, if any
    } cases[] = {
        // Frame 1 fits into the pipe, frame 2 fills it, frame 3 waits for frame 2.
        {"its encoder reads nothing", {"-o", Path("x.mp4"), "--size", "160x90"}, "frame 3/1000"},
        {"its decoder sends nothing", {"-i", Path("still.png"), "-o", Path("f_%04d.png")}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(bin / "ffmpeg.pid");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--frames", "1000", "--progress-lines"});
        Subprocess p;
        ASSERT_TRUE(p.Start(RenderCommand(args, {path}), Subprocess::Pipe::FromChild, &error)) << error;
        p.Limit(kRenderSeconds);
        if (c.stuckAt) {
            std::string line;
            char ch;
            while (line != c.stuckAt && p.Read(&ch, 1))
                if (ch == '\n')
                    line.clear();
                else
                    line += ch;
            ASSERT_EQ(line, c.stuckAt);
        }
        int hung = 0;
        for (int i = 0; i < 300 && !(std::ifstream(bin / "ffmpeg.pid") >> hung); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GT(hung, 0) << "the ffmpeg started";

        ASSERT_EQ(kill(p.Pid(), SIGTERM), 0);
        EXPECT_EQ(p.Finish(), 128 + SIGTERM) << p.ErrorOutput() << p.EndText();
        EXPECT_NE(p.ErrorOutput().find("qorfx-render: interrupted at frame "), std::string::npos) << p.ErrorOutput();
        EXPECT_EQ(Files(), std::vector<std::string>{"still.png"}) << "nothing left behind";
        bool gone = false;
        for (int i = 0; i < 250 && !gone; ++i) {
            gone = kill(hung, 0) != 0;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << "the hung ffmpeg was stopped";
        if (!gone) kill(hung, SIGKILL);
    }
    fs::remove_all(bin);
}

// Both mattes on footage without alpha: the demo performer laid over a lit
// wall and saved opaque, as a camera would give it. Each matte must cover the
// performer (its own key says where) and little else: the body matte
// (person, with each landmark model and with one person) and the selfie
// model's.
TEST_F(RenderTool, MattePersonCoversThePerformerInOpaqueFootage) {
    const int w = 320, h = 180;
    const std::vector<uint8_t> performer = qorfx::demo::RenderFrame(w, h, 1.25);
    std::string error;
    ASSERT_TRUE(WritePng(Path("camera.png"), w, h, qorfx::test::PerformerOnAWall(w, h, 1.25), &error)) << error;

    const std::vector<std::vector<std::string>> mattes = {{"--matte", "person"},
                                                          {"--matte", "person", "--pose-model", "lite"},
                                                          {"--matte", "person", "--pose-model", "heavy"},
                                                          {"--matte", "person", "--people", "1"},
                                                          {"--matte", "selfie"}};
    int mw = 0, mh = 0;
    for (const auto& kind : mattes) {
        std::vector<std::string> args = {"-i", Path("camera.png"), "--matte-only", "-o", Path("matte.png")};
        args.insert(args.end(), kind.begin(), kind.end());
        const Result r = Render(args);
        ASSERT_EQ(r.status, 0) << r.errors;
        std::vector<uint8_t> matte;
        ASSERT_TRUE(ReadPng(Path("matte.png"), &mw, &mh, &matte, &error)) << error;
        ASSERT_EQ(mw, w);
        ASSERT_EQ(mh, h);
        long both = 0, either = 0, person = 0, strayed = 0;
        for (size_t i = 0; i < matte.size(); i += 4) {
            ASSERT_EQ(matte[i + 3], 255) << "the matte is shown opaque";
            const bool is = performer[i + 3] >= 128, found = matte[i] >= 128;
            both += is && found;
            either += is || found;
            person += is;
            strayed += found && !is;
        }
        const std::string said = kind.size() > 2 ? kind[1] + " " + kind[2] + " " + kind[3] : kind[1];
        ASSERT_GT(person, w * h / 50) << "the performer is in the picture";
        // Each model sees the picture smaller (256x144, or a 256x256 region
        // around the body): its edge is a few pixels off the key's.
        EXPECT_GT(static_cast<double>(both) / either, 0.7) << said << ": " << both << " of " << either;
        EXPECT_LT(static_cast<double>(strayed) / (w * h), 0.05)
            << said << ": " << strayed << " pixels of wall taken for the person";
    }

    // Keyed, the plugin sees a performer: with "Scope" "Person" the frame is
    // not the one it draws of the opaque picture.
    for (const char* matteArg : {"person", ""}) {
        std::vector<std::string> args = {
            "-i", Path("camera.png"), "--set", "Scope=Person", "-o", Path(std::string("effect-") + matteArg + ".png")};
        if (*matteArg) args.insert(args.end(), {"--matte", matteArg});
        const Result e = Render(args);
        ASSERT_EQ(e.status, 0) << e.errors;
    }
    std::vector<uint8_t> keyed, plain;
    ASSERT_TRUE(ReadPng(Path("effect-person.png"), &mw, &mh, &keyed, &error)) << error;
    ASSERT_TRUE(ReadPng(Path("effect-.png"), &mw, &mh, &plain, &error)) << error;
    EXPECT_NE(keyed, plain);
}

TEST_F(RenderTool, MatteOptionsAndAOnePictureOutputAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--matte-only", "-o", Path("m.png")}, 2, "--matte-only needs --matte person"},
        {{"--matte", "nobody", "-o", Path("m.png")}, 2, "--matte"},
        {{"--matte", "person", "--people", "5", "-o", Path("m.png")}, 2, "--people"},
        {{"--matte", "person", "--people", "0", "-o", Path("m.png")}, 2, "--people"},
        {{"--matte", "person", "--pose-model", "tiny", "-o", Path("m.png")}, 2, "--pose-model"},
        {{"--frames", "3", "-o", Path("three.png")}, 2, "(this render has 3 frames)"},
        {{"--frames", "1", "-o", Path("half%d%d.png")}, 2, "frame-number conversion"},
    };
    for (const Case& c : cases) {
        const Result r = Render(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
        EXPECT_TRUE(Files().empty()) << c.args.back();
    }
    // One frame to a plain name is that one picture.
    const Result one = Render({"--frames", "1", "--size", "64x36", "-o", Path("one.png")});
    ASSERT_EQ(one.status, 0) << one.errors;
    EXPECT_EQ(Files(), std::vector<std::string>{"one.png"});
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    std::string error;
    EXPECT_TRUE(ReadPng(Path("one.png"), &w, &h, &px, &error)) << error;
    EXPECT_EQ(w, 64);
}
