// A small FFGL 2.x effect written straight against the binary interface (no
// kit), for the validator's own tests: built once per fault, chosen by
// QORFX_FAULT, and once with none, when it must raise no finding.
// Parameters: "Gain" (0..1) and "Mode" ("Plain", "Invert", "Flat").
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/FFGL.h"
#include "kit/ffglex/GL.h"

#define FAULT_NONE 0
#define FAULT_NAN_CRASH 1      // crashes when a parameter is set to NaN
#define FAULT_HANG 2           // never returns from the 41st frame
#define FAULT_STATE 3          // leaves blending on and unit 1 active in "Flat" mode
#define FAULT_GL_LEAK 4        // a texture per frame, never deleted
#define FAULT_MEMORY_LEAK 5    // 256 KB per frame, never freed
#define FAULT_OVERRUN 6        // copies the whole display name, past the host's buffer
#define FAULT_GL_ERROR 7       // binds a texture name nobody made
#define FAULT_PIXELS 8         // halves alpha, not colour: no longer premultiplied
#define FAULT_FREED 9          // trusts any handle, even one it deleted
#define FAULT_REFUSE 10        // answers success to the legacy codes
#define FAULT_PROGRAM_LEAK 11  // caches a program per 50 frames under a key that never comes back
// Not a fault, and must not be found: a program for each mode and gain in 64
// steps, built on first use and kept (at most 195) until de-instantiation.
#define FAULT_LAZY_VARIANTS 12
#define FAULT_FRESH_READ 13     // in "Invert" mode adds a texture it allocated without data and never wrote
#define FAULT_FRESH_STORAGE 14  // the same, its texture made with glTexStorage2D (a loader's entry point)
#define FAULT_HIDDEN_ERROR 15   // binds a texture name nobody made, then clears the error itself
#define FAULT_FRESH_BUFFER 16   // in "Invert" mode adds a vertex attribute from a buffer it never wrote
// Not a fault, and must not be found: on its first frame, with the host's
// framebuffer bound, allocates one of every kind without data and reads none.
#define FAULT_EVERY_ALLOCATION 17
#define FAULT_DEINIT_ERROR 18  // binds a texture name nobody made when the host de-initialises it

#ifndef QORFX_FAULT
#define QORFX_FAULT FAULT_NONE
#endif

using namespace ffgl;

namespace {

struct Instance {
    float gain = 0.8f, mode = 0;
    uint32_t width = 0, height = 0;
    double time = 0;
    GLuint program = 0, vao = 0;
    GLuint scratch = 0;                                    // FAULT_FRESH_*: made on the first "Invert" frame
    std::vector<GLuint> textures, renderbuffers, buffers;  // FAULT_FRESH_BUFFER, FAULT_EVERY_ALLOCATION
    std::map<int, GLuint> cached;                          // lazily built programs by key
    int frames = 0;
    char display[17] = {};
};

std::set<Instance*> live;
void* volatile lastLost = nullptr;  // each frame's block, dropped by the next
bool glLoaded = false;

const char* const kNames[] = {"Gain", "Mode"};
const char* const kModes[] = {"Plain", "Invert", "Flat"};

FFMixed Fail() { return MixedU32(FF_FAIL); }
FFMixed Ok() { return MixedU32(FF_SUCCESS); }

const PluginInfoStruct& Info() {
    static PluginInfoStruct info = [] {
        PluginInfoStruct i{};
        i.APIMajorVersion = 2;
        i.APIMinorVersion = 1;
        std::memcpy(i.PluginUniqueID, "TSTF", 4);
        std::memcpy(i.PluginName, "Faulty Test", 11);
        i.PluginType = FF_EFFECT;
        return i;
    }();
    return info;
}

const PluginExtendedInfoStruct& ExtendedInfo() {
    static PluginExtendedInfoStruct ext{1, 0, "", "", 0, nullptr};
    return ext;
}

Instance* Find(void* handle) {
#if QORFX_FAULT == FAULT_FREED
    return static_cast<Instance*>(handle);
#else
    auto* i = static_cast<Instance*>(handle);
    return live.count(i) ? i : nullptr;
#endif
}

GLuint Compile(GLenum type, const char* text) {
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

// baked: the gain compiled into the program, or the uniform's when empty.
GLuint BuildProgram(const std::string& baked) {
    const char* vs =
        "#version 410 core\nlayout(location = 0) in float extra;\nout vec2 uv;\nout float extraOut;\nvoid main() {\n"
        "  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
        "  uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
        "  extraOut = extra;\n}\n";
    const std::string text =
        "#version 410 core\nin vec2 uv; in float extraOut; out vec4 fragColor;\n"
        "uniform sampler2D inputTexture; uniform sampler2D scratch; uniform vec2 maxUV; uniform float mode;\n" +
        (baked.empty() ? std::string("uniform float gain;\n") : "const float gain = " + baked + ";\n") +
        "void main() {\n"
        "  vec4 c = texture(inputTexture, clamp(uv, 0.0, 1.0) * maxUV) * clamp(gain, 0.0, 1.0);\n"
        "  if (mode > 0.5 && mode < 1.5) c.rgb = c.a - c.rgb;\n"
        "  if (mode > 1.5) c = vec4(0.2, 0.1, 0.0, 1.0) * gain;\n"
#if QORFX_FAULT == FAULT_PIXELS
        "  c.a *= 0.5;\n"
#endif
#if QORFX_FAULT == FAULT_FRESH_READ || QORFX_FAULT == FAULT_FRESH_STORAGE
        "  if (mode > 0.5 && mode < 1.5) c += texture(scratch, uv);\n"
#elif QORFX_FAULT == FAULT_FRESH_BUFFER
        "  if (mode > 0.5 && mode < 1.5) c += vec4(extraOut);\n"
#endif
        "  fragColor = c;\n}\n";
    const GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, text.c_str());
    const GLuint program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return program;
    glDeleteProgram(program);
    return 0;
}

bool InitGL(Instance& inst) {
    inst.program = BuildProgram("");
    glGenVertexArrays(1, &inst.vao);
    return inst.program != 0;
}

// The program this frame draws with: the general one, or a cached one.
GLuint ProgramFor(Instance& inst) {
#if QORFX_FAULT == FAULT_PROGRAM_LEAK
    // The key is the frame count, so no entry is ever found again.
    const int key = inst.frames / 50;
    const std::string baked = std::to_string(inst.gain);
#elif QORFX_FAULT == FAULT_LAZY_VARIANTS
    const int step = static_cast<int>(std::lround(inst.gain * 64.0f));
    const int key = static_cast<int>(inst.mode) * 65 + step;
    const std::string baked = std::to_string(step / 64.0);
#else
    return inst.program;
#endif
#if QORFX_FAULT == FAULT_PROGRAM_LEAK || QORFX_FAULT == FAULT_LAZY_VARIANTS
    auto it = inst.cached.find(key);
    if (it == inst.cached.end()) it = inst.cached.emplace(key, BuildProgram(baked)).first;
    return it->second ? it->second : inst.program;
#endif
}

#if QORFX_FAULT == FAULT_EVERY_ALLOCATION
void AllocateEveryKind(Instance& inst) {
    const std::pair<GLenum, GLenum> targets[] = {{GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D},
                                                 {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D},
                                                 {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP},
                                                 {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY},
                                                 {GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_BINDING_2D_MULTISAMPLE}};
    GLint unit = 0, bound[5] = {}, rb = 0, array = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE3);
    for (int i = 0; i < 5; ++i) glGetIntegerv(targets[i].second, &bound[i]);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array);
    auto texture = [&](GLenum target) {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(target, t);
        inst.textures.push_back(t);
    };
    texture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 33, 17, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    texture(GL_TEXTURE_2D);
    glTexStorage2D(GL_TEXTURE_2D, 3, GL_RGBA16F, 40, 20);
    texture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 16, 16, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    texture(GL_TEXTURE_2D);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH24_STENCIL8, 16, 16);
    texture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, 8, 8, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    texture(GL_TEXTURE_2D);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8I, 8, 8);
    texture(GL_TEXTURE_3D);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R16F, 8, 8, 4, 0, GL_RED, GL_HALF_FLOAT, nullptr);
    texture(GL_TEXTURE_CUBE_MAP);
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
        glTexImage2D(face, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    texture(GL_TEXTURE_CUBE_MAP);
    glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_R11F_G11F_B10F, 8, 8);
    texture(GL_TEXTURE_2D_ARRAY);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 2, GL_RGBA32F, 8, 8, 3);
    texture(GL_TEXTURE_2D_MULTISAMPLE);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, 16, 16, GL_TRUE);
    texture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RED_RGTC1, 8, 8, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    for (GLsizei samples : {0, 4}) {
        GLuint r = 0;
        glGenRenderbuffers(1, &r);
        glBindRenderbuffer(GL_RENDERBUFFER, r);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, samples ? GL_RGBA8 : GL_DEPTH24_STENCIL8, 16, 16);
        inst.renderbuffers.push_back(r);
    }
    GLuint r = 0;
    glGenRenderbuffers(1, &r);
    glBindRenderbuffer(GL_RENDERBUFFER, r);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_R32F, 16, 16);
    inst.renderbuffers.push_back(r);
    for (int kind = 0; kind < 2; ++kind) {
        GLuint b = 0;
        glGenBuffers(1, &b);
        glBindBuffer(GL_ARRAY_BUFFER, b);
        if (kind == 0)
            glBufferData(GL_ARRAY_BUFFER, 70001, nullptr, GL_STATIC_DRAW);
        else if (glBufferStorage)
            glBufferStorage(GL_ARRAY_BUFFER, 1002, nullptr, 0);
        inst.buffers.push_back(b);
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(rb));
    for (int i = 0; i < 5; ++i) glBindTexture(targets[i].first, static_cast<GLuint>(bound[i]));
    glActiveTexture(static_cast<GLenum>(unit));
}
#endif

void DeInitGL(Instance& inst) {
    if (!inst.textures.empty()) glDeleteTextures(static_cast<GLsizei>(inst.textures.size()), inst.textures.data());
    if (!inst.renderbuffers.empty())
        glDeleteRenderbuffers(static_cast<GLsizei>(inst.renderbuffers.size()), inst.renderbuffers.data());
    if (!inst.buffers.empty()) glDeleteBuffers(static_cast<GLsizei>(inst.buffers.size()), inst.buffers.data());
    inst.textures.clear();
    inst.renderbuffers.clear();
    inst.buffers.clear();
    for (const auto& [key, program] : inst.cached)
        if (program) glDeleteProgram(program);
    inst.cached.clear();
    if (inst.program) glDeleteProgram(inst.program);
    if (inst.vao) glDeleteVertexArrays(1, &inst.vao);
    if (inst.scratch) glDeleteTextures(1, &inst.scratch);
    inst.program = inst.vao = inst.scratch = 0;
}

FFMixed Process(Instance& inst, const ProcessOpenGLStruct* frame) {
    if (!frame || frame->numInputTextures < 1 || !frame->inputTextures || !frame->inputTextures[0]) return Fail();
    const FFGLTextureStruct& in = *frame->inputTextures[0];
    if (!in.Handle || !in.HardwareWidth || !in.HardwareHeight) return Fail();
    ++inst.frames;
#if QORFX_FAULT == FAULT_HANG
    if (inst.frames > 40)
        for (;;) sleep(1);
#endif
    const GLuint program = ProgramFor(inst);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, in.Handle);
    glUniform1i(glGetUniformLocation(program, "inputTexture"), 0);
    glUniform2f(glGetUniformLocation(program, "maxUV"), std::fmin(1.0f, float(in.Width) / float(in.HardwareWidth)),
                std::fmin(1.0f, float(in.Height) / float(in.HardwareHeight)));
    glUniform1f(glGetUniformLocation(program, "gain"), inst.gain);  // -1 in a baked program: ignored
    glUniform1f(glGetUniformLocation(program, "mode"), inst.mode);
#if QORFX_FAULT == FAULT_FRESH_READ || QORFX_FAULT == FAULT_FRESH_STORAGE
    if (inst.mode > 0.5f && inst.mode < 1.5f && !inst.scratch) {
        glGenTextures(1, &inst.scratch);
        glBindTexture(GL_TEXTURE_2D, inst.scratch);
#if QORFX_FAULT == FAULT_FRESH_READ
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 16, 16, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
#else
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, 16, 16);
#endif
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, in.Handle);
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, inst.scratch);
    glUniform1i(glGetUniformLocation(program, "scratch"), 1);
#elif QORFX_FAULT == FAULT_EVERY_ALLOCATION
    if (inst.textures.empty()) AllocateEveryKind(inst);
#elif QORFX_FAULT == FAULT_FRESH_BUFFER
    glBindVertexArray(inst.vao);
    if (inst.mode > 0.5f && inst.mode < 1.5f && inst.buffers.empty()) {
        GLuint b = 0;
        glGenBuffers(1, &b);
        inst.buffers.push_back(b);
        GLint previous = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
        glBindBuffer(GL_ARRAY_BUFFER, b);
        glBufferData(GL_ARRAY_BUFFER, 3 * sizeof(float), nullptr, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
    }
#endif
    glBindVertexArray(inst.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
#if QORFX_FAULT == FAULT_FRESH_READ || QORFX_FAULT == FAULT_FRESH_STORAGE
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
#endif
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
#if QORFX_FAULT == FAULT_STATE
    if (inst.mode > 1.5f) {
        glEnable(GL_BLEND);
        glActiveTexture(GL_TEXTURE1);
    }
#elif QORFX_FAULT == FAULT_GL_LEAK
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glBindTexture(GL_TEXTURE_2D, 0);
#elif QORFX_FAULT == FAULT_MEMORY_LEAK
    void* lost = std::malloc(256 * 1024);
    std::memset(lost, inst.frames, 256 * 1024);
    lastLost = lost;
#elif QORFX_FAULT == FAULT_GL_ERROR || QORFX_FAULT == FAULT_HIDDEN_ERROR
    glBindTexture(GL_TEXTURE_2D, 0x7FFFFFF0u);
    glBindTexture(GL_TEXTURE_2D, 0);
#if QORFX_FAULT == FAULT_HIDDEN_ERROR
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
#endif
#endif
    return Ok();
}

FFMixed SetParameter(Instance& inst, const SetParameterStruct* rec) {
    if (!rec || rec->ParameterNumber > 1) return Fail();
    const float v = BitsFloat(rec->NewParameterValue.UIntValue);
#if QORFX_FAULT == FAULT_NAN_CRASH
    if (std::isnan(v)) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
#endif
    if (!std::isfinite(v)) return Fail();
    if (rec->ParameterNumber == 0)
        inst.gain = std::fmin(1.0f, std::fmax(0.0f, v));
    else
        inst.mode = v >= 0 && v < 3 ? std::floor(v) : 0;
    return Ok();
}

FFMixed WriteString(GetStringStruct* q, const char* text) {
    if (!q || !q->stringBuffer.address || q->stringBuffer.maxToWrite == 0) return Fail();
#if QORFX_FAULT == FAULT_OVERRUN
    std::strcpy(q->stringBuffer.address, text);
#else
    std::memcpy(q->stringBuffer.address, text, std::min<size_t>(std::strlen(text), q->stringBuffer.maxToWrite));
#endif
    return Ok();
}

FFMixed Global(uint32_t code, FFMixed input) {
    const uint32_t index = input.UIntValue;
    switch (code) {
        case FF_GET_INFO:
            return MixedPtr(&Info());
        case FF_GET_EXTENDED_INFO:
            return MixedPtr(&ExtendedInfo());
        case FF_INITIALISE_V2:
            return Ok();
        case FF_DEINITIALISE:
#if QORFX_FAULT == FAULT_DEINIT_ERROR
            if (glLoaded) {
                glBindTexture(GL_TEXTURE_2D, 0x7FFFFFF0u);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
#endif
            return Ok();
        case FF_GET_NUM_PARAMETERS:
            return MixedU32(2);
        case FF_GET_PARAMETER_NAME:
            return MixedPtr(index < 2 ? kNames[index] : nullptr);
        case FF_GET_PARAMETER_DEFAULT:
            return index < 2 ? MixedU32(FloatBits(index == 0 ? 0.8f : 0.0f)) : Fail();
        case FF_GET_PARAMETER_TYPE:
            return index < 2 ? MixedU32(index == 0 ? FF_TYPE_STANDARD : FF_TYPE_OPTION) : Fail();
        case FF_GET_PARAMETER_USAGE:
            return index < 2 ? MixedU32(0) : Fail();
        case FF_GET_PARAMETER_VISIBILITY:
            return index < 2 ? MixedU32(1) : Fail();
        case FF_GET_NUM_ELEMENTS:
            return index < 2 ? MixedU32(index == 1 ? 3 : 0) : Fail();
        case FF_GET_PLUGIN_CAPS:
            return MixedU32(index == FF_CAP_SET_TIME || index == FF_CAP_MIN_INPUT_FRAMES ||
                            index == FF_CAP_MAX_INPUT_FRAMES);
        case FF_GET_ELEMENT_NAME: {
            auto* q = static_cast<const GetElementStruct*>(input.PointerValue);
            return MixedPtr(q && q->parameterNumber == 1 && q->elementNumber < 3 ? kModes[q->elementNumber] : nullptr);
        }
        case FF_GET_ELEMENT_DEFAULT: {
            auto* q = static_cast<const GetElementStruct*>(input.PointerValue);
            return q && q->parameterNumber == 1 && q->elementNumber < 3 ? MixedU32(FloatBits(float(q->elementNumber)))
                                                                        : Fail();
        }
        case FF_GET_RANGE: {
            auto* q = static_cast<GetRangeStruct*>(input.PointerValue);
            if (!q) return Fail();
            q->range = q->parameterNumber == 1 ? RangeStruct{0, 2} : RangeStruct{0, 1};
            return Ok();
        }
        case FF_GET_PARAMETER_GROUP: {
            auto* q = static_cast<GetStringStruct*>(input.PointerValue);
            return q && q->parameterNumber < 2 ? WriteString(q, "") : Fail();
        }
        case FF_GET_PARAMETER_DISPLAY_NAME: {
            auto* q = static_cast<GetStringStruct*>(input.PointerValue);
            return q && q->parameterNumber < 2 ? WriteString(q, kNames[q->parameterNumber]) : Fail();
        }
        case FF_GET_SHORT_NAME:
        case FF_GET_FILE_EXTENSION:
            return MixedPtr(nullptr);
        case FF_GET_THUMBNAIL: {
            if (auto* t = static_cast<GetThumbnailStruct*>(input.PointerValue)) t->width = t->height = 0;
            return Fail();
        }
        case FF_GET_NUM_FILE_EXTENSIONS:
        case FF_GET_NUM_SEPARATORS:
            return MixedU32(0);
        case FF_GET_SEPARATOR_ELEMENT:
            return MixedU32(0xFFFFFFFFu);
        case FF_INSTANTIATE_GL: {
            auto* vp = static_cast<const FFGLViewportStruct*>(input.PointerValue);
            if (!vp) return MixedPtr(FailPointer());
            if (!glLoaded) glLoaded = kit::LoadGLEntryPoints();
            auto* inst = new Instance();
            inst->width = vp->width;
            inst->height = vp->height;
            if (!glLoaded || !InitGL(*inst)) {
                DeInitGL(*inst);
                delete inst;
                return MixedPtr(FailPointer());
            }
            live.insert(inst);
            return MixedPtr(inst);
        }
#if QORFX_FAULT == FAULT_REFUSE
        case 1:
        case 3:
        case 11:
        case 12:
        case 14:
            return Ok();
#endif
        default:
            return Fail();
    }
}

FFMixed ForInstance(uint32_t code, FFMixed input, Instance& inst) {
    switch (code) {
        case FF_SET_PARAMETER:
            return SetParameter(inst, static_cast<const SetParameterStruct*>(input.PointerValue));
        case FF_GET_PARAMETER:
            return input.UIntValue < 2 ? MixedU32(FloatBits(input.UIntValue == 0 ? inst.gain : inst.mode)) : Fail();
        case FF_GET_PARAMETER_DISPLAY:
            if (input.UIntValue > 1) return MixedPtr(nullptr);
            std::snprintf(inst.display, sizeof inst.display, "%f",
                          double(input.UIntValue == 0 ? inst.gain : inst.mode));
            return MixedPtr(inst.display);
        case FF_GET_INPUT_STATUS:
            return input.UIntValue < 1 ? MixedU32(1) : Fail();
        case FF_PROCESS_OPENGL:
            return Process(inst, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        case FF_DEINSTANTIATE_GL:
            DeInitGL(inst);
            live.erase(&inst);
            delete &inst;
            return Ok();
        case FF_SET_TIME: {
            auto* t = static_cast<const double*>(input.PointerValue);
            if (!t) return Fail();
            inst.time = *t;
            return Ok();
        }
        case FF_RESIZE: {
            auto* vp = static_cast<const FFGLViewportStruct*>(input.PointerValue);
            if (!vp) return Fail();
            inst.width = vp->width;
            inst.height = vp->height;
            return Ok();
        }
        case FF_CONNECT:
        case FF_DISCONNECT:
        case FF_SET_SAMPLE_RATE:
            return Ok();
        case FF_SET_BEAT_INFO:
        case FF_SET_HOST_INFO:
            return input.PointerValue ? Ok() : Fail();
        case FF_GET_PARAMETER_EVENTS: {
            auto* q = static_cast<GetParamEventsStruct*>(input.PointerValue);
            if (!q) return Fail();
            q->numEvents = 0;
            return Ok();
        }
        default:
            return Fail();
    }
}

bool NeedsInstance(uint32_t code) {
    switch (code) {
        case FF_SET_PARAMETER:
        case FF_GET_PARAMETER:
        case FF_GET_PARAMETER_DISPLAY:
        case FF_GET_INPUT_STATUS:
        case FF_PROCESS_OPENGL:
        case FF_DEINSTANTIATE_GL:
        case FF_SET_TIME:
        case FF_RESIZE:
        case FF_CONNECT:
        case FF_DISCONNECT:
        case FF_SET_SAMPLE_RATE:
        case FF_SET_BEAT_INFO:
        case FF_SET_HOST_INFO:
        case FF_GET_PARAMETER_EVENTS:
        case FF_SET_ELEMENT_VALUE:
        case FF_ENABLE_PLUGIN_CAP:
            return true;
        default:
            return false;
    }
}

}  // namespace

FF_EXPORT FFMixed FF_CALL plugMain(uint32_t code, FFMixed input, void* instance) {
    if (!NeedsInstance(code)) return Global(code, input);
    Instance* inst = instance ? Find(instance) : nullptr;
    if (!inst) return code == FF_GET_PARAMETER_DISPLAY ? MixedPtr(nullptr) : Fail();
    return ForInstance(code, input, *inst);
}
