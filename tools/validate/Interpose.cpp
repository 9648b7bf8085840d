// No GLEW here: the functions below are the GL names themselves, exported
// from the executable (tools/validate/interposed.list), and GLEW's macros
// would rename them.
#define GL_GLEXT_PROTOTYPES 1
#include "tools/validate/Interpose.h"

#include <GL/glcorearb.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#define QORFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace qorfx::validate::interpose {

namespace {

struct State {
    bool inPlugin = false, poison = false, record = false, filling = false;
    long from = 0, to = LONG_MAX, next = 0;
    const char* call = "";
    std::vector<Allocation> log;
    int canClearTexture = -1;  // unknown until a context is current
} g;

using ProcFn = void (*)();
using GetProcFn = ProcFn (*)(const GLubyte*);

ProcFn RealGetProc(const char* name) {
    static auto glx = reinterpret_cast<GetProcFn>(dlsym(RTLD_NEXT, "glXGetProcAddressARB"));
    static auto egl = reinterpret_cast<ProcFn (*)(const char*)>(dlsym(RTLD_NEXT, "eglGetProcAddress"));
    if (glx) return glx(reinterpret_cast<const GLubyte*>(name));
    return egl ? egl(name) : nullptr;
}

// The driver's function of that name: the GL library's export, else its loader's lookup.
template <typename Fn>
Fn Real(const char* name) {
    if (void* p = dlsym(RTLD_NEXT, name)) return reinterpret_cast<Fn>(p);
    return reinterpret_cast<Fn>(RealGetProc(name));
}

bool CanClearTexture() {
    if (g.canClearTexture < 0) {
        GLint major = 0, minor = 0, count = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        bool yes = major > 4 || (major == 4 && minor >= 4);
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count && !yes; ++i) {
            const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            yes = e && std::strcmp(e, "GL_ARB_clear_texture") == 0;
        }
        g.canClearTexture = yes ? 1 : 0;
    }
    return g.canClearTexture == 1;
}

// Loud and not a valid premultiplied colour (red above alpha), in each kind of format.
const GLfloat kFloatPoison[4] = {1e4f, 3e3f, 7e3f, 2e3f};
const GLfloat kNormPoison[4] = {0.875f, 0.1875f, 0.6875f, 0.375f};  // 0xE0 0x30 0xB0 0x60 in 8 bits
const GLint kIntPoison[4] = {165, 90, 195, 60};
const GLuint kUintPoison[4] = {165, 90, 195, 60};
const GLfloat kDepthPoison = 0.25f;
const GLint kStencilPoison = 0xA5;
const GLuint kDepthStencilPoison = (static_cast<GLuint>(kDepthPoison * 16777215.0f) << 8) | kStencilPoison;

enum class Kind { None, Norm, Float, Int, Uint, Depth, Stencil, DepthStencil };

Kind KindOf(GLenum componentType, GLint depthSize, GLint stencilSize) {
    if (depthSize > 0) return stencilSize > 0 ? Kind::DepthStencil : Kind::Depth;
    if (stencilSize > 0) return Kind::Stencil;
    switch (componentType) {
        case GL_UNSIGNED_NORMALIZED:
        case GL_SIGNED_NORMALIZED:
            return Kind::Norm;
        case GL_FLOAT:
            return Kind::Float;
        case GL_INT:
            return Kind::Int;
        case GL_UNSIGNED_INT:
            return Kind::Uint;
        default:
            return Kind::None;
    }
}

std::string FormatName(GLint format) {
    static const std::pair<GLint, const char*> names[] = {{GL_RGBA8, "GL_RGBA8"},
                                                          {GL_RGB8, "GL_RGB8"},
                                                          {GL_RG8, "GL_RG8"},
                                                          {GL_R8, "GL_R8"},
                                                          {GL_SRGB8_ALPHA8, "GL_SRGB8_ALPHA8"},
                                                          {GL_RGBA16F, "GL_RGBA16F"},
                                                          {GL_RGB16F, "GL_RGB16F"},
                                                          {GL_RG16F, "GL_RG16F"},
                                                          {GL_R16F, "GL_R16F"},
                                                          {GL_RGBA32F, "GL_RGBA32F"},
                                                          {GL_RGB32F, "GL_RGB32F"},
                                                          {GL_RG32F, "GL_RG32F"},
                                                          {GL_R32F, "GL_R32F"},
                                                          {GL_R11F_G11F_B10F, "GL_R11F_G11F_B10F"},
                                                          {GL_RGB10_A2, "GL_RGB10_A2"},
                                                          {GL_RGBA16, "GL_RGBA16"},
                                                          {GL_R16, "GL_R16"},
                                                          {GL_RGBA, "GL_RGBA"},
                                                          {GL_RGB, "GL_RGB"},
                                                          {GL_RED, "GL_RED"},
                                                          {GL_RG, "GL_RG"},
                                                          {GL_R32UI, "GL_R32UI"},
                                                          {GL_R32I, "GL_R32I"},
                                                          {GL_RGBA8UI, "GL_RGBA8UI"},
                                                          {GL_RGBA32UI, "GL_RGBA32UI"},
                                                          {GL_R8UI, "GL_R8UI"},
                                                          {GL_DEPTH_COMPONENT, "GL_DEPTH_COMPONENT"},
                                                          {GL_DEPTH_COMPONENT16, "GL_DEPTH_COMPONENT16"},
                                                          {GL_DEPTH_COMPONENT24, "GL_DEPTH_COMPONENT24"},
                                                          {GL_DEPTH_COMPONENT32F, "GL_DEPTH_COMPONENT32F"},
                                                          {GL_DEPTH24_STENCIL8, "GL_DEPTH24_STENCIL8"},
                                                          {GL_DEPTH32F_STENCIL8, "GL_DEPTH32F_STENCIL8"},
                                                          {GL_STENCIL_INDEX8, "GL_STENCIL_INDEX8"}};
    for (const auto& [value, name] : names)
        if (value == format) return name;
    char text[24];
    std::snprintf(text, sizeof text, "format 0x%04x", static_cast<unsigned>(format));
    return text;
}

const char* TargetName(GLenum target) {
    switch (target) {
        case GL_TEXTURE_1D:
            return "1D";
        case GL_TEXTURE_2D:
            return "2D";
        case GL_TEXTURE_3D:
            return "3D";
        case GL_TEXTURE_1D_ARRAY:
            return "1D array";
        case GL_TEXTURE_2D_ARRAY:
            return "2D array";
        case GL_TEXTURE_RECTANGLE:
            return "rectangle";
        case GL_TEXTURE_CUBE_MAP:
            return "cube map";
        case GL_TEXTURE_CUBE_MAP_ARRAY:
            return "cube map array";
        case GL_TEXTURE_2D_MULTISAMPLE:
            return "2D multisample";
        case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
            return "2D multisample array";
        default:
            return "cube map face";
    }
}

bool IsCubeFace(GLenum target) {
    return target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
}

// The texture bound to the target on the active unit; 0 for proxies and targets we do not know.
GLuint BoundTexture(GLenum target) {
    GLenum binding = 0;
    switch (IsCubeFace(target) ? GL_TEXTURE_CUBE_MAP : target) {
        case GL_TEXTURE_1D:
            binding = GL_TEXTURE_BINDING_1D;
            break;
        case GL_TEXTURE_2D:
            binding = GL_TEXTURE_BINDING_2D;
            break;
        case GL_TEXTURE_3D:
            binding = GL_TEXTURE_BINDING_3D;
            break;
        case GL_TEXTURE_1D_ARRAY:
            binding = GL_TEXTURE_BINDING_1D_ARRAY;
            break;
        case GL_TEXTURE_2D_ARRAY:
            binding = GL_TEXTURE_BINDING_2D_ARRAY;
            break;
        case GL_TEXTURE_RECTANGLE:
            binding = GL_TEXTURE_BINDING_RECTANGLE;
            break;
        case GL_TEXTURE_CUBE_MAP:
            binding = GL_TEXTURE_BINDING_CUBE_MAP;
            break;
        case GL_TEXTURE_CUBE_MAP_ARRAY:
            binding = GL_TEXTURE_BINDING_CUBE_MAP_ARRAY;
            break;
        case GL_TEXTURE_2D_MULTISAMPLE:
            binding = GL_TEXTURE_BINDING_2D_MULTISAMPLE;
            break;
        case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
            binding = GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY;
            break;
        default:
            return 0;
    }
    GLint name = 0;
    glGetIntegerv(binding, &name);
    return static_cast<GLuint>(name);
}

// Counts the allocation and says whether this one is to be filled.
bool Take(const std::string& what, bool fillable) {
    const long number = g.next++;
    const bool fill = fillable && g.poison && number >= g.from && number < g.to;
    if (g.record || g.poison) g.log.push_back({number, what, g.call, fillable});
    return fill;
}

bool Listening() { return g.inPlugin && !g.filling; }

// One level of a texture as the driver made it. queryTarget is the target
// to ask through (a cube face for one face), or 0 to ask by name.
struct Level {
    GLint width = 0, height = 0, depth = 0, format = 0;
    Kind kind = Kind::None;
    bool compressed = false;
};

Level Describe(GLuint texture, GLenum queryTarget, GLint level) {
    GLint v[8] = {};
    const GLenum names[] = {GL_TEXTURE_WIDTH,           GL_TEXTURE_HEIGHT,    GL_TEXTURE_DEPTH,
                            GL_TEXTURE_INTERNAL_FORMAT, GL_TEXTURE_RED_TYPE,  GL_TEXTURE_DEPTH_SIZE,
                            GL_TEXTURE_STENCIL_SIZE,    GL_TEXTURE_COMPRESSED};
    static auto byName = Real<PFNGLGETTEXTURELEVELPARAMETERIVPROC>("glGetTextureLevelParameteriv");
    for (int i = 0; i < 8; ++i) {
        if (queryTarget)
            glGetTexLevelParameteriv(queryTarget, level, names[i], &v[i]);
        else if (byName)
            byName(texture, level, names[i], &v[i]);
    }
    Level l;
    l.width = v[0];
    l.height = v[1];
    l.depth = v[2];
    l.format = v[3];
    l.compressed = v[7] != 0;
    l.kind = l.compressed ? Kind::None : KindOf(static_cast<GLenum>(v[4]), v[5], v[6]);
    return l;
}

std::string LevelText(GLenum target, GLint level, const Level& l, GLsizei samples) {
    char text[160];
    std::snprintf(text, sizeof text, "%s texture level %d, %dx%d%s%s, %s%s", TargetName(target), level, l.width,
                  l.height, l.depth > 1 ? ("x" + std::to_string(l.depth)).c_str() : "",
                  samples > 0 ? (", " + std::to_string(samples) + " samples").c_str() : "",
                  FormatName(l.format).c_str(), l.compressed ? " (compressed: not filled)" : "");
    return text;
}

// Fills one level, every face and layer of it, through clear-texture.
void ClearLevel(GLuint texture, GLint level, Kind kind) {
    static auto clear = Real<PFNGLCLEARTEXIMAGEPROC>("glClearTexImage");
    if (!clear || !CanClearTexture()) return;
    const GLubyte stencil = kStencilPoison;
    switch (kind) {
        case Kind::Norm:
            clear(texture, level, GL_RGBA, GL_FLOAT, kNormPoison);
            break;
        case Kind::Float:
            clear(texture, level, GL_RGBA, GL_FLOAT, kFloatPoison);
            break;
        case Kind::Int:
            clear(texture, level, GL_RGBA_INTEGER, GL_INT, kIntPoison);
            break;
        case Kind::Uint:
            clear(texture, level, GL_RGBA_INTEGER, GL_UNSIGNED_INT, kUintPoison);
            break;
        case Kind::Depth:
            clear(texture, level, GL_DEPTH_COMPONENT, GL_FLOAT, &kDepthPoison);
            break;
        case Kind::Stencil:
            clear(texture, level, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
            break;
        case Kind::DepthStencil:
            clear(texture, level, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, &kDepthStencilPoison);
            break;
        case Kind::None:
            break;
    }
}

// One face of a cube map, uploaded: clear-texture takes a cube map's level
// only once all six faces exist, and a plugin may write each face as soon as
// it has made it. The unpack state a plugin set is put back.
void UploadFace(GLenum face, GLint level, const Level& l) {
    static const GLenum modes[] = {GL_UNPACK_SWAP_BYTES,   GL_UNPACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH,
                                   GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                                   GL_UNPACK_SKIP_IMAGES,  GL_UNPACK_ALIGNMENT};
    GLint saved[8];
    for (int i = 0; i < 8; ++i) {
        glGetIntegerv(modes[i], &saved[i]);
        glPixelStorei(modes[i], modes[i] == GL_UNPACK_ALIGNMENT ? 4 : 0);
    }
    const size_t texels = static_cast<size_t>(l.width) * static_cast<size_t>(std::max(1, l.height));
    std::vector<GLuint> words(texels * 4);
    GLenum format = GL_RGBA, type = GL_FLOAT;
    for (size_t i = 0; i < words.size(); ++i) {
        const size_t c = i % 4;
        switch (l.kind) {
            case Kind::Norm:
                std::memcpy(&words[i], &kNormPoison[c], 4);
                break;
            case Kind::Float:
                std::memcpy(&words[i], &kFloatPoison[c], 4);
                break;
            case Kind::Int:
                std::memcpy(&words[i], &kIntPoison[c], 4);
                break;
            case Kind::Uint:
                words[i] = kUintPoison[c];
                break;
            case Kind::Depth:
                std::memcpy(&words[i], &kDepthPoison, 4);
                break;
            case Kind::DepthStencil:
                words[i] = kDepthStencilPoison;
                break;
            case Kind::Stencil:
                words[i] = 0xA5A5A5A5u;
                break;
            case Kind::None:
                break;
        }
    }
    switch (l.kind) {
        case Kind::Int:
            format = GL_RGBA_INTEGER, type = GL_INT;
            break;
        case Kind::Uint:
            format = GL_RGBA_INTEGER, type = GL_UNSIGNED_INT;
            break;
        case Kind::Depth:
            format = GL_DEPTH_COMPONENT;
            break;
        case Kind::DepthStencil:
            format = GL_DEPTH_STENCIL, type = GL_UNSIGNED_INT_24_8;
            break;
        case Kind::Stencil:
            format = GL_STENCIL_INDEX, type = GL_UNSIGNED_BYTE;
            break;
        default:
            break;
    }
    if (l.kind != Kind::None)
        glTexSubImage2D(face, level, 0, 0, l.width, std::max(1, l.height), format, type, words.data());
    for (int i = 0; i < 8; ++i) glPixelStorei(modes[i], saved[i]);
}

// Multisample images and renderbuffers cannot be cleared as textures are:
// they are attached to a framebuffer of our own and cleared there, with every
// state a clear obeys put back as it was.
void ClearAttached(GLuint renderbuffer, GLuint texture) {
    GLint drawFbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), discard = glIsEnabled(GL_RASTERIZER_DISCARD);
    GLboolean colorMask[4], depthMask = GL_TRUE;
    glGetBooleani_v(GL_COLOR_WRITEMASK, 0, colorMask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    GLint stencilMask = 0;
    glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);

    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    GLint depth = 0, stencil = 0;
    auto attach = [&](GLenum point) {
        if (renderbuffer)
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, point, GL_RENDERBUFFER, renderbuffer);
        else
            glFramebufferTexture(GL_DRAW_FRAMEBUFFER, point, texture, 0);
    };
    if (renderbuffer) {
        GLint previous = 0;
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_DEPTH_SIZE, &depth);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_STENCIL_SIZE, &stencil);
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
    } else {
        static auto byName = Real<PFNGLGETTEXTURELEVELPARAMETERIVPROC>("glGetTextureLevelParameteriv");
        if (byName) {
            byName(texture, 0, GL_TEXTURE_DEPTH_SIZE, &depth);
            byName(texture, 0, GL_TEXTURE_STENCIL_SIZE, &stencil);
        }
    }
    const GLenum point = depth > 0 && stencil > 0 ? GL_DEPTH_STENCIL_ATTACHMENT
                         : depth > 0              ? GL_DEPTH_ATTACHMENT
                         : stencil > 0            ? GL_STENCIL_ATTACHMENT
                                                  : GL_COLOR_ATTACHMENT0;
    attach(point);
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_RASTERIZER_DISCARD);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMaskSeparate(GL_FRONT, 0xFF);
        if (point == GL_COLOR_ATTACHMENT0) {
            GLint type = 0;
            glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE,
                                                  &type);
            if (type == GL_INT)
                glClearBufferiv(GL_COLOR, 0, kIntPoison);
            else if (type == GL_UNSIGNED_INT)
                glClearBufferuiv(GL_COLOR, 0, kUintPoison);
            else
                glClearBufferfv(GL_COLOR, 0, type == GL_FLOAT ? kFloatPoison : kNormPoison);
        } else if (point == GL_DEPTH_STENCIL_ATTACHMENT) {
            glClearBufferfi(GL_DEPTH_STENCIL, 0, kDepthPoison, kStencilPoison);
        } else if (point == GL_DEPTH_ATTACHMENT) {
            glClearBufferfv(GL_DEPTH, 0, &kDepthPoison);
        } else {
            glClearBufferiv(GL_STENCIL, 0, &kStencilPoison);
        }
        if (scissor) glEnable(GL_SCISSOR_TEST);
        if (discard) glEnable(GL_RASTERIZER_DISCARD);
        glColorMaski(0, colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
        glDepthMask(depthMask);
        glStencilMaskSeparate(GL_FRONT, static_cast<GLuint>(stencilMask));
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
    glDeleteFramebuffers(1, &fbo);
}

bool UnpackBufferBound() {
    GLint unpack = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
    return unpack != 0;
}

// After an allocation without data of `levels` levels from `level` on (every
// face of a cube map's level at once, unless target names one face).
void FreshTexture(GLuint texture, GLenum target, GLint level, GLint levels, GLsizei samples) {
    if (!texture) return;
    g.filling = true;
    for (GLint l = level; l < level + std::min(levels, 32); ++l) {
        const GLenum query = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target;
        // By name where the driver can (the level may belong to a texture bound nowhere); else through its target.
        static auto byName = Real<PFNGLGETTEXTURELEVELPARAMETERIVPROC>("glGetTextureLevelParameteriv");
        const Level d = byName && !IsCubeFace(target) ? Describe(texture, 0, l) : Describe(texture, query, l);
        if (d.width <= 0) continue;
        const bool fillable = d.kind != Kind::None && (samples > 0 || IsCubeFace(target) || CanClearTexture());
        if (!Take(LevelText(target, l, d, samples), fillable)) continue;
        if (samples > 0)
            ClearAttached(0, texture);
        else if (IsCubeFace(target))
            UploadFace(target, l, d);
        else
            ClearLevel(texture, l, d.kind);
    }
    g.filling = false;
}

GLint TargetOf(GLuint texture) {
    static auto get = Real<PFNGLGETTEXTUREPARAMETERIVPROC>("glGetTextureParameteriv");
    GLint target = 0;
    if (get) get(texture, GL_TEXTURE_TARGET, &target);
    return target;
}

void FreshRenderbuffer(GLuint renderbuffer, GLenum format, GLsizei samples, GLsizei width, GLsizei height) {
    if (!renderbuffer || width <= 0 || height <= 0) return;
    char text[160];
    std::snprintf(text, sizeof text, "renderbuffer %dx%d%s, %s", width, height,
                  samples > 0 ? (", " + std::to_string(samples) + " samples").c_str() : "",
                  FormatName(static_cast<GLint>(format)).c_str());
    g.filling = true;
    if (Take(text, true)) ClearAttached(renderbuffer, 0);
    g.filling = false;
}

// Writes the pattern over [0, size) with `write(offset, bytes, data)`.
template <typename Write>
void FillBytes(GLsizeiptr size, Write write) {
    static const std::vector<GLfloat> chunk(16384, kFloatPoison[0]);
    const GLsizeiptr step = static_cast<GLsizeiptr>(chunk.size() * sizeof(GLfloat));
    for (GLsizeiptr at = 0; at < size; at += step) write(at, std::min(step, size - at), chunk.data());
}

std::string BufferText(GLsizeiptr size) {
    return "buffer of " + std::to_string(static_cast<long long>(size)) + " bytes";
}

void FreshBuffer(GLenum target, GLuint name, GLsizeiptr size, bool subDataAllowed) {
    if (size <= 0) return;
    g.filling = true;
    static auto clearNamed = Real<PFNGLCLEARNAMEDBUFFERSUBDATAPROC>("glClearNamedBufferSubData");
    static auto subNamed = Real<PFNGLNAMEDBUFFERSUBDATAPROC>("glNamedBufferSubData");
    // Immutable storage without dynamic updates takes no sub-data, only a clear (whole words).
    const bool fillable = subDataAllowed || (name ? clearNamed != nullptr : true);
    if (Take(BufferText(size), fillable)) {
        if (subDataAllowed) {
            FillBytes(size, [&](GLsizeiptr at, GLsizeiptr n, const void* p) {
                if (name)
                    subNamed(name, at, n, p);
                else
                    glBufferSubData(target, at, n, p);
            });
        } else if (size >= 4) {
            if (name)
                clearNamed(name, GL_R32F, 0, size & ~GLsizeiptr{3}, GL_RED, GL_FLOAT, kFloatPoison);
            else
                glClearBufferSubData(target, GL_R32F, 0, size & ~GLsizeiptr{3}, GL_RED, GL_FLOAT, kFloatPoison);
        }
    }
    g.filling = false;
}

}  // namespace

void EnterPlugin(const char* call) {
    g.inPlugin = true;
    g.call = call ? call : "";
}
void LeavePlugin() { g.inPlugin = false; }
bool InPlugin() { return g.inPlugin; }
bool Filling() { return g.filling; }

void Poison(bool on, long from, long to) {
    g.poison = on;
    g.from = from;
    g.to = to;
}

void Record(bool on) { g.record = on; }

const std::vector<Allocation>& Log() { return g.log; }
void ClearLog() {
    g.log.clear();
    g.next = 0;
}

std::string Problem() {
    if (dlsym(RTLD_DEFAULT, "glTexImage2D") != reinterpret_cast<void*>(&glTexImage2D))
        return "the GL allocation calls do not come through the validator (its exports are not used)";
    if (!CanClearTexture()) return "the driver has no clear-texture call to fill textures with";
    return "";
}

}  // namespace qorfx::validate::interpose

using namespace qorfx::validate::interpose;

// ---- the exported calls: forward, then fill what was made without data -----

QORFX_EXPORT void glTexImage1D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLint border,
                               GLenum format, GLenum type, const void* pixels) {
    static auto real = Real<PFNGLTEXIMAGE1DPROC>("glTexImage1D");
    real(target, level, internalformat, width, border, format, type, pixels);
    if (Listening() && !pixels && !UnpackBufferBound()) FreshTexture(BoundTexture(target), target, level, 1, 0);
}

QORFX_EXPORT void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                               GLint border, GLenum format, GLenum type, const void* pixels) {
    static auto real = Real<PFNGLTEXIMAGE2DPROC>("glTexImage2D");
    real(target, level, internalformat, width, height, border, format, type, pixels);
    if (Listening() && !pixels && !UnpackBufferBound()) FreshTexture(BoundTexture(target), target, level, 1, 0);
}

QORFX_EXPORT void glTexImage3D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                               GLsizei depth, GLint border, GLenum format, GLenum type, const void* pixels) {
    static auto real = Real<PFNGLTEXIMAGE3DPROC>("glTexImage3D");
    real(target, level, internalformat, width, height, depth, border, format, type, pixels);
    if (Listening() && !pixels && !UnpackBufferBound()) FreshTexture(BoundTexture(target), target, level, 1, 0);
}

QORFX_EXPORT void glTexStorage1D(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width) {
    static auto real = Real<PFNGLTEXSTORAGE1DPROC>("glTexStorage1D");
    real(target, levels, internalformat, width);
    if (Listening()) FreshTexture(BoundTexture(target), target, 0, levels, 0);
}

QORFX_EXPORT void glTexStorage2D(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height) {
    static auto real = Real<PFNGLTEXSTORAGE2DPROC>("glTexStorage2D");
    real(target, levels, internalformat, width, height);
    if (Listening()) FreshTexture(BoundTexture(target), target, 0, levels, 0);
}

QORFX_EXPORT void glTexStorage3D(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height,
                                 GLsizei depth) {
    static auto real = Real<PFNGLTEXSTORAGE3DPROC>("glTexStorage3D");
    real(target, levels, internalformat, width, height, depth);
    if (Listening()) FreshTexture(BoundTexture(target), target, 0, levels, 0);
}

QORFX_EXPORT void glTexImage2DMultisample(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width,
                                          GLsizei height, GLboolean fixedsamplelocations) {
    static auto real = Real<PFNGLTEXIMAGE2DMULTISAMPLEPROC>("glTexImage2DMultisample");
    real(target, samples, internalformat, width, height, fixedsamplelocations);
    if (Listening()) FreshTexture(BoundTexture(target), target, 0, 1, std::max(1, samples));
}

QORFX_EXPORT void glTexImage3DMultisample(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width,
                                          GLsizei height, GLsizei depth, GLboolean fixedsamplelocations) {
    static auto real = Real<PFNGLTEXIMAGE3DMULTISAMPLEPROC>("glTexImage3DMultisample");
    real(target, samples, internalformat, width, height, depth, fixedsamplelocations);
    if (Listening()) FreshTexture(BoundTexture(target), target, 0, 1, std::max(1, samples));
}

QORFX_EXPORT void glTexStorage2DMultisample(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width,
                                            GLsizei height, GLboolean fixedsamplelocations) {
    static auto real = Real<PFNGLTEXSTORAGE2DMULTISAMPLEPROC>("glTexStorage2DMultisample");
    real(target, samples, internalformat, width, height, fixedsamplelocations);
    if (Listening()) FreshTexture(BoundTexture(target), target, 0, 1, std::max(1, samples));
}

QORFX_EXPORT void glTexStorage3DMultisample(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width,
                                            GLsizei height, GLsizei depth, GLboolean fixedsamplelocations) {
    static auto real = Real<PFNGLTEXSTORAGE3DMULTISAMPLEPROC>("glTexStorage3DMultisample");
    real(target, samples, internalformat, width, height, depth, fixedsamplelocations);
    if (Listening()) FreshTexture(BoundTexture(target), target, 0, 1, std::max(1, samples));
}

QORFX_EXPORT void glTextureStorage1D(GLuint texture, GLsizei levels, GLenum internalformat, GLsizei width) {
    static auto real = Real<PFNGLTEXTURESTORAGE1DPROC>("glTextureStorage1D");
    real(texture, levels, internalformat, width);
    if (Listening()) FreshTexture(texture, static_cast<GLenum>(TargetOf(texture)), 0, levels, 0);
}

QORFX_EXPORT void glTextureStorage2D(GLuint texture, GLsizei levels, GLenum internalformat, GLsizei width,
                                     GLsizei height) {
    static auto real = Real<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D");
    real(texture, levels, internalformat, width, height);
    if (Listening()) FreshTexture(texture, static_cast<GLenum>(TargetOf(texture)), 0, levels, 0);
}

QORFX_EXPORT void glTextureStorage3D(GLuint texture, GLsizei levels, GLenum internalformat, GLsizei width,
                                     GLsizei height, GLsizei depth) {
    static auto real = Real<PFNGLTEXTURESTORAGE3DPROC>("glTextureStorage3D");
    real(texture, levels, internalformat, width, height, depth);
    if (Listening()) FreshTexture(texture, static_cast<GLenum>(TargetOf(texture)), 0, levels, 0);
}

QORFX_EXPORT void glTextureStorage2DMultisample(GLuint texture, GLsizei samples, GLenum internalformat, GLsizei width,
                                                GLsizei height, GLboolean fixedsamplelocations) {
    static auto real = Real<PFNGLTEXTURESTORAGE2DMULTISAMPLEPROC>("glTextureStorage2DMultisample");
    real(texture, samples, internalformat, width, height, fixedsamplelocations);
    if (Listening()) FreshTexture(texture, static_cast<GLenum>(TargetOf(texture)), 0, 1, std::max(1, samples));
}

QORFX_EXPORT void glTextureStorage3DMultisample(GLuint texture, GLsizei samples, GLenum internalformat, GLsizei width,
                                                GLsizei height, GLsizei depth, GLboolean fixedsamplelocations) {
    static auto real = Real<PFNGLTEXTURESTORAGE3DMULTISAMPLEPROC>("glTextureStorage3DMultisample");
    real(texture, samples, internalformat, width, height, depth, fixedsamplelocations);
    if (Listening()) FreshTexture(texture, static_cast<GLenum>(TargetOf(texture)), 0, 1, std::max(1, samples));
}

QORFX_EXPORT void glBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    static auto real = Real<PFNGLBUFFERDATAPROC>("glBufferData");
    real(target, size, data, usage);
    if (Listening() && !data) FreshBuffer(target, 0, size, true);
}

QORFX_EXPORT void glBufferStorage(GLenum target, GLsizeiptr size, const void* data, GLbitfield flags) {
    static auto real = Real<PFNGLBUFFERSTORAGEPROC>("glBufferStorage");
    real(target, size, data, flags);
    if (Listening() && !data) FreshBuffer(target, 0, size, (flags & GL_DYNAMIC_STORAGE_BIT) != 0);
}

QORFX_EXPORT void glNamedBufferData(GLuint buffer, GLsizeiptr size, const void* data, GLenum usage) {
    static auto real = Real<PFNGLNAMEDBUFFERDATAPROC>("glNamedBufferData");
    real(buffer, size, data, usage);
    if (Listening() && !data) FreshBuffer(0, buffer, size, true);
}

QORFX_EXPORT void glNamedBufferStorage(GLuint buffer, GLsizeiptr size, const void* data, GLbitfield flags) {
    static auto real = Real<PFNGLNAMEDBUFFERSTORAGEPROC>("glNamedBufferStorage");
    real(buffer, size, data, flags);
    if (Listening() && !data) FreshBuffer(0, buffer, size, (flags & GL_DYNAMIC_STORAGE_BIT) != 0);
}

QORFX_EXPORT void glRenderbufferStorage(GLenum target, GLenum internalformat, GLsizei width, GLsizei height) {
    static auto real = Real<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
    real(target, internalformat, width, height);
    if (!Listening()) return;
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    FreshRenderbuffer(static_cast<GLuint>(bound), internalformat, 0, width, height);
}

QORFX_EXPORT void glRenderbufferStorageMultisample(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width,
                                                   GLsizei height) {
    static auto real = Real<PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC>("glRenderbufferStorageMultisample");
    real(target, samples, internalformat, width, height);
    if (!Listening()) return;
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    FreshRenderbuffer(static_cast<GLuint>(bound), internalformat, samples, width, height);
}

QORFX_EXPORT void glNamedRenderbufferStorage(GLuint renderbuffer, GLenum internalformat, GLsizei width,
                                             GLsizei height) {
    static auto real = Real<PFNGLNAMEDRENDERBUFFERSTORAGEPROC>("glNamedRenderbufferStorage");
    real(renderbuffer, internalformat, width, height);
    if (Listening()) FreshRenderbuffer(renderbuffer, internalformat, 0, width, height);
}

QORFX_EXPORT void glNamedRenderbufferStorageMultisample(GLuint renderbuffer, GLsizei samples, GLenum internalformat,
                                                        GLsizei width, GLsizei height) {
    static auto real = Real<PFNGLNAMEDRENDERBUFFERSTORAGEMULTISAMPLEPROC>("glNamedRenderbufferStorageMultisample");
    real(renderbuffer, samples, internalformat, width, height);
    if (Listening()) FreshRenderbuffer(renderbuffer, internalformat, samples, width, height);
}

// ---- the loaders' lookups: our function for each name above ----------------

namespace {

ProcFn Ours(const char* name) {
    static const std::pair<const char*, ProcFn> table[] = {
        {"glTexImage1D", reinterpret_cast<ProcFn>(&glTexImage1D)},
        {"glTexImage2D", reinterpret_cast<ProcFn>(&glTexImage2D)},
        {"glTexImage3D", reinterpret_cast<ProcFn>(&glTexImage3D)},
        {"glTexStorage1D", reinterpret_cast<ProcFn>(&glTexStorage1D)},
        {"glTexStorage2D", reinterpret_cast<ProcFn>(&glTexStorage2D)},
        {"glTexStorage3D", reinterpret_cast<ProcFn>(&glTexStorage3D)},
        {"glTexImage2DMultisample", reinterpret_cast<ProcFn>(&glTexImage2DMultisample)},
        {"glTexImage3DMultisample", reinterpret_cast<ProcFn>(&glTexImage3DMultisample)},
        {"glTexStorage2DMultisample", reinterpret_cast<ProcFn>(&glTexStorage2DMultisample)},
        {"glTexStorage3DMultisample", reinterpret_cast<ProcFn>(&glTexStorage3DMultisample)},
        {"glTextureStorage1D", reinterpret_cast<ProcFn>(&glTextureStorage1D)},
        {"glTextureStorage2D", reinterpret_cast<ProcFn>(&glTextureStorage2D)},
        {"glTextureStorage3D", reinterpret_cast<ProcFn>(&glTextureStorage3D)},
        {"glTextureStorage2DMultisample", reinterpret_cast<ProcFn>(&glTextureStorage2DMultisample)},
        {"glTextureStorage3DMultisample", reinterpret_cast<ProcFn>(&glTextureStorage3DMultisample)},
        {"glBufferData", reinterpret_cast<ProcFn>(&glBufferData)},
        {"glBufferStorage", reinterpret_cast<ProcFn>(&glBufferStorage)},
        {"glNamedBufferData", reinterpret_cast<ProcFn>(&glNamedBufferData)},
        {"glNamedBufferStorage", reinterpret_cast<ProcFn>(&glNamedBufferStorage)},
        {"glRenderbufferStorage", reinterpret_cast<ProcFn>(&glRenderbufferStorage)},
        {"glRenderbufferStorageMultisample", reinterpret_cast<ProcFn>(&glRenderbufferStorageMultisample)},
        {"glNamedRenderbufferStorage", reinterpret_cast<ProcFn>(&glNamedRenderbufferStorage)},
        {"glNamedRenderbufferStorageMultisample", reinterpret_cast<ProcFn>(&glNamedRenderbufferStorageMultisample)}};
    for (const auto& [n, fn] : table)
        if (std::strcmp(n, name) == 0) return fn;
    return nullptr;
}

ProcFn Lookup(ProcFn real, const char* name) {
    // Only a name the driver has: a plugin that checks for a missing function must still see it missing.
    if (!real || !name) return real;
    if (ProcFn ours = Ours(name)) return ours;
    return real;
}

}  // namespace

QORFX_EXPORT ProcFn glXGetProcAddressARB(const GLubyte* name) {
    static auto real = reinterpret_cast<GetProcFn>(dlsym(RTLD_NEXT, "glXGetProcAddressARB"));
    return Lookup(real ? real(name) : nullptr, reinterpret_cast<const char*>(name));
}

QORFX_EXPORT ProcFn glXGetProcAddress(const GLubyte* name) {
    static auto real = reinterpret_cast<GetProcFn>(dlsym(RTLD_NEXT, "glXGetProcAddress"));
    return Lookup(real ? real(name) : nullptr, reinterpret_cast<const char*>(name));
}

QORFX_EXPORT ProcFn eglGetProcAddress(const char* name) {
    static auto real = reinterpret_cast<ProcFn (*)(const char*)>(dlsym(RTLD_NEXT, "eglGetProcAddress"));
    return Lookup(real ? real(name) : nullptr, name);
}
