// A Model run on the GPU as GL 4.1 fragment passes, one per operator, in the
// framework's style: programs and every target made once in Init, freed in
// ReleaseGL; each pass binds through the scoped helpers so the host's state
// is as it was. Tensors are RGBA32F textures, four channels per texel, the
// channel groups tiled side by side (W * groups wide, H high, row 0 = tensor
// row 0); filters are float textures in the layout their pass reads
// (glsl/conv.frag, glsl/depthwise.frag). Fragment passes rather than compute
// because the host contract is GL 4.1. A computed tensor's texture is handed
// to a later tensor of the same size once its last reader has run, so the
// model's GPU memory is its widest moment, not the sum of its tensors.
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
    // Of the model's first output.
    int OutputWidth() const;
    int OutputHeight() const;

    // The model's outputs in its order; -1 when no output has the name.
    int OutputCount() const;
    int FindOutput(const std::string& tensorName) const;
    const std::string& OutputName(int output) const;
    Shape4 OutputShape(int output) const;

    // A frame as GL holds it: an RGBA texture of any size, rows bottom-up. It
    // is sampled bilinearly to the input size, tensor row 0 = the picture's
    // top, RGB in [0, 1].
    struct Frame {
        GLuint rgba = 0;
    };
    // The first output tensor's texture (channel 0 in .r, tensor row 0 at
    // texel row 0), owned by the network; 0 on failure.
    GLuint Run(const Frame& frame);
    // Runs on an input the caller prepared (a warped region, another range):
    // a texture in the tensor layout above, InputWidth() * groups x
    // InputHeight(), read with texelFetch only, so any format and filter do
    // as long as it is complete (one level: a min filter without mipmaps).
    // Returns the first output's texture as Run does.
    GLuint RunPrepared(GLuint inputTensor);
    // Runs on NHWC input data (the input tensor's size); false when it does not fit.
    bool RunTensor(const std::vector<float>& input);
    // An output of the last run as NHWC floats; empty for no such output.
    std::vector<float> ReadOutput(int output = 0) const;
    // Its texture, valid until the next run; 0 for no such output.
    GLuint OutputTexture(int output) const;

    // Bytes of GPU memory the network holds: the tensor textures as shared,
    // what one texture per tensor would take, and the weights (filters and
    // constant operands).
    struct Memory {
        long long tensors = 0, tensorsUnshared = 0, weights = 0;
        int tensorTextures = 0, computedTensors = 0;
    };
    Memory GpuMemory() const;

private:
    struct State;
    std::unique_ptr<State> s;
};

}  // namespace qorfx::nn
