// qorfx-bench: milliseconds per frame of the plugin at 640x360, 1920x1080 and
// 3840x2160 through the headless host, next to a plain full-screen texture
// copy at the same size in the same run. The ratio is the figure to track:
// absolute times depend on the machine (llvmpipe here renders on the CPU).
// Each mode (the plugin, its passes, debris, memory, the matte) is a row function.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/PassLine.h"
#include "host/GlContext.h"
#include "host/Instance.h"
#include "kit/ffglex/GL.h"
#include "kit/ffglex/Objects.h"
#include "nn/PersonMatte.h"
#include "tools/bench/BodyMatteBench.h"
#include "tools/bench/Gpu.h"
#include "tools/bench/Timing.h"
#include "tools/common/Cli.h"
#include "tools/common/Exit.h"
#include "tools/common/Locations.h"
#include "tools/common/PassCapture.h"
#include "tools/common/Settings.h"
#include "tools/common/Timeline.h"
#include "tools/common/Version.h"
#include "tools/media/HostFrame.h"

using namespace qorfx::bench;
using namespace qorfx::diag;
using namespace qorfx::tools;
using qorfx::media::HostFrame;

namespace {

// The largest picture this GL can render into: the texture, viewport and renderbuffer limits.
std::pair<int, int> LargestSize() {
    GLint texture = 0, renderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    return {std::min({texture, renderbuffer, viewport[0]}), std::min({texture, renderbuffer, viewport[1]})};
}

// A whole number of at least 1, nothing else in the text.
bool ParseCount(const std::string& text, int* out) {
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || at != end || v < 1) return false;
    *out = v;
    return true;
}

// "WxH,WxH,...", each side at least 1; the first bad entry in *bad.
bool ParseSizes(const std::string& text, std::vector<std::pair<int, int>>* sizes, std::string* bad) {
    sizes->clear();
    size_t from = 0;
    do {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string entry = text.substr(from, comma - from);
        const size_t x = entry.find('x');
        int w = 0, h = 0;
        if (x == std::string::npos || !ParseCount(entry.substr(0, x), &w) || !ParseCount(entry.substr(x + 1), &h)) {
            *bad = entry;
            return false;
        }
        sizes->push_back({w, h});
        from = comma + 1;
    } while (from <= text.size());
    return true;
}

struct Options {
    std::string module = QORFX_DEFAULT_MODULE;
    int frames = 4, repeats = 5;
    std::string sizesText = "640x360,1920x1080,3840x2160";
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::string> sets;
    std::string debris;
    bool passes = false, memory = false, matte = false, version = false;
};

// Every option and its checks; false with the exit status when main should end at once.
bool ParseCommandLine(int argc, char** argv, Options& o, int* status) {
    CLI::App app{"Milliseconds per frame of the plugin through the headless host, next to a plain full-screen copy.",
                 "qorfx-bench"};
    app.formatter(std::make_shared<LowerCaseUsage>());
    // Given twice, the last one counts, as a script that appends to a command line expects.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--module", o.module, kModuleHelp)->check(NotEmpty())->type_name("PATH");
    app.add_option("--frames", o.frames, "frames timed in each repeat")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    app.add_option("--repeats", o.repeats, "repeats; the median is reported")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    const CLI::Validator sizes(
        [](const std::string& text) {
            std::vector<std::pair<int, int>> parsed;
            std::string bad;
            return ParseSizes(text, &parsed, &bad)
                       ? std::string()
                       : "\"" + bad + "\" is not a size; write WxH, such as 640x360, each side at least 1";
        },
        "");
    app.add_option("--sizes", o.sizesText, "the sizes measured")
        ->capture_default_str()
        ->check(sizes)
        ->type_name("WxH,...");
    app.add_option("--set", o.sets,
                   "a parameter by name or display name, a number or an option label, as qorfx-render takes it")
        ->check(NotEmpty())
        ->type_name("NAME=VALUE");
    auto* debris = app.add_option("--debris", o.debris,
                                  "a swinging body, the frame with that material (label or option index, e.g. Sparks "
                                  "or 9) at Debris 1 next to the same frame with Material None, both with Scope Person")
                       ->check(NotEmpty())
                       ->type_name("MATERIAL");
    auto* passes = app.add_flag("--passes", o.passes, "the frame broken down by the plugin's own pass timer");
    auto* memory =
        app.add_flag("--memory", o.memory, "the megabytes of textures an instance adds: default, Person, + Sparks");
    auto* matte = app.add_flag("--matte", o.matte,
                               "the selfie matte as qorfx-render --matte selfie runs it (the network alone, the "
                               "matte, the plugin, and both), then the body matte of --matte person: its detector, "
                               "its landmark models and the whole matte for one to four people");
    // One table a run: each mode times the frame its own way.
    for (CLI::Option* mode : {debris, passes, memory, matte})
        for (CLI::Option* other : {debris, passes, memory, matte})
            if (mode != other) mode->excludes(other);
    app.add_flag("--version", o.version, "print the version of this tool and of the module, and exit");
    if (!ParseArguments(app, argc, argv, status)) return false;
    std::string bad;
    ParseSizes(o.sizesText, &o.sizes, &bad);
    return true;
}

// A wrong argument is said in one line and ends the run before anything is measured.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "qorfx-bench: %s\n", why.c_str());
    return kExitUsage;
}

// Anything else that stops a run.
int Fail(int code, const std::string& why) {
    std::fprintf(stderr, "qorfx-bench: %s\n", why.c_str());
    return code;
}

// What every mode's rows share. Members go in reverse order of making: GL objects before the context.
struct Bench {
    Options o;
    std::unique_ptr<host::GlContext> gl;
    // The plugin's pass lines, read from our standard error from before the module loads, which reads the switch.
    PassCapture passLines;
    std::unique_ptr<host::PluginModule> module;
    std::vector<Setting> settings;
    float debrisMaterial = -1.0f;  // the Material option --debris names
    // Every frame goes to the plugin as the renderer hands it over; made again at each size.
    std::unique_ptr<HostFrame> step;
    std::unique_ptr<Copy> copy;
    long pluginFrames = 0;  // every process call of the run: the pass timer counts them too
};

// One size: the poses the plugin is fed, and each instance's own clock.
struct Sized {
    int w = 0, h = 0;
    std::vector<std::unique_ptr<host::InputTexture>> inputs;
};

struct Feed {
    long number = 0;
    size_t k = 0;
};

// Each instance sees its own steady clock at 60 frames a second and its own turn of the poses.
constexpr qorfx::tools::HostTimeline kClock{60.0, 120.0};

void Frame(Bench& b, const Sized& s, host::Instance& inst, Feed& feed) {
    b.step->Process(inst, *s.inputs[feed.k++ % s.inputs.size()], kClock, ++feed.number);
    ++b.pluginFrames;
}

// One instance per configuration, with the values; a material >= 0 sheds debris off a person.
std::unique_ptr<host::Instance> Make(const Bench& b, const Sized& s, float material) {
    auto inst = host::Instance::Create(*b.module, s.w, s.h);
    if (!inst) {
        std::fprintf(stderr, "qorfx-bench: instantiation failed at %dx%d\n", s.w, s.h);
        return nullptr;
    }
    for (const auto& [index, value] : b.settings)
        if (!inst->SetParam(index, value)) {
            std::fprintf(stderr, "qorfx-bench: cannot set parameter %u\n", index);
            return nullptr;
        }
    if (material >= 0) {
        inst->SetParam("Scope", 1);
        inst->SetParam("Material", material);
        inst->SetParam("Debris", 1);
    }
    return inst;
}

double CopyMs(const Bench& b, const Sized& s) {
    return MedianMs(b.o.repeats, b.o.frames, [&] { b.copy->Draw(s.inputs[0]->Id(), b.step->Target()); });
}

// ---- the modes: a header, then one row per size -----------------------------

int PluginRow(Bench& b, const Sized& s) {
    const double copyMs = CopyMs(b, s);
    auto inst = Make(b, s, -1.0f);
    if (!inst) return kExitPlugin;
    Feed feed;
    const double pluginMs = MedianMs(b.o.repeats, b.o.frames, [&] { Frame(b, s, *inst, feed); });
    std::printf("%4dx%-6d %12.2f %12.2f %8.1f\n", s.w, s.h, pluginMs, copyMs, pluginMs / copyMs);
    return kExitOk;
}

int PassesRow(Bench& b, const Sized& s) {
    const double copyMs = CopyMs(b, s);
    auto inst = Make(b, s, -1.0f);
    if (!inst) return kExitPlugin;
    Feed feed;
    const double pluginMs = MedianMs(b.o.repeats, b.o.frames, [&] { Frame(b, s, *inst, feed); });
    // The timer averages 30 frames of the process: finish its current count, then time 30 of ours.
    while (b.pluginFrames % kPassTimerFrames != 0) Frame(b, s, *inst, feed);
    for (int i = 0; i < kPassTimerFrames; ++i) Frame(b, s, *inst, feed);
    // The line of those 30: one per 30 frames since the module loaded.
    const auto line =
        b.passLines.After(static_cast<uint64_t>(b.pluginFrames / kPassTimerFrames - 1), std::chrono::seconds(5));
    double ms[kSpanCount] = {};
    for (int k = 0; k < kSpanCount; ++k) {
        if (!line || !line->count(kSpanNames[k])) {
            std::printf("%4dx%-6d no \"passes ms\" line from the plugin\n", s.w, s.h);
            return kExitFailed;
        }
        ms[k] = line->at(kSpanNames[k]);
    }
    std::printf("%4dx%-6d %10.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", s.w, s.h, pluginMs, copyMs,
                ms[kSpanStab], ms[kSpanFields], ms[kSpanMain], ms[kSpanBlit], ms[kSpanDebris],
                ms[kSpanHist] + ms[kSpanPre] + ms[kSpanState]);
    return kExitOk;
}

// Against the same frame without debris, timed in turns; enough frames first
// for the pieces to fill their slots.
int DebrisRow(Bench& b, const Sized& s) {
    const double copyMs = CopyMs(b, s);
    auto debris = Make(b, s, b.debrisMaterial);
    auto none = Make(b, s, 0.0f);
    if (!debris || !none) return kExitPlugin;
    Feed debrisFeed, noneFeed;
    for (int i = 0; i < 30; ++i) {
        Frame(b, s, *debris, debrisFeed);
        Frame(b, s, *none, noneFeed);
    }
    const PairedMs ms = PairedMedianMs(
        b.o.repeats, b.o.frames, [&] { Frame(b, s, *debris, debrisFeed); }, [&] { Frame(b, s, *none, noneFeed); });
    std::printf("%4dx%-6d %12.2f %12.2f %12.2f %8.1f %8.2f\n", s.w, s.h, ms.a, ms.b, copyMs, ms.a / copyMs, ms.ratio);
    return kExitOk;
}

// The textures an instance adds, after enough frames for every target it uses to exist.
int MemoryRow(Bench& b, const Sized& s) {
    auto megabytes = [&](bool person, float material) {
        const std::vector<GLuint> before = LiveTextures();
        auto inst = Make(b, s, material);
        if (!inst) return -1.0;
        if (person) inst->SetParam("Scope", 1);
        Feed feed;
        for (int i = 0; i < 8; ++i) Frame(b, s, *inst, feed);
        double bytes = 0.0;
        for (GLuint n : LiveTextures())
            if (!std::binary_search(before.begin(), before.end(), n)) bytes += TextureBytes(n);
        return bytes / (1024.0 * 1024.0);
    };
    const double plain = megabytes(false, -1.0f), person = megabytes(true, -1.0f), debris = megabytes(true, 9.0f);
    if (plain < 0 || person < 0 || debris < 0) return kExitPlugin;
    std::printf("%4dx%-6d %12.1f %12.1f %12.1f\n", s.w, s.h, plain, person, debris);
    return kExitOk;
}

// The frame as qorfx-render --matte selfie draws it: the matte keys the input
// into a second texture, which the plugin takes; then the body matte's lines
// beside the same copy and plugin.
int MatteRow(Bench& b, const Sized& s) {
    const double copyMs = CopyMs(b, s);
    auto plain = Make(b, s, -1.0f);
    auto keyedInst = Make(b, s, -1.0f);
    if (!plain || !keyedInst) return kExitPlugin;
    HostFrame& step = *b.step;
    // The network alone is the selfie matte's own (the step was made with it).
    auto& selfie = dynamic_cast<qorfx::nn::PersonMatte&>(*step.KeyMatte());
    step.Upload(KeyedGradient(s.w, s.h));
    bool ok = true;
    auto key = [&] { ok = step.Key(false) && ok; };
    const double modelMs = MedianMs(b.o.repeats, b.o.frames, [&] { ok = selfie.Net().Run({step.Input().Id()}) && ok; });
    const double matteMs = MedianMs(b.o.repeats, b.o.frames, key);
    Feed plainFeed, keyedFeed;
    const double pluginMs = MedianMs(b.o.repeats, b.o.frames, [&] { Frame(b, s, *plain, plainFeed); });
    const double bothMs = MedianMs(b.o.repeats, b.o.frames, [&] {
        key();
        step.Process(*keyedInst, step.Taken(), kClock, ++keyedFeed.number);
    });
    if (!ok) return Fail(kExitPlugin, "the selfie matte failed at " + std::to_string(s.w) + "x" + std::to_string(s.h));
    std::printf("%4dx%-6d %9.2f %9.2f %9.2f %9.2f %9.2f %8.1f %8.2f\n", s.w, s.h, modelMs, matteMs, pluginMs, bothMs,
                copyMs, modelMs / copyMs, bothMs / pluginMs);
    std::fflush(stdout);
    std::string error;
    if (!BodyMatteLines(PoseModels(QORFX_POSE_MODELS), s.w, s.h, b.o.repeats, b.o.frames, copyMs, pluginMs, &error))
        return Fail(kExitPlugin, "the person matte cannot run: " + error);
    return kExitOk;
}

// The GL context, the sizes it can draw, the module and the values; kExitOk or the status to end with.
int Prepare(Bench& b) {
    std::string error;
    b.gl = host::GlContext::Create(&error);
    if (!b.gl) return Fail(kExitPlugin, "no OpenGL context: " + error);
    const auto [maxWidth, maxHeight] = LargestSize();
    for (auto [w, h] : b.o.sizes)
        if (w > maxWidth || h > maxHeight)
            return Refuse(std::to_string(w) + "x" + std::to_string(h) + " is larger than this GL allows (max " +
                          std::to_string(maxWidth) + "x" + std::to_string(maxHeight) + ")");
    if (b.o.passes && !b.passLines.Start())
        return Fail(kExitFailed, "the plugin's pass lines cannot be read: no pipe for standard error");
    b.module = host::PluginModule::Load(b.o.module, &error);
    if (!b.module) return Fail(kExitPlugin, "cannot load the plugin: " + error);
    if (!ResolveSettings(*b.module, "", b.o.sets, &b.settings, &error)) return Refuse(error);
    // --debris names a Material option; None would time the frame against itself.
    if (!b.o.debris.empty()) {
        std::vector<Setting> material;
        if (!ResolveSettings(*b.module, "", {"Material=" + b.o.debris}, &material, &error))
            return Refuse("--debris: " + error);
        b.debrisMaterial = material[0].value;
        if (b.debrisMaterial == 0.0f)
            return Refuse("--debris " + b.o.debris + " is the frame without debris; name a material, such as Sparks");
    }
    MatteChoice selfie;
    selfie.kind = "selfie";
    b.step = std::make_unique<HostFrame>(b.o.sizes[0].first, b.o.sizes[0].second, selfie);
    if (b.o.matte && !b.step->StartMatte(&error)) return Fail(kExitPlugin, error);
    b.copy = std::make_unique<Copy>();
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Bench b;
    int status = kExitOk;
    if (!ParseCommandLine(argc, argv, b.o, &status)) return status;
    if (b.o.version) return PrintVersion("qorfx-bench", &b.o.module);
    if ((status = Prepare(b)) != kExitOk) return status;

    struct Mode {
        bool chosen;
        int (*row)(Bench&, const Sized&);
    };
    const Mode modes[] = {{b.o.matte, MatteRow},
                          {b.o.memory, MemoryRow},
                          {b.o.passes, PassesRow},
                          {!b.o.debris.empty(), DebrisRow},
                          {true, PluginRow}};
    const Mode& mode = *std::find_if(std::begin(modes), std::end(modes), [](const Mode& m) { return m.chosen; });

    std::printf("renderer: %s\n", b.gl->Renderer().c_str());
    std::printf("median of %d repeats of %d frames; copy = one full-screen textured quad\n", b.o.repeats, b.o.frames);
    if (mode.row == MatteRow) {
        auto& selfie = dynamic_cast<qorfx::nn::PersonMatte&>(*b.step->KeyMatte());
        std::printf("selfie model (--matte selfie): %dx%d input; model = the network alone on the frame\n",
                    selfie.Net().InputWidth(), selfie.Net().InputHeight());
        std::printf("%-11s %9s %9s %9s %9s %9s %8s %8s\n", "size", "model ms", "matte ms", "plugin", "both ms",
                    "copy ms", "model/c", "both/pl");
    } else if (mode.row == MemoryRow)
        std::printf("%-11s %12s %12s %12s   (MB)\n", "size", "default", "Person", "+ Sparks");
    else if (mode.row == PassesRow)
        std::printf("%-11s %10s %8s %8s %8s %8s %8s %8s %8s\n", "size", "frame ms", "copy ms", "stab", "fields", "main",
                    "blit", "debris", "other");
    else if (mode.row == DebrisRow)
        std::printf("%-11s %12s %12s %12s %8s %8s\n", "size", "debris ms", "none ms", "copy ms", "ratio", "/none");
    else
        std::printf("%-11s %12s %12s %8s\n", "size", "plugin ms", "copy ms", "ratio");

    for (auto [w, h] : b.o.sizes) {
        b.step->Restart(w, h);
        Sized s{w, h, {}};
        // The debris needs a moving body to shed pieces.
        const int poses = mode.row == DebrisRow ? 8 : 1;
        for (int k = 0; k < poses; ++k) {
            const float cx = poses > 1 ? 0.5f + 0.25f * std::sin(k * 6.2832f / poses) : 0.5f;
            s.inputs.push_back(std::make_unique<host::InputTexture>(w, h, KeyedGradient(w, h, cx)));
        }
        if ((status = mode.row(b, s)) != kExitOk) return status;
        std::fflush(stdout);
    }
    return kExitOk;
}
