// The studio's live render: one thread owns the GL context, the plugin instance,
// the input texture and the output target, and draws frames through the
// renderer's machinery (its sources, premultiply and time/beat rules). Request
// threads never touch GL: they post changes here and take the latest frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/PluginModule.h"
#include "tools/common/Settings.h"
#include "tools/common/Timeline.h"
#include "tools/media/Media.h"

namespace qorfx::studio {

// The preview's largest side, from the command line and the page alike.
constexpr int kLargestPreviewSide = 4096;

// One drawn frame, shared read-only with request threads.
struct Frame {
    uint64_t serial = 0;
    long number = 0;
    int width = 0, height = 0;
    std::string jpeg;                    // over a checkerboard, for the preview
    std::vector<uint8_t> premultiplied;  // as the plugin wrote it: rows bottom-up
    uint64_t cameraFrame = 0;            // the camera frame it was drawn from; 0 for other inputs
    std::vector<uint8_t> input;          // what the host handed the plugin for it, the same way
};

// The name the page chooses the browser's camera by, as "demo" is the demo's.
constexpr const char* kCameraInput = "camera";

struct State {
    bool playing = true, loop = true;
    long frame = 0, frameCount = -1;
    double fps = 0, msPerFrame = 0;
    int width = 0, height = 0;
    double bpm = 120;
    std::string input = "demo";
    bool passTimes = false;
    std::string lastError;
    // Something the user should know of the input, such as a clip that ends early.
    std::string note;
    uint64_t frameSerial = 0;
    // The first frame drawn with the current parameter values (and matte); 0 until it is drawn.
    uint64_t paramsFrameSerial = 0;
    // Camera frames taken in, and those replaced by a newer one before they were drawn.
    uint64_t cameraReceived = 0, cameraDropped = 0;
    bool cameraWaiting = false;  // one frame taken in and not drawn yet
    // The input keyed by a matte before the plugin sees it, as qorfx-render
    // --matte KIND does (matteKind: "person" or "selfie"); showMatte: the
    // preview is that matte.
    bool personMatte = false, showMatte = false;
    std::string matteKind = "person";
};

// What an export render needs to give the same frames as the preview.
struct ExportSettings {
    std::string input;  // "demo" or an absolute path
    int width = 0, height = 0;
    double bpm = 120, fps = tools::kDemoFps;
    std::vector<float> values;
    bool personMatte = false;
    std::string matteKind = "person";
};

// What the page may change besides the values; what is not given stays.
struct Configuration {
    std::optional<int> width, height;
    std::optional<double> bpm;
    std::optional<bool> passTimes, personMatte, showMatte;
    std::optional<std::string> matteKind;
};

class Session {
public:
    // Inputs are opened under `rules`, and error messages name them relative to its folder.
    Session(const host::PluginModule& module, int width, int height, media::InputRules rules = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the render thread and waits until the plugin is instantiated; false with the reason.
    bool Start(std::string* error);
    void Stop();

    // The parameter values by index: what the next frame is drawn with.
    std::vector<float> Values() const;
    // Already checked against the parameter table; fromDefaults resets every value first.
    void SetValues(const std::vector<tools::Setting>& changes, bool fromDefaults);
    void ResetValues(const std::vector<uint32_t>& indices);

    enum class Action { None, Play, Pause, Step, Seek };
    void Transport(Action action, long frame, std::optional<bool> loop);
    void Configure(const Configuration& c);
    // Opens a file (ffprobe on this thread) or the demo at the current size; false with the reason.
    bool SetInput(const std::string& name, const std::string& path, std::string* error);

    // A camera frame, straight RGBA top-down at the preview size; it replaces one
    // not drawn yet, so nothing queues. Its number, or 0 with the reason.
    uint64_t PushCamera(std::vector<uint8_t>&& rgba, int width, int height, std::string* error);

    // Someone is looking: drawing goes on, or starts again after a while unwatched.
    void Watch();

    State GetState() const;
    ExportSettings ForExport() const;
    std::shared_ptr<const Frame> Latest() const;
    // The latest frame once its serial is above `serial`, or whatever is latest after the timeout; counts as a Watch.
    std::shared_ptr<const Frame> WaitNewer(uint64_t serial, std::chrono::milliseconds timeout) const;
    // Frame `serial` if it is still among the last few drawn (a page showing one asks for its input next), else null.
    std::shared_ptr<const Frame> Drawn(uint64_t serial) const;

private:
    struct Drawing;
    struct Step;
    // The render thread: waits for a reason to draw, then takes the steps below in turn.
    void Run();
    // The changes posted since the last pass; false once stopping.
    bool NextStep(Drawing& d, Step& step);
    // A seek, a new input or size, and changed values: reopened and applied.
    void Reset(Drawing& d, Step& step) const;
    void ReadFrame(Drawing& d, Step& step) const;
    std::shared_ptr<Frame> Draw(Drawing& d, Step& step) const;
    // The frame keyed by the person matte into d.keyed; false with step.problem said.
    bool Key(Drawing& d, Step& step) const;
    // The frame and what the pass learned, for request threads.
    void Publish(const Drawing& d, const Step& step, std::shared_ptr<Frame> frame);
    // `count`: the length is learned from this source (it reads the whole file once); the reopens of a seek need not.
    std::unique_ptr<media::FrameSource> Open(const std::string& path, int width, int height, long first,
                                             std::string* error, bool count = false) const;

    const host::PluginModule& module;
    const media::InputRules rules;
    std::vector<float> defaults;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // wakes the render thread
    mutable std::condition_variable drawn;    // wakes those waiting for a frame
    std::vector<float> values;
    uint64_t valuesVersion = 1;
    State state;
    std::string inputPath = "demo";
    double sourceFps = tools::kDemoFps;
    // Posted to the render thread.
    bool stopping = false, redraw = true, resized = false;
    std::optional<long> seekTo;
    int steps = 0;
    std::unique_ptr<media::FrameSource> newSource;
    std::deque<std::chrono::steady_clock::time_point> drawTimes;
    // When someone last looked; nobody for a while, and drawing waits.
    mutable std::chrono::steady_clock::time_point watched = std::chrono::steady_clock::now();
    mutable bool idle = false;
    // Playback stopped at the input's last frame.
    bool ended = false;
    std::shared_ptr<const Frame> latest;
    std::vector<uint8_t> cameraPending;  // the one camera frame waiting for the render thread
    // The latest and the few before it, newest last.
    std::deque<std::shared_ptr<const Frame>> recent;

    // Start's handshake.
    bool started = false;
    std::string startError;
    std::thread worker;
};

}  // namespace qorfx::studio
