#include "tools/media/HostFrame.h"

#include <utility>

namespace qorfx::media {

HostFrame::HostFrame(int w, int h, tools::MatteChoice matte)
    : width(w), height(h), target(std::make_unique<host::OutputTarget>(w, h)), choice(std::move(matte)) {}

HostFrame::~HostFrame() = default;

bool HostFrame::StartMatte(std::string* error) {
    if (choice.kind.empty()) {
        *error = "no matte was chosen";
        return false;
    }
    if (!matte && matteError.empty() && !(matte = tools::MakeMatte(choice, &matteError)) && matteError.empty())
        matteError = "it did not start";
    if (!matte) *error = "the " + choice.kind + " matte cannot run: " + matteError;
    return matte != nullptr;
}

void HostFrame::ChooseMatte(const tools::MatteChoice& wanted) {
    if (wanted == choice) return;
    choice = wanted;
    matte.reset();
    matteError.clear();
    keyedNow = showingMatte = false;
}

void HostFrame::Upload(const std::vector<uint8_t>& pixels) {
    if (!input)
        input = std::make_unique<host::InputTexture>(width, height, pixels);
    else
        input->Update(pixels);
    keyedNow = false;
}

bool HostFrame::Key(bool showMatte, float seconds) {
    if (!matte || !input) return false;
    if (!keyed) keyed = std::make_unique<host::InputTexture>(width, height, std::vector<uint8_t>{});
    keyedNow = matte->Apply({input->Id(), keyed->Id(), width, height, showMatte, seconds});
    showingMatte = keyedNow && showMatte;
    return keyedNow;
}

bool HostFrame::Process(host::Instance& instance, const host::InputTexture& from, const tools::HostTimeline& timeline,
                        long number) {
    timeline.Apply(instance, number);
    return instance.Process(&from, *target) == ffgl::FF_SUCCESS;
}

bool HostFrame::Draw(host::Instance& instance, const std::vector<uint8_t>& pixels, const Request& request,
                     std::string* problem) {
    Upload(pixels);
    showingMatte = false;
    if (request.keyed) {
        if (!StartMatte(problem)) return false;
        // The matte's time steps follow the host's frame rate, as its smoothing is tuned in seconds.
        if (!Key(request.showMatte,
                 request.timeline.fps > 0 ? static_cast<float>(1.0 / request.timeline.fps) : 1.0f / 30.0f)) {
            *problem = "the " + choice.kind + " matte failed frame " + std::to_string(request.number);
            return false;
        }
        if (request.showMatte) return true;
    } else {
        Cut();  // off and on again starts afresh
    }
    if (!Process(instance, Taken(), request.timeline, request.number)) {
        *problem = "the plugin failed frame " + std::to_string(request.number);
        return false;
    }
    return true;
}

std::vector<uint8_t> HostFrame::Result() const { return showingMatte ? keyed->Read() : target->Read(); }

std::optional<std::vector<uint8_t>> HostFrame::Handed() const {
    if (!keyedNow || showingMatte) return std::nullopt;
    return keyed->Read();
}

void HostFrame::Cut() {
    if (matte) matte->Reset();
}

void HostFrame::Restart(int w, int h) {
    Cut();
    keyedNow = showingMatte = false;
    if (w == width && h == height) return;
    keyed.reset();
    input.reset();
    target.reset();
    width = w, height = h;
    target = std::make_unique<host::OutputTarget>(w, h);
}

}  // namespace qorfx::media
