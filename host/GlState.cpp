#include "host/GlState.h"

#include <algorithm>
#include <cstdio>

#include "kit/ffglex/GL.h"
#include "kit/ffglex/Scoped.h"

namespace host {

std::string GlState::Diff(const GlState& other) const {
    std::string out;
    for (size_t i = 0; i < values.size() && i < other.values.size(); ++i)
        if (values[i].second != other.values[i].second)
            out += values[i].first + ": " + std::to_string(values[i].second) + " -> " +
                   std::to_string(other.values[i].second) + "\n";
    return out;
}

GlState CaptureGlState() {
    GlState s;
    auto integer = [&](const char* name, GLenum pname) {
        GLint v[4] = {};
        glGetIntegerv(pname, v);
        s.values.emplace_back(name, v[0]);
    };
    auto integers = [&](const char* name, GLenum pname, int n) {
        GLint v[4] = {};
        glGetIntegerv(pname, v);
        for (int i = 0; i < n; ++i) s.values.emplace_back(std::string(name) + "[" + std::to_string(i) + "]", v[i]);
    };
    auto enabled = [&](const char* name, GLenum cap) { s.values.emplace_back(name, glIsEnabled(cap)); };

    integer("program", GL_CURRENT_PROGRAM);
    integer("active texture", GL_ACTIVE_TEXTURE);
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (GLint u = 0; u < units && u < 32; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        GLint t2d = 0, t3d = 0, tcube = 0, t2da = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &t2d);
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &t3d);
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &tcube);
        glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &t2da);
        s.values.emplace_back("unit " + std::to_string(u) + " textures", t2d | t3d | tcube | t2da);
    }
    glActiveTexture(static_cast<GLenum>(active));
    integer("array buffer", GL_ARRAY_BUFFER_BINDING);
    integer("element buffer", GL_ELEMENT_ARRAY_BUFFER_BINDING);
    integer("uniform buffer", GL_UNIFORM_BUFFER_BINDING);
    integer("pixel pack buffer", GL_PIXEL_PACK_BUFFER_BINDING);
    integer("pixel unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING);
    integer("draw indirect buffer", GL_DRAW_INDIRECT_BUFFER_BINDING);
    integer("transform feedback buffer", GL_TRANSFORM_FEEDBACK_BUFFER_BINDING);
    integer("vertex array", GL_VERTEX_ARRAY_BINDING);
    integer("draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING);
    integer("read framebuffer", GL_READ_FRAMEBUFFER_BINDING);
    integers("viewport", GL_VIEWPORT, 4);
    integers("polygon mode", GL_POLYGON_MODE, 1);
    enabled("cull face", GL_CULL_FACE);
    integer("front face", GL_FRONT_FACE);
    enabled("blend", GL_BLEND);
    integer("blend equation rgb", GL_BLEND_EQUATION_RGB);
    integer("blend equation alpha", GL_BLEND_EQUATION_ALPHA);
    integer("blend src rgb", GL_BLEND_SRC_RGB);
    integer("blend dst rgb", GL_BLEND_DST_RGB);
    integer("blend src alpha", GL_BLEND_SRC_ALPHA);
    integer("blend dst alpha", GL_BLEND_DST_ALPHA);
    enabled("depth test", GL_DEPTH_TEST);
    integer("depth func", GL_DEPTH_FUNC);
    integer("depth mask", GL_DEPTH_WRITEMASK);
    integers("colour mask", GL_COLOR_WRITEMASK, 4);
    enabled("scissor test", GL_SCISSOR_TEST);
    enabled("stencil test", GL_STENCIL_TEST);
    // How pixel transfers lay out client memory: a plugin that leaves one
    // changed shifts or shears every upload and read-back the host makes after.
    static const char* const storeNames[ffglex::ScopedPixelStore::kModes] = {
        "pack swap bytes",   "pack lsb first",     "pack row length",    "pack image height",
        "pack skip rows",    "pack skip pixels",   "pack skip images",   "pack alignment",
        "unpack swap bytes", "unpack lsb first",   "unpack row length",  "unpack image height",
        "unpack skip rows",  "unpack skip pixels", "unpack skip images", "unpack alignment"};
    for (int i = 0; i < ffglex::ScopedPixelStore::kModes; ++i)
        integer(storeNames[i], ffglex::ScopedPixelStore::kModeNames[i]);
    return s;
}

namespace {
// The highest name the context hands out now, over every kind of object.
unsigned NewestName() {
    GLuint t = 0, b = 0, f = 0, v = 0, q = 0;
    glGenTextures(1, &t);
    glGenBuffers(1, &b);
    glGenFramebuffers(1, &f);
    glGenVertexArrays(1, &v);
    glGenQueries(1, &q);
    const GLuint p = glCreateProgram();
    unsigned newest = std::max({t, b, f, v, q, p});
    glDeleteTextures(1, &t);
    glDeleteBuffers(1, &b);
    glDeleteFramebuffers(1, &f);
    glDeleteVertexArrays(1, &v);
    glDeleteQueries(1, &q);
    glDeleteProgram(p);
    return newest;
}
}  // namespace

GlObjectCount CountGlObjects(unsigned limit) {
    if (limit == 0) limit = std::max(2048u, NewestName() + 256);
    GlObjectCount c;
    for (GLuint n = 1; n <= limit; ++n) {
        c.programs += glIsProgram(n) == GL_TRUE;
        c.shaders += glIsShader(n) == GL_TRUE;
        c.textures += glIsTexture(n) == GL_TRUE;
        c.buffers += glIsBuffer(n) == GL_TRUE;
        c.vertexArrays += glIsVertexArray(n) == GL_TRUE;
        c.framebuffers += glIsFramebuffer(n) == GL_TRUE;
        c.queries += glIsQuery(n) == GL_TRUE;
    }
    return c;
}

GlObjectCount GlObjectCount::Largest(const GlObjectCount& o) const {
    return {
        std::max(programs, o.programs), std::max(shaders, o.shaders),           std::max(textures, o.textures),
        std::max(buffers, o.buffers),   std::max(vertexArrays, o.vertexArrays), std::max(framebuffers, o.framebuffers),
        std::max(queries, o.queries)};
}

bool GlObjectCount::AnyAbove(const GlObjectCount& o) const { return Largest(o) != o; }

std::string GlObjectCount::Describe() const {
    return "programs " + std::to_string(programs) + ", shaders " + std::to_string(shaders) + ", textures " +
           std::to_string(textures) + ", buffers " + std::to_string(buffers) + ", vertex arrays " +
           std::to_string(vertexArrays) + ", framebuffers " + std::to_string(framebuffers) + ", queries " +
           std::to_string(queries);
}

unsigned DrainGlErrors() {
    unsigned first = 0;
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
        if (!first) first = e;
    return first;
}

std::string GlErrorName(unsigned error) {
    switch (error) {
        case GL_INVALID_ENUM:
            return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE:
            return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION:
            return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY:
            return "GL_OUT_OF_MEMORY";
        default: {
            char text[16];
            std::snprintf(text, sizeof text, "0x%04x", error);
            return text;
        }
    }
}

}  // namespace host
