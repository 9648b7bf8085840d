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
#include "nn/Network.h"

namespace qorfx::nn {

class PersonMatte {
public:
    PersonMatte() = default;
    ~PersonMatte() { ReleaseGL(); }
    PersonMatte(const PersonMatte&) = delete;
    PersonMatte& operator=(const PersonMatte&) = delete;

    // Loads the model's file and builds the network and the passes; false,
    // with `error` saying why, when the file or anything in it cannot be run.
    bool Init(const std::string& modelPath, std::string* error);
    // Any model with an RGB input and a one-channel output in [0, 1].
    bool Init(const Model& model, std::string* error);
    void ReleaseGL();
    bool IsReady() const { return smoothProgram.IsReady(); }
    // Forgets the history: the next frame's mask is taken as it comes (a cut).
    void Reset() { fresh = true; }

    // The share of a small change of the mask a frame takes (see
    // glsl/matte_smooth.frag): at 30 fps a flicker is a third of its size
    // after three frames, while a real move is followed at once.
    static constexpr float kSettle = 0.35f;

    struct Frame {
        GLuint source = 0;  // the frame: an RGBA texture, premultiplied, rows bottom-up
        // An RGBA texture to write, width x height; 0 draws into the framebuffer
        // bound now, over the viewport (x, y, width, height), as a plugin draws
        // into its host's.
        GLuint destination = 0;
        int width = 0, height = 0;
        bool showMatte = false;          // write the matte itself (opaque grey, white = person)
        float maxU = 1.0f, maxV = 1.0f;  // the share of the source texture the picture covers
        float settle = kSettle;          // 1: no smoothing in time
        float edge = 1.0f;               // 1: the model's own edge; towards 0, a cut at one half
        int x = 0, y = 0;                // the viewport's corner, when drawing into the bound framebuffer
    };
    // False when the network failed or the destination cannot be drawn into.
    bool Apply(const Frame& frame);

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
