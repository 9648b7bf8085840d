#include "tools/media/HostFrame.h"

#include "tools/common/Locations.h"

namespace qorfx::media {

HostFrame::HostFrame(int w, int h) : width(w), height(h), target(std::make_unique<host::OutputTarget>(w, h)) {}

HostFrame::~HostFrame() = default;

bool HostFrame::StartMatte(std::string* error) {
    if (!matte && matteError.empty()) {
        matte = std::make_unique<Matte>();
        if (!matte->Init(tools::PersonModel(QORFX_PERSON_MODEL), &matteError)) {
            matte.reset();
            if (matteError.empty()) matteError = "it did not start";
        }
    }
    if (!matte) *error = "the person matte cannot run: " + matteError;
    return matte != nullptr;
}

void HostFrame::Upload(const std::vector<uint8_t>& pixels) {
    if (!input)
        input = std::make_unique<host::InputTexture>(width, height, pixels);
    else
        input->Update(pixels);
    keyedNow = false;
}

bool HostFrame::Key(bool showMatte) {
    if (!matte || !input) return false;
    if (!keyed) keyed = std::make_unique<host::InputTexture>(width, height, std::vector<uint8_t>{});
    keyedNow = matte->Apply({input->Id(), keyed->Id(), width, height, showMatte});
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
        if (!Key(request.showMatte)) {
            *problem = "the person matte failed frame " + std::to_string(request.number);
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
