// Qor Person Key: an FFGL effect that keys the people out of its input with
// our network engine and hands the picture on premultiplied, the matte as its
// alpha, for the effect after it on the layer (Qor Vantorel's Scope "Person",
// Mask Source "Alpha (QorAlpha)", or any other). The network is built at GL
// instantiation, so a host scanning its plugin folder pays nothing for it.
#pragma once

#include <memory>

#include "kit/CFFGLPlugin.h"
#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/Objects.h"
#include "personkey/Models.h"

namespace qorfx::key {

// The parameters, in the order a host lists them.
enum Param : uint32_t { kOutput, kEdgeSoftness, kSmoothing, kModel, kPeople, kParamCount };

class PersonKey final : public CFFGLPlugin {
public:
    PersonKey();
    ~PersonKey() override;

    FFResult InitGL(const ffgl::FFGLViewportStruct* viewport) override;
    FFResult DeInitGL() override;
    FFResult ProcessOpenGL(ffgl::ProcessOpenGLStruct* frame) override;
    FFResult SetFloatParameter(uint32_t index, float value) override;

private:
    MatteModel ChosenModel() const;
    int ChosenPeople() const;
    // The chosen model's matte, built when the choice changed; false when it cannot run here.
    bool EnsureMatte();
    // The picture's own textures at its size: the matte, and the picture
    // itself when the host hands it inside a larger texture.
    bool EnsureTargets(int width, int height, bool padded);
    // The host's picture, out of its padded texture, into `picture`.
    void CopyPicture(const ffgl::FFGLTextureStruct& in);
    void ReleaseTargets();

    std::unique_ptr<nn::Matte> matte;
    MatteModel builtModel = MatteModel::Body;
    int builtPeople = 0;
    bool modelFailed = false;  // the chosen model cannot run on this GL: not tried again each frame
    ffglex::FFGLShader output;
    ffglex::FFGLScreenQuad quad;
    ffglex::Texture picture, matteTexture;
    ffglex::Framebuffer readFbo, drawFbo;
    int targetWidth = 0, targetHeight = 0;
    bool pictureMade = false;
    // What a cut looks like from here: the picture's size changes, or the host's clock jumps.
    uint32_t lastWidth = 0, lastHeight = 0;
    double lastTime = 0.0;
};

}  // namespace qorfx::key
