#include "tools/studio/Session.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/GlContext.h"
#include "host/Instance.h"
#include "tools/media/Pipeline.h"
#include "tools/media/Pixels.h"
#include "tools/studio/Jpeg.h"

namespace qorfx::studio {

using Clock = std::chrono::steady_clock;

// Unwatched this long, the preview stops drawing.
constexpr auto kIdleAfter = std::chrono::seconds(5);

namespace {

// Said when a clip holds fewer frames than its header announces, as a truncated file does.
std::string ClipNote(const std::string& input, long frames, long announced) {
    if (frames <= 0 || announced <= frames) return "";
    return input + " has " + std::to_string(frames) + " frames; its header announced " + std::to_string(announced);
}

}  // namespace

Session::Session(const host::PluginModule& m, int width, int height, media::InputRules r) : module(m), rules(std::move(r)) {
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
            case Action::Pause: state.playing = false; break;
            case Action::Step:
                state.playing = false;
                ++steps;
                break;
            case Action::Seek:
                seekTo = std::max(0L, state.frameCount > 0 ? std::min(frame, state.frameCount - 1) : frame);
                steps = 0;
                break;
            case Action::None: break;
        }
    }
    changed.notify_all();
}

void Session::Configure(std::optional<int> width, std::optional<int> height, std::optional<double> bpm,
                        std::optional<bool> passTimes) {
    {
        std::lock_guard lock(mutex);
        if ((width && *width != state.width) || (height && *height != state.height)) resized = true;
        if (width) state.width = *width;
        if (height) state.height = *height;
        if (bpm) state.bpm = *bpm, redraw = true;
        if (passTimes) state.passTimes = *passTimes;
    }
    changed.notify_all();
}

std::unique_ptr<media::FrameSource> Session::Open(const std::string& path, int width, int height, long first,
                                                   std::string* error, bool count) const {
    if (path == "demo") return media::OpenDemo(width, height, 30.0, first);
    media::MediaError mediaError{};
    media::InputRules opening = rules;
    opening.countPackets = rules.countPackets && count;
    auto source = media::OpenFile(path, width, height, first, &mediaError, opening);
    if (!source) *error = media::WithoutFolder(mediaError.message, rules.folder);
    return source;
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
    return {inputPath, state.width, state.height, state.bpm, sourceFps, values};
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

void Session::Run() {
    std::string error;
    auto gl = host::GlContext::Create(&error);
    if (!gl) {
        std::lock_guard lock(mutex);
        startError = "no OpenGL context: " + error;
        drawn.notify_all();
        return;
    }
    // Everything GL lives on this thread, and goes before the context does.
    std::unique_ptr<host::Instance> instance;
    std::unique_ptr<host::OutputTarget> target;
    std::unique_ptr<host::InputTexture> input;
    std::unique_ptr<media::FrameSource> source;
    // Decoding beside the plugin, one frame ahead, as in qorfx-render; made again with every source.
    std::unique_ptr<media::ReadAhead> reader;
    std::vector<uint8_t> frame;
    std::vector<float> applied;
    uint64_t appliedVersion = 0;
    std::string path = "demo";
    int width = 0, height = 0;
    long shown = 0, next = 0;
    long headerCount = -1;  // the input's length as its header announces it
    Clock::time_point due = Clock::now();

    {
        std::lock_guard lock(mutex);
        width = state.width, height = state.height;
    }
    source = Open(path, width, height, 0, &error);
    instance = host::Instance::Create(module, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    {
        std::lock_guard lock(mutex);
        if (!instance) startError = "the plugin failed to instantiate on " + gl->Renderer();
        else started = true;
        drawn.notify_all();
        if (!instance) return;
    }
    instance.reset();  // made again below with the values, as every fresh start is

    for (;;) {
        bool fresh = false, advance = false, restartAtEnd = false;
        double bpm = 120, fps = 30;
        std::optional<long> seek;
        std::vector<float> wanted;
        {
            std::unique_lock lock(mutex);
            for (;;) {
                if (stopping) return;
                if (newSource || resized || seekTo || steps > 0 || redraw || !instance) break;
                if (state.playing) {
                    // Nobody looking: nothing to draw for until someone does (Watch wakes this).
                    const auto idleAt = watched + kIdleAfter;
                    if (Clock::now() >= idleAt) {
                        idle = true;
                        changed.wait(lock);
                        continue;
                    }
                    if (Clock::now() >= due) break;
                    changed.wait_until(lock, std::min(due, idleAt));
                } else {
                    changed.wait(lock);
                }
            }
            if (newSource) {
                reader.reset();
                source = std::move(newSource);
                path = inputPath;
                sourceFps = source->Fps();
                state.frameCount = source->FrameCount();
                headerCount = source->Announced();
                state.note = ClipNote(state.input, state.frameCount, headerCount);
                seek = 0;
                fresh = true;
            }
            if (resized) {
                width = state.width, height = state.height;
                resized = false;
                if (!seek) seek = shown;
                fresh = true;
            }
            if (seekTo) seek = seekTo, seekTo.reset();
            if (seek) fresh = true;
            if (!instance) fresh = true, seek = seek.value_or(0);
            if (steps > 0 && !seek) --steps, advance = true;
            // While playing, a change shows on the next frame, drawn at once rather than on time.
            if (state.playing && (Clock::now() >= due || redraw) && !seek) advance = true;
            redraw = false;
            restartAtEnd = state.loop;
            if (valuesVersion != appliedVersion || fresh) {
                wanted = values;
                appliedVersion = valuesVersion;
            }
            bpm = state.bpm;
        }
        fps = source ? source->Fps() : 30;
        const auto start = Clock::now();
        due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));

        std::string problem;
        std::optional<long> learned;  // the input turned out to end after this many frames
        if (seek) {
            // A seek starts the plugin afresh at that frame, as qorfx-render --start does.
            auto reopened = Open(path, width, height, *seek, &problem);
            // Past the end of a clip that holds fewer frames than it said: its last frame instead.
            if (reopened && reopened->EndsAt() > 0) {
                learned = reopened->EndsAt();
                seek = *learned - 1;
                reopened = Open(path, width, height, *seek, &problem);
            }
            if (reopened) reader.reset(), source = std::move(reopened), next = *seek;
        }
        if (fresh) {
            input.reset();
            target.reset();
            instance.reset();
            target = std::make_unique<host::OutputTarget>(width, height);
            instance = host::Instance::Create(module, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
            applied.assign(wanted.size(), std::nanf(""));
            if (!instance) problem = "the plugin failed to instantiate at " + std::to_string(width) + "x" +
                                     std::to_string(height);
        }
        if (instance)
            for (size_t i = 0; i < wanted.size(); ++i)
                if (!(applied[i] == wanted[i]) && instance->SetParam(static_cast<uint32_t>(i), wanted[i]))
                    applied[i] = wanted[i];

        bool atEnd = false;
        if (instance && source && (seek || advance || frame.empty())) {
            auto read = [&] {
                if (!reader)
                    reader = std::make_unique<media::ReadAhead>(
                        *source, std::numeric_limits<long>::max(),
                        [width, height](std::vector<uint8_t>&& straight) { return media::ToPlugin(straight, width, height); });
                return reader->Next(frame);
            };
            bool got = read();
            if (!got && next > 0) learned = next;
            if (!got && restartAtEnd && next > 0) {
                auto reopened = Open(path, width, height, 0, &problem);
                if (reopened) reader.reset(), source = std::move(reopened), next = 0, got = read();
            }
            if (got) {
                shown = next++;
            } else {
                atEnd = true;
            }
        }
        std::shared_ptr<Frame> drawnFrame;
        double ms = 0;
        if (instance && !frame.empty() && frame.size() == static_cast<size_t>(width) * height * 4) {
            if (!input) input = std::make_unique<host::InputTexture>(width, height, frame);
            else input->Update(frame);
            // Host time and beat as qorfx-render sets them.
            const double seconds = static_cast<double>(shown) / fps;
            const double bars = seconds * bpm / 60.0 / 4.0;
            instance->SetTime(seconds);
            instance->SetBeat(static_cast<float>(bpm), static_cast<float>(bars - std::floor(bars)));
            if (instance->Process(input.get(), *target) == ffgl::FF_SUCCESS) {
                auto f = std::make_shared<Frame>();
                f->premultiplied = target->Read();
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                f->number = shown;
                f->width = width;
                f->height = height;
                f->jpeg = EncodeJpeg(media::OverCheckerboard(f->premultiplied, width, height), width, height);
                drawnFrame = std::move(f);
            } else {
                problem = "the plugin failed frame " + std::to_string(shown);
            }
        }
        {
            std::lock_guard lock(mutex);
            if (atEnd) state.playing = false;
            // A redraw in place (a value changed) leaves it at the end; only a move away does not.
            ended = atEnd || (ended && !(seek || advance));
            if (!problem.empty()) state.lastError = problem;
            if (learned && (state.frameCount < 0 || *learned < state.frameCount)) {
                state.frameCount = *learned;
                state.note = ClipNote(state.input, *learned, headerCount);
            }
            if (drawnFrame) {
                drawnFrame->serial = ++state.frameSerial;
                if (appliedVersion == valuesVersion && state.paramsFrameSerial == 0)
                    state.paramsFrameSerial = drawnFrame->serial;
                state.frame = drawnFrame->number;
                state.msPerFrame = ms;
                latest = std::move(drawnFrame);
                const auto now = Clock::now();
                drawTimes.push_back(now);
                while (drawTimes.size() > 2 && (drawTimes.size() > 60 || now - drawTimes.front() > std::chrono::seconds(2)))
                    drawTimes.pop_front();
                const double span = std::chrono::duration<double>(drawTimes.back() - drawTimes.front()).count();
                state.fps = drawTimes.size() > 1 && span > 0 ? (drawTimes.size() - 1) / span : 0;
            }
        }
        drawn.notify_all();
        if (!instance || !source) {
            // Nothing can be drawn until something changes.
            std::unique_lock lock(mutex);
            state.playing = false;
            changed.wait(lock, [&] { return stopping || newSource || resized || seekTo; });
        }
    }
}

}  // namespace qorfx::studio
