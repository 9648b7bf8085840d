// The analysis fields every effect reads, rebuilt each frame from the input on
// the GPU: the stabilised input (stab path) with the motion trail, the mask
// field, the motion field, and the body physics with the inertia field. Owns
// their programs and targets; all fields are 480 texels wide.
#pragma once

#include <optional>
#include <string>

#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/Targets.h"

namespace qorfx {

class AnalysisFields {
public:
    // Every pass draws the screen quad through the vertex stage the framework
    // hands in (uv 0..1 over the target); the text outlives the fields.
    explicit AnalysisFields(const std::string& passVertex) : passVertex(passVertex) {}

    // Fixed by the effect's set-up, before any GL work.
    void SetFeatures(bool motionField, bool inertiaField) {
        motionFieldEnabled = motionField;
        genericInertia = inertiaField;
    }

    // The programs built with GL: false at the first that fails.
    bool BuildPrograms();
    void ReleaseGL();
    // The 480-wide targets for w x h, unless they exist at that size; cleared when made.
    bool EnsureTargets(int width, int height);

    // What the frame hands to the passes; parameters the effect lacks are absent.
    struct Frame {
        GLuint input = 0;
        int hardwareWidth = 0, hardwareHeight = 0;
        float maxU = 1, maxV = 1;
        float maskMode = 0, lumaKey = 0.12f, edgeSmooth = 0.8f;
        bool stabCondition = true;  // "Scope" is "Person", or the effect has no "Scope"
        bool trailRequest = false;
        std::optional<float> motionSens, motionDecay;
        float inertia = 1;
        double hostTime = 0;
        float renderScale = 1;
        int renderWidth = 0, renderHeight = 0;
        int hostViewportWidth = 0, hostViewportHeight = 0;
    };

    // Stab path and trail at input resolution; returns the texture later passes
    // read as the input (the stabilised frame, or the host's when the path did not run).
    GLuint RunStabPath(const Frame& f, const ffglex::FFGLScreenQuad& quad);
    // Mask field, blurs, field stabilisation, motion field.
    void RunFieldPasses(const Frame& f, GLuint input, const ffglex::FFGLScreenQuad& quad);
    // Frame interval, both physics stages, and the inertia low-pass when the output is large.
    void StepPhysics(const Frame& f, bool inertiaPreActive, const ffglex::FFGLScreenQuad& quad);

    // Textures for the effect pass.
    const ffglex::Target& MaskField() const { return fieldStabPair.targets[fieldStabPair.index]; }
    const ffglex::Target& MotionField() const { return motionPair.targets[motionPair.index]; }
    const ffglex::Target& PhysField() const { return physPair.targets[physPair.index]; }
    const ffglex::Target& RevealField() const { return revealPair.targets[revealPair.index]; }
    const ffglex::Target& InertiaField() const { return inertiaTarget; }
    const ffglex::Target& StabFrame() const { return stabPair.targets[stabPair.index]; }
    const ffglex::Target& MaskTargetA() const { return maskTargetA; }

    float FrameDt() const { return frameDt; }
    bool StabRanLastFrame() const { return stabWasActive; }
    bool TrailRanLastFrame() const { return trailRan; }
    bool TrailProgramFailed() const { return trailCompileFailed; }
    int FieldWidth() const { return fieldWidth; }
    int FieldHeight() const { return fieldHeight; }

    // Fragment text of the trail; a test can replace it to make the build fail.
    const std::string* trailFragmentOverride = nullptr;

private:
    bool EnsureStabPair(int w, int h);
    void RunTrail(const Frame& f, const ffglex::FFGLScreenQuad& quad);

    const std::string& passVertex;
    bool motionFieldEnabled = false, genericInertia = false;

    // With the motion field on, maskFieldProgram also writes it (through maskMotionOutputs[next index]).
    ffglex::FFGLShader maskFieldProgram, blurProgram, physicsPrepProgram, physicsProgram, stabProgram, fieldStabProgram,
        inertiaLowPassProgram, trailProgram;
    bool trailCompileFailed = false;

    ffglex::Target maskTargetA, maskTargetB, inertiaTarget;
    ffglex::PingPongPair fieldStabPair, motionPair, stabPair, revealPair;
    ffglex::DualTarget maskMotionOutputs[2];
    // The physics pairs flip together; one pass writes both, through physOutputs[next index].
    ffglex::PingPongPair physPair, physVPair;
    ffglex::DualTarget physOutputs[2];
    // What the physics window and its ring read, one texel per point: the
    // signal with its gradient (physPrep), and the last velocity with the body mask (physRing).
    ffglex::Target physPrep, physRing;
    ffglex::DualTarget physPrepOutputs;
    int fieldWidth = 0, fieldHeight = 0;
    int stabWidth = 0, stabHeight = 0;

    int stabWarm = 2, fieldStabWarm = 2, revealWarm = 2, motionWarm = 0, physWarm = 0;
    bool stabWasActive = false, revealWasActive = false, trailRan = false;

    float frameDt = 1.0f / 60.0f;
    double lastPhysTime = -1.0;
};

}  // namespace qorfx
