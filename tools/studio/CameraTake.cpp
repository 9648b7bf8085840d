#include "tools/studio/CameraTake.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tools/media/Png.h"
#include "tools/studio/Leftovers.h"

namespace qorfx::studio {

namespace fs = std::filesystem;

uint64_t CameraTake::WorstCaseBytes(int width, int height, long frames) {
    // Rows of RGBA with their filter byte, stored blocks and chunks around them, the header.
    const uint64_t raw = (static_cast<uint64_t>(width) * 4 + 1) * static_cast<uint64_t>(height);
    return (raw + (raw / 8192 + 1) * 17 + 1024) * static_cast<uint64_t>(frames);
}

CameraTake::CameraTake(int w, int h, long n, uint64_t limit) : width(w), height(h), frames(n), maxBytes(limit) {}

CameraTake::~CameraTake() { Remove(); }

bool CameraTake::Open(std::string* error) {
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    std::string name = MarkedTemplate(temporary, "camera");
    // mkdtemp makes it 0700, under a name nobody else can have taken first.
    if (ec || !mkdtemp(name.data())) {
        *error = "cannot make a temporary folder for the camera's frames";
        return false;
    }
    std::lock_guard lock(mutex);
    folder = name;
    return true;
}

void CameraTake::Offer(const std::vector<uint8_t>& rgba, int w, int h, double capturedMs) {
    long number;
    {
        std::lock_guard lock(mutex);
        if (folder.empty() || removed || !ended.empty() || next >= frames) return;
        if (w != width || h != height) {
            ended = "the preview size changed while the camera was being recorded";
            arrived.notify_all();
            return;
        }
        number = next++;
        ++writing;
        if (captured.size() <= static_cast<size_t>(number)) captured.resize(static_cast<size_t>(number) + 1);
        captured[static_cast<size_t>(number)] = capturedMs;
    }
    // Encoded off the lock: frames from two clients are written side by side.
    std::string png, error;
    const bool encoded = media::EncodePng(w, h, rgba, &png, &error);
    std::lock_guard lock(mutex);
    --writing;
    if (!encoded) {
        ended = "cannot keep a camera frame: " + error;
    } else if (bytes + png.size() > maxBytes) {
        ended = "the camera's frames would take more than " + std::to_string(maxBytes >> 20) + " MiB";
    } else if (!removed && ended.empty()) {
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "%06ld.png", number);
        std::ofstream out(folder / leaf, std::ios::binary);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        out.close();
        if (!out) {
            ended = "cannot write a camera frame to the temporary folder";
        } else {
            bytes += png.size();
            ++kept;
        }
    }
    arrived.notify_all();
}

bool CameraTake::Wait(std::chrono::milliseconds idle, std::string* why) {
    std::unique_lock lock(mutex);
    long seen = -1;
    while (true) {
        if (!ended.empty()) {
            *why = ended;
            return false;
        }
        if (kept >= frames && writing == 0) return true;
        // Each frame kept (or being written) starts the wait anew.
        const long progress = kept + writing;
        if (progress == seen) {
            *why = "no camera frame arrived for " + std::to_string(idle.count() / 1000) +
                   " s: is the camera on, and the page that sends it open?";
            return false;
        }
        seen = progress;
        arrived.wait_for(lock, idle,
                         [&] { return !ended.empty() || kept + writing != seen || (kept >= frames && writing == 0); });
        // Woken without progress by the timeout: the loop says so above.
    }
}

void CameraTake::End(const std::string& why) {
    std::lock_guard lock(mutex);
    if (ended.empty() && !(kept >= frames && writing == 0)) ended = why;
    arrived.notify_all();
}

void CameraTake::Remove() {
    std::unique_lock lock(mutex);
    removed = true;
    arrived.wait(lock, [&] { return writing == 0; });
    if (folder.empty()) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    folder.clear();
}

bool CameraTake::Retime(double fps, bool measured, Timing* out, std::string* error) {
    std::lock_guard lock(mutex);
    if (folder.empty() || kept < frames || writing > 0 || captured.size() < static_cast<size_t>(frames)) {
        *error = "the camera's frames are not all in";
        return false;
    }
    // In the order they were taken: two requests in flight may arrive swapped.
    std::vector<long> order(static_cast<size_t>(frames));
    for (long i = 0; i < frames; ++i) order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](long a, long b) { return captured[a] < captured[b]; });
    const double first = captured[order.front()], last = captured[order.back()];
    // Each frame lasts until the next; the last as long as the average.
    double interval = frames > 1 ? (last - first) / static_cast<double>(frames - 1) : 0;
    if (!(interval > 0)) interval = 1000.0 / fps;  // no times to go by: the rate asked
    const double span = last - first + interval;
    Timing t;
    t.filmedSeconds = span / 1000;
    t.filmedFps = static_cast<double>(frames) / t.filmedSeconds;
    t.measured = measured;
    char words[256];
    if (measured) {
        // The renderer's range of rates.
        t.fps = std::clamp(t.filmedFps, 1.0, 240.0);
        t.frames = frames;
        t.pattern = (folder / "%06d.png").string();
        std::snprintf(words, sizeof words,
                      "%ld camera frames filmed in %.1f s, written at the rate they came, %.3g fps", frames,
                      t.filmedSeconds, t.fps);
    } else {
        t.fps = fps;
        t.frames = std::max(1L, std::lround(span / 1000 * fps));
        // Frame k of the clip shows what the camera last took by its time.
        long from = 0;
        for (long k = 0; k < t.frames; ++k) {
            const double at = first + static_cast<double>(k) * 1000.0 / fps + 0.5;
            while (from + 1 < frames && captured[order[static_cast<size_t>(from + 1)]] <= at) ++from;
            char source[32], shown[32];
            std::snprintf(source, sizeof source, "%06ld.png", order[static_cast<size_t>(from)]);
            std::snprintf(shown, sizeof shown, "clip-%06ld.png", k);
            std::error_code ec;
            fs::create_hard_link(folder / source, folder / shown, ec);
            if (ec) fs::copy_file(folder / source, folder / shown, ec);
            if (ec) {
                *error = "cannot lay out the camera's frames for the clip: " + ec.message();
                return false;
            }
        }
        t.pattern = (folder / "clip-%06d.png").string();
        std::snprintf(words, sizeof words,
                      "%ld camera frames filmed in %.1f s (%.3g fps), written at %.3g fps with frames %s to play as "
                      "filmed",
                      frames, t.filmedSeconds, t.filmedFps, fps,
                      t.frames > frames   ? "repeated"
                      : t.frames < frames ? "dropped"
                                          : "kept one for one");
    }
    t.summary = words;
    *out = t;
    return true;
}

long CameraTake::Kept() const {
    std::lock_guard lock(mutex);
    return kept;
}

bool CameraTake::Complete() const {
    std::lock_guard lock(mutex);
    return kept >= frames && writing == 0;
}

std::string CameraTake::Pattern() const {
    std::lock_guard lock(mutex);
    return (folder / "%06d.png").string();
}

}  // namespace qorfx::studio
