#include "tools/media/Pipeline.h"

#include <chrono>

namespace qorfx::media {

namespace {

// Waits until ready, or until a stop signal has come: that signal may have
// interrupted another thread, or none, while this one waits on a stage that
// is blocked on a child. False on a stop.
template <class Ready>
bool WaitUnlessStopped(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!changed.wait_for(lock, std::chrono::milliseconds(100), ready))
        if (StopSignal()) return false;
    return true;
}

}  // namespace

ReadAhead::ReadAhead(FrameSource& source, long limit, Convert convert)
    : source(source), convert(std::move(convert)), limit(limit) {
    worker = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void ReadAhead::Run() {
    for (long read = 0;; ++read) {
        std::vector<uint8_t> frame;
        const bool got = read < limit && source.Next(frame);
        std::optional<std::vector<uint8_t>> converted;
        if (got) converted = convert(std::move(frame));
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !ready; });
        if (stopping) return;
        if (!got) {
            ended = true;
            changed.notify_all();
            return;
        }
        ready = std::move(converted);
        changed.notify_all();
    }
}

bool ReadAhead::Next(std::vector<uint8_t>& frame) {
    std::unique_lock lock(mutex);
    if (!WaitUnlessStopped(changed, lock, [&] { return ready || ended; }) || !ready) return false;
    frame = std::move(*ready);
    ready.reset();
    changed.notify_all();
    return true;
}

WriteBehind::WriteBehind(std::vector<FrameSink*> sinks) : sinks(std::move(sinks)) {
    worker = std::thread([this] { Run(); });
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void WriteBehind::Run() {
    for (;;) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || queued; });
        if (stopping) return;  // what is still queued is dropped: the outputs are being abandoned
        auto [frame, number] = std::move(*queued);
        queued.reset();
        busy = true;
        const bool failedBefore = !failure.empty();
        lock.unlock();
        changed.notify_all();  // the next frame may be queued while this one is written
        std::string error;
        bool ok = true;
        if (!failedBefore)
            for (FrameSink* s : sinks)
                if (!(ok = s->Write(frame, number, &error))) break;
        lock.lock();
        if (!ok) failure = error.empty() ? "a frame could not be written" : error;
        busy = false;
        changed.notify_all();
    }
}

bool WriteBehind::Push(std::vector<uint8_t>&& frame, long frameNumber, std::string* error) {
    std::unique_lock lock(mutex);
    if (!WaitUnlessStopped(changed, lock, [&] { return !queued || !failure.empty(); })) {
        *error = "interrupted";
        return false;
    }
    if (!failure.empty()) {
        *error = failure;
        return false;
    }
    queued.emplace(std::move(frame), frameNumber);
    changed.notify_all();
    return true;
}

bool WriteBehind::Drain(std::string* error) {
    std::unique_lock lock(mutex);
    if (!WaitUnlessStopped(changed, lock, [&] { return (!queued && !busy) || !failure.empty(); })) {
        *error = "interrupted";
        return false;
    }
    if (!failure.empty()) {
        *error = failure;
        return false;
    }
    return true;
}

}  // namespace qorfx::media
