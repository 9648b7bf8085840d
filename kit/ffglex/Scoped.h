// Scoped GL bindings: each binds on construction and puts back what the host
// expects on destruction, so no pass leaks state into the next or into the host.
#pragma once

#include "kit/ffglex/GL.h"

namespace ffglex {

// Restores the draw and read framebuffers that were bound before.
class ScopedFBOBinding {
public:
    explicit ScopedFBOBinding(GLuint fbo) {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    }
    ~ScopedFBOBinding() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prevDraw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
    }
    ScopedFBOBinding(const ScopedFBOBinding&) = delete;
    ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

private:
    GLint prevDraw = 0, prevRead = 0;
};

// Program binding; program 0 on leaving (the host's contract).
class ScopedShaderBinding {
public:
    explicit ScopedShaderBinding(GLuint program) { glUseProgram(program); }
    ~ScopedShaderBinding() { glUseProgram(0); }
    ScopedShaderBinding(const ScopedShaderBinding&) = delete;
    ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
};

// Texture unit selection; unit 0 on leaving.
class ScopedSamplerActivation {
public:
    explicit ScopedSamplerActivation(GLuint unit) { glActiveTexture(GL_TEXTURE0 + unit); }
    ~ScopedSamplerActivation() { glActiveTexture(GL_TEXTURE0); }
    ScopedSamplerActivation(const ScopedSamplerActivation&) = delete;
    ScopedSamplerActivation& operator=(const ScopedSamplerActivation&) = delete;
};

// 2D texture on the active unit; texture 0 on leaving.
class Scoped2DTextureBinding {
public:
    explicit Scoped2DTextureBinding(GLuint texture) { glBindTexture(GL_TEXTURE_2D, texture); }
    ~Scoped2DTextureBinding() { glBindTexture(GL_TEXTURE_2D, 0); }
    Scoped2DTextureBinding(const Scoped2DTextureBinding&) = delete;
    Scoped2DTextureBinding& operator=(const Scoped2DTextureBinding&) = delete;
};

class ScopedVAOBinding {
public:
    explicit ScopedVAOBinding(GLuint vao) { glBindVertexArray(vao); }
    ~ScopedVAOBinding() { glBindVertexArray(0); }
    ScopedVAOBinding(const ScopedVAOBinding&) = delete;
    ScopedVAOBinding& operator=(const ScopedVAOBinding&) = delete;
};

class ScopedArrayBufferBinding {
public:
    explicit ScopedArrayBufferBinding(GLuint buffer) { glBindBuffer(GL_ARRAY_BUFFER, buffer); }
    ~ScopedArrayBufferBinding() { glBindBuffer(GL_ARRAY_BUFFER, 0); }
    ScopedArrayBufferBinding(const ScopedArrayBufferBinding&) = delete;
    ScopedArrayBufferBinding& operator=(const ScopedArrayBufferBinding&) = delete;
};

}  // namespace ffglex

namespace ffglex {

// Textures on several units for one pass; on leaving, every unit used is
// unbound and unit 0 is active again.
class ScopedTextureUnits {
public:
    ScopedTextureUnits() = default;
    ~ScopedTextureUnits() {
        for (int i = 0; i < count; ++i) {
            glActiveTexture(GL_TEXTURE0 + units[i]);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
    }
    ScopedTextureUnits(const ScopedTextureUnits&) = delete;
    ScopedTextureUnits& operator=(const ScopedTextureUnits&) = delete;

    void Bind(GLuint unit, GLuint texture) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, texture);
        if (count < kMaxUnits) units[count++] = unit;
    }

private:
    static constexpr int kMaxUnits = 16;
    GLuint units[kMaxUnits] = {};
    int count = 0;
};

// Viewport for an offscreen pass; the previous one on leaving.
class ScopedViewport {
public:
    ScopedViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
        glGetIntegerv(GL_VIEWPORT, previous);
        glViewport(x, y, w, h);
    }
    ~ScopedViewport() { glViewport(previous[0], previous[1], previous[2], previous[3]); }
    ScopedViewport(const ScopedViewport&) = delete;
    ScopedViewport& operator=(const ScopedViewport&) = delete;

private:
    GLint previous[4] = {};
};

// Pixel transfers (glTexImage, glReadPixels) with GL's defaults: tight rows
// of `alignment`, no row length or skips, no pixel buffer bound, so host
// memory is read or written as laid out. Everything is put back on leaving.
class ScopedPixelStore {
public:
    explicit ScopedPixelStore(GLint alignment = 4) {
        for (int i = 0; i < kModes; ++i) {
            glGetIntegerv(kModeNames[i], &saved[i]);
            const bool isAlignment = kModeNames[i] == GL_PACK_ALIGNMENT || kModeNames[i] == GL_UNPACK_ALIGNMENT;
            glPixelStorei(kModeNames[i], isAlignment ? alignment : 0);
        }
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    ~ScopedPixelStore() {
        for (int i = 0; i < kModes; ++i) glPixelStorei(kModeNames[i], saved[i]);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
    }
    ScopedPixelStore(const ScopedPixelStore&) = delete;
    ScopedPixelStore& operator=(const ScopedPixelStore&) = delete;

    // Every pixel-store parameter of GL 4.1 core.
    static constexpr int kModes = 16;
    static constexpr GLenum kModeNames[kModes] = {
        GL_PACK_SWAP_BYTES,   GL_PACK_LSB_FIRST,     GL_PACK_ROW_LENGTH,    GL_PACK_IMAGE_HEIGHT,
        GL_PACK_SKIP_ROWS,    GL_PACK_SKIP_PIXELS,   GL_PACK_SKIP_IMAGES,   GL_PACK_ALIGNMENT,
        GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,  GL_UNPACK_IMAGE_HEIGHT,
        GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT};

private:
    GLint saved[kModes] = {};
    GLint packBuffer = 0, unpackBuffer = 0;
};

}  // namespace ffglex
