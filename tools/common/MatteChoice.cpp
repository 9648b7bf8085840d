#include "tools/common/MatteChoice.h"

#include "nn/PersonMatte.h"
#include "tools/common/Locations.h"

namespace qorfx::tools {

const std::vector<std::string>& MatteKinds() {
    static const std::vector<std::string> kinds = {"person", "selfie"};
    return kinds;
}

std::unique_ptr<nn::Matte> MakeMatte(const MatteChoice& choice, std::string* error) {
    if (choice.kind == "selfie") {
        auto matte = std::make_unique<nn::PersonMatte>();
        if (!matte->Init(PersonModel(QORFX_PERSON_MODEL), error)) return nullptr;
        return matte;
    }
    if (choice.kind == "person") {
        auto matte = std::make_unique<nn::BodyMatte>();
        nn::BodyMatte::Settings s;
        s.maxPeople = choice.people;
        s.model = choice.model;
        if (!matte->Init(PoseModels(QORFX_POSE_MODELS), s, error)) return nullptr;
        return matte;
    }
    *error = "no matte is called \"" + choice.kind + "\"";
    return nullptr;
}

}  // namespace qorfx::tools
