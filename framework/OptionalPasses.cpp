#include "framework/OptionalPasses.h"

#include <algorithm>

#include "framework/ShaderTexts.h"
#include "framework/TextureUnits.h"
#include "kit/ffglex/Pass.h"

namespace qorfx {

namespace {

bool SameSize(RenderSize a, RenderSize b) { return a.width == b.width && a.height == b.height; }

void RestoreViewport(const GLint v[4]) { glViewport(v[0], v[1], v[2], v[3]); }

}  // namespace

bool OptionalPasses::BuildPrograms(const std::string& effectVertex, const std::string& preFragment,
                                   const std::string& stateFragment) {
    return (!settings.stateEnabled || stateProgram.Compile(effectVertex, stateFragment)) &&
           (!settings.preEnabled || preProgram.Compile(effectVertex, preFragment)) &&
           (settings.echoFrames <= 0 || echoCopyProgram.Compile(glsl::InternalVertex(), glsl::EchoCopyFragment()));
}

void OptionalPasses::ReleaseGL() {
    for (ffglex::FFGLShader* p : {&echoCopyProgram, &preProgram, &stateProgram}) p->FreeGLResources();
    for (ffglex::Target& t : echoTargets) t.Release();
    preTarget.Release();
    statePair.Release();
    echoSize = preSize = stateSize = {0, 0};
    echoWriteSlot = 0;
    lastEchoTime = lastStateTime = -1.0;
}

int OptionalPasses::EchoSlot(int i, int writeSlot, int frames) {
    const int k = std::min(i, frames - 1);
    return ((writeSlot - 1 - k) % frames + frames) % frames;
}

// True when the targets were (re)made this frame, successfully or not.
bool OptionalPasses::EnsureEchoTargets(RenderSize size) {
    if (SameSize(size, echoSize) && echoTargets[0].Exists()) return false;
    for (ffglex::Target& t : echoTargets) t.Release();
    echoSize = {0, 0};
    for (int slot = 0; slot < settings.echoFrames; ++slot) {
        if (!echoTargets[slot].Create(size.width, size.height, GL_RGBA8)) {
            for (ffglex::Target& t : echoTargets) t.Release();
            return true;
        }
    }
    echoSize = size;
    return true;
}

void OptionalPasses::CaptureEcho(const Frame& f, const ffglex::FFGLScreenQuad& quad) {
    if (settings.echoFrames <= 0) return;
    const bool fresh = EnsureEchoTargets(CappedTargetSize(f.hostViewport[2], f.hostViewport[3], settings.echoScale));
    const double interval = f.delay ? std::max(0.02, static_cast<double>(*f.delay)) : settings.echoInterval;
    const double elapsed = f.now - lastEchoTime;
    // After a pause or a jump back no echo may show what came before it.
    const bool refill = fresh || lastEchoTime < 0.0 || elapsed < 0.0 || elapsed > 1.5;
    if (echoSize.width <= 0 || !(refill || elapsed >= interval)) return;

    auto copyInto = [&](int slot) {
        ffglex::DrawPass(quad, echoCopyProgram, echoTargets[slot], {{"inputTexture", f.input}},
                         [&](ffglex::FFGLShader& p) { p.Set("maxUV", f.maxU, f.maxV); });
        echoTimes[slot] = f.now;
    };
    if (refill) {
        for (int slot = 0; slot < settings.echoFrames; ++slot) copyInto(slot);
        echoWriteSlot = 0;
    } else {
        copyInto(echoWriteSlot);
        echoWriteSlot = (echoWriteSlot + 1) % settings.echoFrames;
    }
    lastEchoTime = f.now;
    RestoreViewport(f.hostViewport);
}

void OptionalPasses::BindPre(ffglex::FFGLShader& program, ffglex::ScopedTextureUnits& units) const {
    units.Bind(kUnitPre, preTarget.GetTextureID());
    program.Set("preTex", static_cast<int>(kUnitPre));
    program.Set("preTexel", 1.0f / static_cast<float>(preSize.width), 1.0f / static_cast<float>(preSize.height));
}

void OptionalPasses::RunPre(const Frame& f, const ffglex::FFGLScreenQuad& quad) {
    if (!settings.preEnabled) return;
    const RenderSize size = PreTargetSize(f.renderSize, f.unclampedRenderHeight, settings.pre);
    if (!SameSize(size, preSize) || !preTarget.Exists()) {
        preTarget.Release();
        preSize = {0, 0};
        // A fixed size is for values read back texel by texel: full float precision.
        if (!preTarget.Create(size.width, size.height, settings.pre.fixedWidth > 0 ? GL_RGBA32F : GL_RGBA16F))
            return;  // tried again next frame
        preSize = size;
    }
    {
        ffglex::ScopedFBOBinding bind(preTarget.GetGLID());
        glViewport(0, 0, preSize.width, preSize.height);
        ffglex::ScopedShaderBinding program(preProgram.GetGLID());
        ffglex::ScopedTextureUnits units;
        f.bindEffectInputs(preProgram, units);
        preProgram.Set("resolution", static_cast<float>(f.renderSize.width), static_cast<float>(f.renderSize.height));
        preProgram.Set("preTexel", 1.0f / static_cast<float>(preSize.width), 1.0f / static_cast<float>(preSize.height));
        quad.Draw();
    }
    RestoreViewport(f.hostViewport);
}

// True when the pair was (re)made this frame; the state size is 0 x 0 when that failed.
bool OptionalPasses::EnsureStatePair(RenderSize size) {
    if (SameSize(size, stateSize) && statePair.targets[0].Exists()) return false;
    statePair.Release();
    stateSize = {0, 0};
    if (!statePair.targets[0].Create(size.width, size.height, GL_RGBA16F) ||
        !statePair.targets[1].Create(size.width, size.height, GL_RGBA16F)) {
        statePair.Release();
        return false;
    }
    stateSize = size;
    return true;
}

void OptionalPasses::RunState(const Frame& f, const ffglex::FFGLScreenQuad& quad) {
    if (!settings.stateEnabled) return;
    const bool fresh = EnsureStatePair(CappedTargetSize(f.hostViewport[2], f.hostViewport[3], settings.stateScale));
    const double elapsed = f.now - lastStateTime;
    if (fresh || lastStateTime < 0.0 || elapsed < 0.0 || elapsed > 1.0) {
        // Nothing from before a pause, a jump back or a new size carries over.
        stateDt = 1.0f / 60.0f;
        if (stateSize.width > 0) {
            ffglex::ClearTransparent(statePair.targets[0]);
            ffglex::ClearTransparent(statePair.targets[1]);
        }
    } else {
        stateDt = static_cast<float>(std::clamp(elapsed, 1.0 / 240.0, 1.0 / 15.0));
    }
    lastStateTime = f.now;
    if (stateSize.width <= 0) return;

    const float texelX = 1.0f / static_cast<float>(stateSize.width);
    const float texelY = 1.0f / static_cast<float>(stateSize.height);
    for (int i = 0; i < settings.stateIterations; ++i) {
        {
            ffglex::ScopedFBOBinding bind(statePair.Next().GetGLID());
            glViewport(0, 0, stateSize.width, stateSize.height);
            ffglex::ScopedShaderBinding program(stateProgram.GetGLID());
            ffglex::ScopedTextureUnits units;
            stateProgram.Set("stateIter", i);
            f.bindEffectInputs(stateProgram, units);
            stateProgram.Set("resolution", static_cast<float>(f.hostViewport[2]),
                             static_cast<float>(f.hostViewport[3]));
            units.Bind(kUnitState, statePair.Current().GetTextureID());
            stateProgram.Set("stateTex", static_cast<int>(kUnitState));
            stateProgram.Set("stateTexel", texelX, texelY);
            stateProgram.Set("stateDt", stateDt);
            if (settings.preEnabled && preSize.width > 0) BindPre(stateProgram, units);
            quad.Draw();
        }
        statePair.Flip();
    }
    RestoreViewport(f.hostViewport);
}

void OptionalPasses::BindForMainPass(ffglex::FFGLShader& program, ffglex::ScopedTextureUnits& units, double now) const {
    if (settings.echoFrames > 0 && echoSize.width > 0) {
        static const char* const kNames[kMaxEchoFrames] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
        float ages[kMaxEchoFrames];
        for (int i = 0; i < kMaxEchoFrames; ++i) {
            const int slot = EchoSlot(i, echoWriteSlot, settings.echoFrames);
            units.Bind(kUnitEcho0 + static_cast<unsigned>(i), echoTargets[slot].GetTextureID());
            program.Set(kNames[i], static_cast<int>(kUnitEcho0) + i);
            ages[i] = static_cast<float>(std::max(0.0, now - echoTimes[slot]));
        }
        program.Set("echoAge", ages[0], ages[1], ages[2], ages[3]);
        program.Set("echoCount", settings.echoFrames);
    }
    if (settings.stateEnabled && stateSize.width > 0) {
        units.Bind(kUnitState, statePair.targets[statePair.index].GetTextureID());
        program.Set("stateTex", static_cast<int>(kUnitState));
        program.Set("stateTexel", 1.0f / static_cast<float>(stateSize.width),
                    1.0f / static_cast<float>(stateSize.height));
        program.Set("stateDt", stateDt);
    }
    if (settings.preEnabled && preSize.width > 0) BindPre(program, units);
}

}  // namespace qorfx
