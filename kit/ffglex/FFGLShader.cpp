#include "kit/ffglex/FFGLShader.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "kit/ffglex/Platform.h"

namespace ffglex {

void ReportShaderError(const char* prefix, const std::string& log) {
    const std::string line = std::string(prefix) + log + (log.empty() || log.back() != '\n' ? "\n" : "");
    kit::DebugOutput(line.c_str());
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

namespace {

std::string InfoLog(GLuint object, bool isProgram) {
    GLint length = 0;
    isProgram ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length)
              : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return {};
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    isProgram ? glGetProgramInfoLog(object, length, nullptr, text.data())
              : glGetShaderInfoLog(object, length, nullptr, text.data());
    return text.data();
}

GLuint CompileStage(GLenum stage, const std::string& source, const char* prefix) {
    GLuint shader = glCreateShader(stage);
    if (!shader) {
        ReportShaderError(prefix, "could not create a shader object");
        return 0;
    }
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        ReportShaderError(prefix, InfoLog(shader, false));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Links a program for each shader; the token is the program itself.
class OwnPrograms final : public ProgramSource {
public:
    GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                   void** token) override {
        const GLuint program = LinkProgram(vertex, geometry, fragment);
        *token = reinterpret_cast<void*>(static_cast<uintptr_t>(program));
        return program;
    }
    void Release(void* token) override {
        const GLuint program = static_cast<GLuint>(reinterpret_cast<uintptr_t>(token));
        if (program && glIsProgram(program)) glDeleteProgram(program);
    }
};

OwnPrograms ownPrograms;
std::atomic<ProgramSource*> installedSource{nullptr};

}  // namespace

void SetProgramSource(ProgramSource* source) { installedSource.store(source); }

FFGLShader::~FFGLShader() { FreeGLResources(); }

FFGLShader::FFGLShader(FFGLShader&& other) noexcept
    : program(std::exchange(other.program, 0)),
      source(std::exchange(other.source, nullptr)),
      token(std::exchange(other.token, nullptr)),
      locations(std::move(other.locations)) {
    other.locations.clear();
}

FFGLShader& FFGLShader::operator=(FFGLShader&& other) noexcept {
    if (this != &other) {
        FreeGLResources();
        program = std::exchange(other.program, 0);
        source = std::exchange(other.source, nullptr);
        token = std::exchange(other.token, nullptr);
        locations = std::move(other.locations);
        other.locations.clear();
    }
    return *this;
}

bool FFGLShader::Compile(const std::string& vertex, const std::string& fragment) {
    return Compile(vertex, std::string(), fragment);
}

bool FFGLShader::Compile(const std::string& vertex, const std::string& geometry, const std::string& fragment) {
    if (vertex.empty() || fragment.empty()) return false;
    FreeGLResources();
    ProgramSource* from = installedSource.load();
    if (!from) from = &ownPrograms;
    void* acquired = nullptr;
    program = from->Acquire(vertex, geometry, fragment, &acquired);
    if (program) {
        source = from;
        token = acquired;
    }
    return program != 0;
}

GLuint LinkProgram(const std::string& vertex, const std::string& geometry, const std::string& fragment) {
    GLuint stages[3] = {0, 0, 0};
    stages[0] = CompileStage(GL_VERTEX_SHADER, vertex, "Vertex Shader error: ");
    if (stages[0] && !geometry.empty())
        stages[1] = CompileStage(GL_GEOMETRY_SHADER, geometry, "Geometry Shader error: ");
    const bool geometryOk = geometry.empty() || stages[1];
    if (stages[0] && geometryOk) stages[2] = CompileStage(GL_FRAGMENT_SHADER, fragment, "Fragment Shader error: ");

    GLuint program = 0;
    if (stages[0] && geometryOk && stages[2]) {
        program = glCreateProgram();
        for (GLuint s : stages)
            if (s) glAttachShader(program, s);
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        for (GLuint s : stages)
            if (s) glDetachShader(program, s);
        if (linked != GL_TRUE) {
            // Reported under the fragment prefix: it is where effect bodies go wrong.
            ReportShaderError("Fragment Shader error: ", InfoLog(program, true));
            glDeleteProgram(program);
            program = 0;
        }
    }
    for (GLuint s : stages)
        if (s) glDeleteShader(s);
    return program;
}

void FFGLShader::FreeGLResources() {
    // A shared program is only deleted by its source, when its last user lets go.
    if (source) source->Release(token);
    source = nullptr;
    token = nullptr;
    program = 0;
    locations.clear();
}

GLint FFGLShader::FindUniform(const char* name) {
    if (!program) return -1;
    auto it = locations.find(name);
    if (it != locations.end()) return it->second;
    const GLint loc = glGetUniformLocation(program, name);
    locations.emplace(name, loc);
    return loc;
}

// Setters act on the bound program, as the caller binds it for the pass.
void FFGLShader::Set(const char* name, float v) {
    const GLint loc = FindUniform(name);
    if (loc >= 0) glUniform1f(loc, v);
}
void FFGLShader::Set(const char* name, float x, float y) {
    const GLint loc = FindUniform(name);
    if (loc >= 0) glUniform2f(loc, x, y);
}
void FFGLShader::Set(const char* name, float x, float y, float z, float w) {
    const GLint loc = FindUniform(name);
    if (loc >= 0) glUniform4f(loc, x, y, z, w);
}
void FFGLShader::Set(const char* name, int v) {
    const GLint loc = FindUniform(name);
    if (loc >= 0) glUniform1i(loc, v);
}

}  // namespace ffglex
