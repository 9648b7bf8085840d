// Evaluates GLSL on llvmpipe: a probe body is composed like any effect body
// (library, guarded maths, main wrapper), drawn over a row of pixels into a
// float target and read back. Each pixel can compute a different case from
// gl_FragCoord.x.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kit/ffglex/FFGLShader.h"

namespace qorfx::test {

struct Rgba {
    float r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

class Probe {
public:
    explicit Probe(const std::string& body);
    const std::string& FragmentText() const { return fragment; }
    // Compiles on first use; the setup callback runs with the program bound.
    std::vector<Rgba> Run(int width, const std::function<void(ffglex::FFGLShader&)>& setup = {});
    bool Compiled() const { return shader.IsReady(); }

private:
    std::string fragment;
    ffglex::FFGLShader shader;
};

// An RGBA32F texture from the given texels (rows bottom-up); owns the name.
struct Float32Texture {
    Float32Texture(int width, int height, const std::vector<Rgba>& texels);
    ~Float32Texture();
    Float32Texture(const Float32Texture&) = delete;
    Float32Texture& operator=(const Float32Texture&) = delete;
    unsigned id = 0;
};

// An RGBA32F texture filled with one value.
struct ConstantTexture : Float32Texture {
    explicit ConstantTexture(Rgba value, int width = 4, int height = 4)
        : Float32Texture(width, height, std::vector<Rgba>(static_cast<size_t>(width) * height, value)) {}
    unsigned Id() const { return id; }
};

}  // namespace qorfx::test
