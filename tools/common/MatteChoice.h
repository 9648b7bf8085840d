// Which matte a tool keys its frames with, as the user names it: "person",
// the body matte (people seen whole, followed from frame to frame, up to four
// of them), or "selfie", the selfie model's matte for a face near the camera.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nn/BodyMatte.h"
#include "nn/Matte.h"

namespace qorfx::tools {

struct MatteChoice {
    std::string kind;  // "person" or "selfie"; empty: no matte
    int people = nn::BodyMatte::Settings{}.maxPeople;
    nn::PoseModel model = nn::BodyMatte::Settings{}.model;
};

// The kinds, for the command lines' checks and help.
const std::vector<std::string>& MatteKinds();
inline constexpr char kMatteHelp[] =
    "\"person\": the frames' alpha from a body segmentation that finds people seen whole and follows them (up to "
    "--people of them); \"selfie\": from the selfie model, for a face near the camera (default: the input's own "
    "alpha, opaque when it has none)";
inline constexpr char kPeopleHelp[] = "the most people the person matte follows at once, 1 to 4";
inline constexpr char kPoseModelHelp[] =
    "the person matte's landmark model: lite (fastest), full or heavy (slowest, the finest edge)";

// Made with the GL context current; empty, with `error` saying why, when it cannot run.
std::unique_ptr<nn::Matte> MakeMatte(const MatteChoice& choice, std::string* error);

}  // namespace qorfx::tools
