#include "kit/ffglex/GL.h"  // GLEW before any other GL header

#include <GL/wglew.h>
#include <windows.h>

#include <utility>

#include "host/GlContext.h"

namespace host {

namespace {

constexpr wchar_t kWindowClass[] = L"QorFxHostGL";

bool RegisterWindowClass() {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.style = CS_OWNDC;  // one device context per window, kept for the context's life
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

std::string WindowsError(const char* what) {
    return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

// The hidden window, its device context and the context, released in reverse
// order whichever step fails.
struct Parts {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
    ~Parts() {
        if (context) wglDeleteContext(context);
        if (dc) ReleaseDC(window, dc);
        if (window) DestroyWindow(window);
    }
};

// A core context can only be asked for through an extension, and WGL hands out
// extension functions only while some context is current: a legacy one first.
PFNWGLCREATECONTEXTATTRIBSARBPROC CreateContextAttribs(HDC dc, std::string* error) {
    HGLRC legacy = wglCreateContext(dc);
    if (!legacy) {
        *error = WindowsError("wglCreateContext");
        return nullptr;
    }
    PFNWGLCREATECONTEXTATTRIBSARBPROC fn = nullptr;
    if (wglMakeCurrent(dc, legacy))
        fn = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
            reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!fn) *error = "the driver has no wglCreateContextAttribsARB";
    return fn;
}

}  // namespace

std::unique_ptr<GlContext> GlContext::Create(std::string* error, const GlContextOptions& options) {
    std::string why;
    auto fail = [&](std::string text) -> std::unique_ptr<GlContext> {
        if (error) *error = std::move(text);
        return nullptr;
    };
    if (!RegisterWindowClass()) return fail(WindowsError("RegisterClass"));
    Parts p;
    // Never shown: it only gives the context a pixel format and a device context.
    p.window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!p.window) return fail(WindowsError("CreateWindow") + " (under Wine: is there an X display?)");
    p.dc = GetDC(p.window);
    if (!p.dc) return fail(WindowsError("GetDC"));

    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(p.dc, &pfd);
    if (format == 0 || !SetPixelFormat(p.dc, format, &pfd)) return fail(WindowsError("SetPixelFormat"));

    const auto createContextAttribs = CreateContextAttribs(p.dc, &why);
    if (!createContextAttribs) return fail(why);
    const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB,
                           4,
                           WGL_CONTEXT_MINOR_VERSION_ARB,
                           1,
                           WGL_CONTEXT_PROFILE_MASK_ARB,
                           WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                           WGL_CONTEXT_FLAGS_ARB,
                           options.debug ? WGL_CONTEXT_DEBUG_BIT_ARB : 0,
                           0};
    p.context = createContextAttribs(p.dc, nullptr, attribs);
    if (!p.context) return fail(WindowsError("wglCreateContextAttribsARB for OpenGL 4.1 core"));

    std::unique_ptr<GlContext> gl(new GlContext());
    gl->window = std::exchange(p.window, nullptr);
    gl->display = std::exchange(p.dc, nullptr);
    gl->context = std::exchange(p.context, nullptr);
    if (!gl->MakeCurrent()) return fail(WindowsError("wglMakeCurrent"));
    if (!LoadEntryPoints()) return fail("could not load the GL entry points");
    return gl;
}

GlContext::~GlContext() {
    if (wglGetCurrentContext() == static_cast<HGLRC>(context)) ReleaseCurrent();
    Parts p;  // releases the three in order
    p.window = static_cast<HWND>(window);
    p.dc = static_cast<HDC>(display);
    p.context = static_cast<HGLRC>(context);
}

bool GlContext::MakeCurrent() { return wglMakeCurrent(static_cast<HDC>(display), static_cast<HGLRC>(context)) == TRUE; }

void GlContext::ReleaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

}  // namespace host
