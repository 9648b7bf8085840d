// The seam between the key and its mattes: each "Model" is a matte that takes
// the host's frame and draws it keyed (or the matte alone) into the bound
// framebuffer. Made and freed with the instance's GL context current.
#pragma once

#include <memory>
#include <string>

#include "nn/PersonMatte.h"

namespace qorfx::key {

// In the order of the "Model" parameter's options.
enum class MatteModel { Body = 0, CloseUp = 1 };

class Matte {
public:
    virtual ~Matte() = default;
    // Builds the network from the bytes inside the module; false, with `error`
    // saying why, when this GL cannot run it.
    virtual bool Init(std::string* error) = 0;
    virtual void ReleaseGL() = 0;
    // The next frame is taken without history.
    virtual void Reset() = 0;
    // `people`: how many the matte follows at most (a model that keys everyone ignores it).
    virtual bool Apply(const nn::PersonMatte::Frame& frame, int people) = 0;
};

// The matte a "Model" option names, not built yet.
std::unique_ptr<Matte> MakeMatte(MatteModel model);

}  // namespace qorfx::key
