// An offscreen target: one framebuffer with one colour texture (linear filtering,
// clamp to edge, no depth). Owns both names; contents undefined until drawn.
#pragma once

#include "kit/ffglex/GL.h"
#include "kit/ffglex/Objects.h"

namespace ffglex {

class FFGLFBO {
public:
    // Movable: the moved-from target is empty. Deleting needs its context current.
    FFGLFBO() = default;
    FFGLFBO(FFGLFBO&& other) noexcept;
    FFGLFBO& operator=(FFGLFBO&& other) noexcept;

    // False when this target already exists (release first), the size is not
    // positive or is above the context's texture limit, or the framebuffer is
    // incomplete; a failure leaves nothing behind.
    bool Create(int width, int height, GLenum internalFormat);
    void Release();
    // Forgets the GL names without deleting them (no context is current).
    void Abandon() {
        fbo.Abandon();
        texture.Abandon();
        width = height = 0;
    }

    bool Exists() const { return static_cast<bool>(fbo); }
    GLuint GetGLID() const { return fbo.Get(); }
    GLuint GetTextureID() const { return texture.Get(); }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

private:
    Framebuffer fbo;
    Texture texture;
    int width = 0, height = 0;
};

}  // namespace ffglex
