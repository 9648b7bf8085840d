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

}  // namespace ffglex
