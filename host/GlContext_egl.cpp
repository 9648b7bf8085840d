#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "host/GlContext.h"

namespace host {

namespace {

EGLDisplay SurfacelessDisplay(std::string* error) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        if (error) *error = "EGL has no eglGetPlatformDisplayEXT";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY && error) *error = "no surfaceless EGL display (is libgl1-mesa-dri installed?)";
    return dpy;
}

}  // namespace

std::unique_ptr<GlContext> GlContext::Create(std::string* error, const GlContextOptions& options) {
    EGLDisplay dpy = SurfacelessDisplay(error);
    if (dpy == EGL_NO_DISPLAY) return nullptr;
    if (!eglInitialize(dpy, nullptr, nullptr)) {
        if (error) *error = "eglInitialize failed";
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        if (error) *error = "EGL cannot bind the OpenGL API";
        return nullptr;
    }
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(dpy, configAttribs, &config, 1, &count);
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     4,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     1,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_CONTEXT_FLAGS_KHR,
                                     options.debug ? EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR : 0,
                                     EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttribs);
    if (ctx == EGL_NO_CONTEXT) {
        if (error) *error = "no OpenGL 4.1 core context";
        return nullptr;
    }
    std::unique_ptr<GlContext> gl(new GlContext());
    gl->display = dpy;
    gl->context = ctx;
    if (!gl->MakeCurrent()) {
        if (error) *error = "eglMakeCurrent failed";
        return nullptr;
    }
    if (!LoadEntryPoints()) {
        if (error) *error = "could not load the GL entry points";
        return nullptr;
    }
    return gl;
}

GlContext::~GlContext() {
    if (eglGetCurrentContext() == context) ReleaseCurrent();
    if (context) eglDestroyContext(display, context);
}

bool GlContext::MakeCurrent() { return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE; }

void GlContext::ReleaseCurrent() {
    EGLDisplay dpy = eglGetCurrentDisplay();
    if (dpy != EGL_NO_DISPLAY) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace host
