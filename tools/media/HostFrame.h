// One frame as the tools hand it to the plugin, the way a host with a keyer in
// front of the effect would: the picture uploaded, keyed by the matte when one
// is on, the host's time and beat for its number, the process call into the
// output target, the result read back. The renderer, the studio and the
// benchmarks all draw through this step, so a frame is the same in each. Make
// and use it with the GL context current; the instance stays the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Frames.h"
#include "host/Instance.h"
#include "nn/PersonMatte.h"
#include "tools/common/Timeline.h"

namespace qorfx::media {

class HostFrame {
public:
    // The matte footage is keyed with, and where its model is found (in StartMatte): every use goes through this name.
    using Matte = nn::PersonMatte;

    HostFrame(int width, int height);
    ~HostFrame();
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;

    // What one frame is drawn with.
    struct Request {
        long number = 0;  // the frame's number: the host's time and beat follow from it
        tools::HostTimeline timeline;
        bool keyed = false;      // the matte keys the picture before the plugin takes it
        bool showMatte = false;  // with keyed: the result is the matte itself, and the plugin is not called
    };

    // Loads the matte at the first call; one that failed to start gives the
    // same reason again without being tried again. False with the reason.
    bool StartMatte(std::string* error);
    // The frame's pixels (premultiplied RGBA, rows bottom-up, width x height) through
    // every stage below; false with the problem said, naming the frame.
    bool Draw(host::Instance& instance, const std::vector<uint8_t>& pixels, const Request& request,
              std::string* problem);
    // What Draw made: the plugin's output, or the matte with showMatte.
    std::vector<uint8_t> Result() const;
    // The keyed picture the plugin was handed; nothing when it took the pixels as given, or the result is the matte.
    std::optional<std::vector<uint8_t>> Handed() const;
    // A cut (a new input, a seek, the matte off): the matte's history is forgotten.
    void Cut();
    // A cut at another size: the pictures and the target are made again; the matte stays loaded.
    void Restart(int width, int height);

    // The stages one by one, for the benchmarks that time them apart.
    void Upload(const std::vector<uint8_t>& pixels);
    // The uploaded picture keyed into the second texture; false when the matte failed or is not started.
    bool Key(bool showMatte);
    // The host's time and beat for the number, then the process call with `input` into the target.
    bool Process(host::Instance& instance, const host::InputTexture& input, const tools::HostTimeline& timeline,
                 long number);

    int Width() const { return width; }
    int Height() const { return height; }
    // The picture as uploaded; only after Upload.
    const host::InputTexture& Input() const { return *input; }
    // What the plugin takes: the keyed picture once Key has run, else the upload.
    const host::InputTexture& Taken() const { return keyed && keyedNow ? *keyed : *input; }
    const host::OutputTarget& Target() const { return *target; }
    Matte* KeyMatte() { return matte.get(); }

private:
    int width, height;
    std::unique_ptr<host::OutputTarget> target;
    std::unique_ptr<host::InputTexture> input;
    // The matte the footage is keyed by, and its result: what the plugin then takes.
    std::unique_ptr<Matte> matte;
    std::unique_ptr<host::InputTexture> keyed;
    std::string matteError;  // why the matte cannot run here, once it failed to start
    bool keyedNow = false, showingMatte = false;
};

}  // namespace qorfx::media
