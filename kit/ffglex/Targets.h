// Offscreen targets beyond the single one (FFGLFBO): a ping-pong pair reads
// [current] and writes the other, then flips; a dual target lets one pass
// write two targets; a warm-up counter tells a pass when its pair's previous
// content can be trusted.
#pragma once

#include <utility>

#include "kit/ffglex/FFGLFBO.h"
#include "kit/ffglex/Objects.h"
#include "kit/ffglex/Scoped.h"

namespace ffglex {

using Target = FFGLFBO;

struct PingPongPair {
    Target targets[2];
    int index = 0;  // never reset: survives reallocation and GL clean-up

    Target& Current() { return targets[index]; }
    const Target& Current() const { return targets[index]; }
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
    // Movable: the moved-from one is empty.
    DualTarget() = default;
    DualTarget(DualTarget&& other) noexcept
        : fbo(std::move(other.fbo)), width(std::exchange(other.width, 0)), height(std::exchange(other.height, 0)) {}
    DualTarget& operator=(DualTarget&& other) noexcept {
        if (this != &other) {
            fbo = std::move(other.fbo);
            width = std::exchange(other.width, 0);
            height = std::exchange(other.height, 0);
        }
        return *this;
    }

    bool Create(const Target& first, const Target& second) {
        Release();
        if (!first.Exists() || !second.Exists() || first.GetWidth() != second.GetWidth() ||
            first.GetHeight() != second.GetHeight())
            return false;
        Framebuffer made = MakeFramebuffer();
        if (!made) return false;
        GLenum status;
        {
            ScopedFBOBinding bind(made.Get());
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, first.GetTextureID(), 0);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, second.GetTextureID(), 0);
            const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
            glDrawBuffers(2, buffers);  // framebuffer state: the host's own is untouched
            status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        }
        if (status != GL_FRAMEBUFFER_COMPLETE) return false;  // `made` deletes it
        fbo = std::move(made);
        width = first.GetWidth();
        height = first.GetHeight();
        return true;
    }
    void Release() {
        fbo.Reset();
        width = height = 0;
    }

    bool Exists() const { return static_cast<bool>(fbo); }
    GLuint GetGLID() const { return fbo.Get(); }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

private:
    Framebuffer fbo;
    int width = 0, height = 0;
};

// A warm-up counter as its pass sees it: 1.0 once the previous content can be trusted.
inline float WarmValue(int counter) { return counter < 1 ? 1.0f : 0.0f; }
inline void CountDown(int& counter) {
    if (counter > 0) --counter;
}

}  // namespace ffglex
