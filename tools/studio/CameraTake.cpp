#include "tools/studio/CameraTake.h"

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

void CameraTake::Offer(const std::vector<uint8_t>& rgba, int w, int h) {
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
