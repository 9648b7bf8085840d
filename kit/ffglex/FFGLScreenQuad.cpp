#include "kit/ffglex/FFGLScreenQuad.h"

#include "kit/ffglex/Scoped.h"

namespace ffglex {

namespace {
// u, v, x, y, z per vertex.
constexpr GLfloat kVertices[6][5] = {
    {0, 0, -1, -1, 0}, {1, 0, 1, -1, 0}, {1, 1, 1, 1, 0}, {0, 0, -1, -1, 0}, {1, 1, 1, 1, 0}, {0, 1, -1, 1, 0},
};
}  // namespace

FFGLScreenQuad::~FFGLScreenQuad() { Release(); }

bool FFGLScreenQuad::Initialise() {
    Release();
    glGenVertexArrays(1, &vao);
    glGenVertexArrays(1, &emptyVao);
    glGenBuffers(1, &vbo);
    if (!vao || !emptyVao || !vbo) {
        Release();
        return false;
    }
    ScopedVAOBinding bindVao(vao);
    ScopedArrayBufferBinding bindVbo(vbo);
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
    ScopedVAOBinding bindVao(vao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void FFGLScreenQuad::DrawGenerated(GLsizei vertices) const {
    if (!emptyVao || vertices <= 0) return;
    ScopedVAOBinding bindVao(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, vertices);
}

void FFGLScreenQuad::Release() {
    if (vbo) glDeleteBuffers(1, &vbo);
    if (vao) glDeleteVertexArrays(1, &vao);
    if (emptyVao) glDeleteVertexArrays(1, &emptyVao);
    vao = vbo = emptyVao = 0;
}

}  // namespace ffglex
