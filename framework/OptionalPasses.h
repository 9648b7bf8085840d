// The passes an effect can switch on besides the analysis fields: echo history
// (past input frames at a fixed interval), the pre pass (the effect's fxPre drawn
// once per frame into a smaller float target) and the state passes (the
// effect's fxState in a ping-pong pair kept from frame to frame). Owns their
// programs and targets and hands them to the main pass.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/FrameMath.h"
#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/Targets.h"

namespace qorfx {

class OptionalPasses {
public:
    static constexpr int kMaxEchoFrames = 4;

    // Fixed by the effect's constructor, before any GL work.
    struct Settings {
        int echoFrames = 0;  // 0: no echo history
        float echoScale = 0.5f;
        float echoInterval = 0.1f;  // seconds, when the effect has no "Delay"
        bool preEnabled = false;
        PreSizeRule pre;
        bool stateEnabled = false;
        float stateScale = 1.0f;
        int stateIterations = 1;
    };
    Settings settings;

    // The programs of the services switched on; false at the first that fails.
    // The pre and state texts are complete fragment texts for the effect stage.
    bool BuildPrograms(const std::string& effectVertex, const std::string& preFragment,
                       const std::string& stateFragment);
    void ReleaseGL();

    // Binds the uniforms and textures every program of the effect gets (the
    // kit's default and parameter uniforms, the input and the fields), on the
    // units of the main pass.
    using BindEffectInputs = std::function<void(ffglex::FFGLShader&, ffglex::ScopedTextureUnits&)>;

    struct Frame {
        double now = 0;  // host time
        GLuint input = 0;
        float maxU = 1, maxV = 1;
        GLint hostViewport[4] = {};
        RenderSize renderSize{0, 0};
        long long unclampedRenderHeight = 0;
        std::optional<float> delay;  // the "Delay" parameter, when the effect has one
        BindEffectInputs bindEffectInputs;
    };

    // Each runs only when its service is on; each leaves the viewport at hostViewport.
    void CaptureEcho(const Frame& f, const ffglex::FFGLScreenQuad& quad);
    void RunPre(const Frame& f, const ffglex::FFGLScreenQuad& quad);
    void RunState(const Frame& f, const ffglex::FFGLScreenQuad& quad);
    // The echo frames, the pre target and the newest state for the main pass's program.
    void BindForMainPass(ffglex::FFGLShader& program, ffglex::ScopedTextureUnits& units, double now) const;

    // The echo slot the main pass hands out as echoTex<i>: newest first, the
    // oldest repeated when fewer than four frames are kept.
    static int EchoSlot(int i, int writeSlot, int frames);

    // What the passes hold, for tests and diagnostics.
    RenderSize EchoSize() const { return echoSize; }
    const ffglex::Target& EchoTarget(int slot) const { return echoTargets[slot]; }
    double EchoTime(int slot) const { return echoTimes[slot]; }
    int EchoWriteSlot() const { return echoWriteSlot; }
    double LastEchoTime() const { return lastEchoTime; }
    RenderSize PreSize() const { return preSize; }
    const ffglex::Target& PreTarget() const { return preTarget; }
    RenderSize StateSize() const { return stateSize; }
    const ffglex::Target& StateTarget(int i) const { return statePair.targets[i]; }
    int StateIndex() const { return statePair.index; }
    float StateDt() const { return stateDt; }
    double LastStateTime() const { return lastStateTime; }

private:
    bool EnsureEchoTargets(RenderSize size);
    bool EnsureStatePair(RenderSize size);
    void BindPre(ffglex::FFGLShader& program, ffglex::ScopedTextureUnits& units) const;

    ffglex::FFGLShader echoCopyProgram, preProgram, stateProgram;

    ffglex::Target echoTargets[kMaxEchoFrames];
    RenderSize echoSize{0, 0};
    int echoWriteSlot = 0;
    double echoTimes[kMaxEchoFrames] = {};
    double lastEchoTime = -1.0;

    ffglex::Target preTarget;
    RenderSize preSize{0, 0};

    ffglex::PingPongPair statePair;  // its index is stateIndex: never reset
    RenderSize stateSize{0, 0};
    double lastStateTime = -1.0;
    float stateDt = 1.0f / 60.0f;
};

}  // namespace qorfx
