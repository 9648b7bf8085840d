#include "personkey/Models.h"

#include <vector>

#include "kit/ffglex/Embedded.h"
#include "nn/BodyMatte.h"
#include "nn/PersonMatte.h"
#include "nn/TfliteModel.h"

QORFX_EMBEDDED(CloseUpModel)
QORFX_EMBEDDED(PoseDetectorModel)
QORFX_EMBEDDED(PoseLandmarkModel)

namespace qorfx::key {

namespace {

bool Read(std::span<const unsigned char> bytes, nn::Model* model, std::string* error) {
    return nn::ReadTflite(std::vector<uint8_t>(bytes.begin(), bytes.end()), model, error);
}

}  // namespace

std::unique_ptr<nn::Matte> BuildMatte(MatteModel model, int people, std::string* error) {
    if (model == MatteModel::CloseUp) {
        nn::Model m;
        auto matte = std::make_unique<nn::PersonMatte>();
        if (!Read(embedded::CloseUpModel(), &m, error) || !matte->Init(m, error)) return nullptr;
        return matte;
    }
    nn::Model detector, landmarks;
    nn::BodyMatte::Settings settings;
    settings.maxPeople = people;
    settings.model = nn::PoseModel::Full;  // the landmark model inside the module
    auto matte = std::make_unique<nn::BodyMatte>();
    if (!Read(embedded::PoseDetectorModel(), &detector, error) ||
        !Read(embedded::PoseLandmarkModel(), &landmarks, error) || !matte->Init(detector, landmarks, settings, error))
        return nullptr;
    return matte;
}

}  // namespace qorfx::key
