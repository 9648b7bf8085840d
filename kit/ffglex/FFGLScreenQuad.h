// Two triangles covering clip space, uv 0..1 with (0, 0) at the lower left:
// attribute 0 is the position, attribute 1 the texture coordinate.
#pragma once

#include "kit/ffglex/GL.h"
#include "kit/ffglex/Objects.h"

namespace ffglex {

class FFGLScreenQuad {
public:
    // Movable: the moved-from quad is empty. Deleting needs its context current.
    FFGLScreenQuad() = default;

    bool Initialise();
    void Draw() const;  // six vertices with whatever program is bound
    // `vertices` vertices as triangles with no attributes: the vertex shader
    // makes each one from gl_VertexID (one draw call for many small quads).
    void DrawGenerated(GLsizei vertices) const;
    void Release();
    bool IsReady() const { return static_cast<bool>(vao); }

private:
    VertexArray vao;
    Buffer vbo;
    VertexArray emptyVao;
};

}  // namespace ffglex
