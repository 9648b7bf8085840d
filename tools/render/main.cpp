// qorfx-render: the effect applied to a clip, exactly as a host applies it:
// the real plugin module is loaded, instantiated on a headless GL context and
// called once per frame, with host time taken from the frame number so every
// render of the same input and settings is the same.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/GlContext.h"
#include "host/Instance.h"
#include "tools/common/Cli.h"
#include "tools/common/Locations.h"
#include "tools/common/MatteChoice.h"
#include "tools/common/Protocol.h"
#include "tools/common/Settings.h"
#include "tools/common/Text.h"
#include "tools/common/Timeline.h"
#include "tools/common/Version.h"
#include "tools/media/Media.h"
#include "tools/media/Pipeline.h"
#include "tools/media/Pixels.h"

using namespace qorfx::media;
using namespace qorfx::tools;

namespace {

struct Options {
    std::string input = "demo";
    std::string output;
    std::string contactSheet;
    int sheetFrames = 12, sheetColumns = 4, sheetWidth = 320;
    std::vector<std::string> sets;
    std::string preset;
    std::string size;
    double fps = 0;
    long start = 0;
    long frames = 0;
    double bpm = 120;
    std::string background = "000000";
    std::string sheetBackground;
    std::string module = qorfx::tools::DefaultModule(QORFX_DEFAULT_MODULE);
    std::string look;
    std::string confine;
    bool quiet = false;
    bool listParams = false;
    bool listSettings = false;
    bool progressLines = false;
    bool version = false;
    qorfx::tools::MatteChoice matte;
    std::string poseModel = qorfx::nn::PoseModelName(qorfx::tools::MatteChoice{}.model);
    bool matteOnly = false;
};

// The largest side of a render: beyond what most GPUs can draw into.
constexpr int kLargestSide = 8192;

// The frame being rendered, for the message when the render is interrupted.
long currentFrame = 0;
// The outputs' folders this run made: gone again, when empty, if the run keeps nothing.
MadeFolders madeFolders;

int Fail(int code, const std::string& message) {
    // Every failure comes here, after the outputs' own partial files are removed.
    madeFolders.RemoveEmpty();
    // Once a stop was asked for, any failure is its doing (a child that got the
    // terminal's Ctrl-C too, a transfer cut short): report the interruption.
    if (const int signo = StopSignal()) {
        std::fprintf(stderr, "qorfx-render: interrupted at frame %ld; nothing was written\n", currentFrame);
        return 128 + signo;
    }
    std::fprintf(stderr, "qorfx-render: %s\n", message.c_str());
    return code;
}

bool ParseColour(const std::string& text, uint8_t rgb[3]) {
    unsigned v = 0;
    if (text.size() != 6 || std::sscanf(text.c_str(), "%6x", &v) != 1) return false;
    rgb[0] = static_cast<uint8_t>(v >> 16), rgb[1] = static_cast<uint8_t>(v >> 8), rgb[2] = static_cast<uint8_t>(v);
    return true;
}

class Progress {
public:
    Progress(bool show, long total) : show(show), total(total), start(Clock::now()) {}
    void Update(long done) {
        if (!show) return;
        const double elapsed = Seconds();
        const double fps = elapsed > 0 ? done / elapsed : 0;
        const int width = 30;
        const int filled = total > 0 ? static_cast<int>(width * done / total) : 0;
        const long left = fps > 0 ? std::lround((total - done) / fps) : 0;
        std::fprintf(stderr, "\r[%-*s] %ld/%ld frames  %5.1f fps  %ld:%02ld left ", width,
                     std::string(static_cast<size_t>(filled), '#').c_str(), done, total, fps, left / 60, left % 60);
        std::fflush(stderr);
    }
    void Done() {
        if (show) std::fputc('\n', stderr);
    }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

private:
    using Clock = std::chrono::steady_clock;
    bool show;
    long total;
    Clock::time_point start;
};

// Every flag and its checks; false with the exit status when main should end at once.
bool ParseCommandLine(int argc, char** argv, Options& o, int* status) {
    CLI::App app{"Renders a clip through the Qor Vantorel plugin, as a live-video host would.", "qorfx-render"};
    app.add_option("-i,--input", o.input,
                   "video, image, PNG sequence (frames/%04d.png) or \"demo\" for the built-in performer")
        ->capture_default_str()
        ->check(NotEmpty())
        ->type_name("PATH");
    app.add_option("-o,--output", o.output,
                   ".mp4 (H.264 over --background), .mov (ProRes 4444 with alpha), a .png pattern, or a .png for "
                   "one frame")
        ->check(NotEmpty())
        ->type_name("PATH");
    app.add_option("--contact-sheet", o.contactSheet, "a PNG grid of frames spread over the render")
        ->check(NotEmpty())
        ->type_name("PATH");
    app.add_option("--sheet-frames", o.sheetFrames, "frames on the contact sheet")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    app.add_option("--sheet-columns", o.sheetColumns, "columns of the contact sheet")
        ->capture_default_str()
        ->check(CLI::Range(1, 20));
    app.add_option("--sheet-width", o.sheetWidth, "width of one contact-sheet picture")
        ->capture_default_str()
        ->check(CLI::Range(16, 4096));
    app.add_option("--sheet-background", o.sheetBackground,
                   "RRGGBB under transparent parts of the contact sheet (default: a checkerboard)")
        ->check(NotEmpty())
        ->type_name("RRGGBB");
    app.add_option("--set", o.sets,
                   "a parameter: NAME=VALUE, by name or display name, a number or an option (its label or number)")
        ->check(NotEmpty())
        ->type_name("NAME=VALUE");
    app.add_option("--preset", o.preset, "a JSON object of parameter names and values (--set wins)")
        ->check(NotEmpty())
        ->type_name("PATH");
    app.add_option("--look", o.look,
                   "a named look: a preset in the looks folder, listed when the name is not one (--set wins)")
        ->check(NotEmpty())
        ->type_name("NAME");
    app.add_option("--size", o.size, "output size (default: the input's; 640x360 for the demo)")
        ->check(NotEmpty())
        ->type_name("WxH");
    app.add_option("--fps", o.fps, "frame rate (default: the input's; 30 for the demo)")->check(CLI::Range(1.0, 240.0));
    app.add_option("--start", o.start, "first frame of the input")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--frames", o.frames, "number of frames (default: to the end; 150 for the demo, 1 for a still)")
        ->check(CLI::Range(1L, 1000000L));
    app.add_option("--bpm", o.bpm, "tempo of the host's beat clock")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 999.0));
    app.add_option("--background", o.background, "RRGGBB under transparent parts of an .mp4")
        ->capture_default_str()
        ->type_name("RRGGBB");
    app.add_option("--module", o.module, kModuleHelp)->check(NotEmpty())->type_name("PATH");
    app.add_option("--confine", o.confine,
                   "read the input as one from someone else: only files inside this folder, no playlists or lists "
                   "of other files")
        ->check(NotEmpty())
        ->type_name("FOLDER");
    app.add_option("--matte", o.matte.kind, qorfx::tools::kMatteHelp)
        ->check(CLI::IsMember(qorfx::tools::MatteKinds()))
        ->type_name("KIND");
    app.add_option("--people", o.matte.people, qorfx::tools::kPeopleHelp)
        ->capture_default_str()
        ->check(CLI::Range(1, qorfx::nn::BodyMattePasses::kMaxPeople));
    app.add_option("--pose-model", o.poseModel, qorfx::tools::kPoseModelHelp)
        ->capture_default_str()
        ->check(CLI::IsMember({"lite", "full", "heavy"}))
        ->type_name("MODEL");
    app.add_flag("--matte-only", o.matteOnly,
                 "write the matte itself (white = person, opaque) instead of the effect; needs --matte");
    app.add_flag("-q,--quiet", o.quiet, "no progress bar");
    app.add_flag("--list-params", o.listParams, "list the plugin's parameters and exit");
    app.add_flag("--list-settings", o.listSettings,
                 "list the values --preset, --look and --set give, as a host shows them, and exit");
    app.add_flag("--version", o.version, "print the version of this tool and of the module, and exit");
    app.add_flag("--progress-lines", o.progressLines,
                 "print \"frame N/M\" lines on standard output as frames are done, then \"finishing\"");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        *status = app.exit(e) == 0 ? kExitOk : kExitUsage;
        return false;
    }
    if (o.version) {
        *status = PrintVersion("qorfx-render", &o.module);
        return false;
    }
    qorfx::nn::ParsePoseModel(o.poseModel, &o.matte.model);
    if (o.matteOnly && o.matte.kind.empty()) {
        std::fprintf(stderr, "qorfx-render: --matte-only needs --matte person\n");
        *status = kExitUsage;
        return false;
    }
    return true;
}

// What one render holds, made in this order and undone in the reverse.
struct Render {
    Options o;
    std::unique_ptr<host::PluginModule> module;
    std::vector<qorfx::tools::Setting> settings;
    uint8_t background[3] = {};
    bool plainSheet = false;
    uint8_t sheetBackground[3] = {};
    std::unique_ptr<FrameSource> source;
    int width = 0, height = 0;
    double fps = 0;
    long total = 0;
    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<host::Instance> instance;
    std::unique_ptr<qorfx::nn::Matte> matte;
    std::vector<std::unique_ptr<FrameSink>> sinks;
};

// --look as the preset file it names; kExitOk, or the status Fail gave.
int ChooseLook(Render& r) {
    Options& o = r.o;
    if (o.look.empty()) return kExitOk;
    if (!o.preset.empty()) return Fail(kExitUsage, "give --look or --preset, not both");
    std::string error;
    const std::string folder = qorfx::tools::LooksFolder(QORFX_LOOKS_DIR);
    o.preset = qorfx::tools::FindLook(folder, o.look, &error);
    // Where the looks are read from is said here, not in the help a man page is made from.
    return o.preset.empty() ? Fail(kExitUsage, error + " (in " + folder + ")") : kExitOk;
}

// The module, or its parameters listed for --list-params.
int LoadModule(Render& r) {
    std::string error;
    r.module = host::PluginModule::Load(r.o.module, &error);
    if (!r.module) return Fail(kExitPlugin, "cannot load the plugin: " + error);
    if (r.o.listParams)
        std::printf("%s parameters (option defaults marked *):\n%s", r.module->Name().c_str(),
                    qorfx::tools::DescribeParameters(*r.module).c_str());
    return kExitOk;
}

// --list-settings: what the look and the assignments set, nothing rendered.
int ListSettings(Render& r) {
    std::string error;
    if (!qorfx::tools::ResolveSettings(*r.module, r.o.preset, r.o.sets, &r.settings, &error))
        return Fail(kExitUsage, error);
    std::printf("%s", qorfx::tools::DescribeSettings(*r.module, r.settings).c_str());
    return kExitOk;
}

// The values and the input; kExitOk, or the status Fail gave.
int Prepare(Render& r) {
    Options& o = r.o;
    std::string error;
    if (o.output.empty() && o.contactSheet.empty())
        return Fail(kExitUsage, "nothing to write: give --output and/or --contact-sheet");
    if (!ParseColour(o.background, r.background)) return Fail(kExitUsage, "--background takes RRGGBB, such as 1a1a1a");
    r.plainSheet = !o.sheetBackground.empty();
    if (r.plainSheet && !ParseColour(o.sheetBackground, r.sheetBackground))
        return Fail(kExitUsage, "--sheet-background takes RRGGBB, such as 1a1a1a");
    int width = 0, height = 0;
    if (!o.size.empty() && !qorfx::tools::ParseSize(o.size, kLargestSide, &width, &height))
        return Fail(kExitUsage, "--size takes WxH, each side " + std::to_string(qorfx::tools::kSmallestSide) + " to " +
                                    std::to_string(kLargestSide));
    if (!qorfx::tools::ResolveSettings(*r.module, o.preset, o.sets, &r.settings, &error))
        return Fail(kExitUsage, error);

    MediaError mediaError{};
    if (o.input == "demo") {
        r.source =
            OpenDemo(width ? width : 640, height ? height : 360, o.fps > 0 ? o.fps : qorfx::tools::kDemoFps, o.start);
    } else {
        InputRules rules;
        rules.folder = o.confine;
        r.source = OpenFile(o.input, width, height, o.start, &mediaError, rules);
        if (!r.source) return Fail(mediaError.exitCode, mediaError.message);
    }
    r.width = r.source->Width();
    r.height = r.source->Height();
    r.fps = o.fps > 0 ? o.fps : r.source->Fps();
    r.total = o.frames;
    if (r.total <= 0) r.total = o.input == "demo" ? 150 : r.source->FrameCount() > 0 ? r.source->FrameCount() : 1;
    currentFrame = o.start;
    if (o.input != "demo" && !CheckOutputsSpareInput(o.input, o.start, r.total, o.output, o.contactSheet, &mediaError))
        return Fail(mediaError.exitCode, mediaError.message);
    return kExitOk;
}

// The plugin as a host sets it up, with the values and what they hide said as hints.
int Instantiate(Render& r) {
    std::string error;
    r.gl = host::GlContext::Create(&error);
    if (!r.gl) return Fail(kExitPlugin, "no OpenGL context: " + error);
    r.instance = host::Instance::Create(*r.module, static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height));
    if (!r.instance)
        return Fail(kExitPlugin, "the plugin failed to instantiate on " + r.gl->Renderer() + " (its message is above)");
    for (const auto& s : r.settings)
        if (!r.instance->SetParam(s.index, s.value)) return Fail(kExitPlugin, "the plugin refused a parameter value");
    if (!r.o.matte.kind.empty()) {
        r.matte = qorfx::tools::MakeMatte(r.o.matte, &error);
        if (!r.matte) return Fail(kExitPlugin, "the " + r.o.matte.kind + " matte cannot run: " + error);
    }
    for (const std::string& hint :
         qorfx::tools::LookHints(*r.module, [&](const std::string& name) -> std::optional<float> {
             const auto index = r.module->FindParam(name);
             return index ? r.instance->GetParam(*index) : std::nullopt;
         }))
        std::fprintf(stderr, "hint: %s\n", hint.c_str());
    return kExitOk;
}

// The outputs, under temporary names until complete.
int OpenOutputs(Render& r) {
    MediaError mediaError{};
    if (!r.o.output.empty()) {
        auto sink = OpenOutput(r.o.output, r.width, r.height, r.fps, r.background, &mediaError, &madeFolders, r.total);
        if (!sink) return Fail(mediaError.exitCode, mediaError.message);
        r.sinks.push_back(std::move(sink));
    }
    if (!r.o.contactSheet.empty()) {
        auto sink =
            OpenContactSheet(r.o.contactSheet, r.width, r.height, r.total, r.o.sheetFrames, r.o.sheetColumns,
                             r.o.sheetWidth, r.plainSheet ? r.sheetBackground : nullptr, &mediaError, &madeFolders);
        if (!sink) {
            for (auto& s : r.sinks) s->Abort();
            return Fail(mediaError.exitCode, mediaError.message);
        }
        r.sinks.push_back(std::move(sink));
    }
    return kExitOk;
}

// Every frame through the plugin into the outputs, then the outputs completed.
int RenderFrames(Render& r) {
    const Options& o = r.o;
    const qorfx::tools::HostTimeline timeline{r.fps, o.bpm};
    std::string error;
    // Decoding and encoding run beside the plugin; only this thread touches GL.
    std::optional<ReadAhead> reader;
    std::optional<WriteBehind> writer;
    Progress progress(!o.quiet && isatty(STDERR_FILENO), r.total);
    auto abort = [&](int code, const std::string& message) {
        // A stage blocked on a child that takes or gives nothing (a hung ffmpeg)
        // would never let its thread be joined.
        for (auto& s : r.sinks) s->Interrupt();
        r.source->Interrupt();
        writer.reset();  // no write may run while the outputs are removed
        reader.reset();
        for (auto& s : r.sinks) s->Abort();
        progress.Done();
        return Fail(code, message);
    };

    host::OutputTarget target(r.width, r.height);
    std::unique_ptr<host::InputTexture> input, keyed;
    std::vector<uint8_t> frame;
    long done = 0;
    {
        reader.emplace(*r.source, r.total,
                       [&](std::vector<uint8_t>&& straight) { return ToPlugin(straight, r.width, r.height); });
        std::vector<FrameSink*> outputs;
        for (auto& s : r.sinks) outputs.push_back(s.get());
        writer.emplace(outputs);
        for (; done < r.total; ++done) {
            currentFrame = o.start + done;
            // Fail words these as the interruption.
            if (StopSignal()) return abort(kExitFailed, "interrupted");
            if (!reader->Next(frame)) {
                if (StopSignal()) return abort(kExitFailed, "interrupted");
                if (done == 0) return abort(kExitInput, o.input + ": no frames could be read");
                if (o.frames > 0)
                    return abort(kExitInput, o.input + ": the input ended after " + std::to_string(done) +
                                                 " frames; --frames asked for " + std::to_string(r.total) +
                                                 ", so nothing was written");
                // A container's count can be off (variable frame rates): keep what was rendered, and say so.
                std::fprintf(stderr, "qorfx-render: %s ended after %ld frames; its container announced %ld\n",
                             o.input.c_str(), done, r.total);
                break;
            }
            if (!input)
                input = std::make_unique<host::InputTexture>(r.width, r.height, frame);
            else
                input->Update(frame);
            if (r.matte) {
                // The frame goes in as it came; the plugin gets it keyed by the matte.
                if (!keyed) keyed = std::make_unique<host::InputTexture>(r.width, r.height, frame);
                const float seconds = r.fps > 0 ? static_cast<float>(1.0 / r.fps) : 1.0f / 30.0f;
                if (!r.matte->Apply({input->Id(), keyed->Id(), r.width, r.height, o.matteOnly, seconds}))
                    return abort(kExitPlugin,
                                 "the " + o.matte.kind + " matte failed frame " + std::to_string(o.start + done));
            }

            const long number = o.start + done;
            if (o.matteOnly) {
                if (!writer->Push(keyed->Read(), number, &error)) return abort(kExitFailed, error);
            } else {
                timeline.Apply(*r.instance, number);
                if (r.instance->Process(keyed ? keyed.get() : input.get(), target) != ffgl::FF_SUCCESS)
                    return abort(kExitPlugin, "the plugin failed frame " + std::to_string(number));
                if (!writer->Push(target.Read(), number, &error)) return abort(kExitFailed, error);
            }
            progress.Update(done + 1);
            // For programs that drive the renderer (qorfx-studio's exports).
            if (o.progressLines)
                std::printf("%s\n", qorfx::tools::ProgressLine(done + 1, r.total).c_str()), std::fflush(stdout);
        }
        if (!writer->Drain(&error)) return abort(kExitFailed, error);
        // The last moment to stop with nothing written; a signal while the
        // files are being completed comes too late, and they are kept.
        if (StopSignal()) return abort(kExitFailed, "interrupted");
        if (o.progressLines) std::printf("%s\n", qorfx::tools::kFinishingLine), std::fflush(stdout);
        writer.reset();
        reader.reset();
    }
    progress.Done();
    for (size_t i = 0; i < r.sinks.size(); ++i)
        if (!r.sinks[i]->Finish(&error)) {
            for (size_t j = i; j < r.sinks.size(); ++j) r.sinks[j]->Abort();
            return Fail(kExitFailed, error);
        }

    const double seconds = progress.Seconds();
    std::printf("rendered %ld frames at %dx%d in %.1f s (%.1f fps)\n", done, r.width, r.height, seconds,
                seconds > 0 ? done / seconds : 0.0);
    for (const auto& s : r.sinks) std::printf("  %s\n", s->Describe().c_str());
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Render r;
    int status = kExitOk;
    if (!ParseCommandLine(argc, argv, r.o, &status)) return status;

    // Time uniforms follow host time, which follows the frame number: repeatable renders.
    qorfx::tools::UseHostClock();
    // An ffmpeg that dies must not take the renderer with it: a failed write says what happened.
    signal(SIGPIPE, SIG_IGN);
    // Ctrl-C and kill stop the render through its abort path, which removes the partial files.
    CatchStopSignals();

    for (int (*step)(Render&) : {ChooseLook, LoadModule})
        if ((status = step(r)) != kExitOk) return status;
    if (r.o.listParams) return kExitOk;
    if (r.o.listSettings) return ListSettings(r);
    for (int (*step)(Render&) : {Prepare, Instantiate, OpenOutputs, RenderFrames})
        if ((status = step(r)) != kExitOk) return status;
    return kExitOk;
}
