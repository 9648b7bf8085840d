#include "tools/media/Media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "tools/common/Files.h"
#include "tools/common/Text.h"
#include "tools/common/Timeline.h"
#include "tools/media/DemoPerformer.h"
#include "tools/media/Pixels.h"
#include "tools/media/Png.h"

namespace fs = std::filesystem;

namespace qorfx::media {

using namespace qorfx::tools;

std::string LocalPathForFfmpeg(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.rfind("./", 0) == 0 || path.rfind("../", 0) == 0) return path;
    return "./" + path;
}

bool ExpandFramePattern(const std::string& pattern, long number, std::string* out) {
    std::string result;
    bool seen = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            result += pattern[i];
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (seen || j >= pattern.size() || pattern[j] != 'd' || width > 12) return false;
        char digits[32];
        std::snprintf(digits, sizeof digits, "%0*ld", width, number);
        result += digits;
        seen = true;
        i = j;
    }
    if (!seen) return false;
    *out = result;
    return true;
}

bool IsStillExtension(const std::string& extension) {
    static const std::set<std::string> stills = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp"};
    return stills.count(Lower(extension)) > 0;
}

bool IsVideoExtension(const std::string& extension) {
    static const std::set<std::string> videos = {".mp4", ".mov", ".mkv", ".webm", ".avi", ".m4v", ".gif"};
    return videos.count(Lower(extension)) > 0;
}

namespace {

// A temporary name beside the final one, keeping the extension for ffmpeg's muxer choice.
fs::path PartialName(const fs::path& target, int pid = getpid()) {
    return target.parent_path() /
           ("." + target.stem().string() + ".partial-" + std::to_string(pid) + target.extension().string());
}

// Where a PNG sequence's frames wait until all of them are written.
fs::path StagingFolder(const std::string& pattern, int pid = getpid()) {
    const fs::path dir = fs::path(pattern).parent_path();
    return (dir.empty() ? fs::path(".") : dir) / (".qorfx-partial-" + std::to_string(pid));
}

// Creates the file (the temporary name the output is written under) to learn
// before any frame is rendered whether it can be written at all; removed
// again unless keep.
bool ProbeWritable(const fs::path& file, const std::string& target, bool keep, MediaError* error) {
    // A folder of that name would stop the final rename, after the whole render.
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = {kExitFailed, target + ": cannot be written: " + std::strerror(EISDIR)};
        return false;
    }
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = {kExitFailed, target + ": cannot be written: " + std::strerror(errno)};
        return false;
    }
    close(fd);
    if (!keep) unlink(file.c_str());
    return true;
}

// "No space left on device" out of "dir/.staged/12: No space left on device".
std::string WithoutPath(const std::string& message, const std::string& path) {
    return message.rfind(path + ": ", 0) == 0 ? message.substr(path.size() + 2) : message;
}

class DemoSource : public FrameSource {
public:
    DemoSource(int w, int h, double f, long first) : next(first) { width = w, height = h, fps = f; }
    bool Next(std::vector<uint8_t>& rgba) override {
        rgba = demo::RenderFrame(width, height, HostTimeline{fps}.Seconds(next++));
        return true;
    }

private:
    long next;
};

// The demuxers of the media the studio lists: none of them reads another file.
const char kConfinedFormats[] = "mov,matroska,avi,gif,image2,png_pipe,jpeg_pipe,bmp_pipe,tiff_pipe,webp_pipe,apng";

// ffprobe's or ffmpeg's options that limit what opening `path` may read, then "-i" and the path.
std::vector<std::string> Opener(const std::string& path, const InputRules& rules, bool probe) {
    std::vector<std::string> argv = {"-protocol_whitelist", "file"};
    if (!rules.folder.empty()) argv.insert(argv.end(), {"-format_whitelist", kConfinedFormats});
    if (!probe) argv.push_back("-i");
    argv.push_back(LocalPathForFfmpeg(path));
    return argv;
}

// A file named as the input: there, a file, and readable; each reason in its
// own words (errno means something only right after the call that set it).
bool CheckFile(const std::string& path, MediaError* error) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        *error = {kExitInput, path + ": no such file"};
        return false;
    }
    if (ec) {
        *error = {kExitInput, path + ": cannot be read: " + ec.message()};
        return false;
    }
    if (status.type() == fs::file_type::directory) {
        *error = {kExitInput, path + ": a folder, not a picture or video (a PNG sequence is read as frames/%04d.png)"};
        return false;
    }
    if (status.type() != fs::file_type::regular) {
        *error = {kExitInput, path + ": not a file (a picture or video file is read)"};
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        *error = {kExitInput, path + ": cannot be read: " + std::strerror(errno)};
        return false;
    }
    return true;
}

// A frame pattern's folder and first frame: ffprobe would call a missing
// sequence one it cannot read, so what is missing is said here.
bool CheckSequence(const std::string& path, MediaError* error) {
    std::string first;
    if (!ExpandFramePattern(path, 0, &first)) return true;  // not a pattern of ours: ffmpeg's to judge
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        *error = {kExitInput, path + ": no such folder " + folder.string()};
        return false;
    }
    if (SequenceFiles(path, 1).empty()) {
        std::string last;
        ExpandFramePattern(path, 4, &last);
        *error = {kExitInput, path + ": no first frame: none of " + first + " to " + last + " exists"};
        return false;
    }
    // Every frame is checked as a lone file is, without opening it: ffmpeg
    // would wait forever on a FIFO among them.
    for (const auto& file : SequenceFiles(path, std::numeric_limits<long>::max()))
        if (const std::string problem = RegularFileProblem(file); !problem.empty()) {
            *error = {kExitInput, file + ": " + problem + " (each frame of a sequence is a picture file)"};
            return false;
        }
    return true;
}

// An input from someone else: only a frame pattern of ours, and every file it reads inside the folder.
bool CheckConfined(const std::string& path, bool pattern, const InputRules& rules, MediaError* error) {
    if (rules.folder.empty()) return true;
    // ffmpeg reads any other '%' as its own: a glob ("%{..,x%}", "%*") reaches any folder.
    std::string first;
    if (pattern && !ExpandFramePattern(path, 0, &first)) {
        *error = {kExitInput,
                  path + ": a name with % is read as a frame pattern such as frames/%04d.png, and this is not one"};
        return false;
    }
    // A link among the frames would lead the read out of the folder.
    const auto files = pattern ? SequenceFiles(path, std::numeric_limits<long>::max()) : std::vector<std::string>{path};
    if (files.empty()) {
        *error = {kExitInput, path + ": no frame of this sequence exists"};
        return false;
    }
    for (const auto& file : files)
        if (!IsWithin(rules.folder, file)) {
            *error = {kExitInput, file + ": leads out of the media folder"};
            return false;
        }
    return true;
}

// What ffprobe says of the input's first video stream.
struct Probed {
    std::string codec;
    int width = 0, height = 0;
    double fps = 30.0;
    long count = 0;  // as the header announces it; 0 when it does not
};

class Prober {
public:
    Prober(const std::string& path, const InputRules& rules) : path(path), rules(rules) {}

    bool Stream(Probed* p, MediaError* error) const {
        int status = 0;
        const std::string probe =
            Run({"-show_entries", "stream=codec_name,width,height,r_frame_rate,nb_frames"}, &status);
        long num = 0, den = 1;
        char codec[32] = {0}, nb[32] = {0};
        if (status != 0 ||
            std::sscanf(probe.c_str(), "%31[^,],%d,%d,%ld/%ld,%31s", codec, &p->width, &p->height, &num, &den, nb) <
                5 ||
            p->width <= 0 || p->height <= 0) {
            *error = {kExitInput, path + ": not a picture or video ffmpeg can read"};
            return false;
        }
        p->codec = codec;
        p->fps = num > 0 && den > 0 ? double(num) / double(den) : 30.0;
        p->count = std::max(0L, std::strtol(nb, nullptr, 10));
        return true;
    }
    // The frames a clip holds: its packets counted when asked (a truncated file
    // holds fewer than its header says), and decoded and counted when the
    // container stores no count (WebM). 0 when it cannot be told.
    long Frames(long announced, bool countPackets) const {
        long count = announced;
        int status = 0;
        if (countPackets) {
            const std::string counted = Run({"-count_packets", "-show_entries", "stream=nb_read_packets"}, &status);
            const long packets = status == 0 ? std::strtol(counted.c_str(), nullptr, 10) : 0;
            if (packets > 0 && (count <= 0 || packets < count)) count = packets;
        }
        if (count <= 0) {
            const std::string counted = Run({"-count_frames", "-show_entries", "stream=nb_read_frames"}, &status);
            count = status == 0 ? std::strtol(counted.c_str(), nullptr, 10) : 0;
        }
        return std::max(0L, count);
    }

private:
    std::string Run(const std::vector<std::string>& asked, int* status) const {
        std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "v:0"};
        argv.insert(argv.end(), asked.begin(), asked.end());
        argv.insert(argv.end(), {"-of", "csv=p=0"});
        const auto opener = Opener(path, rules, true);
        argv.insert(argv.end(), opener.begin(), opener.end());
        return RunAndCapture(argv, status);
    }
    const std::string& path;
    const InputRules& rules;
};

class FfmpegSource : public FrameSource {
public:
    bool Open(const std::string& path, int w, int h, long first, MediaError* error, const InputRules& rules, Fit fit) {
        const bool pattern = path.find('%') != std::string::npos;
        if (!(pattern ? CheckSequence(path, error) : CheckFile(path, error))) return false;
        if (!CheckConfined(path, pattern, rules, error)) return false;
        const Prober prober(path, rules);
        Probed probed;
        if (!prober.Stream(&probed, error)) return false;
        width = w > 0 ? w : probed.width;
        height = h > 0 ? h : probed.height;
        if ((w > 0 || h > 0) && fit == Fit::Contain) {
            // As ffmpeg's scale fits it (each side rounded), centred by its pad.
            const int fw = std::min<int>(width, std::lround(double(height) * probed.width / probed.height));
            const int fh = std::min<int>(height, std::lround(double(width) * probed.height / probed.width));
            picture = {(width - fw) / 2, (height - fh) / 2, fw, fh};
        }
        fps = probed.fps;
        still = !pattern && IsStillExtension(fs::path(path).extension().string());
        if (probed.count > 0) announced = probed.count;
        const long count = still ? 0 : prober.Frames(probed.count, !pattern && rules.countPackets);
        frameCount = still || count <= 0 ? -1 : std::max(0L, count - first);
        return StartDecoder(path, probed.codec, w > 0 || h > 0, fit, rules, error) && SkipTo(first);
    }
    bool Next(std::vector<uint8_t>& rgba) override {
        rgba.resize(static_cast<size_t>(width) * height * 4);
        return process.Read(rgba.data(), rgba.size());
    }
    void Interrupt() override { process.Interrupt(); }

private:
    // ffmpeg decoding the input to straight RGBA on its standard output, brought
    // to the size by `fit` when one is asked for.
    bool StartDecoder(const std::string& path, const std::string& codec, bool scaled, Fit fit, const InputRules& rules,
                      MediaError* error) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
        if (still) argv.insert(argv.end(), {"-loop", "1"});
        // ffmpeg's own VP8/VP9 decoders drop the alpha that libvpx's keep.
        if (codec == "vp9") argv.insert(argv.end(), {"-c:v", "libvpx-vp9"});
        if (codec == "vp8") argv.insert(argv.end(), {"-c:v", "libvpx"});
        const auto opener = Opener(path, rules, false);
        argv.insert(argv.end(), opener.begin(), opener.end());
        argv.insert(argv.end(), {"-map", "0:v:0"});
        if (scaled) {
            const std::string size = std::to_string(width) + ":" + std::to_string(height);
            // Fitted: scaled whole into the size and centred, the rest transparent.
            argv.insert(argv.end(), {"-vf", fit == Fit::Stretch
                                                ? "scale=" + size
                                                : "scale=" + size +
                                                      ":force_original_aspect_ratio=decrease,format=rgba,pad=" + size +
                                                      ":(ow-iw)/2:(oh-ih)/2:color=black@0"});
        }
        argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        std::string why;
        if (!process.Start(argv, Subprocess::Pipe::FromChild, &why)) {
            *error = {kExitNoFfmpeg, why};
            return false;
        }
        return true;
    }
    // Frames before the first one asked for are decoded and dropped (still images repeat anyway).
    bool SkipTo(long first) {
        std::vector<uint8_t> skip;
        for (long i = 0; i < first && !still; ++i)
            if (!Next(skip)) {
                endsAt = i;
                frameCount = 0;
                break;
            }
        return true;
    }

    Subprocess process;
    bool still = false;
};

class VideoSink : public FrameSink {
public:
    bool Open(const std::string& path, int w, int h, double fps, const uint8_t bg[3], bool prores, MediaError* error) {
        target = path;
        partial = PartialName(path);
        width = w, height = h, alpha = prores;
        std::copy(bg, bg + 3, background);
        std::vector<std::string> argv = {
            "ffmpeg",   "-v",       "error", "-y", "-f",
            "rawvideo", "-pix_fmt", "rgba",  "-s", std::to_string(w) + "x" + std::to_string(h),
            "-r",       Rate(fps),  "-i",    "-"};
        if (prores) {
            argv.insert(argv.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
        } else {
            // 4:2:0, which every player handles, needs even sizes; an odd size is
            // kept exact in 4:4:4 rather than grown by a made-up row or column.
            fullChroma = w % 2 != 0 || h % 2 != 0;
            argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "18"});
            if (fullChroma)
                argv.insert(argv.end(), {"-pix_fmt", "yuv444p", "-profile:v", "high444"});
            else
                argv.insert(argv.end(), {"-pix_fmt", "yuv420p"});
            argv.insert(argv.end(), {"-movflags", "+faststart"});
        }
        // Identical inputs give identical files.
        argv.insert(argv.end(), {"-map_metadata", "-1", "-fflags", "+bitexact", "-flags:v", "+bitexact",
                                 LocalPathForFfmpeg(partial.string())});
        if (!ProbeWritable(partial, target, true, error)) return false;
        std::string why;
        if (!process.Start(argv, Subprocess::Pipe::ToChild, &why)) {
            Abort();
            *error = {kExitNoFfmpeg, why};
            return false;
        }
        return true;
    }
    bool Write(const std::vector<uint8_t>& rgba, long frameNumber, std::string* error) override {
        const std::vector<uint8_t> frame =
            alpha ? FromPlugin(rgba, width, height) : OverColour(rgba, width, height, background);
        if (!process.Write(frame.data(), frame.size())) {
            process.Finish();
            *error = target + ": ffmpeg stopped at frame " + std::to_string(frameNumber) + ": " + process.Reason();
            return false;
        }
        return true;
    }
    bool Finish(std::string* error) override {
        if (process.Finish() != 0) {
            *error = target + ": ffmpeg could not finish the file: " + process.Reason();
            return false;
        }
        std::error_code ec;
        fs::rename(partial, target, ec);
        if (ec) *error = target + ": " + ec.message();
        return !ec;
    }
    void Abort() override {
        process.Kill();
        std::error_code ec;
        fs::remove(partial, ec);
    }
    void Interrupt() override { process.Interrupt(); }
    std::string Describe() const override {
        if (alpha) return target + " (ProRes 4444, alpha)";
        if (fullChroma)
            return target + " (H.264 4:4:4, " + std::to_string(width) + "x" + std::to_string(height) +
                   ": odd sizes need 4:4:4)";
        return target + " (H.264)";
    }

private:
    static std::string Rate(double fps) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", fps);
        return text;
    }
    Subprocess process;
    std::string target;
    fs::path partial;
    int width = 0, height = 0;
    bool alpha = false, fullChroma = false;
    uint8_t background[3] = {0, 0, 0};
};

class PngSequenceSink : public FrameSink {
public:
    // single: `pattern` is the one picture's own name.
    bool Open(const std::string& pattern, int w, int h, bool single, MediaError* error) {
        this->pattern = pattern;
        this->single = single;
        width = w, height = h;
        staging = StagingFolder(pattern);
        std::error_code ec;
        fs::create_directories(staging, ec);
        if (ec) {
            *error = {kExitFailed, pattern + ": cannot be written: " + ec.message()};
            return false;
        }
        return true;
    }
    bool Write(const std::vector<uint8_t>& rgba, long number, std::string* error) override {
        std::string name = pattern;
        if (!single) ExpandFramePattern(pattern, number, &name);
        const fs::path staged = staging / std::to_string(number);
        std::string why;
        if (!WritePng(staged.string(), width, height, FromPlugin(rgba, width, height), &why)) {
            *error = name + ": " + WithoutPath(why, staged.string());
            return false;
        }
        written.emplace_back(staged, name);
        return true;
    }
    bool Finish(std::string* error) override {
        std::error_code ec;
        for (const auto& [from, to] : written) {
            fs::rename(from, to, ec);
            if (ec) {
                *error = to + ": " + ec.message();
                return false;
            }
        }
        fs::remove_all(staging, ec);
        if (!single) RemoveOlderFrames();
        return true;
    }
    void Abort() override {
        std::error_code ec;
        fs::remove_all(staging, ec);
    }
    std::string Describe() const override { return pattern + " (" + std::to_string(written.size()) + " PNG files)"; }

private:
    // A sequence replaced by a shorter one (or one that starts later) would
    // otherwise keep the old frames beside the new: whoever reads the folder
    // then gets both. Only once the new frames are all in place.
    void RemoveOlderFrames() const {
        std::set<std::string> kept;
        for (const auto& entry : written) kept.insert(fs::path(entry.second).filename().string());
        std::error_code ec;
        for (const auto& file : SequenceFrames(pattern))
            if (!kept.count(file.filename().string())) fs::remove(file, ec);
    }

    std::string pattern;
    bool single = false;
    fs::path staging;
    int width = 0, height = 0;
    std::vector<std::pair<fs::path, std::string>> written;
};

class ContactSheetSink : public FrameSink {
public:
    ContactSheetSink(std::string path, int w, int h, long total, int count, int columns, int thumbWidth,
                     const uint8_t* bg)
        : target(std::move(path)), width(w), height(h), columns(columns), thumbWidth(thumbWidth), plain(bg != nullptr) {
        if (bg) std::copy(bg, bg + 3, background);
        count = static_cast<int>(std::max<long>(1, std::min<long>(count, total)));
        for (int i = 0; i < count; ++i)
            picks.push_back(count == 1 ? 0 : std::lround(double(i) * double(total - 1) / double(count - 1)));
    }
    bool Write(const std::vector<uint8_t>& rgba, long, std::string*) override {
        if (std::find(picks.begin(), picks.end(), seen++) != picks.end())
            frames.push_back({FromPlugin(rgba, width, height), width, height});
        return true;
    }
    bool Finish(std::string* error) override {
        int sw = 0, sh = 0;
        const std::vector<uint8_t> sheet =
            ContactSheet(frames, columns, thumbWidth, &sw, &sh, plain ? background : nullptr);
        const fs::path partial = PartialName(target);
        std::string why;
        if (!WritePng(partial.string(), sw, sh, sheet, &why)) {
            *error = target + ": " + WithoutPath(why, partial.string());
            std::error_code ec;
            fs::remove(partial, ec);
            return false;
        }
        std::error_code ec;
        fs::rename(partial, target, ec);
        if (ec) {
            *error = target + ": " + ec.message();
            fs::remove(partial, ec);
            return false;
        }
        return true;
    }
    void Abort() override {}
    std::string Describe() const override {
        return target + " (contact sheet of " + std::to_string(frames.size()) + " frames)";
    }

private:
    std::string target;
    int width, height, columns, thumbWidth;
    bool plain;
    uint8_t background[3] = {};
    std::vector<long> picks;
    long seen = 0;
    std::vector<Thumbnail> frames;
};

bool CheckDirectory(const std::string& path, MediaError* error, MadeFolders* folders) {
    const fs::path dir = fs::path(path).parent_path();
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec)) {
        folders->Make(dir, ec);
        if (ec) {
            *error = {kExitFailed, path + ": cannot be written: " + dir.string() + ": " + ec.message()};
            return false;
        }
    }
    return true;
}

using FileId = std::pair<dev_t, ino_t>;

// Which file a name leads to, through any symbolic link; none when it does not exist.
std::optional<FileId> Identity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

}  // namespace

std::vector<fs::path> SequenceFrames(const std::string& pattern) {
    const fs::path folder = fs::path(pattern).parent_path();
    const std::string leaf = fs::path(pattern).filename().string();
    const size_t percent = leaf.find('%'), d = leaf.find('d', percent);
    std::string probe;
    if (percent == std::string::npos || d == std::string::npos || !ExpandFramePattern(leaf, 0, &probe)) return {};
    const std::string before = leaf.substr(0, percent), after = leaf.substr(d + 1);
    std::vector<fs::path> frames;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= before.size() + after.size() || name.rfind(before, 0) != 0 ||
            name.compare(name.size() - after.size(), after.size(), after) != 0)
            continue;
        const std::string digits = name.substr(before.size(), name.size() - before.size() - after.size());
        if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        // Written under this pattern: "0007.png" for %04d, not "7.png" nor "00007.png".
        std::string expanded;
        if (!ExpandFramePattern(leaf, std::stol(digits), &expanded) || expanded != name) continue;
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == fs::file_type::regular) frames.push_back(it->path());
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::vector<std::string> SequenceFiles(const std::string& pattern, long count) {
    std::vector<std::string> files;
    std::string name;
    long number = 0;
    while (number < 4 && ExpandFramePattern(pattern, number, &name) && !Identity(name)) ++number;
    for (long read = 0; read < count && ExpandFramePattern(pattern, number, &name) && Identity(name); ++read, ++number)
        files.push_back(name);
    return files;
}

bool CheckOutputsSpareInput(const std::string& input, long firstFrame, long frameCount, const std::string& output,
                            const std::string& contactSheet, MediaError* error) {
    // The input's files: one, or the frames of a sequence that are read (the
    // skipped ones before firstFrame too), numbered as ffmpeg finds them: from
    // the first of 0..4 that exists up to the first gap.
    std::map<FileId, std::string> inputs;
    std::string name;
    if (input.find('%') != std::string::npos && ExpandFramePattern(input, 0, &name)) {
        for (const auto& frame : SequenceFiles(input, firstFrame + frameCount))
            if (const auto id = Identity(frame)) inputs.emplace(*id, frame);
    } else if (const auto id = Identity(input)) {
        inputs.emplace(*id, input);
    }
    // Compared by identity, not spelling: "./a.mov", a symbolic or a hard link
    // name the same file as "a.mov".
    auto overwrites = [&](const std::string& file) {
        const auto id = Identity(file);
        const auto hit = id ? inputs.find(*id) : inputs.end();
        if (hit == inputs.end()) return false;
        *error = {kExitUsage, file + " would overwrite the input " + hit->second};
        return true;
    };
    if (inputs.empty()) return true;
    if (!output.empty()) {
        // A PNG sequence writes the frames firstFrame onwards under their own numbers.
        if (Lower(fs::path(output).extension().string()) == ".png" && ExpandFramePattern(output, 0, &name)) {
            for (long i = 0; i < frameCount; ++i)
                if (ExpandFramePattern(output, firstFrame + i, &name) && overwrites(name)) return false;
            // The frames it does not write go too, once it is complete (a sequence is replaced whole).
            for (const auto& frame : SequenceFrames(output))
                if (overwrites(frame.string())) return false;
        } else if (overwrites(output)) {
            return false;
        }
    }
    return contactSheet.empty() || !overwrites(contactSheet);
}

std::unique_ptr<FrameSource> OpenDemo(int width, int height, double fps, long firstFrame) {
    return std::make_unique<DemoSource>(width, height, fps, firstFrame);
}

std::string WithoutFolder(std::string message, const fs::path& folder) {
    if (folder.empty()) return message;
    const std::string prefix = folder.string() + "/";
    for (size_t at; (at = message.find(prefix)) != std::string::npos;) message.erase(at, prefix.size());
    return message;
}

bool IsWithin(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path base = fs::canonical(folder, ec);
    if (ec) return false;
    // Relative to the working folder, as the file is opened.
    const fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    // Component by component: "/media2" is not inside "/media".
    auto b = base.begin(), f = full.begin();
    for (; b != base.end(); ++b, ++f)
        if (f == full.end() || *f != *b) return false;
    return f != full.end();  // the folder itself is not inside it
}

std::unique_ptr<FrameSource> OpenFile(const std::string& path, int width, int height, long firstFrame,
                                      MediaError* error, const InputRules& rules, Fit fit) {
    if (!OnPath("ffmpeg") || !OnPath("ffprobe")) {
        *error = {kExitNoFfmpeg, "ffmpeg and ffprobe are needed to read " + path + " (apt-get install ffmpeg)"};
        return nullptr;
    }
    auto source = std::make_unique<FfmpegSource>();
    if (!source->Open(path, width, height, firstFrame, error, rules, fit)) return nullptr;
    return source;
}

bool MadeFolders::Make(const fs::path& dir, std::error_code& ec) {
    std::vector<fs::path> missing;
    for (fs::path at = dir; !at.empty() && !fs::exists(fs::symlink_status(at, ec)); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    ec.clear();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Made by someone else meanwhile: theirs, not ours to remove.
        if (!fs::create_directory(*it, ec)) {
            if (ec) return false;
            continue;
        }
        made.push_back(*it);
    }
    return true;
}

void MadeFolders::RemoveEmpty() {
    std::error_code ec;
    // fs::remove takes only an empty folder away: one that holds anything stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);
    made.clear();
}

fs::path PartialPath(const std::string& output, int pid) {
    return Lower(fs::path(output).extension().string()) == ".png" ? StagingFolder(output, pid)
                                                                  : PartialName(output, pid);
}

std::unique_ptr<FrameSink> OpenOutput(const std::string& path, int width, int height, double fps,
                                      const uint8_t background[3], MediaError* error, MadeFolders* folders,
                                      long frames) {
    const std::string ext = Lower(fs::path(path).extension().string());
    if (ext == ".png") {
        std::string probe;
        const bool single = !ExpandFramePattern(path, 0, &probe);
        if (single && (frames != 1 || path.find('%') != std::string::npos)) {
            *error = {kExitUsage, path + ": a PNG sequence needs one frame-number conversion such as %04d" +
                                      (frames > 1 ? " (this render has " + std::to_string(frames) + " frames)" : "")};
            return nullptr;
        }
        if (!CheckDirectory(path, error, folders)) return nullptr;
        auto sink = std::make_unique<PngSequenceSink>();
        if (!sink->Open(path, width, height, single, error)) return nullptr;
        return sink;
    }
    if (ext != ".mp4" && ext != ".mov") {
        *error = {kExitUsage, path + ": unknown output type (use .mp4, .mov or a .png pattern)"};
        return nullptr;
    }
    if (!OnPath("ffmpeg")) {
        *error = {kExitNoFfmpeg, "ffmpeg is needed to write " + path + " (apt-get install ffmpeg)"};
        return nullptr;
    }
    if (!CheckDirectory(path, error, folders)) return nullptr;
    auto sink = std::make_unique<VideoSink>();
    if (!sink->Open(path, width, height, fps, background, ext == ".mov", error)) return nullptr;
    return sink;
}

std::unique_ptr<FrameSink> OpenContactSheet(const std::string& path, int width, int height, long totalFrames, int count,
                                            int columns, int thumbWidth, const uint8_t* background, MediaError* error,
                                            MadeFolders* folders) {
    if (Lower(fs::path(path).extension().string()) != ".png") {
        *error = {kExitUsage, path + ": a contact sheet is a .png file"};
        return nullptr;
    }
    if (!CheckDirectory(path, error, folders)) return nullptr;
    // Written at the end: find out now, not after the whole render, that it cannot be.
    if (!ProbeWritable(PartialName(path), path, false, error)) return nullptr;
    return std::make_unique<ContactSheetSink>(path, width, height, totalFrames, count, columns, thumbWidth, background);
}

}  // namespace qorfx::media
