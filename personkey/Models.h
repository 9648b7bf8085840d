// The mattes the key's "Model" option chooses between, built from the model
// files carried inside the module: nothing is read from disk.
#pragma once

#include <memory>
#include <string>

#include "nn/Matte.h"

namespace qorfx::key {

// In the order of the "Model" parameter's options.
enum class MatteModel { Body = 0, CloseUp = 1 };

// With the GL context current; null, with `error` saying why, when this GL
// cannot run it. `people`: how many the body matte follows (1 to 4).
std::unique_ptr<nn::Matte> BuildMatte(MatteModel model, int people, std::string* error);

}  // namespace qorfx::key
