#include "tools/studio/Session.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/GlContext.h"
#include "host/Instance.h"
#include "tools/common/Locations.h"
#include "tools/common/MatteChoice.h"
#include "tools/common/Timeline.h"
#include "tools/media/Pipeline.h"
#include "tools/media/Pixels.h"
#include "tools/studio/Jpeg.h"

namespace qorfx::studio {

using Clock = std::chrono::steady_clock;

// Unwatched this long, the preview stops drawing.
constexpr auto kIdleAfter = std::chrono::seconds(5);
// Frames kept for a page that asks for a frame's input after the frame: a few,
// and fewer at large preview sizes, where each holds two pictures of up to 64 MB.
constexpr size_t kFramesKept = 8;
constexpr size_t kKeptBytes = size_t{96} << 20;

namespace {

// Said when a clip holds fewer frames than its header announces, as a truncated file does.
std::string ClipNote(const std::string& input, long frames, long announced) {
    if (frames <= 0 || announced <= frames) return "";
    return input + " has " + std::to_string(frames) + " frames; its header announced " + std::to_string(announced);
}

// The camera as a source: its frames come through PushCamera, never from Next,
// so the render loop treats it as an endless input that is never read ahead.
class CameraSource : public media::FrameSource {
public:
    CameraSource(int w, int h) {
        width = w, height = h;
        fps = tools::kDemoFps;
    }
    bool Next(std::vector<uint8_t>&) override { return false; }
};

}  // namespace

Session::Session(const host::PluginModule& m, int width, int height, media::InputRules r)
    : module(m), rules(std::move(r)) {
    for (const auto& p : module.Parameters()) defaults.push_back(p.defaultValue);
    values = defaults;
    state.width = width;
    state.height = height;
}

Session::~Session() { Stop(); }

bool Session::Start(std::string* error) {
    worker = std::thread([this] { Run(); });
    std::unique_lock lock(mutex);
    drawn.wait(lock, [&] { return started || !startError.empty(); });
    if (!startError.empty()) {
        *error = startError;
        lock.unlock();
        worker.join();
        return false;
    }
    return true;
}

void Session::Stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    drawn.notify_all();
    if (worker.joinable()) worker.join();
}

std::vector<float> Session::Values() const {
    std::lock_guard lock(mutex);
    return values;
}

void Session::SetValues(const std::vector<tools::Setting>& changes, bool fromDefaults) {
    {
        std::lock_guard lock(mutex);
        if (fromDefaults) values = defaults;
        for (const auto& s : changes)
            if (s.index < values.size()) values[s.index] = s.value;
        ++valuesVersion;
        state.paramsFrameSerial = 0;
        redraw = true;
    }
    changed.notify_all();
}

void Session::ResetValues(const std::vector<uint32_t>& indices) {
    {
        std::lock_guard lock(mutex);
        if (indices.empty()) values = defaults;
        for (const uint32_t i : indices)
            if (i < values.size()) values[i] = defaults[i];
        ++valuesVersion;
        state.paramsFrameSerial = 0;
        redraw = true;
    }
    changed.notify_all();
}

void Session::Transport(Action action, long frame, std::optional<bool> loop) {
    {
        std::lock_guard lock(mutex);
        if (loop) state.loop = *loop;
        switch (action) {
            case Action::Play:
                state.playing = true;
                // At the end with loop off, Play plays the input again.
                if (ended && !seekTo) seekTo = 0, steps = 0;
                break;
            case Action::Pause:
                state.playing = false;
                break;
            case Action::Step:
                state.playing = false;
                ++steps;
                break;
            case Action::Seek:
                seekTo = std::max(0L, state.frameCount > 0 ? std::min(frame, state.frameCount - 1) : frame);
                steps = 0;
                break;
            case Action::None:
                break;
        }
    }
    changed.notify_all();
}

void Session::Configure(const Configuration& c) {
    {
        std::lock_guard lock(mutex);
        if ((c.width && *c.width != state.width) || (c.height && *c.height != state.height)) resized = true;
        if (c.width) state.width = *c.width;
        if (c.height) state.height = *c.height;
        if (c.bpm) state.bpm = *c.bpm, redraw = true;
        if (c.passTimes) state.passTimes = *c.passTimes;
        // The matte changes what is drawn as a value does: paramsFrameSerial waits for it too.
        for (const auto& [wanted, now] :
             {std::pair{c.personMatte, &state.personMatte}, std::pair{c.showMatte, &state.showMatte}})
            if (wanted && *wanted != *now) *now = *wanted, redraw = true, ++valuesVersion, state.paramsFrameSerial = 0;
        if (c.matteKind && *c.matteKind != state.matteKind)
            state.matteKind = *c.matteKind, redraw = true, ++valuesVersion, state.paramsFrameSerial = 0;
    }
    changed.notify_all();
}

std::unique_ptr<media::FrameSource> Session::Open(const std::string& path, int width, int height, long first,
                                                  std::string* error, bool count) const {
    if (path == "demo") return media::OpenDemo(width, height, tools::kDemoFps, first);
    if (path == kCameraInput) return std::make_unique<CameraSource>(width, height);
    media::MediaError mediaError{};
    media::InputRules opening = rules;
    opening.countPackets = rules.countPackets && count;
    auto source = media::OpenFile(path, width, height, first, &mediaError, opening);
    if (!source) *error = media::WithoutFolder(mediaError.message, rules.folder);
    return source;
}

uint64_t Session::PushCamera(std::vector<uint8_t>&& rgba, int width, int height, std::string* error) {
    uint64_t number = 0;
    {
        std::lock_guard lock(mutex);
        if (inputPath != kCameraInput) {
            *error = "the camera is not the input; choose it first";
            return 0;
        }
        if (width != state.width || height != state.height) {
            *error = "a camera frame is " + std::to_string(width) + "x" + std::to_string(height) + "; the preview is " +
                     std::to_string(state.width) + "x" + std::to_string(state.height);
            return 0;
        }
        if (!cameraPending.empty()) ++state.cameraDropped;
        cameraPending = std::move(rgba);
        number = ++state.cameraReceived;
        state.cameraWaiting = true;
    }
    changed.notify_all();
    return number;
}

void Session::Watch() {
    std::lock_guard lock(mutex);
    watched = Clock::now();
    if (idle) idle = false, changed.notify_all();
}

bool Session::SetInput(const std::string& name, const std::string& path, std::string* error) {
    int width, height;
    {
        std::lock_guard lock(mutex);
        width = state.width, height = state.height;
    }
    auto source = Open(path, width, height, 0, error, true);
    if (!source) return false;
    {
        std::lock_guard lock(mutex);
        newSource = std::move(source);
        state.input = name;
        // Known at once, for the answer to this request.
        state.frameCount = newSource->FrameCount();
        state.note = ClipNote(name, state.frameCount, newSource->Announced());
        inputPath = path;
        // A size changed meanwhile reopens it at the new size.
        resized = resized || newSource->Width() != state.width || newSource->Height() != state.height;
    }
    changed.notify_all();
    return true;
}

State Session::GetState() const {
    std::lock_guard lock(mutex);
    return state;
}

ExportSettings Session::ForExport() const {
    std::lock_guard lock(mutex);
    return {inputPath, state.width, state.height, state.bpm, sourceFps, values, state.personMatte, state.matteKind};
}

std::shared_ptr<const Frame> Session::Latest() const {
    std::lock_guard lock(mutex);
    return latest;
}

std::shared_ptr<const Frame> Session::WaitNewer(uint64_t serial, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    watched = Clock::now();
    if (idle) idle = false, changed.notify_all();
    drawn.wait_for(lock, timeout, [&] { return stopping || (latest && latest->serial > serial); });
    return latest;
}

std::shared_ptr<const Frame> Session::Drawn(uint64_t serial) const {
    std::lock_guard lock(mutex);
    for (const auto& f : recent)
        if (f->serial == serial) return f;
    return nullptr;
}

// What only the render thread touches: everything GL, and the input being read.
// Members go in reverse order of making: GL objects before the context.
struct Session::Drawing {
    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<host::Instance> instance;
    std::unique_ptr<host::OutputTarget> target;
    std::unique_ptr<host::InputTexture> input;
    // The matte, made at its first use and again when another kind is chosen;
    // `keyed` is what the plugin then takes.
    std::unique_ptr<nn::Matte> matte;
    std::string matteKind;
    std::unique_ptr<host::InputTexture> keyed;
    std::string matteError;  // why the matte cannot run here, once it failed to start
    std::unique_ptr<media::FrameSource> source;
    // Decoding beside the plugin, one frame ahead, as in qorfx-render; made again with every source.
    std::unique_ptr<media::ReadAhead> reader;
    std::vector<uint8_t> frame;
    std::vector<float> applied;  // the values the instance has; NaN where it has none yet
    uint64_t appliedVersion = 0;
    std::string path = "demo";
    int width = 0, height = 0;
    long shown = 0, next = 0;
    long headerCount = -1;     // the input's length as its header announces it
    uint64_t cameraFrame = 0;  // the number of the camera frame in `frame`
    Clock::time_point due = Clock::now();
};

// One pass of the render loop, as posted by request threads.
struct Session::Step {
    bool fresh = false, advance = false, restartAtEnd = false;
    bool personMatte = false, showMatte = false;
    std::string matteKind;
    double bpm = 120, fps = tools::kDemoFps;
    std::optional<long> seek;
    std::vector<float> wanted;    // values to apply; empty when none changed
    std::vector<uint8_t> camera;  // a camera frame taken for this pass
    uint64_t cameraFrame = 0;
    // What the pass found out.
    std::string problem;
    std::optional<long> learned;  // the input turned out to end after this many frames
    bool atEnd = false;
    Clock::time_point start = Clock::now();
    double ms = 0;  // from the start of the pass to the frame read back, as the page shows it
};

void Session::Run() {
    Drawing d;
    std::string error;
    d.gl = host::GlContext::Create(&error);
    if (!d.gl) {
        std::lock_guard lock(mutex);
        startError = "no OpenGL context: " + error;
        drawn.notify_all();
        return;
    }
    {
        std::lock_guard lock(mutex);
        d.width = state.width, d.height = state.height;
    }
    d.source = Open(d.path, d.width, d.height, 0, &error);
    // A first instance only to tell Start whether the plugin runs here; the loop
    // makes it again with the values, as every fresh start does.
    const bool runs =
        host::Instance::Create(module, static_cast<uint32_t>(d.width), static_cast<uint32_t>(d.height)) != nullptr;
    {
        std::lock_guard lock(mutex);
        if (!runs)
            startError = "the plugin failed to instantiate on " + d.gl->Renderer();
        else
            started = true;
        drawn.notify_all();
        if (!runs) return;
    }
    for (;;) {
        Step step;
        if (!NextStep(d, step)) return;
        step.start = Clock::now();
        d.due = step.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / step.fps));
        Reset(d, step);
        ReadFrame(d, step);
        Publish(d, step, Draw(d, step));
        if (!d.instance || !d.source) {
            // Nothing can be drawn until something changes.
            std::unique_lock lock(mutex);
            state.playing = false;
            changed.wait(lock, [&] { return stopping || newSource || resized || seekTo; });
        }
    }
}

bool Session::NextStep(Drawing& d, Step& step) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (stopping) return false;
        if (newSource || resized || seekTo || steps > 0 || redraw || !d.instance) break;
        const bool camera = inputPath == kCameraInput && !newSource;
        // The camera's frames set the pace: one is drawn as it comes, none on a clock.
        if (camera && state.playing && !cameraPending.empty()) break;
        if (state.playing && !camera) {
            // Nobody looking: nothing to draw for until someone does (Watch wakes this).
            const auto idleAt = watched + kIdleAfter;
            if (Clock::now() >= idleAt) {
                idle = true;
                changed.wait(lock);
                continue;
            }
            if (Clock::now() >= d.due) break;
            changed.wait_until(lock, std::min(d.due, idleAt));
        } else {
            changed.wait(lock);
        }
    }
    if (newSource) {
        d.reader.reset();
        d.source = std::move(newSource);
        d.path = inputPath;
        // Nothing from the input before it is drawn from the camera's first frame.
        if (d.path == kCameraInput) d.frame.clear();
        d.cameraFrame = 0;
        sourceFps = d.source->Fps();
        state.frameCount = d.source->FrameCount();
        d.headerCount = d.source->Announced();
        state.note = ClipNote(state.input, state.frameCount, d.headerCount);
        step.seek = 0;
        step.fresh = true;
    }
    if (resized) {
        d.width = state.width, d.height = state.height;
        resized = false;
        if (!step.seek) step.seek = d.shown;
        step.fresh = true;
    }
    if (seekTo) step.seek = seekTo, seekTo.reset();
    if (step.seek) step.fresh = true;
    if (!d.instance) step.fresh = true, step.seek = step.seek.value_or(0);
    if (d.path == kCameraInput) {
        // Playing or a step takes the waiting frame; paused, the picture holds and
        // newer frames only replace the waiting one.
        const bool step1 = steps > 0 && !step.seek;
        if (step1) --steps;
        if (!cameraPending.empty() && (state.playing || step1)) {
            step.camera = std::move(cameraPending);
            cameraPending.clear();
            step.cameraFrame = state.cameraReceived;
            state.cameraWaiting = false;
        }
    } else {
        if (steps > 0 && !step.seek) --steps, step.advance = true;
        // While playing, a change shows on the next frame, drawn at once rather than on time.
        if (state.playing && (Clock::now() >= d.due || redraw) && !step.seek) step.advance = true;
    }
    redraw = false;
    step.restartAtEnd = state.loop;
    if (valuesVersion != d.appliedVersion || step.fresh) {
        step.wanted = values;
        d.appliedVersion = valuesVersion;
    }
    step.bpm = state.bpm;
    step.fps = d.source ? d.source->Fps() : tools::kDemoFps;
    step.personMatte = state.personMatte;
    step.matteKind = state.matteKind;
    step.showMatte = state.showMatte;
    return true;
}

void Session::Reset(Drawing& d, Step& step) const {
    if (step.seek) {
        // A seek starts the plugin afresh at that frame, as qorfx-render --start does.
        auto reopened = Open(d.path, d.width, d.height, *step.seek, &step.problem);
        // Past the end of a clip that holds fewer frames than it said: its last frame instead.
        if (reopened && reopened->EndsAt() > 0) {
            step.learned = reopened->EndsAt();
            step.seek = *step.learned - 1;
            reopened = Open(d.path, d.width, d.height, *step.seek, &step.problem);
        }
        if (reopened) d.reader.reset(), d.source = std::move(reopened), d.next = *step.seek;
    }
    if (step.fresh) {
        // A new input, size or place in it: the matte's history is of another picture.
        if (d.matte) d.matte->Reset();
        d.keyed.reset();
        d.input.reset();
        d.target.reset();
        d.instance.reset();
        d.target = std::make_unique<host::OutputTarget>(d.width, d.height);
        d.instance = host::Instance::Create(module, static_cast<uint32_t>(d.width), static_cast<uint32_t>(d.height));
        d.applied.assign(step.wanted.size(), std::nanf(""));
        if (!d.instance)
            step.problem =
                "the plugin failed to instantiate at " + std::to_string(d.width) + "x" + std::to_string(d.height);
    }
    if (d.instance)
        for (size_t i = 0; i < step.wanted.size(); ++i)
            if (!(d.applied[i] == step.wanted[i]) && d.instance->SetParam(static_cast<uint32_t>(i), step.wanted[i]))
                d.applied[i] = step.wanted[i];
}

void Session::ReadFrame(Drawing& d, Step& step) const {
    if (d.path == kCameraInput) {
        if (!d.instance || step.camera.size() != static_cast<size_t>(d.width) * d.height * 4) return;
        d.frame = media::ToPlugin(step.camera, d.width, d.height);
        d.cameraFrame = step.cameraFrame;
        d.shown = d.next++;
        return;
    }
    if (!d.instance || !d.source || !(step.seek || step.advance || d.frame.empty())) return;
    auto read = [&] {
        if (!d.reader)
            d.reader = std::make_unique<media::ReadAhead>(*d.source, std::numeric_limits<long>::max(),
                                                          [w = d.width, h = d.height](std::vector<uint8_t>&& straight) {
                                                              return media::ToPlugin(straight, w, h);
                                                          });
        return d.reader->Next(d.frame);
    };
    bool got = read();
    if (!got && d.next > 0) step.learned = d.next;
    if (!got && step.restartAtEnd && d.next > 0) {
        auto reopened = Open(d.path, d.width, d.height, 0, &step.problem);
        if (reopened) d.reader.reset(), d.source = std::move(reopened), d.next = 0, got = read();
    }
    if (got)
        d.shown = d.next++;
    else
        step.atEnd = true;
}

bool Session::Key(Drawing& d, Step& step) const {
    if (d.matteKind != step.matteKind) {
        d.matte.reset();
        d.matteError.clear();
        d.matteKind = step.matteKind;
    }
    if (!d.matte && d.matteError.empty()) {
        tools::MatteChoice choice;
        choice.kind = step.matteKind;
        d.matte = tools::MakeMatte(choice, &d.matteError);
        if (!d.matte && d.matteError.empty()) d.matteError = "it did not start";
    }
    if (!d.matte) {
        step.problem = "the " + step.matteKind + " matte cannot run: " + d.matteError;
        return false;
    }
    if (!d.keyed) d.keyed = std::make_unique<host::InputTexture>(d.width, d.height, d.frame);
    const float seconds = static_cast<float>(1.0 / std::max(1.0, step.fps));
    if (!d.matte->Apply({d.input->Id(), d.keyed->Id(), d.width, d.height, step.showMatte, seconds})) {
        step.problem = "the " + step.matteKind + " matte failed frame " + std::to_string(d.shown);
        return false;
    }
    return true;
}

std::shared_ptr<Frame> Session::Draw(Drawing& d, Step& step) const {
    if (!d.instance || d.frame.empty() || d.frame.size() != static_cast<size_t>(d.width) * d.height * 4) return nullptr;
    if (!d.input)
        d.input = std::make_unique<host::InputTexture>(d.width, d.height, d.frame);
    else
        d.input->Update(d.frame);
    const host::InputTexture* handed = d.input.get();
    if (step.personMatte && !Key(d, step)) return nullptr;
    if (step.personMatte) handed = d.keyed.get();
    if (!step.personMatte && d.matte) d.matte->Reset();  // off and on again starts afresh
    auto f = std::make_shared<Frame>();
    if (step.personMatte && step.showMatte) {
        f->premultiplied = d.keyed->Read();
    } else {
        tools::HostTimeline{step.fps, step.bpm}.Apply(*d.instance, d.shown);
        if (d.instance->Process(handed, *d.target) != ffgl::FF_SUCCESS) {
            step.problem = "the plugin failed frame " + std::to_string(d.shown);
            return nullptr;
        }
        f->premultiplied = d.target->Read();
    }
    // What the host handed the plugin: keyed by the matte when it is on.
    f->input = step.personMatte && !step.showMatte ? d.keyed->Read() : d.frame;
    step.ms = std::chrono::duration<double, std::milli>(Clock::now() - step.start).count();
    f->number = d.shown;
    f->cameraFrame = d.cameraFrame;
    f->width = d.width;
    f->height = d.height;
    f->jpeg = EncodeJpeg(media::OverCheckerboard(f->premultiplied, d.width, d.height), d.width, d.height);
    return f;
}

void Session::Publish(const Drawing& d, const Step& step, std::shared_ptr<Frame> frame) {
    {
        std::lock_guard lock(mutex);
        if (step.atEnd) state.playing = false;
        // A redraw in place (a value changed) leaves it at the end; only a move away does not.
        ended = step.atEnd || (ended && !(step.seek || step.advance));
        if (!step.problem.empty()) state.lastError = step.problem;
        if (step.learned && (state.frameCount < 0 || *step.learned < state.frameCount)) {
            state.frameCount = *step.learned;
            state.note = ClipNote(state.input, *step.learned, d.headerCount);
        }
        if (frame) {
            frame->serial = ++state.frameSerial;
            if (d.appliedVersion == valuesVersion && state.paramsFrameSerial == 0)
                state.paramsFrameSerial = frame->serial;
            state.frame = frame->number;
            state.msPerFrame = step.ms;
            latest = std::move(frame);
            recent.push_back(latest);
            size_t bytes = 0;
            for (const auto& f : recent) bytes += f->premultiplied.size() + f->input.size() + f->jpeg.size();
            // The newest two always: the one shown and the one before it, which a page may still be asking about.
            while (recent.size() > kFramesKept || (recent.size() > 2 && bytes > kKeptBytes)) {
                const auto& f = recent.front();
                bytes -= f->premultiplied.size() + f->input.size() + f->jpeg.size();
                recent.pop_front();
            }
            const auto now = Clock::now();
            drawTimes.push_back(now);
            while (drawTimes.size() > 2 && (drawTimes.size() > 60 || now - drawTimes.front() > std::chrono::seconds(2)))
                drawTimes.pop_front();
            const double span = std::chrono::duration<double>(drawTimes.back() - drawTimes.front()).count();
            state.fps = drawTimes.size() > 1 && span > 0 ? (drawTimes.size() - 1) / span : 0;
        }
    }
    drawn.notify_all();
}

}  // namespace qorfx::studio
