// The renderer's stages side by side: while the plugin renders frame n on the
// GL thread, a reader prepares frame n + 1 and a writer hands frame n - 1 to
// the outputs. Each stage keeps at most one frame waiting, so memory stays
// at a few frames whatever the clip's length.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/media/Media.h"

namespace qorfx::media {

// Reads up to `limit` frames of the source on its own thread, one frame ahead,
// through a conversion.
class ReadAhead {
public:
    using Convert = std::function<std::vector<uint8_t>(std::vector<uint8_t>&&)>;
    ReadAhead(FrameSource& source, long limit, Convert convert);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next converted frame; false once the source has ended or a stop signal has come.
    bool Next(std::vector<uint8_t>& frame);

private:
    void Run();
    FrameSource& source;
    Convert convert;
    const long limit;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::vector<uint8_t>> ready;
    bool ended = false, stopping = false;
    std::thread worker;
};

// Writes each frame to every sink in order, on its own thread. A failure is
// reported by the first call after it; the frames behind it are dropped.
class WriteBehind {
public:
    explicit WriteBehind(std::vector<FrameSink*> sinks);
    // Stops the writer; frames still queued are dropped.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Queues the frame (waiting while the previous one is still queued); false
    // with the message once any write has failed or a stop signal has come.
    bool Push(std::vector<uint8_t>&& frame, long frameNumber, std::string* error);
    // Waits until every queued frame is written; false with the message on a failure or a stop signal.
    bool Drain(std::string* error);

private:
    void Run();
    std::vector<FrameSink*> sinks;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::pair<std::vector<uint8_t>, long>> queued;
    bool busy = false, stopping = false;
    std::string failure;
    std::thread worker;
};

}  // namespace qorfx::media
