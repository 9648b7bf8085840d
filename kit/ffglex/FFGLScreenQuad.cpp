#include "kit/ffglex/FFGLScreenQuad.h"

#include "kit/ffglex/Scoped.h"

namespace ffglex {

namespace {
// u, v, x, y, z per vertex.
constexpr GLfloat kVertices[6][5] = {
    {0, 0, -1, -1, 0}, {1, 0, 1, -1, 0}, {1, 1, 1, 1, 0}, {0, 0, -1, -1, 0}, {1, 1, 1, 1, 0}, {0, 1, -1, 1, 0},
};
}  // namespace

bool FFGLScreenQuad::Initialise() {
    Release();
    vao = MakeVertexArray();
    emptyVao = MakeVertexArray();
    vbo = MakeBuffer();
    if (!vao || !emptyVao || !vbo) {
        Release();
        return false;
    }
    ScopedVAOBinding bindVao(vao.Get());
    ScopedArrayBufferBinding bindVbo(vbo.Get());
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    const GLsizei stride = 5 * sizeof(GLfloat);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    return true;
}

void FFGLScreenQuad::Draw() const {
    if (!vao) return;
    ScopedVAOBinding bindVao(vao.Get());
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void FFGLScreenQuad::DrawGenerated(GLsizei vertices) const {
    if (!emptyVao || vertices <= 0) return;
    ScopedVAOBinding bindVao(emptyVao.Get());
    glDrawArrays(GL_TRIANGLES, 0, vertices);
}

void FFGLScreenQuad::Release() {
    vbo.Reset();
    vao.Reset();
    emptyVao.Reset();
}

}  // namespace ffglex
