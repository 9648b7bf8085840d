#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/PassTimer.h"
#include "framework/Composition.h"
#include "framework/ShaderTexts.h"
#include "framework/shared/ProgramCache.h"
#include "kit/ffglex/Pass.h"
#include "kit/ffglex/Scoped.h"

namespace qorfx {

FXBase::FXBase() {
    // Instances in one context share their programs.
    ffglex::SetProgramSource(&ProgramCache::Instance());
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
        SetParamDisplayName(i, ffglqs::ShownName(GetParamInfo(i)->GetName()), false);

    fields.SetFeatures(motionFieldEnabled, genericInertia);
    effectBody = shaderBody;
    ComposeEffect();
}

void FXBase::ComposeEffect() {
    CompositionSwitches sw;
    sw.genericInertia = genericInertia;
    sw.make3D = make3D;
    sw.motionReveal = motionRevealEnabled;
    sw.preEnabled = preEnabled;
    sw.stateEnabled = stateEnabled;
    effectSwitches = sw;
    optionalPasses.settings.preEnabled = preEnabled;
    optionalPasses.settings.stateEnabled = stateEnabled;
    ComposedTexts texts = Compose(effectBody, sw);
    SetFragmentShader(std::move(texts.effect));
    preFragmentText = std::move(texts.pre);
    stateFragmentText = std::move(texts.state);
}

namespace {

float PositiveOr(float v, float fallback) { return std::isfinite(v) && v > 0.0f ? v : fallback; }

}  // namespace

void FXBase::EnableHistory(int frames, float scale, float interval) {
    OptionalPasses::Settings& s = optionalPasses.settings;
    s.echoFrames = std::clamp(frames, 0, OptionalPasses::kMaxEchoFrames);
    s.echoScale = PositiveOr(scale, s.echoScale);
    s.echoInterval = std::isfinite(interval) ? std::max(0.0f, interval) : s.echoInterval;
}

void FXBase::EnablePre(float scale, double maxPixels, int fixedWidth, int fixedHeight) {
    PreSizeRule& rule = optionalPasses.settings.pre;
    rule.scale = PositiveOr(scale, rule.scale);
    rule.maxPixels = std::isnan(maxPixels) ? rule.maxPixels : maxPixels;
    rule.fixedWidth = fixedWidth;
    rule.fixedHeight = fixedHeight;
    preEnabled = true;
    if (!effectBody.empty()) ComposeEffect();  // after SetupEffect: the pre text is due now
}

void FXBase::EnableState(float scale, int iterations) {
    OptionalPasses::Settings& s = optionalPasses.settings;
    s.stateScale = PositiveOr(scale, s.stateScale);
    s.stateIterations = std::max(1, iterations);
    stateEnabled = true;
    if (!effectBody.empty()) ComposeEffect();
}

std::optional<float> FXBase::FindParamValue(const char* name) const {
    // A linear search by name each frame: the list is short and the lookup keeps
    // effects free to declare or omit any common parameter.
    const auto p = GetParam(name);
    if (!p) return std::nullopt;
    return p->GetValue();
}

void FXBase::Update() {
    clock.Advance(GetHostTime());
    timeNow = clock.Time();
    deltaTime = clock.DeltaTime();
    frame = clock.Frame();
}

FFResult FXBase::InitPrograms() {
    const std::string header = preEnabled || stateEnabled ? BuildFragmentHeader() : std::string();
    const bool built =
        fields.BuildPrograms() &&
        optionalPasses.BuildPrograms(EffectVertexStage(), header + preFragmentText, header + stateFragmentText);
    return built ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

const std::string& FXBase::BlitFragmentText() const { return glsl::BlitFragment(); }

bool FXBase::EnsureFieldTargets(int w, int h) { return fields.EnsureTargets(w, h); }

bool FXBase::EnsureDebrisTargets(int w, int h) {
    return debris.EnsureTargets(kDebrisMaterials[static_cast<size_t>(DebrisRow())].mShape) &&
           AcquireSharedTarget(debrisScene, w, h);
}

void FXBase::ReleaseGL() {
    fields.ReleaseGL();
    optionalPasses.ReleaseGL();
    debris.ReleaseGL();
    ReleaseSharedTarget(debrisScene);
    perf.ReleaseGL();
    blitProgram.FreeGLResources();
    for (MainVariant& v : mainVariants) {
        v.program.FreeGLResources();
        v.failed = false;
    }
    mainProgram = &shader;
    mainVariantInUse = -1;
    ReleaseSharedTarget(scaledTarget);
    blitCompileFailed = false;
}

FXBase::OutputPath FXBase::ChooseOutputPath(RenderSize size, float renderScale) {
    const bool debrisWanted = MaterialOption(ParamValue("Material", 0.0f)) != 0 && ParamValue("Debris", 0.0f) > 0.001f;
    if (debrisWanted && EnsureDebrisTargets(size.width, size.height)) return OutputPath::Debris;
    if (renderScale < 0.999f && PrepareScaledPath(size)) return OutputPath::Scaled;
    return OutputPath::Direct;
}

bool FXBase::PrepareScaledPath(RenderSize size) {
    if (!blitProgram.IsReady() && !blitCompileFailed) {
        if (!blitProgram.Compile(glsl::InternalVertex(), BlitFragmentText())) blitCompileFailed = true;
    }
    return blitProgram.IsReady() && AcquireSharedTarget(scaledTarget, size.width, size.height);
}

ffglex::FFGLShader& FXBase::SpecialisedProgram(bool inertiaPre) {
    CompositionSwitches sw = effectSwitches;
    sw.make3D = make3D && ParamValue("Studio_3D", 0.0f) > 0.001f;
    sw.motionReveal =
        motionRevealEnabled && ParamValue("Motion_Mode", 0.0f) > 0.5f && ParamValue("Motion", 1.0f) > 0.001f;
    sw.genericInertia = genericInertia && ParamValue("Inertia", 1.0f) > 0.0f;
    sw.inertiaSource = inertiaPre ? 2 : 1;
    int key = (sw.make3D ? 6 : 0) + (sw.motionReveal ? 3 : 0) + (sw.genericInertia ? sw.inertiaSource : 0);
    for (size_t i = 0; i < zeroGates.size(); ++i)
        if (ParamValue(zeroGates[i].c_str(), 1.0f) == 0.0f) key += kLookVariants << i;
    MainVariant& slot = mainVariants[static_cast<size_t>(key)];
    ffglex::FFGLShader& variant = slot.program;
    if (!variant.IsReady() && !slot.failed) {
        std::vector<std::string> pinned;
        for (size_t i = 0; i < zeroGates.size(); ++i)
            if ((key / kLookVariants) >> i & 1) pinned.push_back(zeroGates[i]);
        // Through the program cache: instances in one context build each variant once.
        if (!variant.Compile(EffectVertexStage(),
                             PinUniformsAtZero(BuildFragmentHeader(), pinned) + Compose(effectBody, sw).effect))
            slot.failed = true;
    }
    mainVariantInUse = variant.IsReady() ? key : -1;
    return variant.IsReady() ? variant : shader;
}

bool FXBase::SpecialiseAtZero(const char* name) {
    const auto p = GetParam(name);
    if (!p || p->IsBooleanUniform()) return false;
    if (std::find(zeroGates.begin(), zeroGates.end(), name) != zeroGates.end()) return true;
    if (static_cast<int>(zeroGates.size()) >= kMaxZeroGates) return false;
    zeroGates.emplace_back(name);
    mainVariants.resize(static_cast<size_t>(kLookVariants) << zeroGates.size());
    return true;
}

void FXBase::BindEffectInputs(ffglex::FFGLShader& program, ffglex::ScopedTextureUnits& units, const EffectInputs& in) {
    units.Bind(kUnitInput, in.input);
    program.Set("inputTexture", static_cast<int>(kUnitInput));
    units.Bind(kUnitHostInput, in.hostInput);
    program.Set("hostInput", static_cast<int>(kUnitHostInput));
    program.Set("maxUV", in.maxU, in.maxV);
    program.Set("fieldTexel", 1.0f / kFieldWidth, 1.0f / static_cast<float>(in.fieldHeight));
    units.Bind(kUnitMaskField, fields.MaskField().GetTextureID());
    program.Set("maskField", static_cast<int>(kUnitMaskField));
    program.Set("beatClock", in.beatClock);
    if (motionFieldEnabled) {
        units.Bind(kUnitMotion, fields.MotionField().GetTextureID());
        program.Set("motionField", static_cast<int>(kUnitMotion));
    }
    units.Bind(kUnitPhysics, fields.PhysField().GetTextureID());
    program.Set("physField", static_cast<int>(kUnitPhysics));
}

void FXBase::DrawMainPass(const MainPass& pass) {
    std::optional<ffglex::ScopedFBOBinding> output;
    if (pass.output) {
        ffglex::ClearTransparent(*pass.output);  // shared targets hold another instance's frame
        output.emplace(pass.output->GetGLID());
        glViewport(0, 0, pass.output->GetWidth(), pass.output->GetHeight());
    }
    mainProgram = &SpecialisedProgram(pass.inertiaPre);
    ffglex::FFGLShader& program = *mainProgram;
    ffglex::ScopedShaderBinding bind(program.GetGLID());
    if (mainProgram != &shader) {  // the kit set its uniforms on its own program only
        SetDefaultUniforms(program);
        SetParamUniforms(program);
    }
    ffglex::ScopedTextureUnits units;
    BindEffectInputs(program, units, pass.in);
    if (pass.output)
        program.Set("resolution", static_cast<float>(pass.output->GetWidth()),
                    static_cast<float>(pass.output->GetHeight()));
    if (genericInertia) {
        if (pass.inertiaPre) {
            units.Bind(kUnitInertia, fields.InertiaField().GetTextureID());
            program.Set("inertiaField", static_cast<int>(kUnitInertia));
        }
        program.Set("fxInertiaPre", pass.inertiaPre ? 1.0f : 0.0f);
    }
    if (motionRevealEnabled && fields.RevealField().Exists()) {
        units.Bind(kUnitReveal, fields.RevealField().GetTextureID());
        program.Set("revealField", static_cast<int>(kUnitReveal));
    }
    optionalPasses.BindForMainPass(program, units, GetHostTime());
    beforeEffectDrawHook();
    quad.Draw();
    afterEffectDrawHook();
}

void FXBase::RenderDebris(const GLint hostViewport[4]) {
    Debris::Frame f;
    f.scene = debrisScene.Target();
    f.dt = fields.FrameDt();
    f.amount = ParamValue("Debris", 0.0f);
    f.collide = ParamValue("Collide", 1.0f);
    f.ground = ParamValue("Ground", 1.0f);
    f.inertia = ParamValue("Inertia", 1.0f);
    f.materialRow = DebrisRow();
    f.physField = fields.PhysField().GetTextureID();
    f.maskField = fields.MaskField().GetTextureID();
    f.useMotion = motionFieldEnabled;
    f.motionField = motionFieldEnabled ? fields.MotionField().GetTextureID() : f.maskField;
    std::copy(hostViewport, hostViewport + 4, f.hostViewport);
    debris.Render(f, quad);
}

void FXBase::DrawBlit(const GLint hostViewport[4]) {
    glViewport(hostViewport[0], hostViewport[1], hostViewport[2], hostViewport[3]);
    ffglex::ScopedShaderBinding bind(blitProgram.GetGLID());
    blitProgram.Set("src", 0);
    ffglex::ScopedTextureUnits units;
    units.Bind(0, scaledTarget.Target()->GetTextureID());
    quad.Draw();
}

FFResult FXBase::RenderFrame(ffgl::ProcessOpenGLStruct* frameRecord) {
    if (!frameRecord || frameRecord->numInputTextures < 1 || !frameRecord->inputTextures ||
        !frameRecord->inputTextures[0])
        return ffgl::FF_FAIL;
    const ffgl::FFGLTextureStruct& in = *frameRecord->inputTextures[0];
    // A picture outside its texture would have us sample memory that is not the input.
    if (in.Width == 0 || in.Height == 0 || in.HardwareWidth < in.Width || in.HardwareHeight < in.Height)
        return ffgl::FF_FAIL;

    const float maxU = static_cast<float>(in.Width) / static_cast<float>(in.HardwareWidth);
    const float maxV = static_cast<float>(in.Height) / static_cast<float>(in.HardwareHeight);
    const ffgl::FFGLViewportStruct& vp = GetViewport();
    const int fieldHeight = FieldHeight(static_cast<int>(std::min<uint32_t>(vp.width, 1u << 30)),
                                        static_cast<int>(std::min<uint32_t>(vp.height, 1u << 30)));
    if (!EnsureFieldTargets(kFieldWidth, fieldHeight)) return ffgl::FF_FAIL;

    GLint hostViewport[4];
    glGetIntegerv(GL_VIEWPORT, hostViewport);
    perf.FrameBegin();

    const float renderScale = ComputeRenderScale(FindParamValue("Render_Scale"), hostViewport[2], hostViewport[3]);
    diag::PassTimer& timer = diag::PassTimer::Process();
    timer.Begin(diag::kSpanStab);
    const RenderSize renderSize = ComputeRenderSize(hostViewport[2], hostViewport[3], renderScale);
    const bool inertiaPre = InertiaPreActive(genericInertia, renderSize);

    // The analysis passes, in the order each one's inputs need.
    AnalysisFields::Frame af;
    af.input = in.Handle;
    af.hardwareWidth = static_cast<int>(std::min<uint32_t>(in.HardwareWidth, 1u << 30));
    af.hardwareHeight = static_cast<int>(std::min<uint32_t>(in.HardwareHeight, 1u << 30));
    af.maxU = maxU;
    af.maxV = maxV;
    const std::optional<float> scope = FindParamValue("Scope");
    af.maskMode = scope && *scope < 0.5f ? 2.0f : ParamValue("Mask_Source", 0.0f);
    af.lumaKey = ParamValue("Luma_Key", 0.12f);
    af.edgeSmooth = ParamValue("Edge_Smooth", 0.8f);
    af.stabCondition = !scope || *scope >= 0.5f;
    af.trailRequest =
        motionRevealEnabled && ParamValue("Motion_Mode", 0.0f) > 0.5f && ParamValue("Motion", 1.0f) > 0.001f;
    af.motionSens = FindParamValue("Motion_Sens");
    af.motionDecay = FindParamValue("Motion_Decay");
    af.inertia = ParamValue("Inertia", 1.0f);
    af.hostTime = GetHostTime();
    af.renderScale = renderScale;
    af.renderWidth = renderSize.width;
    af.renderHeight = renderSize.height;
    af.hostViewportWidth = hostViewport[2];
    af.hostViewportHeight = hostViewport[3];

    const GLuint inputTexture = fields.RunStabPath(af, quad);
    timer.Begin(diag::kSpanFields);
    fields.RunFieldPasses(af, inputTexture, quad);
    fields.StepPhysics(af, inertiaPre, quad);
    glViewport(hostViewport[0], hostViewport[1], hostViewport[2], hostViewport[3]);
    afterAnalysisHook();

    // One beat clock for the pre, state and main passes of the frame.
    const float clockValue = beatClock.Advance(GetBarPhase());
    const EffectInputs effectInputs{inputTexture, in.Handle, maxU, maxV, fieldHeight, clockValue};
    OptionalPasses::Frame of;
    of.now = GetHostTime();
    of.input = inputTexture;
    of.maxU = maxU;
    of.maxV = maxV;
    std::copy(hostViewport, hostViewport + 4, of.hostViewport);
    of.renderSize = renderSize;
    of.unclampedRenderHeight = UnclampedRenderHeight(hostViewport[3], renderScale);
    if (optionalPasses.settings.echoFrames > 0) of.delay = FindParamValue("Delay");
    of.bindEffectInputs = [&](ffglex::FFGLShader& program, ffglex::ScopedTextureUnits& units) {
        SetDefaultUniforms(program);
        SetParamUniforms(program);
        BindEffectInputs(program, units, effectInputs);
    };
    timer.Begin(diag::kSpanHist);
    optionalPasses.CaptureEcho(of, quad);
    timer.Begin(diag::kSpanPre);
    optionalPasses.RunPre(of, quad);
    timer.Begin(diag::kSpanState);
    optionalPasses.RunState(of, quad);

    timer.Begin(diag::kSpanMain);
    const OutputPath path = ChooseOutputPath(renderSize, renderScale);
    MainPass pass{effectInputs, inertiaPre, nullptr};
    if (path == OutputPath::Debris) pass.output = debrisScene.Target();
    if (path == OutputPath::Scaled) pass.output = scaledTarget.Target();
    DrawMainPass(pass);
    timer.Begin(diag::kSpanBlit);
    if (path == OutputPath::Scaled) DrawBlit(hostViewport);
    timer.Begin(diag::kSpanDebris);
    if (path == OutputPath::Debris) RenderDebris(hostViewport);
    timer.Report();
    // The host's viewport as it was, whichever path drew.
    glViewport(hostViewport[0], hostViewport[1], hostViewport[2], hostViewport[3]);
    perf.FrameEnd(hostViewport[2], hostViewport[3], renderScale);

    lastFrame = {kFieldWidth,
                 fieldHeight,
                 renderScale,
                 renderSize,
                 inertiaPre,
                 path == OutputPath::Scaled,
                 path == OutputPath::Debris,
                 clockValue,
                 mainVariantInUse};
    return ffgl::FF_SUCCESS;
}

}  // namespace qorfx
