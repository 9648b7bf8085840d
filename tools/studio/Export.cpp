#include "tools/studio/Export.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/common/Protocol.h"
#include "tools/media/Media.h"
#include "tools/studio/Leftovers.h"

namespace qorfx::studio {

namespace fs = std::filesystem;

const char* StateName(ExportJob::State state) {
    switch (state) {
        case ExportJob::State::Idle:
            return "idle";
        case ExportJob::State::Running:
            return "running";
        case ExportJob::State::Done:
            return "done";
        case ExportJob::State::Stopped:
            return "stopped";
        case ExportJob::State::Failed:
            return "failed";
    }
    return "idle";
}

ExportJob::ExportJob(std::chrono::milliseconds g, std::function<std::string(const std::string&)> s)
    : grace(g), shown(std::move(s)) {}

ExportJob::~ExportJob() { Close(); }

std::optional<int> ExportJob::Start(ExportPlan plan) {
    int started;
    std::thread previous;
    {
        std::lock_guard lock(mutex);
        if (state == State::Running || closed) return std::nullopt;
        state = State::Running;
        // From here on a stop applies to this export.
        started = ++id;
        cancelled = killed = finishing = false;
        start = plan.start;
        done = 0;
        total = plan.frames;
        error.clear();
        file = plan.name;
        download.clear();
        summary.clear();
        timing = nullptr;
        take = plan.take;
        previous = std::move(worker);
    }
    // The previous export's thread has ended, or is just saying so.
    if (previous.joinable()) previous.join();
    // Set with the lock held: the thread's end takes it, so a Start after that
    // end finds this thread in `worker`.
    std::lock_guard lock(mutex);
    if (closed) {
        // Closed meanwhile: a thread made now would outlive the job.
        state = State::Failed;
        error = "the studio is closing";
        return std::nullopt;
    }
    worker = std::thread(&ExportJob::Run, this, std::move(plan));
    return started;
}

void ExportJob::Run(ExportPlan plan) {
    std::string why;
    std::error_code ec;
    // The camera's frames first: the renderer reads them once all are kept.
    bool collected = !plan.take || plan.take->Wait(plan.takeIdle, &why);
    if (plan.take && collected) {
        // Only now are the frames' times known: the clip's input, length and rate follow from them.
        CameraTake::Timing t;
        collected = plan.take->Retime(plan.takeFps, plan.takeMeasured, &t, &why);
        if (collected) {
            char fps[32];
            std::snprintf(fps, sizeof fps, "%.17g", t.fps);
            for (size_t i = 0; i + 1 < plan.argv.size(); ++i) {
                if (plan.argv[i] == "-i") plan.argv[i + 1] = t.pattern;
                if (plan.argv[i] == "--frames") plan.argv[i + 1] = std::to_string(t.frames);
                if (plan.argv[i] == "--fps") plan.argv[i + 1] = fps;
            }
            std::lock_guard lock(mutex);
            total = t.frames;
            summary = t.summary;
            timing = {{"mode", t.measured ? "measured" : "resampled"},
                      {"fps", t.fps},
                      {"frames", t.frames},
                      {"filmedSeconds", t.filmedSeconds},
                      {"filmedFps", t.filmedFps}};
        }
    }
    plan.folders.Make(plan.output.parent_path(), ec);
    // A name no other user can have made first (the temporary folder is shared),
    // written through the descriptor that created it.
    const fs::path temporary = fs::temp_directory_path(ec);
    std::string presetName = MarkedTemplate(temporary, "studio", ".json");
    const int presetFd = ec || !collected ? -1 : mkstemps(presetName.data(), 5);
    bool ok = presetFd >= 0;
    if (presetFd >= 0) {
        ok = write(presetFd, plan.preset.data(), plan.preset.size()) == static_cast<ssize_t>(plan.preset.size());
        ok = close(presetFd) == 0 && ok;
    }
    std::vector<std::string> argv = plan.argv;
    argv.insert(argv.end(), {"--preset", presetName});

    bool started = false;
    {
        std::lock_guard lock(mutex);
        child.emplace();
        // Not once stopped: the stop came before there was a renderer to signal.
        started = ok && !cancelled && child->Start(argv, media::Subprocess::Pipe::FromChild, &why);
    }
    if (started) {
        const int pid = child->Pid();
        // A progress line after each frame, the finishing line once the files are being completed.
        std::string line;
        char c;
        while (child->Read(&c, 1)) {
            if (c != '\n') {
                line += c;
                continue;
            }
            long frame = 0, frames = 0;
            if (tools::ParseProgressLine(line, &frame, &frames)) {
                std::lock_guard lock(mutex);
                done = frame;
                total = frames;
            } else if (line == tools::kFinishingLine) {
                std::lock_guard lock(mutex);
                finishing = true;
            }
            line.clear();
        }
        const int status = child->Finish();
        bool wasKilled;
        {
            std::lock_guard lock(mutex);
            wasKilled = killed;
        }
        ok = status == 0;
        if (!ok) why = wasKilled ? "the renderer did not stop and was killed" : shown(child->Reason());
        // Its own clean-up does not run when it is killed, or crashes.
        if (!ok) fs::remove_all(media::PartialPath(plan.output.string(), pid), ec);
    } else if (ok || !collected) {
        ok = false;  // stopped before it started, or the renderer could not start
        if (why.empty()) why = "stopped";
    } else {
        why = "cannot write the preset file " + presetName;
    }
    if (presetFd >= 0) fs::remove(presetName, ec);
    // The camera's frames are not kept, however the export ended.
    if (plan.take) plan.take->Remove();
    // A sequence's folder, or the output folder, that only this export would have filled.
    if (!ok) plan.folders.RemoveEmpty();
    std::lock_guard lock(mutex);
    // An export that ended just as it was asked to stop is done all the same.
    state = ok ? State::Done : cancelled ? State::Stopped : State::Failed;
    error = ok ? "" : why;
    if (ok && plan.name.find('%') == std::string::npos)
        download = "/api/download?name=" + httplib::detail::encode_query_param(plan.name);
    ended.notify_all();
}

bool ExportJob::Stop() {
    std::unique_lock lock(mutex);
    if (state != State::Running) return false;
    const int stopping = id;  // an export started meanwhile is not this one
    cancelled = true;
    // Before its renderer has started, the job's thread sees `cancelled` and
    // starts none; the previous export's child, collected, takes no signal.
    if (child) child->Signal(SIGTERM);
    if (take) take->End("stopped");
    const auto over = [&] { return state != State::Running || id != stopping; };
    if (ended.wait_for(lock, grace, over)) return true;
    // Completing its files, it no longer stops and keeps them: killing it would
    // lose a finished export. It gets longer, within reason.
    if (finishing && ended.wait_for(lock, grace * 12, over)) return true;
    // A renderer stuck in its GL driver, say, does not get to its own stop; its
    // partial files are then the job's thread's to remove.
    if (!killed && child && child->Signal(SIGKILL)) killed = true;
    return true;
}

void ExportJob::Close() {
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    Stop();
    std::thread last;
    {
        std::lock_guard lock(mutex);
        last = std::move(worker);
    }
    if (last.joinable()) last.join();
}

void ExportJob::OfferCamera(const std::vector<uint8_t>& rgba, int width, int height, double capturedMs) {
    std::shared_ptr<CameraTake> collecting;
    {
        std::lock_guard lock(mutex);
        collecting = take;
    }
    // Written off the job's lock: a progress poll never waits for a PNG.
    if (collecting) collecting->Offer(rgba, width, height, capturedMs);
}

bool ExportJob::Collecting() const {
    std::lock_guard lock(mutex);
    return state == State::Running && take && !take->Complete();
}

bool ExportJob::EndTake(const std::string& why) {
    std::lock_guard lock(mutex);
    if (!take || take->Complete()) return false;
    take->End(why);
    return true;
}

nlohmann::json ExportJob::Json() const {
    std::lock_guard lock(mutex);
    const bool collecting = state == State::Running && take && !take->Complete();
    return {{"state", StateName(state)},
            {"start", start},
            {"done", done},
            {"total", total},
            {"finishing", state == State::Running && finishing},
            {"collecting", collecting},
            {"collected", take ? take->Kept() : 0},
            {"error", error},
            {"file", file},
            {"download", download},
            {"timing", timing},
            {"summary", summary}};
}

}  // namespace qorfx::studio
