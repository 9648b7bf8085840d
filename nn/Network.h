// A Model run on the GPU as GL 4.1 fragment passes, one per operator, in the
// framework's style: programs and every target made once in Init, freed in
// ReleaseGL; each pass binds through the scoped helpers so the host's state
// is as it was. Tensors are RGBA32F textures, four channels per texel, the
// channel groups tiled side by side (W * groups wide, H high, row 0 = tensor
// row 0); filters are float textures in the layout their pass reads
// (glsl/conv.frag, glsl/depthwise.frag). Fragment passes rather than compute
// because the host contract is GL 4.1.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/ffglex/GL.h"
#include "nn/Model.h"

namespace qorfx::nn {

// Init, ReleaseGL and the destructor want the context the network was made in current.
class Network {
public:
    Network();
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // With the GL context current; refuses (with a message) what it cannot run.
    bool Init(const Model& model, std::string* error);
    void ReleaseGL();
    bool IsReady() const;

    int InputWidth() const;
    int InputHeight() const;
    int OutputWidth() const;
    int OutputHeight() const;

    // A frame as GL holds it: an RGBA texture of any size, rows bottom-up. It
    // is sampled bilinearly to the input size, tensor row 0 = the picture's
    // top, RGB in [0, 1]. A host may hand a picture inside a larger texture:
    // maxU, maxV are the share of the texture it covers, from the bottom left.
    struct Frame {
        GLuint rgba = 0;
        float maxU = 1.0f, maxV = 1.0f;
    };
    // The output tensor's texture (channel 0 in .r, tensor row 0 at texel row
    // 0), owned by the network; 0 on failure.
    GLuint Run(const Frame& frame);
    // Runs on NHWC input data (the input tensor's size); false when it does not fit.
    bool RunTensor(const std::vector<float>& input);
    // The output of the last run as NHWC floats.
    std::vector<float> ReadOutput() const;

private:
    struct State;
    std::unique_ptr<State> s;
};

}  // namespace qorfx::nn
