// The effect framework: an effect declares its own parameters, then calls
// SetupEffect with its GLSL body; FXBase adds the common parameters, fixes the
// feature switches, composes the program text and runs every frame.
#pragma once

#include <string>

#include "kit/ffglqs/Effect.h"
#include "plugin/FrameClock.h"

namespace qorfx {

class FXBase : public ffglqs::Effect {
public:
    FXBase();
    ~FXBase() override;

    // Feature switches, fixed at construction.
    int AutoMaterial() const { return autoMaterial; }
    bool MotionFieldEnabled() const { return motionFieldEnabled; }
    bool MotionRevealEnabled() const { return motionRevealEnabled; }
    bool GenericInertia() const { return genericInertia; }
    bool Make3D() const { return make3D; }
    bool PreEnabled() const { return preEnabled; }
    bool StateEnabled() const { return stateEnabled; }
    const std::string& PreFragmentText() const { return preFragmentText; }
    const std::string& StateFragmentText() const { return stateFragmentText; }

    // Current value of a parameter by exact name, or fallback when the effect has none.
    float ParamValue(const char* name, float fallback) const;

protected:
    // Called last in the effect's constructor, after its own parameters.
    void SetupEffect(const std::string& shaderBody, bool make3D, int autoMaterial, int maskDefault);

    virtual FFResult InitPrograms();
    virtual void ReleaseGL();
    FFResult RenderFrame(ffgl::ProcessOpenGLStruct* frame);

    // Switches of the optional pre and state passes: set before SetupEffect.
    bool preEnabled = false;
    bool stateEnabled = false;

private:
    FFResult Init() final { return InitPrograms(); }
    void Update() final;
    FFResult Render(ffgl::ProcessOpenGLStruct* frame) final { return RenderFrame(frame); }
    void Clean() final { ReleaseGL(); }

    void AddRange(const char* name, float def, float min, float max);
    void AddOption(const char* name, std::vector<std::string> labels, uint32_t def);

    int autoMaterial = 0;
    bool motionFieldEnabled = false;
    bool motionRevealEnabled = false;
    bool genericInertia = false;
    bool make3D = false;
    std::string preFragmentText;
    std::string stateFragmentText;

    FrameClock clock;
};

}  // namespace qorfx
