#include "framework/FXBase.h"

#include <algorithm>

#include "framework/Composition.h"
#include "kit/ffglex/Scoped.h"

namespace qorfx {

FXBase::FXBase() {
    SetMinInputs(1);
    SetMaxInputs(1);
}

FXBase::~FXBase() = default;

void FXBase::AddRange(const char* name, float def, float min, float max) {
    AddParam(ffglqs::ParamRange::Create(name, def, min, max));
}

void FXBase::AddOption(const char* name, std::vector<std::string> labels, uint32_t def) {
    AddParam(ffglqs::ParamOption::Create(name, std::move(labels), def));
}

void FXBase::SetupEffect(const std::string& shaderBody, bool with3D, int material, int maskDefault) {
    autoMaterial = std::clamp(material, 0, 9);

    if (!GetParam("Motion_Sens")) {
        AddOption("Motion_Mode", {"No Motion", "Motion"}, 0);
        AddRange("Motion", 1.0f, 0.0f, 1.0f);
        AddRange("Motion_Sens", 0.6f, 0.0f, 1.0f);
        AddRange("Motion_Decay", 0.92f, 0.0f, 0.99f);
        motionFieldEnabled = motionRevealEnabled = true;
    }

    // Bodies that read the physics themselves do their own inertia.
    genericInertia = shaderBody.find("bodyVel") == std::string::npos && shaderBody.find("inertia") == std::string::npos;

    if (with3D) {
        make3D = true;
        AddRange("Studio_3D", 0.0f, 0.0f, 1.0f);
    }

    AddRange("Debris", 0.35f, 0.0f, 1.0f);
    AddRange("Collide", 1.0f, 0.0f, 1.0f);
    AddRange("Ground", 1.0f, 0.0f, 1.0f);
    AddOption("Material",
              {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
               "Sand Dust", "Digital"},
              0);
    AddRange("Edge_Smooth", 0.8f, 0.0f, 1.0f);
    AddRange("Inertia", 1.0f, 0.0f, 2.0f);
    AddOption("Scope", {"Full Frame", "Person"}, maskDefault == 2 ? 0 : 1);
    AddOption("Mask_Source", {"Alpha (QorAlpha)", "Luma Key"}, maskDefault == 1 ? 1 : 0);
    AddRange("Luma_Key", 0.12f, 0.0f, 1.0f);
    AddOption("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0);

    for (uint32_t i = 0; i < GetNumParams(); ++i)
        SetParamDisplayName(i, ReplaceAll(GetParamInfo(i)->GetName(), "_", " "), false);

    CompositionSwitches sw;
    sw.genericInertia = genericInertia;
    sw.make3D = make3D;
    sw.motionReveal = motionRevealEnabled;
    sw.preEnabled = preEnabled;
    sw.stateEnabled = stateEnabled;
    ComposedTexts texts = Compose(shaderBody, sw);
    SetFragmentShader(std::move(texts.effect));
    preFragmentText = std::move(texts.pre);
    stateFragmentText = std::move(texts.state);
}

float FXBase::ParamValue(const char* name, float fallback) const {
    const auto p = GetParam(name);
    return p ? p->GetValue() : fallback;
}

void FXBase::Update() {
    clock.Advance(GetHostTime());
    timeNow = clock.Time();
    deltaTime = clock.DeltaTime();
    frame = clock.Frame();
}

FFResult FXBase::InitPrograms() { return ffgl::FF_SUCCESS; }

void FXBase::ReleaseGL() {}

FFResult FXBase::RenderFrame(ffgl::ProcessOpenGLStruct* frameRecord) {
    if (!frameRecord || frameRecord->numInputTextures < 1 || !frameRecord->inputTextures ||
        !frameRecord->inputTextures[0])
        return ffgl::FF_FAIL;
    const ffgl::FFGLTextureStruct& in = *frameRecord->inputTextures[0];
    if (in.Width == 0 || in.Height == 0 || in.HardwareWidth == 0 || in.HardwareHeight == 0) return ffgl::FF_FAIL;

    shader.Set("maxUV", static_cast<float>(in.Width) / static_cast<float>(in.HardwareWidth),
               static_cast<float>(in.Height) / static_cast<float>(in.HardwareHeight));
    shader.Set("inputTexture", 0);
    {
        ffglex::ScopedSamplerActivation unit0(0);
        ffglex::Scoped2DTextureBinding input(in.Handle);
        quad.Draw();
    }
    return ffgl::FF_SUCCESS;
}

}  // namespace qorfx
