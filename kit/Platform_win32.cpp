#include "kit/Platform.h"

#include <windows.h>

namespace kit {

void* CurrentGLContext() { return reinterpret_cast<void*>(wglGetCurrentContext()); }

void DebugOutput(const char* text) { OutputDebugStringA(text); }

}  // namespace kit
