// A linked GL program built from shader texts, with uniform setters by name.
// Programs come from the process's program source: by default each shader
// links its own; a framework may install a cache so that instances in one
// context share them. Release with FreeGLResources (or the destructor) with
// the context current.
#pragma once

#include <string>
#include <unordered_map>

#include "kit/ffglex/GL.h"

namespace ffglex {

// Where shaders get their linked programs. Acquire returns the program (0 on
// failure, reported by the link) and a token that Release takes back.
class ProgramSource {
public:
    virtual ~ProgramSource() = default;
    virtual GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                           void** token) = 0;
    virtual void Release(void* token) = 0;
};

// Installs the process-wide source every later Compile uses; null restores
// the default, a program linked for each shader.
void SetProgramSource(ProgramSource* source);

class FFGLShader {
public:
    FFGLShader() = default;
    ~FFGLShader();
    // Movable: the program and its place in the source go along; the
    // moved-from shader is empty.
    FFGLShader(FFGLShader&& other) noexcept;
    FFGLShader& operator=(FFGLShader&& other) noexcept;
    FFGLShader(const FFGLShader&) = delete;
    FFGLShader& operator=(const FFGLShader&) = delete;

    // Compile and link; on failure the prefixed info log goes to the debugger
    // output and standard output, everything made is released, and false returns.
    bool Compile(const std::string& vertex, const std::string& fragment);
    bool Compile(const std::string& vertex, const std::string& geometry, const std::string& fragment);
    void FreeGLResources();

    bool IsReady() const { return program != 0; }
    GLuint GetGLID() const { return program; }

    void Set(const char* name, float v);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z, float w);
    void Set(const char* name, int v);
    // -1 when the program has no active uniform of that name.
    GLint FindUniform(const char* name);

private:
    GLuint program = 0;
    ProgramSource* source = nullptr;  // the one the program came from
    void* token = nullptr;
    std::unordered_map<std::string, GLint> locations;
};

// Compiles and links without the cache; 0 on failure, after reporting it.
GLuint LinkProgram(const std::string& vertex, const std::string& geometry, const std::string& fragment);

// Writes one shader error: prefix + info log, to the debugger output and standard output.
void ReportShaderError(const char* prefix, const std::string& log);

}  // namespace ffglex
