// Offscreen targets of the framework: single targets are the kit's FFGLFBO;
// a ping-pong pair reads [current] and writes the other, then flips.
#pragma once

#include "kit/ffglex/FFGLFBO.h"
#include "kit/ffglex/Scoped.h"

namespace qorfx {

using Target = ffglex::FFGLFBO;

struct PingPongPair {
    Target targets[2];
    int index = 0;  // never reset: survives reallocation and GL clean-up

    Target& Current() { return targets[index]; }
    Target& Next() { return targets[1 - index]; }
    void Flip() { index = 1 - index; }
    void Release() {
        targets[0].Release();
        targets[1].Release();
    }
};

// One framebuffer over two existing targets of one size, so a pass that
// computes two results writes both (fragment outputs 0 and 1). Owns only the
// framebuffer; the targets must outlive it.
class DualTarget {
public:
    DualTarget() = default;
    ~DualTarget() { Release(); }
    DualTarget(const DualTarget&) = delete;
    DualTarget& operator=(const DualTarget&) = delete;

    bool Create(const Target& first, const Target& second) {
        Release();
        if (!first.Exists() || !second.Exists() || first.GetWidth() != second.GetWidth() ||
            first.GetHeight() != second.GetHeight())
            return false;
        glGenFramebuffers(1, &fbo);
        GLenum status;
        {
            ffglex::ScopedFBOBinding bind(fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, first.GetTextureID(), 0);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, second.GetTextureID(), 0);
            const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
            glDrawBuffers(2, buffers);  // framebuffer state: the host's own is untouched
            status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        }
        width = first.GetWidth();
        height = first.GetHeight();
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            Release();
            return false;
        }
        return true;
    }
    void Release() {
        if (fbo) glDeleteFramebuffers(1, &fbo);
        fbo = 0;
        width = height = 0;
    }

    bool Exists() const { return fbo != 0; }
    GLuint GetGLID() const { return fbo; }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

private:
    GLuint fbo = 0;
    int width = 0, height = 0;
};

}  // namespace qorfx
