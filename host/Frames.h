// The host's side of a frame: an input texture (optionally inside a larger
// allocated texture, as hosts that round sizes up hand it over) and an output
// framebuffer to draw into and read back. Pixels are RGBA8, premultiplied,
// rows bottom-up as GL stores them.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/FFGL.h"

namespace host {

class InputTexture {
public:
    // Uploads width x height pixels into a texture of hardwareWidth x hardwareHeight
    // (0 = the picture size); the padding is filled with opaque magenta so a
    // plugin that reads outside the picture shows it.
    InputTexture(int width, int height, const std::vector<uint8_t>& rgba, int hardwareWidth = 0,
                 int hardwareHeight = 0);
    ~InputTexture();
    InputTexture(const InputTexture&) = delete;
    InputTexture& operator=(const InputTexture&) = delete;

    void Update(const std::vector<uint8_t>& rgba);  // same size
    // The picture back (what a pass drew into the texture), rows bottom-up.
    std::vector<uint8_t> Read() const;
    ffgl::FFGLTextureStruct Record() const { return record; }
    unsigned Id() const { return record.Handle; }

private:
    ffgl::FFGLTextureStruct record{};
};

class OutputTarget {
public:
    // floatPixels: an RGBA32F framebuffer, as hosts that composite in float
    // hand over; a NaN or a value past 1 from the plugin then shows.
    OutputTarget(int width, int height, bool floatPixels = false);
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    unsigned Framebuffer() const { return fbo; }
    // Bound as a host binds its output for a frame: the framebuffer and a viewport over all of it.
    void Bind() const;
    int Width() const { return width; }
    int Height() const { return height; }
    void Clear(float r, float g, float b, float a);
    std::vector<uint8_t> Read() const;
    std::vector<float> ReadFloat() const;
    bool FloatPixels() const { return floatPixels; }
    // What this target's texture is to the next plugin on the layer, as a host
    // chains effects: the input of its process call.
    ffgl::FFGLTextureStruct AsInput() const;

private:
    unsigned fbo = 0, texture = 0;
    int width, height;
    bool floatPixels;
};

// What FF_PROCESS_OPENGL takes for one frame into `output`, with `input` as its
// one input texture (no input when it is null).
class FrameRecord {
public:
    FrameRecord(const InputTexture* input, const OutputTarget& output)
        : frame{input ? 1u : 0u, inputs, output.Framebuffer()} {
        if (input) inputRecord = input->Record();
    }
    FrameRecord(const ffgl::FFGLTextureStruct& input, const OutputTarget& output)
        : inputRecord(input), frame{1u, inputs, output.Framebuffer()} {}
    FrameRecord(const FrameRecord&) = delete;
    FrameRecord& operator=(const FrameRecord&) = delete;

    ffgl::ProcessOpenGLStruct* Get() { return &frame; }
    const ffgl::FFGLTextureStruct& Input() const { return inputRecord; }

private:
    ffgl::FFGLTextureStruct inputRecord{};
    ffgl::FFGLTextureStruct* inputs[1] = {&inputRecord};
    ffgl::ProcessOpenGLStruct frame;
};

}  // namespace host
