#include "personkey/PersonKey.h"

#include <cmath>
#include <string>

#include "kit/ffglex/GL.h"
#include "kit/ffglex/Scoped.h"
#include "nn/NetworkTexts.h"

namespace qorfx::key {

namespace {

// A host clock that goes back, or forward by more than this, is a cue or a
// jump in the clip: the matte starts again rather than blend two scenes.
constexpr double kJumpSeconds = 1.0;

const std::string& OutputFragment() {
    static const std::string text =
#include "personkey/glsl/key_out.frag.inc"
        ;
    return text;
}

// An RGBA8 texture of width x height, filtered linearly, its level 0 only.
ffglex::Texture MakeTarget(int width, int height, const void* pixels = nullptr) {
    ffglex::Texture t = ffglex::MakeTexture();
    ffglex::ScopedPixelStore store;
    ffglex::Scoped2DTextureBinding bind(t.Get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// Drivers (llvmpipe among them) compile a program at its first draw: one
// frame of a black pixel at instantiation, so that the host's first live
// frame does not stall for the network's programs. It leaves no history.
bool WarmUp(nn::Matte& matte) {
    const uint8_t black[4] = {0, 0, 0, 255};
    ffglex::Texture pixel = MakeTarget(1, 1, black), out = MakeTarget(1, 1);
    nn::MatteFrame f;
    f.source = pixel.Get();
    f.destination = out.Get();
    f.width = f.height = 1;
    const bool ok = matte.Apply(f);
    matte.Reset();
    return ok;
}

}  // namespace

PersonKey::PersonKey() {
    SetMinInputs(1);
    SetMaxInputs(1);
    AddParam(ffglqs::ParamOption::Create("Output", {"Keyed", "Matte"}, 0));
    // 1 is the model's own edge, the picture the renderer's --matte person gives.
    AddParam(ffglqs::ParamRange::Create("Edge_Softness", 1.0f, 0.0f, 1.0f));
    // 0.65 takes 35% of a small change per frame, the renderer's smoothing;
    // past 0.95 a slow move would lag behind the body.
    AddParam(ffglqs::ParamRange::Create("Smoothing", 1.0f - nn::kMatteSettle, 0.0f, 0.95f));
    AddParam(ffglqs::ParamOption::Create("Model", {"Body", "Close-Up"}, 0));
    // Two, the body matte's own default (a duo fits): the renderer's picture.
    AddParam(ffglqs::ParamOption::Create("People", {"1", "2", "3", "4"}, 1));
    for (uint32_t i = 0; i < GetNumParams(); ++i)
        GetParamInfo(i)->SetDisplayName(ffglqs::ShownName(GetParamInfo(i)->GetName()));
}

PersonKey::~PersonKey() = default;

MatteModel PersonKey::ChosenModel() const {
    return GetParamInfo(kModel)->GetValue() >= 0.5f ? MatteModel::CloseUp : MatteModel::Body;
}

int PersonKey::ChosenPeople() const { return 1 + static_cast<int>(std::lround(GetParamInfo(kPeople)->GetValue())); }

FFResult PersonKey::SetFloatParameter(uint32_t index, float value) {
    const FFResult result = CFFGLPlugin::SetFloatParameter(index, value);
    if (index == kModel || index == kPeople) modelFailed = false;  // a new choice is worth a try
    return result;
}

bool PersonKey::EnsureMatte() {
    const MatteModel model = ChosenModel();
    // The close-up model keys everyone: the number of people does not rebuild it.
    const int people = model == MatteModel::Body ? ChosenPeople() : 0;
    if (matte && builtModel == model && builtPeople == people) return true;
    if (modelFailed) return false;
    matte.reset();
    builtModel = model;
    builtPeople = people;
    std::string error;
    matte = BuildMatte(model, std::max(people, 1), &error);
    if (!matte || !WarmUp(*matte)) {
        matte.reset();
        modelFailed = true;
        return false;
    }
    lastWidth = lastHeight = 0;
    return true;
}

FFResult PersonKey::InitGL(const ffgl::FFGLViewportStruct* viewport) {
    if (CFFGLPlugin::InitGL(viewport) != ffgl::FF_SUCCESS) return ffgl::FF_FAIL;
    modelFailed = false;
    if (!output.Compile(nn::PassVertex(), OutputFragment()) || !quad.Initialise()) return ffgl::FF_FAIL;
    readFbo = ffglex::MakeFramebuffer();
    drawFbo = ffglex::MakeFramebuffer();
    return readFbo && drawFbo && EnsureMatte() ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

FFResult PersonKey::DeInitGL() {
    matte.reset();
    output.FreeGLResources();
    quad.Release();
    ReleaseTargets();
    readFbo.Reset();
    drawFbo.Reset();
    return ffgl::FF_SUCCESS;
}

void PersonKey::ReleaseTargets() {
    picture.Reset();
    matteTexture.Reset();
    targetWidth = targetHeight = 0;
    pictureMade = false;
}

bool PersonKey::EnsureTargets(int width, int height, bool padded) {
    if (width != targetWidth || height != targetHeight) {
        ReleaseTargets();
        matteTexture = MakeTarget(width, height);
        if (!matteTexture) return false;
        targetWidth = width;
        targetHeight = height;
    }
    if (padded && !pictureMade) {
        picture = MakeTarget(width, height);
        pictureMade = static_cast<bool>(picture);
    }
    return !padded || pictureMade;
}

void PersonKey::CopyPicture(const ffgl::FFGLTextureStruct& in) {
    ffglex::ScopedFBOBinding keep(0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo.Get());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, in.Handle, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo.Get());
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture.Get(), 0);
    const GLint w = static_cast<GLint>(in.Width), h = static_cast<GLint>(in.Height);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Nothing of the host's is left attached to a framebuffer of ours.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}

FFResult PersonKey::ProcessOpenGL(ffgl::ProcessOpenGLStruct* frame) {
    if (!frame || frame->numInputTextures < 1 || !frame->inputTextures || !frame->inputTextures[0])
        return ffgl::FF_FAIL;
    const ffgl::FFGLTextureStruct& in = *frame->inputTextures[0];
    // A picture outside its texture would have us sample memory that is not the input.
    if (in.Handle == 0 || in.Width == 0 || in.Height == 0 || in.HardwareWidth < in.Width ||
        in.HardwareHeight < in.Height || in.HardwareWidth > (1u << 15) || in.HardwareHeight > (1u << 15))
        return ffgl::FF_FAIL;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0 || !output.IsReady()) return ffgl::FF_FAIL;
    if (!EnsureMatte()) return ffgl::FF_FAIL;
    const int w = static_cast<int>(in.Width), h = static_cast<int>(in.Height);
    const bool padded = in.HardwareWidth != in.Width || in.HardwareHeight != in.Height;
    if (!EnsureTargets(w, h, padded)) return ffgl::FF_FAIL;

    const double now = GetHostTime();
    const bool cut =
        in.Width != lastWidth || in.Height != lastHeight || now < lastTime || now - lastTime > kJumpSeconds;
    if (cut) matte->Reset();
    nn::MatteFrame f;
    f.seconds = cut || now <= lastTime ? 1.0f / 30.0f : static_cast<float>(now - lastTime);
    lastWidth = in.Width;
    lastHeight = in.Height;
    lastTime = now;

    if (padded) CopyPicture(in);
    f.source = padded ? picture.Get() : in.Handle;
    f.destination = matteTexture.Get();
    f.width = w;
    f.height = h;
    f.showMatte = true;
    f.settle = 1.0f - GetParamInfo(kSmoothing)->GetValue();
    if (!matte->Apply(f)) return ffgl::FF_FAIL;

    // Onto the host's framebuffer, over its viewport, as it left them.
    ffglex::ScopedShaderBinding bindProgram(output.GetGLID());
    ffglex::ScopedTextureUnits units;
    units.Bind(0, in.Handle);
    units.Bind(1, matteTexture.Get());
    output.Set("source", 0);
    output.Set("matte", 1);
    output.Set("origin", static_cast<float>(viewport[0]), static_cast<float>(viewport[1]));
    output.Set("size", static_cast<float>(viewport[2]), static_cast<float>(viewport[3]));
    output.Set("maxUV", static_cast<float>(in.Width) / static_cast<float>(in.HardwareWidth),
               static_cast<float>(in.Height) / static_cast<float>(in.HardwareHeight));
    output.Set("edge", std::max(GetParamInfo(kEdgeSoftness)->GetValue(), 1.0f / 256.0f));
    output.Set("showMatte", GetParamInfo(kOutput)->GetValue() >= 0.5f ? 1 : 0);
    quad.Draw();
    return ffgl::FF_SUCCESS;
}

}  // namespace qorfx::key
