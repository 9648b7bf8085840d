#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

#include "kit/ffglex/Platform.h"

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

namespace kit {

// The XDG name when the session sets it, else the usual place under home.
std::string DocumentsFolder() {
    if (const char* xdg = std::getenv("XDG_DOCUMENTS_DIR"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/Documents";
    return {};
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::FILE* OpenForAppend(const std::string& path) { return std::fopen(path.c_str(), "ab"); }

std::tm LocalTime(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

}  // namespace kit
