#include "tests/Probe.h"

#include <gtest/gtest.h>

#include "framework/FXBase.h"
#include "kit/ffglex/FFGLFBO.h"
#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/Scoped.h"

namespace qorfx::test {

namespace {
class ProbeEffect : public FXBase {
public:
    explicit ProbeEffect(const std::string& body) {
        AddParam(ffglqs::ParamRange::Create("probeParam", 0, 0, 1));
        SetupEffect(body, true, 0, 2);
    }
};
}  // namespace

Probe::Probe(const std::string& body) : fragment(ProbeEffect(body).GetFullFragmentText()) {}

std::vector<Rgba> Probe::Run(int width, const std::function<void(ffglex::FFGLShader&)>& setup) {
    if (!shader.IsReady() && !shader.Compile(ffglqs::Plugin::EffectVertexStage(), fragment)) {
        ADD_FAILURE() << "probe does not compile";
        return {};
    }
    ffglex::FFGLFBO target;
    if (!target.Create(width, 1, GL_RGBA32F)) {
        ADD_FAILURE() << "no float target";
        return {};
    }
    ffglex::FFGLScreenQuad quad;
    quad.Initialise();
    std::vector<Rgba> out(static_cast<size_t>(width));
    {
        ffglex::ScopedFBOBinding bindTarget(target.GetGLID());
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        glViewport(0, 0, width, 1);
        ffglex::ScopedShaderBinding bindProgram(shader.GetGLID());
        shader.Set("maxUV", 1.0f, 1.0f);
        shader.Set("resolution", static_cast<float>(width), 1.0f);
        shader.Set("fieldTexel", 1.0f / 480.0f, 1.0f / 270.0f);
        if (setup) setup(shader);
        quad.Draw();
        glReadPixels(0, 0, width, 1, GL_RGBA, GL_FLOAT, out.data());
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    return out;
}

Float32Texture::Float32Texture(int width, int height, const std::vector<Rgba>& texels) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    id = tex;
    ffglex::Scoped2DTextureBinding bind(id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

Float32Texture::~Float32Texture() {
    GLuint tex = id;
    if (tex) glDeleteTextures(1, &tex);
}

}  // namespace qorfx::test
