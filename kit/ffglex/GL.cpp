#include "kit/ffglex/GL.h"

#include <mutex>

namespace kit {

bool LoadGLOnce() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = LoadGLEntryPoints(); });
    return ok;
}

}  // namespace kit
