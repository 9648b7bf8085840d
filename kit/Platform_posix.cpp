#include "kit/Platform.h"

#include <dlfcn.h>

namespace kit {

namespace {
using GetContextFn = void* (*)();

// Looks a function up only in window-system libraries the host already loaded,
// so the plugin links neither EGL nor GLX.
GetContextFn FindLoaded(const char* const* libs, const char* symbol) {
    for (const char* const* lib = libs; *lib; ++lib) {
        if (void* h = dlopen(*lib, RTLD_LAZY | RTLD_NOLOAD)) {
            auto fn = reinterpret_cast<GetContextFn>(dlsym(h, symbol));
            dlclose(h);
            if (fn) return fn;
        }
    }
    return nullptr;
}
}  // namespace

void* CurrentGLContext() {
    static const char* const egl[] = {"libEGL.so.1", "libEGL.so", nullptr};
    static const char* const glx[] = {"libGLX.so.0", "libGL.so.1", "libGL.so", nullptr};
    if (GetContextFn fn = FindLoaded(egl, "eglGetCurrentContext"))
        if (void* ctx = fn()) return ctx;
    if (GetContextFn fn = FindLoaded(glx, "glXGetCurrentContext"))
        if (void* ctx = fn()) return ctx;
    return nullptr;
}

// Linux and macOS have no debugger channel; the text also goes to standard output.
void DebugOutput(const char*) {}

}  // namespace kit
