// An export: qorfx-render run as a child process with the preview's input and
// settings, its progress read from the lines it prints, and its stop. One at a
// time. The job alone holds the child and signals it only through that
// object, so a stop can never reach a process that has since taken its id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/media/Media.h"
#include "tools/media/Subprocess.h"
#include "tools/studio/CameraTake.h"

namespace qorfx::studio {

// What an export runs.
struct ExportPlan {
    std::vector<std::string> argv;  // the renderer's command, but for its preset
    std::string preset;             // the preset's text, given to the renderer as a file
    std::filesystem::path output;   // a video, or a pattern of PNG frames
    std::string name;               // the output as the client named it
    long start = 0, frames = 0;     // the first frame; how many (0: to the end)
    // Folders made for this export (the output folder, on the first one): removed
    // again, with those the export makes, when they are empty after a failure or a stop.
    media::MadeFolders folders;
    // A render of the camera: its frames are collected into this take first,
    // the renderer reads them from its folder, and the folder goes afterwards.
    std::shared_ptr<CameraTake> take;
    std::chrono::milliseconds takeIdle{10000};  // no camera frame for that long ends it
    // How the take's frames are timed in the clip (CameraTake::Retime): at this
    // rate, repeated or dropped to play as filmed, or at the rate they came.
    double takeFps = 30;
    bool takeMeasured = false;
};

class ExportJob {
public:
    enum class State { Idle, Running, Done, Stopped, Failed };

    // `grace`: from asking the renderer to stop to killing it. `shown`: a
    // message as a client may read it (the folders' paths taken out).
    ExportJob(std::chrono::milliseconds grace, std::function<std::string(const std::string&)> shown);
    // Stops an export still running, and waits for it.
    ~ExportJob();
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    // Starts the export: its id, or nothing when one is running or the job is closed.
    std::optional<int> Start(ExportPlan plan);
    // Asks the running export to stop (its renderer removes its partial files)
    // and kills the renderer if it is still there after the grace period (longer
    // once it is completing its files, as it then keeps them). False when no
    // export runs.
    bool Stop();
    // Stop, then waits for the job's thread.
    void Close();
    // A camera frame, for the running export's take if it is collecting one.
    void OfferCamera(const std::vector<uint8_t>& rgba, int width, int height, double capturedMs);
    // Whether the running export is collecting camera frames.
    bool Collecting() const;
    // Ends a take still collecting, in words; false when none is.
    bool EndTake(const std::string& why);
    // What GET /api/render answers: state, start, done, total, finishing, collecting,
    // collected, error, file, download, and for a render of the camera its
    // timing (null until its frames are in) and a summary in words.
    nlohmann::json Json() const;

private:
    void Run(ExportPlan plan);

    const std::chrono::milliseconds grace;
    const std::function<std::string(const std::string&)> shown;
    mutable std::mutex mutex;
    std::condition_variable ended;
    State state = State::Idle;
    std::string error, file, download, summary;
    nlohmann::json timing;
    long start = 0, done = 0, total = 0;
    int id = 0;
    bool cancelled = false, killed = false, finishing = false;
    bool closed = false;  // no export starts once Close has begun
    // The renderer of the latest export, made anew for each; guarded by `mutex`
    // but for the job's thread reading it and waiting for it.
    std::optional<media::Subprocess> child;
    std::shared_ptr<CameraTake> take;  // the running export's, while it has one
    std::thread worker;
};

// The state as the page reads it: "idle", "running", "done", "stopped", "failed".
const char* StateName(ExportJob::State state);

}  // namespace qorfx::studio
