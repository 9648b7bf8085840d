// What the benchmarks measure against and with on the GPU: the plain copy
// every figure is a ratio to, and the textures a plugin instance holds.
#pragma once

#include <utility>
#include <vector>

#include "host/Frames.h"
#include "kit/ffglex/GL.h"
#include "kit/ffglex/Objects.h"

namespace qorfx::bench {

// A plain textured quad: the cheapest thing a host could do with the frame.
class Copy {
public:
    Copy() {
        const char* vs =
            "#version 410 core\nlayout(location=0) in vec2 p;\nout vec2 uv;\n"
            "void main(){ uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";
        const char* fs =
            "#version 410 core\nin vec2 uv;\nout vec4 c;\nuniform sampler2D src;\n"
            "void main(){ c = texture(src, uv); }\n";
        program = glCreateProgram();
        for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            GLuint s = glCreateShader(type);
            glShaderSource(s, 1, &text, nullptr);
            glCompileShader(s);
            glAttachShader(program, s);
            glDeleteShader(s);
        }
        glLinkProgram(program);
        const float quad[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
        vao = ffglex::MakeVertexArray();
        vbo = ffglex::MakeBuffer();
        glBindVertexArray(vao.Get());
        glBindBuffer(GL_ARRAY_BUFFER, vbo.Get());
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    ~Copy() { glDeleteProgram(program); }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    void Draw(GLuint texture, const host::OutputTarget& out) const {
        glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
        glViewport(0, 0, out.Width(), out.Height());
        glUseProgram(program);
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindVertexArray(vao.Get());
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
    }

private:
    GLuint program = 0;
    ffglex::VertexArray vao;
    ffglex::Buffer vbo;
};

// Live texture names, and the bytes of one texture's level 0 from the sizes GL reports.
inline std::vector<GLuint> LiveTextures(GLuint limit = 4096) {
    std::vector<GLuint> names;
    for (GLuint n = 1; n < limit; ++n)
        if (glIsTexture(n)) names.push_back(n);
    return names;
}

inline double TextureBytes(GLuint name) {
    GLint w = 0, h = 0, bits = 0;
    glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &w);
    glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &h);
    for (GLenum size : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE,
                        GL_TEXTURE_DEPTH_SIZE, GL_TEXTURE_STENCIL_SIZE}) {
        GLint b = 0;
        glGetTextureLevelParameteriv(name, 0, size, &b);
        bits += b;
    }
    return static_cast<double>(w) * h * bits / 8.0;
}

}  // namespace qorfx::bench
