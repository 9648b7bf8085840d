// Where frames come from and where they go: the demo performer or anything
// ffmpeg reads; videos through ffmpeg, PNG sequences, contact sheets. Every
// file is written under a temporary name and renamed when complete, so a
// failed render leaves nothing half-written behind.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tools/common/Exit.h"
#include "tools/media/Subprocess.h"

namespace qorfx::media {

struct MediaError {
    int exitCode;  // a tools::ExitCode
    std::string message;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame, straight RGBA8 top-down at Width() x Height(); false at the end.
    virtual bool Next(std::vector<uint8_t>& rgba) = 0;
    int Width() const { return width; }
    int Height() const { return height; }
    double Fps() const { return fps; }
    // -1 when unknown.
    long FrameCount() const { return frameCount; }
    // The count the input's header announces, which a truncated file overstates; -1 when none.
    long Announced() const { return announced; }
    // Opened at a first frame past the input's end: how many frames it holds; else -1.
    long EndsAt() const { return endsAt; }
    // From another thread: stops whatever child process the source reads from,
    // so that a Next blocked on it returns; no frames come after it.
    virtual void Interrupt() {}
    // Where the input's own picture lies in the frames: all of them, but for a
    // picture fitted inside a size of another shape, whose transparent rest is
    // no alpha of the input's.
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Area Picture() const { return picture.width > 0 ? picture : Area{0, 0, width, height}; }

protected:
    Area picture;
    int width = 0, height = 0;
    double fps = 30.0;
    long frameCount = -1, endsAt = -1, announced = -1;
};

// What reading an input may make ffmpeg open. It reads local files only, never
// the network. An input from someone else (the studio's browser) is confined to
// its folder as well: formats that name other files (playlists, concat lists)
// are refused, and so is a sequence any of whose frames leads out of the folder.
struct InputRules {
    std::filesystem::path folder;  // empty: the user's own command line, any local file
    // Counts what the file holds (its packets) rather than trusting the count
    // its header announces, which a truncated file overstates; reads the file once.
    bool countPackets = false;
};

// What an input is by its extension (with the dot, any case): a still picture, or a
// video container the tools offer as an input.
bool IsStillExtension(const std::string& extension);
bool IsVideoExtension(const std::string& extension);

// How a picture is brought to a size of another shape: fitted inside it whole,
// the rest transparent (people keep their shape), or stretched to fill it.
enum class Fit { Contain, Stretch };

// The demo performer at a size and frame rate; time = frame / fps.
std::unique_ptr<FrameSource> OpenDemo(int width, int height, double fps, long firstFrame);
// A video, image sequence (printf pattern) or still image through ffmpeg,
// brought to a size when one is given, by `fit`.
std::unique_ptr<FrameSource> OpenFile(const std::string& path, int width, int height, long firstFrame,
                                      MediaError* error, const InputRules& rules = {}, Fit fit = Fit::Contain);

// Whether `path` (relative ones to the working folder), links resolved, lies inside
// `folder`; the folder itself does not.
bool IsWithin(const std::filesystem::path& folder, const std::filesystem::path& path);

// A message with `folder`'s path taken out of the names in it ("/srv/media/a.mp4" -> "a.mp4"),
// for a user who named files relative to it and need not learn where it lies.
std::string WithoutFolder(std::string message, const std::filesystem::path& folder);

// The regular files in a PNG pattern's folder that it names (each number written
// as the pattern writes it), sorted: the sequence as a whole.
std::vector<std::filesystem::path> SequenceFrames(const std::string& pattern);

// The files a sequence input is read from, as ffmpeg finds them: from the first
// of the numbers 0 to 4 that exists up to the first gap, at most `count` of them.
std::vector<std::string> SequenceFiles(const std::string& pattern, long count);

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Premultiplied RGBA8 bottom-up, as the plugin wrote it.
    virtual bool Write(const std::vector<uint8_t>& rgba, long frameNumber, std::string* error) = 0;
    // Completes the file(s) under their final names.
    virtual bool Finish(std::string* error) = 0;
    // Removes whatever was written.
    virtual void Abort() = 0;
    // From another thread: stops whatever child process the sink writes to, so
    // that a Write blocked on it returns; only Abort may follow.
    virtual void Interrupt() {}
    virtual std::string Describe() const = 0;
};

// The folders a run made for its outputs, so that a run which keeps nothing
// takes them away again: a mistyped folder name leaves no trace.
class MadeFolders {
public:
    // `dir` and any missing folder above it; false with `ec` when one cannot be made.
    bool Make(const std::filesystem::path& dir, std::error_code& ec);
    // Removes the made folders that are empty, deepest first; any other is kept.
    void RemoveEmpty();

private:
    std::vector<std::filesystem::path> made;  // outermost first
};

// By the output's name: ".mp4" H.264 over the background colour, ".mov" ProRes 4444
// with alpha, a ".png" pattern with a %d conversion a PNG sequence (which replaces
// the whole sequence there: its other frames go once it is complete), and a plain
// ".png" name one picture when the render is one frame (`frames`). A missing
// folder of the output is made, and added to `folders`.
std::unique_ptr<FrameSink> OpenOutput(const std::string& path, int width, int height, double fps,
                                      const uint8_t background[3], MediaError* error, MadeFolders* folders,
                                      long frames = 0);
// What a render by process `pid` writes `output` (a name OpenOutput takes) under
// until it is complete: a hidden file beside a video, a hidden folder beside a
// PNG sequence. For whoever must clean up after a render that was killed.
std::filesystem::path PartialPath(const std::string& output, int pid);
// A grid of `count` frames spread evenly over the render, one PNG, over a
// checkerboard or over `background` (RGB) when it is given.
std::unique_ptr<FrameSink> OpenContactSheet(const std::string& path, int width, int height, long totalFrames, int count,
                                            int columns, int thumbWidth, const uint8_t* background, MediaError* error,
                                            MadeFolders* folders);

// False (exit 2) when the output or the contact sheet would overwrite a file
// the input is read from: the input itself, or for a PNG sequence one of the
// frames the render reads. A PNG-sequence output is checked for the frames
// firstFrame to firstFrame + frameCount - 1 it will write.
bool CheckOutputsSpareInput(const std::string& input, long firstFrame, long frameCount, const std::string& output,
                            const std::string& contactSheet, MediaError* error);

// A file name as ffmpeg must see it to treat it as a plain file: relative names
// get "./" in front, so "concat:a|b" or "tcp://..." is never read as a protocol.
std::string LocalPathForFfmpeg(const std::string& path);

// Expands one printf-style %d conversion (with optional zero padding); false for any other '%'.
bool ExpandFramePattern(const std::string& pattern, long number, std::string* out);

}  // namespace qorfx::media
