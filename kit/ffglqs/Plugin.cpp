#include "kit/ffglqs/Plugin.h"

#include "kit/ffglex/Scoped.h"

namespace ffglqs {

Plugin::Plugin() = default;
Plugin::~Plugin() = default;

const std::string& Plugin::EffectVertexStage() {
    static const std::string text =
        "#version 410 core\n"
        "uniform vec2 maxUV;\n"
        "layout(location = 0) in vec4 vPosition;\n"
        "layout(location = 1) in vec2 vUV;\n"
        "out vec2 i_uv;\n"
        "void main()\n"
        "{\n"
        "    gl_Position = vPosition;\n"
        "    i_uv = vUV * maxUV;\n"
        "}\n";
    return text;
}

std::string Plugin::BuildFragmentHeader() const {
    std::string h =
        "#version 410 core\n"
        "out vec4 fragColor;\n"
        "uniform vec2 resolution;\n"
        "uniform float time;\n"
        "uniform float deltaTime;\n"
        "uniform int frame;\n"
        "uniform float bpm;\n"
        "uniform float phase;\n"
        "in vec2 i_uv;\n"
        "uniform sampler2D inputTexture;\n";
    for (const auto& p : params)
        h += (p->IsBooleanUniform() ? "uniform bool " : "uniform float ") + p->GetName() + ";\n";
    return h;
}

void Plugin::SetParamDisplayName(uint32_t index, const std::string& text, bool /*notifyHost*/) {
    if (Param* p = GetParamInfo(index)) p->SetDisplayName(text);
}

FFResult Plugin::InitGL(const ffgl::FFGLViewportStruct* viewport) {
    if (CFFGLPlugin::InitGL(viewport) != ffgl::FF_SUCCESS) return ffgl::FF_FAIL;
    if (!shader.Compile(EffectVertexStage(), GetFullFragmentText())) return ffgl::FF_FAIL;
    if (!quad.Initialise()) return ffgl::FF_FAIL;
    return Init();
}

FFResult Plugin::DeInitGL() {
    shader.FreeGLResources();
    quad.Release();
    Clean();
    return ffgl::FF_SUCCESS;
}

FFResult Plugin::ProcessOpenGL(ffgl::ProcessOpenGLStruct* frameRecord) {
    Update();
    FFResult result;
    {
        ffglex::ScopedShaderBinding bind(shader.GetGLID());
        SetDefaultUniforms(shader);
        SetParamUniforms(shader);
        result = Render(frameRecord);
    }
    // Triggers fire for one frame only.
    for (auto& p : params)
        if (p->GetType() == ffgl::FF_TYPE_EVENT) p->SetValue(0.0f);
    return result;
}

void Plugin::SetDefaultUniforms(ffglex::FFGLShader& program) {
    program.Set("time", timeNow);
    program.Set("deltaTime", deltaTime);
    program.Set("frame", frame);
    program.Set("resolution", static_cast<float>(currentViewport.width), static_cast<float>(currentViewport.height));
    program.Set("bpm", GetBpm());
    program.Set("phase", GetBarPhase());
}

void Plugin::SetParamUniforms(ffglex::FFGLShader& program) {
    for (const auto& p : params) {
        if (p->IsBooleanUniform())
            program.Set(p->GetName().c_str(), p->GetValue() != 0.0f ? 1 : 0);
        else
            program.Set(p->GetName().c_str(), p->GetValue());
    }
}

}  // namespace ffglqs
