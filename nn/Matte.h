// What the tools see of a matte: a frame in, the frame keyed by the matte out
// (premultiplied, the matte as alpha), and a cut that forgets the history.
// The selfie model's person matte and the pose models' body matte both are one.
#pragma once

#include "kit/ffglex/GL.h"

namespace qorfx::nn {

// The share of a small change of the matte a frame takes, as the tools use
// it: at 30 fps a flicker is a third of its size after three frames.
inline constexpr float kMatteSettle = 0.35f;

struct MatteFrame {
    GLuint source = 0;       // the frame: an RGBA texture, premultiplied, rows bottom-up
    GLuint destination = 0;  // an RGBA texture to write, width x height
    int width = 0, height = 0;
    bool showMatte = false;        // write the matte itself (opaque grey, white = person)
    float seconds = 1.0f / 30.0f;  // since the frame before
    // The share of a small change taken per frame: 1 takes each frame as it
    // comes; a large change (the person moved) is always followed at once.
    float settle = kMatteSettle;
};

class Matte {
public:
    virtual ~Matte() = default;
    // False when a network failed or the destination cannot be drawn into.
    virtual bool Apply(const MatteFrame& frame) = 0;
    // A cut (a new input, a seek): the next frame starts without history.
    virtual void Reset() = 0;
};

}  // namespace qorfx::nn
