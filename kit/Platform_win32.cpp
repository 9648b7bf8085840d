#include "kit/Platform.h"

#include <windows.h>

#include <mutex>

#include "kit/GL.h"

namespace kit {

void* CurrentGLContext() { return reinterpret_cast<void*>(wglGetCurrentContext()); }

void DebugOutput(const char* text) { OutputDebugStringA(text); }

bool LoadGLOnce() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = LoadGLEntryPoints(); });
    return ok;
}

}  // namespace kit
