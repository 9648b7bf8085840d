// A plugin whose output is one fragment program over the screen quad. The kit
// puts a generated header (default uniforms, one uniform per parameter) in front
// of the fragment text, compiles it at GL initialisation and sets every uniform
// each frame before handing over to Render.
#pragma once

#include <memory>
#include <string>

#include "kit/CFFGLPlugin.h"
#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/ShaderTable.h"

namespace ffglqs {

class Plugin : public CFFGLPlugin {
public:
    Plugin();
    ~Plugin() override;

    FFResult InitGL(const ffgl::FFGLViewportStruct* viewport) final;
    FFResult DeInitGL() final;
    FFResult ProcessOpenGL(ffgl::ProcessOpenGLStruct* frame) final;

    const std::string& GetFragmentShaderText() const { return fragmentText; }
    // Header + fragment text, exactly as compiled.
    std::string GetFullFragmentText() const { return BuildFragmentHeader() + fragmentText; }
    // "#version" line, default uniforms, i_uv, inputTexture and the parameter uniforms.
    std::string BuildFragmentHeader() const;
    // The vertex stage every effect program uses: i_uv = vUV * maxUV.
    static const std::string& EffectVertexStage();
    // The kit's own stage texts (its fragment header is checked in the effects' programs).
    static ffglex::ShaderTable AllTexts() { return {{"effect.vert", EffectVertexStage()}}; }

    float GetTime() const { return timeNow; }
    float GetDeltaTime() const { return deltaTime; }
    int GetFrame() const { return frame; }

protected:
    using CFFGLPluginManager::AddParam;
    void SetFragmentShader(std::string text) { fragmentText = std::move(text); }
    void SetParamDisplayName(uint32_t index, const std::string& text, bool notifyHost);

    // Hooks: GL set-up after the effect program and quad exist; per-frame clock;
    // the frame with the effect program bound; GL clean-up after both are gone.
    virtual FFResult Init() { return ffgl::FF_SUCCESS; }
    virtual void Update() {}
    virtual FFResult Render(ffgl::ProcessOpenGLStruct* frame) = 0;
    virtual void Clean() {}

    // The default and parameter uniforms the kit sets on its own program each
    // frame, for other programs built on the same header.
    void SetDefaultUniforms(ffglex::FFGLShader& program);
    void SetParamUniforms(ffglex::FFGLShader& program);

    ffglex::FFGLShader shader;
    ffglex::FFGLScreenQuad quad;
    float timeNow = 0.0f;
    float deltaTime = 0.0f;
    int frame = 0;

private:
    std::string fragmentText;
};

}  // namespace ffglqs
