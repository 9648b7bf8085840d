// A headless OpenGL 4.1 core context. Linux: surfaceless EGL on Mesa, no
// display needed (GlContext_egl.cpp). Windows: a hidden window's WGL context
// made with wglCreateContextAttribsARB (GlContext_wgl.cpp); under Wine that
// needs an X display, a virtual one (xvfb) will do.
#pragma once

#include <memory>
#include <string>

namespace host {

struct GlContextOptions {
    // A debug context (KHR_debug): the driver reports errors and misuse as
    // messages; slower, so only hosts that listen ask for it.
    bool debug = false;
};

class GlContext {
public:
    // Made current on success; null with a message on failure.
    static std::unique_ptr<GlContext> Create(std::string* error, const GlContextOptions& options = {});
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool MakeCurrent();
    static void ReleaseCurrent();
    void* Handle() const { return context; }
    std::string Renderer() const;

private:
    GlContext() = default;
    // GLEW's entry points, loaded once per process with the first context current.
    static bool LoadEntryPoints();
    void* display = nullptr;  // EGL: the display; WGL: the hidden window's device context
    void* context = nullptr;
    void* window = nullptr;  // WGL only: the hidden window the device context belongs to
};

}  // namespace host
