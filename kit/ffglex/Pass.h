// One offscreen pass: the target's framebuffer and viewport, the program, the
// textures on their units, the quad; everything bound is put back afterwards.
#pragma once

#include <initializer_list>

#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/Scoped.h"
#include "kit/ffglex/Targets.h"

namespace ffglex {

struct PassTexture {
    const char* sampler;
    GLuint texture;
};

// Textures go on units 0, 1, 2... in the order given; setUniforms runs with the program bound.
// The output is a Target or a DualTarget.
template <class Output, class SetUniforms>
void DrawPass(const FFGLScreenQuad& quad, FFGLShader& program, const Output& target,
              std::initializer_list<PassTexture> textures, SetUniforms&& setUniforms) {
    ScopedFBOBinding bindTarget(target.GetGLID());
    glViewport(0, 0, target.GetWidth(), target.GetHeight());
    ScopedShaderBinding bindProgram(program.GetGLID());
    ScopedTextureUnits units;
    GLuint unit = 0;
    for (const PassTexture& t : textures) {
        units.Bind(unit, t.texture);
        program.Set(t.sampler, static_cast<int>(unit));
        ++unit;
    }
    setUniforms(program);
    quad.Draw();
}

// Clears a target to transparent black; the host's clear colour, viewport and
// framebuffer binding are as they were afterwards.
inline void ClearTransparent(const Target& t) {
    GLfloat previous[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    {
        ScopedFBOBinding bind(t.GetGLID());
        glViewport(0, 0, t.GetWidth(), t.GetHeight());
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glClearColor(previous[0], previous[1], previous[2], previous[3]);
}

}  // namespace ffglex
