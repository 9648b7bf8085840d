// One include for OpenGL: GLEW provides every entry point past 1.1.
#pragma once
#if defined(_WIN32) && !defined(GLEW_STATIC)
#define GLEW_STATIC
#endif
#include <GL/glew.h>

namespace kit {

// Loads the GL entry points with GLEW for the context current now. On an
// EGL-only context GLEW's GLX step answers "no GLX display" after every GL
// entry point has been loaded, so that answer counts as success; what decides
// is that the functions we call exist.
inline bool LoadGLEntryPoints() {
    glewExperimental = GL_TRUE;  // core profiles hide extension strings
    const GLenum r = glewInit();
#if defined(GLEW_ERROR_NO_GLX_DISPLAY)
    if (r != GLEW_OK && r != GLEW_ERROR_NO_GLX_DISPLAY) return false;
#else
    if (r != GLEW_OK) return false;
#endif
    return glGenFramebuffers && glCreateProgram && glGenVertexArrays && glBlitFramebuffer;
}

// LoadGLEntryPoints once per process; a failure is remembered and answered
// again without retrying.
bool LoadGLOnce();

}  // namespace kit
