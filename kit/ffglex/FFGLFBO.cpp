#include "kit/ffglex/FFGLFBO.h"

#include <utility>

#include "kit/ffglex/Scoped.h"

namespace ffglex {

FFGLFBO::~FFGLFBO() { Release(); }

FFGLFBO::FFGLFBO(FFGLFBO&& other) noexcept { *this = std::move(other); }

FFGLFBO& FFGLFBO::operator=(FFGLFBO&& other) noexcept {
    if (this != &other) {
        Release();
        std::swap(fbo, other.fbo);
        std::swap(texture, other.texture);
        std::swap(width, other.width);
        std::swap(height, other.height);
    }
    return *this;
}

bool FFGLFBO::Create(int w, int h, GLenum internalFormat) {
    if (fbo || w <= 0 || h <= 0) return false;
    // Over the limit the allocation fails with a GL error the host would find pending.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (w > maxSize || h > maxSize) return false;
    const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;

    glGenTextures(1, &texture);
    {
        Scoped2DTextureBinding bindTexture(texture);
        // No data, but a host's bound unpack buffer would make the null pointer an offset into it.
        ScopedPixelStore store;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, type, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glGenFramebuffers(1, &fbo);
    GLenum status;
    {
        ScopedFBOBinding bindFbo(fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    width = w;
    height = h;
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    return true;
}

void FFGLFBO::Release() {
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (texture) glDeleteTextures(1, &texture);
    fbo = texture = 0;
    width = height = 0;
}

}  // namespace ffglex
