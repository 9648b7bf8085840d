// A plugin module whose effect body does not compile: instantiation fails the
// way a driver that rejects the shader would make it fail, for the tools' tests.
#include "framework/FXBase.h"
#include "kit/PluginRegistry.h"

namespace {

class BrokenEffect : public qorfx::FXBase {
public:
    BrokenEffect() { SetupEffect("void main() { fragColor = vec4(notDeclaredAnywhere); }", true, 0, 2); }
};

FFResult Make(CFFGLPlugin** out) {
    *out = new BrokenEffect();
    return ffgl::FF_SUCCESS;
}

const kit::CFFGLPluginInfo registration(Make, "TSTB", "Broken Test", 2, 1, 1, 0, ffgl::FF_EFFECT, "", "");

}  // namespace
