// The person matte: a segmentation network's mask of the people in a frame,
// smoothed in time and laid over the frame as its alpha, as a keyer in front
// of the effect would. For footage that has no alpha of its own (a camera,
// a phone clip). One record in, every target owned inside; run it with the
// GL context current.
#pragma once

#include <string>

#include "framework/Targets.h"
#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/Objects.h"
#include "nn/Matte.h"
#include "nn/Network.h"

namespace qorfx::nn {

class PersonMatte : public Matte {
public:
    PersonMatte() = default;
    ~PersonMatte() override { ReleaseGL(); }
    PersonMatte(const PersonMatte&) = delete;
    PersonMatte& operator=(const PersonMatte&) = delete;

    // Loads the model's file and builds the network and the passes; false,
    // with `error` saying why, when the file or anything in it cannot be run.
    bool Init(const std::string& modelPath, std::string* error);
    // Any model with an RGB input and a one-channel output in [0, 1].
    bool Init(const Model& model, std::string* error);
    void ReleaseGL();
    // Forgets the history: the next frame's mask is taken as it comes (a cut).
    void Reset() override { fresh = true; }

    using Frame = MatteFrame;
    // False when the network failed or the destination cannot be drawn into.
    bool Apply(const Frame& frame) override;

    // The network alone, for timing it and for its sizes.
    Network& Net() { return network; }

private:
    bool AttachDestination(GLuint texture);

    Network network;
    ffglex::FFGLShader smoothProgram, applyProgram;
    ffglex::FFGLScreenQuad quad;
    PingPongPair smoothed;  // the mask in time, at the network's output size
    ffglex::Framebuffer destinationFbo;
    bool fresh = true;
};

}  // namespace qorfx::nn
