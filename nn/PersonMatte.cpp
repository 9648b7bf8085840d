#include "nn/PersonMatte.h"

#include <algorithm>

#include "kit/ffglex/Pass.h"
#include "nn/NetworkTexts.h"
#include "nn/TfliteModel.h"

namespace qorfx::nn {

bool PersonMatte::Init(const std::string& modelPath, std::string* error) {
    Model model;
    return ReadTfliteFile(modelPath, &model, error) && Init(model, error);
}

bool PersonMatte::Init(const Model& model, std::string* error) {
    ReleaseGL();
    if (!network.Init(model, error)) return false;
    const int w = network.OutputWidth(), h = network.OutputHeight();
    if (!quad.Initialise() || !smoothProgram.Compile(PassVertex(), MatteFragment(MattePass::Smooth)) ||
        !applyProgram.Compile(PassVertex(), MatteFragment(MattePass::Apply)) ||
        !smoothed.targets[0].Create(w, h, GL_R16F) || !smoothed.targets[1].Create(w, h, GL_R16F)) {
        *error = "the person matte's passes could not be built on this GL";
        ReleaseGL();
        return false;
    }
    fresh = true;
    return true;
}

void PersonMatte::ReleaseGL() {
    network.ReleaseGL();
    smoothProgram.FreeGLResources();
    applyProgram.FreeGLResources();
    quad.Release();
    smoothed.Release();
    destinationFbo.Reset();
}

bool PersonMatte::AttachDestination(GLuint texture) {
    // Attached anew each frame: a texture deleted and made again can come
    // back under the same name, and the framebuffer would still hold the old one.
    if (!destinationFbo) destinationFbo = ffglex::MakeFramebuffer();
    ffglex::ScopedFBOBinding bind(destinationFbo.Get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

bool PersonMatte::Apply(const Frame& frame) {
    if (!smoothProgram.IsReady() || frame.width <= 0 || frame.height <= 0) return false;
    const GLuint mask = network.Run({frame.source});
    if (!mask) return false;

    ffglex::ScopedViewport keepViewport(0, 0, frame.width, frame.height);
    DrawPass(quad, smoothProgram, smoothed.Next(), {{"raw", mask}, {"previous", smoothed.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("fresh", fresh ? 1.0f : 0.0f);
                 p.Set("settle", std::clamp(frame.settle, 0.0f, 1.0f));
             });
    smoothed.Flip();
    fresh = false;

    if (!AttachDestination(frame.destination)) return false;
    ffglex::ScopedFBOBinding bind(destinationFbo.Get());
    glViewport(0, 0, frame.width, frame.height);
    ffglex::ScopedShaderBinding bindProgram(applyProgram.GetGLID());
    ffglex::ScopedTextureUnits units;
    units.Bind(0, frame.source);
    units.Bind(1, smoothed.Current().GetTextureID());
    applyProgram.Set("source", 0);
    applyProgram.Set("matte", 1);
    applyProgram.Set("showMatte", frame.showMatte ? 1 : 0);
    applyProgram.Set("size", static_cast<float>(frame.width), static_cast<float>(frame.height));
    quad.Draw();
    return true;
}

}  // namespace qorfx::nn
