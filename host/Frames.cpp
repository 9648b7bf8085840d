#include "host/Frames.h"

#include <algorithm>

#include "kit/ffglex/GL.h"
#include "kit/ffglex/Scoped.h"

namespace host {

namespace {
// Binds for the upload and puts back what the host had, like any well-behaved GL user.
class KeepTextureBinding {
public:
    KeepTextureBinding() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous); }
    ~KeepTextureBinding() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous)); }

private:
    GLint previous = 0;
};
}  // namespace

InputTexture::InputTexture(int w, int h, const std::vector<uint8_t>& rgba, int hw, int hh) {
    hw = std::max(hw, w);
    hh = std::max(hh, h);
    record = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(hw), static_cast<uint32_t>(hh),
              0};
    GLuint tex = 0;
    glGenTextures(1, &tex);
    record.Handle = tex;
    KeepTextureBinding keep;
    glBindTexture(GL_TEXTURE_2D, tex);
    std::vector<uint8_t> padding(static_cast<size_t>(hw) * hh * 4);
    for (size_t i = 0; i < padding.size(); i += 4) {
        padding[i] = 255;
        padding[i + 1] = 0;
        padding[i + 2] = 255;
        padding[i + 3] = 255;
    }
    {
        ffglex::ScopedPixelStore store(1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, padding.data());
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    Update(rgba);
}

void InputTexture::Update(const std::vector<uint8_t>& rgba) {
    if (rgba.size() < static_cast<size_t>(record.Width) * record.Height * 4) return;
    KeepTextureBinding keep;
    glBindTexture(GL_TEXTURE_2D, record.Handle);
    ffglex::ScopedPixelStore store(1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(record.Width), static_cast<GLsizei>(record.Height),
                    GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

std::vector<uint8_t> InputTexture::Read() const {
    std::vector<uint8_t> all(static_cast<size_t>(record.HardwareWidth) * record.HardwareHeight * 4);
    {
        KeepTextureBinding keep;
        glBindTexture(GL_TEXTURE_2D, record.Handle);
        ffglex::ScopedPixelStore store(1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
    }
    if (record.HardwareWidth == record.Width && record.HardwareHeight == record.Height) return all;
    std::vector<uint8_t> picture(static_cast<size_t>(record.Width) * record.Height * 4);
    for (uint32_t y = 0; y < record.Height; ++y)
        std::copy_n(all.begin() + static_cast<ptrdiff_t>(y) * record.HardwareWidth * 4, record.Width * 4,
                    picture.begin() + static_cast<ptrdiff_t>(y) * record.Width * 4);
    return picture;
}

InputTexture::~InputTexture() {
    GLuint tex = record.Handle;
    if (tex) glDeleteTextures(1, &tex);
}

OutputTarget::OutputTarget(int w, int h, bool asFloat) : width(w), height(h), floatPixels(asFloat) {
    GLuint t = 0, f = 0;
    glGenTextures(1, &t);
    {
        KeepTextureBinding keep;
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, floatPixels ? GL_RGBA32F : GL_RGBA8, w, h, 0, GL_RGBA,
                     floatPixels ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGenFramebuffers(1, &f);
    glBindFramebuffer(GL_FRAMEBUFFER, f);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    texture = t;
    fbo = f;
}

ffgl::FFGLTextureStruct OutputTarget::AsInput() const {
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    return {w, h, w, h, texture};
}

void OutputTarget::Bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
}

OutputTarget::~OutputTarget() {
    GLuint f = fbo, t = texture;
    if (f) glDeleteFramebuffers(1, &f);
    if (t) glDeleteTextures(1, &t);
}

void OutputTarget::Clear(float r, float g, float b, float a) {
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

namespace {
template <typename T>
std::vector<T> ReadPixels(unsigned fbo, int width, int height, GLenum type) {
    std::vector<T> pixels(static_cast<size_t>(width) * height * 4);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    {
        ffglex::ScopedPixelStore store(1);
        glReadPixels(0, 0, width, height, GL_RGBA, type, pixels.data());
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return pixels;
}
}  // namespace

std::vector<uint8_t> OutputTarget::Read() const { return ReadPixels<uint8_t>(fbo, width, height, GL_UNSIGNED_BYTE); }

std::vector<float> OutputTarget::ReadFloat() const { return ReadPixels<float>(fbo, width, height, GL_FLOAT); }

}  // namespace host
