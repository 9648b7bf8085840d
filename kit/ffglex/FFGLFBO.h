// An offscreen target: one framebuffer with one colour texture (linear filtering,
// clamp to edge, no depth). Owns both names; contents undefined until drawn.
#pragma once

#include "kit/ffglex/GL.h"

namespace ffglex {

class FFGLFBO {
public:
    FFGLFBO() = default;
    ~FFGLFBO();
    FFGLFBO(FFGLFBO&& other) noexcept;
    FFGLFBO& operator=(FFGLFBO&& other) noexcept;
    FFGLFBO(const FFGLFBO&) = delete;
    FFGLFBO& operator=(const FFGLFBO&) = delete;

    // False when this target already exists (release first), the size is not
    // positive or is above the context's texture limit, or the framebuffer is
    // incomplete; a failure leaves nothing behind.
    bool Create(int width, int height, GLenum internalFormat);
    void Release();
    // Forgets the GL names without deleting them (no context is current).
    void Abandon() {
        fbo = texture = 0;
        width = height = 0;
    }

    bool Exists() const { return fbo != 0; }
    GLuint GetGLID() const { return fbo; }
    GLuint GetTextureID() const { return texture; }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

private:
    GLuint fbo = 0;
    GLuint texture = 0;
    int width = 0, height = 0;
};

}  // namespace ffglex
