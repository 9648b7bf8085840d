// The effect framework: an effect declares its own parameters, then calls
// SetupEffect with its GLSL body; FXBase adds the common parameters, fixes the
// feature switches, composes the program text, owns the analysis targets and
// runs every frame's passes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/AnalysisFields.h"
#include "debris/Debris.h"
#include "diagnostics/PerfLog.h"
#include "framework/Composition.h"
#include "framework/FrameClock.h"
#include "framework/FrameMath.h"
#include "framework/OptionalPasses.h"
#include "framework/Targets.h"
#include "framework/TextureUnits.h"
#include "framework/shared/TargetPool.h"
#include "kit/ffglqs/Effect.h"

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

    // Current value of a parameter by exact name; none when the effect has no such parameter.
    std::optional<float> FindParamValue(const char* name) const;
    float ParamValue(const char* name, float fallback) const { return FindParamValue(name).value_or(fallback); }

    // What the last frame decided, for tests and diagnostics.
    struct FrameInfo {
        int fieldWidth = 0, fieldHeight = 0;
        float renderScale = 1.0f;
        RenderSize renderSize{0, 0};
        bool inertiaPreActive = false;
        bool scaledPath = false;
        bool debrisPath = false;
        float beatClock = 0.0f;
        int mainVariant = -1;  // which specialised program drew the main pass; -1 the general one
    };
    const FrameInfo& LastFrame() const { return lastFrame; }
    const SharedTargetHolder& ScaledTarget() const { return scaledTarget; }
    const AnalysisFields& Fields() const { return fields; }
    AnalysisFields& Fields() { return fields; }
    const OptionalPasses& Optional() const { return optionalPasses; }
    OptionalPasses& Optional() { return optionalPasses; }
    const Debris& GetDebris() const { return debris; }
    Debris& GetDebris() { return debris; }
    diag::PerfLog& Perf() { return perf; }

    // Makes the 480-wide analysis targets for w x h, unless they exist at that size.
    bool EnsureFieldTargets(int width, int height);
    // The debris programs and targets for a render size; false: no debris this frame.
    bool EnsureDebrisTargets(int width, int height);

protected:
    // Called last in the effect's constructor, after its own parameters.
    void SetupEffect(const std::string& shaderBody, bool make3D, int autoMaterial, int maskDefault);

    virtual FFResult InitPrograms();
    virtual void ReleaseGL();
    FFResult RenderFrame(ffgl::ProcessOpenGLStruct* frame);

    // Hooks around the effect draw, empty here.
    virtual void beforeEffectDrawHook() {}
    virtual void afterEffectDrawHook() {}
    virtual void afterAnalysisHook() {}

    // Fragment text of the blit; a virtual so a test can make the build fail.
    virtual const std::string& BlitFragmentText() const;

    // A parameter of the effect (a float) whose 0 switches costly work off, such
    // as a look's amount: while it is exactly 0 the main pass draws with it
    // compiled in as the constant 0. At most kMaxZeroGates; false otherwise or
    // when there is no such float parameter.
    bool SpecialiseAtZero(const char* name);
    static constexpr int kMaxZeroGates = 2;

    // The program the main pass draws with this frame, for hooks that set uniforms of their own.
    ffglex::FFGLShader& MainProgram() { return *mainProgram; }

    // The optional services, switched on in the effect's constructor (before
    // or after SetupEffect). History: up to four past input frames at scale x
    // the viewport, one taken per interval, or per "Delay" when the effect has
    // that parameter. Pre: the body's fxPre once per frame at scale x the render
    // height within maxPixels; fixedWidth > 0 sets the size instead, in full
    // floats. State: the body's fxState in a pair kept across frames at scale x
    // the viewport, iterations passes per frame.
    void EnableHistory(int frames, float scale = 0.5f, float interval = 0.1f);
    void EnablePre(float scale = 0.5f, double maxPixels = 1036800.0, int fixedWidth = 0, int fixedHeight = 0);
    void EnableState(float scale = 1.0f, int iterations = 1);

    // Switches of the pre and state passes, set by EnablePre and EnableState
    // (or directly, before SetupEffect, with the default settings).
    bool preEnabled = false;
    bool stateEnabled = false;

private:
    FFResult Init() final { return InitPrograms(); }
    void Update() final;
    FFResult Render(ffgl::ProcessOpenGLStruct* frame) final { return RenderFrame(frame); }
    void Clean() final { ReleaseGL(); }

    void AddRange(const char* name, float def, float min, float max);
    void AddOption(const char* name, std::vector<std::string> labels, uint32_t def);
    enum class OutputPath { Direct, Scaled, Debris };
    OutputPath ChooseOutputPath(RenderSize size, float renderScale);
    bool PrepareScaledPath(RenderSize size);
    // What every program of the effect reads besides its uniforms.
    struct EffectInputs {
        GLuint input;      // the stabilised input when the stab path runs, else the host's
        GLuint hostInput;  // the host's own, for the untouched side of a blend
        float maxU, maxV;
        int fieldHeight;
        float beatClock;
    };
    void BindEffectInputs(ffglex::FFGLShader& program, ffglex::ScopedTextureUnits& units, const EffectInputs& in);
    struct MainPass {
        EffectInputs in;
        bool inertiaPre;
        const Target* output;  // null: the host's framebuffer, at the resolution the kit set
    };
    void DrawMainPass(const MainPass& pass);
    // Composes the program texts from the body and the switches.
    void ComposeEffect();
    // The effect program specialised to the switches this frame uses, built on
    // first use; the kit's general program when it cannot be built.
    ffglex::FFGLShader& SpecialisedProgram(bool inertiaPre);
    void DrawBlit(const GLint hostViewport[4]);
    void RenderDebris(const GLint hostViewport[4]);
    int DebrisRow() const { return MaterialRow(MaterialOption(ParamValue("Material", 0.0f)), autoMaterial); }

    int autoMaterial = 0;
    bool motionFieldEnabled = false;
    bool motionRevealEnabled = false;
    bool genericInertia = false;
    bool make3D = false;
    std::string preFragmentText;
    std::string stateFragmentText;

    // Renderers that run every branch of a program whatever its uniforms (software
    // rasterisers) would pay for relief, reveal and both inertia sources on every
    // pixel: the main pass draws with a program holding only what is switched on.
    std::string effectBody;
    CompositionSwitches effectSwitches;
    // relief x reveal x inertia (none, spiral, field) x each zero gate
    static constexpr int kLookVariants = 12;
    static constexpr int kMainVariants = kLookVariants << kMaxZeroGates;
    std::vector<std::string> zeroGates;
    ffglex::FFGLShader mainVariants[kMainVariants];
    bool mainVariantFailed[kMainVariants] = {};
    ffglex::FFGLShader* mainProgram = &shader;
    int mainVariantInUse = -1;

    FrameClock clock;

    AnalysisFields fields;
    OptionalPasses optionalPasses;
    Debris debris;
    diag::PerfLog perf;

    // Output.
    ffglex::FFGLShader blitProgram;
    bool blitCompileFailed = false;
    SharedTargetHolder scaledTarget;

    BeatClock beatClock;

    FrameInfo lastFrame;
};

}  // namespace qorfx
