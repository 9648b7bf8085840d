// The camera frames a render of the camera asks for, kept as a PNG sequence in
// a private temporary folder until the renderer has read them. The page's
// frames come in on request threads; the export's thread waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qorfx::studio {

class CameraTake {
public:
    // The most a take may keep on disk: a frame's PNG is at most its raw pixels
    // and a little, so the worst case is known before the first frame.
    static uint64_t WorstCaseBytes(int width, int height, long frames);

    CameraTake(int width, int height, long frames, uint64_t maxBytes);
    // Removes the folder, and what is in it.
    ~CameraTake();
    CameraTake(const CameraTake&) = delete;
    CameraTake& operator=(const CameraTake&) = delete;

    // Makes the folder (readable by this user only); false with the reason.
    bool Open(std::string* error);
    // A camera frame, straight RGBA top-down, taken at `capturedMs` (milliseconds
    // on any clock all frames share): kept while more are wanted and it is the
    // take's size. Safe from any thread.
    void Offer(const std::vector<uint8_t>& rgba, int width, int height, double capturedMs);
    // Waits for every frame asked, for the end of the take, or for `idle` with
    // no frame arriving. True once all are kept; else false with the reason.
    bool Wait(std::chrono::milliseconds idle, std::string* why);
    // Ends the take: Wait answers false with `why`, and no frame is kept after it.
    void End(const std::string& why);
    // Removes the folder once no frame is being written into it.
    void Remove();

    // How the kept frames become a clip that plays as long as they took to film:
    // at `fps`, each frame shown until the next was taken (repeated, or dropped
    // when they came faster), or with `measured` at the rate they came at.
    struct Timing {
        std::string pattern;  // the renderer's input
        long frames = 0;      // the clip's
        double fps = 0;       // the clip's
        double filmedSeconds = 0, filmedFps = 0;
        bool measured = false;
        std::string summary;  // in words, for the page
    };
    // Once Complete: the timing, with the renderer's frames linked into the folder; false with the reason.
    bool Retime(double fps, bool measured, Timing* out, std::string* error);

    long Kept() const;
    long Wanted() const { return frames; }
    bool Complete() const;
    const std::filesystem::path& Folder() const { return folder; }
    // The renderer's input: the sequence's pattern.
    std::string Pattern() const;

private:
    const int width, height;
    const long frames;
    const uint64_t maxBytes;
    std::filesystem::path folder;
    mutable std::mutex mutex;
    std::condition_variable arrived;
    long next = 0;    // the next frame's number, given to the request keeping it
    long kept = 0;    // written whole
    int writing = 0;  // being written now
    uint64_t bytes = 0;
    std::vector<double> captured;  // by frame number
    std::string ended;             // why the take ended before it was complete
    bool removed = false;
};

}  // namespace qorfx::studio
