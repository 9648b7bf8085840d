// Qor Person Key: an FFGL effect that keys the people out of its input with
// our network engine and hands the picture on premultiplied, the matte as its
// alpha, for the effect after it on the layer (Qor Vantorel's Scope "Person",
// Mask Source "Alpha (QorAlpha)", or any other). The network is built at GL
// instantiation, so a host scanning its plugin folder pays nothing for it.
#pragma once

#include <memory>

#include "kit/CFFGLPlugin.h"
#include "personkey/Matte.h"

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
    // The chosen model's matte, built when the choice changed; false when it cannot run here.
    bool EnsureMatte();

    std::unique_ptr<Matte> matte;
    MatteModel built = MatteModel::Body;
    bool modelFailed = false;  // the chosen model cannot run on this GL: not tried again each frame
    // What a cut looks like from here: the picture's size changes, or the host's clock jumps.
    uint32_t lastWidth = 0, lastHeight = 0;
    double lastTime = 0.0;
};

}  // namespace qorfx::key
