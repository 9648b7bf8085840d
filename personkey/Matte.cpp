#include "personkey/Matte.h"

#include <vector>

#include "kit/ffglex/Embedded.h"
#include "nn/TfliteModel.h"

QORFX_EMBEDDED(CloseUpModel)

namespace qorfx::key {

namespace {

bool ReadEmbedded(std::span<const unsigned char> bytes, nn::Model* model, std::string* error) {
    return nn::ReadTflite(std::vector<uint8_t>(bytes.begin(), bytes.end()), model, error);
}

// The selfie segmentation model: one person or several near the camera, the
// whole frame keyed at once.
class CloseUpMatte final : public Matte {
public:
    bool Init(std::string* error) override {
        nn::Model model;
        return ReadEmbedded(embedded::CloseUpModel(), &model, error) && matte.Init(model, error);
    }
    void ReleaseGL() override { matte.ReleaseGL(); }
    void Reset() override { matte.Reset(); }
    bool Apply(const nn::PersonMatte::Frame& frame, int /*people*/) override { return matte.Apply(frame); }

private:
    nn::PersonMatte matte;
};

}  // namespace

std::unique_ptr<Matte> MakeMatte(MatteModel model) {
    switch (model) {
        case MatteModel::CloseUp:
        case MatteModel::Body:  // the body matte comes with the pose models
            return std::make_unique<CloseUpMatte>();
    }
    return nullptr;
}

}  // namespace qorfx::key
