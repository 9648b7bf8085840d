#include "analysis/AnalysisFields.h"

#include <algorithm>

#include "analysis/AnalysisMath.h"
#include "analysis/AnalysisTexts.h"
#include "kit/ffglex/Pass.h"

namespace qorfx {

using namespace analysis;

bool AnalysisFields::BuildPrograms() {
    const std::string& vs = passVertex;
    return maskFieldProgram.Compile(vs, motionFieldEnabled ? MaskMotionFieldFragment() : MaskFieldFragment()) &&
           blurProgram.Compile(vs, BlurFragment()) && physicsPrepProgram.Compile(vs, PhysicsPrepFragment()) &&
           physicsProgram.Compile(vs, PhysicsFragment()) && stabProgram.Compile(vs, StabFragment()) &&
           fieldStabProgram.Compile(vs, FieldStabFragment()) &&
           (!genericInertia || inertiaLowPassProgram.Compile(vs, InertiaLowPassFragment()));
}

void AnalysisFields::ReleaseGL() {
    for (ffglex::FFGLShader* p : {&maskFieldProgram, &blurProgram, &physicsPrepProgram, &physicsProgram, &stabProgram,
                                  &fieldStabProgram, &inertiaLowPassProgram, &trailProgram})
        p->FreeGLResources();
    maskTargetA.Release();
    maskTargetB.Release();
    inertiaTarget.Release();
    physPrepOutputs.Release();
    physPrep.Release();
    physRing.Release();
    for (ffglex::DualTarget* d : {&physOutputs[0], &physOutputs[1], &maskMotionOutputs[0], &maskMotionOutputs[1]})
        d->Release();
    for (ffglex::PingPongPair* p : {&fieldStabPair, &motionPair, &stabPair, &revealPair, &physPair, &physVPair})
        p->Release();
    fieldWidth = fieldHeight = 0;
    stabWidth = stabHeight = 0;
    stabWasActive = revealWasActive = trailRan = false;
    trailCompileFailed = false;
}

namespace {

// Made and cleared: nothing undefined ever reaches a pass or the effect.
bool Make(ffglex::Target& t, int w, int h, GLenum format) {
    t.Release();
    if (!t.Create(w, h, format)) return false;
    ffglex::ClearTransparent(t);
    return true;
}

bool MakePair(ffglex::PingPongPair& p, int w, int h, GLenum format) {
    if (Make(p.targets[0], w, h, format) && Make(p.targets[1], w, h, format)) return true;
    p.Release();
    return false;
}

}  // namespace

bool AnalysisFields::EnsureTargets(int w, int h) {
    if (w == fieldWidth && h == fieldHeight && maskTargetA.Exists() && maskTargetB.Exists()) return true;
    fieldWidth = fieldHeight = 0;  // unmatched until everything exists, so a failure retries from scratch
    if (!Make(maskTargetA, w, h, GL_RGBA16F) || !Make(maskTargetB, w, h, GL_RGBA16F)) return false;
    if (!MakePair(fieldStabPair, w, h, GL_RGBA16F)) return false;
    fieldStabWarm = 2;
    if (motionFieldEnabled) {
        if (!MakePair(motionPair, w, h, GL_RGBA16F)) return false;
        for (int slot = 0; slot < 2; ++slot)
            if (!maskMotionOutputs[slot].Create(maskTargetA, motionPair.targets[slot])) return false;
        motionWarm = 2;
    }
    for (int slot = 0; slot < 2; ++slot) {
        if (!Make(physPair.targets[slot], w, h, GL_RGBA16F) || !Make(physVPair.targets[slot], w, h, GL_RGBA16F))
            return false;
        if (slot == 0 && genericInertia && !Make(inertiaTarget, w, h, GL_RGBA16F)) return false;
        if (!physOutputs[slot].Create(physVPair.targets[slot], physPair.targets[slot])) return false;
    }
    // Gradients of a signal that spans about 1 over a few texels: half floats would round them.
    if (!Make(physPrep, w, h, GL_RGBA32F) || !Make(physRing, w, h, GL_RGBA16F) ||
        !physPrepOutputs.Create(physPrep, physRing))
        return false;
    physWarm = 2;
    lastPhysTime = -1.0;
    fieldWidth = w;
    fieldHeight = h;
    return true;
}

bool AnalysisFields::EnsureStabPair(int w, int h) {
    if (w == stabWidth && h == stabHeight && stabPair.targets[0].Exists() && stabPair.targets[1].Exists()) return true;
    stabPair.Release();
    revealPair.Release();
    stabWidth = stabHeight = 0;
    stabWarm = revealWarm = 2;
    if (!MakePair(stabPair, w, h, GL_RGBA8)) return false;
    stabWidth = w;
    stabHeight = h;
    return true;
}

GLuint AnalysisFields::RunStabPath(const Frame& f, const ffglex::FFGLScreenQuad& quad) {
    trailRan = false;
    const bool runs = (f.stabCondition && f.edgeSmooth > 0.001f) || f.trailRequest;
    if (!runs) {
        stabWasActive = revealWasActive = false;
        return f.input;
    }
    if (!stabWasActive) stabWarm = revealWarm = 2;
    if (f.trailRequest && !revealWasActive) revealWarm = 2;
    stabWasActive = true;
    revealWasActive = f.trailRequest;

    // The whole input texture, so maxUV keeps its meaning; no larger than the render.
    int w = std::max(1, f.hardwareWidth), h = std::max(1, f.hardwareHeight);
    if (f.renderScale < 0.999f) {
        w = std::min(w, f.renderWidth);
        h = std::min(h, f.renderHeight);
    }
    if (!EnsureStabPair(w, h)) return f.input;  // tried again next frame

    if (f.trailRequest && !trailProgram.IsReady() && !trailCompileFailed)
        trailCompileFailed =
            !trailProgram.Compile(passVertex, trailFragmentOverride ? *trailFragmentOverride : TrailFragment());

    const float amin = StabAmin(f.edgeSmooth, frameDt);
    const float warm = ffglex::WarmValue(stabWarm);
    ffglex::DrawPass(quad, stabProgram, stabPair.Next(),
                     {{"inputTexture", f.input}, {"prevTex", stabPair.Current().GetTextureID()}},
                     [&](ffglex::FFGLShader& p) {
                         p.Set("amin", amin);
                         p.Set("warm", warm);
                     });
    stabPair.Flip();
    ffglex::CountDown(stabWarm);

    if (f.trailRequest && trailProgram.IsReady()) RunTrail(f, quad);
    return stabPair.Current().GetTextureID();
}

void AnalysisFields::RunTrail(const Frame& f, const ffglex::FFGLScreenQuad& quad) {
    if (!revealPair.targets[0].Exists() || !revealPair.targets[1].Exists()) {
        revealWarm = 2;
        if (!MakePair(revealPair, stabWidth, stabHeight, GL_RGBA8)) return;
    }
    const float thr = TrailThreshold(f.motionSens.value_or(0.6f));
    const float decay = MotionDecay(f.motionDecay.value_or(0.92f), frameDt);
    const float warm = revealWarm < 1 && stabWarm < 1 ? 1.0f : 0.0f;
    ffglex::DrawPass(quad, trailProgram, revealPair.Next(),
                     {{"curTex", stabPair.Current().GetTextureID()},
                      {"prevTex", stabPair.Next().GetTextureID()},
                      {"histTex", revealPair.Current().GetTextureID()}},
                     [&](ffglex::FFGLShader& p) {
                         p.Set("texel", 1.0f / static_cast<float>(stabWidth), 1.0f / static_cast<float>(stabHeight));
                         p.Set("thr", thr);
                         p.Set("decay", decay);
                         p.Set("warm", warm);
                     });
    revealPair.Flip();
    ffglex::CountDown(revealWarm);
    trailRan = true;
}

void AnalysisFields::RunFieldPasses(const Frame& f, GLuint input, const ffglex::FFGLScreenQuad& quad) {
    const float texelX = 1.0f / static_cast<float>(fieldWidth), texelY = 1.0f / static_cast<float>(fieldHeight);

    auto setMaskUniforms = [&](ffglex::FFGLShader& p) {
        p.Set("maxUV", f.maxU, f.maxV);
        p.Set("fieldTexel", texelX, texelY);
        p.Set("maskMode", f.maskMode);
        p.Set("lumaKey", f.lumaKey);
    };
    if (motionFieldEnabled) {
        const float decay = MotionDecay(f.motionDecay.value_or(0.9f), frameDt);
        const float motionWarmValue = ffglex::WarmValue(motionWarm);
        ffglex::DrawPass(quad, maskFieldProgram, maskMotionOutputs[1 - motionPair.index],
                         {{"inputTexture", input}, {"prevTex", motionPair.Current().GetTextureID()}},
                         [&](ffglex::FFGLShader& p) {
                             setMaskUniforms(p);
                             p.Set("sens", f.motionSens.value_or(0.5f));
                             p.Set("decay", decay);
                             p.Set("warm", motionWarmValue);
                         });
        motionPair.Flip();
        ffglex::CountDown(motionWarm);
    } else {
        ffglex::DrawPass(quad, maskFieldProgram, maskTargetA, {{"inputTexture", input}}, setMaskUniforms);
    }
    ffglex::DrawPass(quad, blurProgram, maskTargetB, {{"src", maskTargetA.GetTextureID()}}, [&](ffglex::FFGLShader& p) {
        p.Set("dir", texelX, 0.0f);
        p.Set("passIndex", 0.0f);
    });
    ffglex::DrawPass(quad, blurProgram, maskTargetA, {{"src", maskTargetB.GetTextureID()}}, [&](ffglex::FFGLShader& p) {
        p.Set("dir", 0.0f, texelY);
        p.Set("passIndex", 1.0f);
    });
    const float amin = FieldStabAmin(f.edgeSmooth, frameDt);
    const float warm = ffglex::WarmValue(fieldStabWarm);
    ffglex::DrawPass(quad, fieldStabProgram, fieldStabPair.Next(),
                     {{"curTex", maskTargetA.GetTextureID()}, {"prevTex", fieldStabPair.Current().GetTextureID()}},
                     [&](ffglex::FFGLShader& p) {
                         p.Set("amin", amin);
                         p.Set("warm", warm);
                     });
    fieldStabPair.Flip();
    ffglex::CountDown(fieldStabWarm);
}

void AnalysisFields::StepPhysics(const Frame& f, bool inertiaPreActive, const ffglex::FFGLScreenQuad& quad) {
    const float dt = FrameInterval(f.hostTime, lastPhysTime);
    lastPhysTime = f.hostTime;
    frameDt = dt;

    const float warm = ffglex::WarmValue(physWarm);
    const GLuint field = MaskField().GetTextureID();
    const GLuint phys = physPair.Current().GetTextureID();
    const GLuint physV = physVPair.Current().GetTextureID();
    const float texelX = 1.0f / static_cast<float>(fieldWidth), texelY = 1.0f / static_cast<float>(fieldHeight);
    ffglex::DrawPass(quad, physicsPrepProgram, physPrepOutputs,
                     {{"fieldTex", field}, {"physTex", phys}, {"physVTex", physV}},
                     [&](ffglex::FFGLShader& p) { p.Set("fieldTexel", texelX, texelY); });
    // The pairs flip together, so the next spring and body targets share one index.
    ffglex::DrawPass(quad, physicsProgram, physOutputs[1 - physPair.index],
                     {{"fieldTex", field},
                      {"physTex", phys},
                      {"physVTex", physV},
                      {"prepTex", physPrep.GetTextureID()},
                      {"ringTex", physRing.GetTextureID()}},
                     [&](ffglex::FFGLShader& p) {
                         p.Set("fieldTexel", texelX, texelY);
                         p.Set("dt", dt);
                         p.Set("warm", warm);
                         p.Set("inertia", f.inertia);
                     });
    physPair.Flip();
    physVPair.Flip();
    ffglex::CountDown(physWarm);

    if (inertiaPreActive && f.inertia > 0.0f && inertiaTarget.Exists()) {
        const float aspYX =
            static_cast<float>(f.hostViewportHeight) / static_cast<float>(std::max(1, f.hostViewportWidth));
        ffglex::DrawPass(quad, inertiaLowPassProgram, inertiaTarget, {{"physTex", PhysField().GetTextureID()}},
                         [&](ffglex::FFGLShader& p) { p.Set("aspYX", aspYX); });
    }
}

}  // namespace qorfx
