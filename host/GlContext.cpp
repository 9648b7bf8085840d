// What both context backends share: GLEW's loading and the renderer's name.
#include "host/GlContext.h"

#include <mutex>

#include "kit/ffglex/GL.h"

namespace host {

bool GlContext::LoadEntryPoints() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = kit::LoadGLEntryPoints(); });
    return ok;
}

std::string GlContext::Renderer() const {
    const GLubyte* r = glGetString(GL_RENDERER);
    const GLubyte* v = glGetString(GL_VERSION);
    return std::string(r ? reinterpret_cast<const char*>(r) : "?") + " / " +
           (v ? reinterpret_cast<const char*>(v) : "?");
}

}  // namespace host
