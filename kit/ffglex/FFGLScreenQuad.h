// Two triangles covering clip space, uv 0..1 with (0, 0) at the lower left:
// attribute 0 is the position, attribute 1 the texture coordinate.
#pragma once

#include "kit/ffglex/GL.h"

namespace ffglex {

class FFGLScreenQuad {
public:
    FFGLScreenQuad() = default;
    ~FFGLScreenQuad();
    FFGLScreenQuad(const FFGLScreenQuad&) = delete;
    FFGLScreenQuad& operator=(const FFGLScreenQuad&) = delete;

    bool Initialise();
    void Draw() const;  // six vertices with whatever program is bound
    // `vertices` vertices as triangles with no attributes: the vertex shader
    // makes each one from gl_VertexID (one draw call for many small quads).
    void DrawGenerated(GLsizei vertices) const;
    void Release();
    bool IsReady() const { return vao != 0; }

private:
    GLuint vao = 0;
    GLuint vbo = 0;
    GLuint emptyVao = 0;
};

}  // namespace ffglex
