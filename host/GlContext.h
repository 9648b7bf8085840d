// A headless OpenGL 4.1 core context: surfaceless EGL on Mesa, no display needed.
#pragma once

#include <memory>
#include <string>

namespace host {

class GlContext {
public:
    // Made current on success; null with a message on failure.
    static std::unique_ptr<GlContext> Create(std::string* error);
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool MakeCurrent();
    static void ReleaseCurrent();
    void* Handle() const { return context; }
    std::string Renderer() const;

private:
    GlContext() = default;
    void* display = nullptr;
    void* context = nullptr;
};

}  // namespace host
