// Owners of single GL names: a texture, a framebuffer, a buffer, a vertex
// array, a query. Move-only; empty until
// made (constructing one makes no GL call, so it can live in an object built
// before a context exists). Deleting needs the context the name was made in
// current; Abandon forgets a name when that context is gone.
#pragma once

#include <utility>

#include "kit/ffglex/GL.h"

namespace ffglex {

template <void (*Delete)(GLuint)>
class GLName {
public:
    GLName() = default;
    // Takes over a name made elsewhere; it is deleted with this owner.
    explicit GLName(GLuint adopted) : name(adopted) {}
    ~GLName() { Reset(); }
    GLName(GLName&& other) noexcept : name(std::exchange(other.name, 0)) {}
    GLName& operator=(GLName&& other) noexcept {
        if (this != &other) {
            Reset();
            name = std::exchange(other.name, 0);
        }
        return *this;
    }
    GLName(const GLName&) = delete;
    GLName& operator=(const GLName&) = delete;

    // Deletes the name (if any) and holds the new one.
    void Reset(GLuint adopted = 0) {
        if (name) Delete(name);
        name = adopted;
    }
    // Hands the name to the caller, who then owns it.
    [[nodiscard]] GLuint Release() { return std::exchange(name, 0); }
    void Abandon() { name = 0; }

    GLuint Get() const { return name; }
    explicit operator bool() const { return name != 0; }

private:
    GLuint name = 0;
};

namespace detail {
inline void DeleteTexture(GLuint name) { glDeleteTextures(1, &name); }
inline void DeleteFramebuffer(GLuint name) { glDeleteFramebuffers(1, &name); }
inline void DeleteBuffer(GLuint name) { glDeleteBuffers(1, &name); }
inline void DeleteVertexArray(GLuint name) { glDeleteVertexArrays(1, &name); }
inline void DeleteQuery(GLuint name) { glDeleteQueries(1, &name); }
}  // namespace detail

using Texture = GLName<detail::DeleteTexture>;
using Framebuffer = GLName<detail::DeleteFramebuffer>;
using Buffer = GLName<detail::DeleteBuffer>;
using VertexArray = GLName<detail::DeleteVertexArray>;
using Query = GLName<detail::DeleteQuery>;

// Makes a new name of each kind (0 when the context cannot).
inline Texture MakeTexture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    return Texture{name};
}
// Bound once (and the bindings put back) so that the name is a framebuffer
// from the start: a generated name is none until its first binding, and a
// host counting its objects would see one appear whenever a rare path first
// binds it.
inline Framebuffer MakeFramebuffer() {
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    if (name) {
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glBindFramebuffer(GL_FRAMEBUFFER, name);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    }
    return Framebuffer{name};
}
inline Buffer MakeBuffer() {
    GLuint name = 0;
    glGenBuffers(1, &name);
    return Buffer{name};
}
inline VertexArray MakeVertexArray() {
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    return VertexArray{name};
}
inline Query MakeQuery() {
    GLuint name = 0;
    glGenQueries(1, &name);
    return Query{name};
}

}  // namespace ffglex
