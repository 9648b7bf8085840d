#include "personkey/PersonKey.h"

#include <cmath>

#include "kit/ffglex/GL.h"
#include "kit/ffglex/Objects.h"
#include "kit/ffglex/Scoped.h"
#include "nn/PersonMatte.h"

namespace qorfx::key {

namespace {

// A host clock that goes back, or forward by more than this, is a cue or a
// jump in the clip: the matte starts again rather than blend two scenes.
constexpr double kJumpSeconds = 1.0;

// Drivers (llvmpipe among them) compile a program at its first draw: one
// frame of a black pixel at instantiation, so that the host's first live
// frame does not stall for the network's programs. It leaves no history.
bool WarmUp(Matte& matte) {
    ffglex::Texture pixel = ffglex::MakeTexture(), out = ffglex::MakeTexture();
    const uint8_t black[4] = {0, 0, 0, 255};
    {
        ffglex::ScopedPixelStore store;
        for (GLuint t : {pixel.Get(), out.Get()}) {
            ffglex::Scoped2DTextureBinding bind(t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        }
    }
    nn::PersonMatte::Frame f;
    f.source = pixel.Get();
    f.destination = out.Get();
    f.width = f.height = 1;
    const bool ok = matte.Apply(f, 1);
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
    AddParam(ffglqs::ParamRange::Create("Smoothing", 1.0f - nn::PersonMatte::kSettle, 0.0f, 0.95f));
    AddParam(ffglqs::ParamOption::Create("Model", {"Body", "Close-Up"}, 0));
    AddParam(ffglqs::ParamOption::Create("People", {"1", "2", "3", "4"}, 0));
    for (uint32_t i = 0; i < GetNumParams(); ++i)
        GetParamInfo(i)->SetDisplayName(ffglqs::ShownName(GetParamInfo(i)->GetName()));
}

PersonKey::~PersonKey() = default;

MatteModel PersonKey::ChosenModel() const {
    return GetParamInfo(kModel)->GetValue() >= 0.5f ? MatteModel::CloseUp : MatteModel::Body;
}

FFResult PersonKey::SetFloatParameter(uint32_t index, float value) {
    const FFResult result = CFFGLPlugin::SetFloatParameter(index, value);
    if (index == kModel) modelFailed = false;  // a new choice is worth a try
    return result;
}

bool PersonKey::EnsureMatte() {
    const MatteModel wanted = ChosenModel();
    if (matte && built == wanted) return true;
    if (modelFailed) return false;
    if (matte) matte->ReleaseGL();
    matte = MakeMatte(wanted);
    built = wanted;
    std::string error;
    if (!matte || !matte->Init(&error) || !WarmUp(*matte)) {
        if (matte) matte->ReleaseGL();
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
    return EnsureMatte() ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

FFResult PersonKey::DeInitGL() {
    if (matte) matte->ReleaseGL();
    matte.reset();
    return ffgl::FF_SUCCESS;
}

FFResult PersonKey::ProcessOpenGL(ffgl::ProcessOpenGLStruct* frame) {
    if (!frame || frame->numInputTextures < 1 || !frame->inputTextures || !frame->inputTextures[0])
        return ffgl::FF_FAIL;
    const ffgl::FFGLTextureStruct& in = *frame->inputTextures[0];
    // A picture outside its texture would have us sample memory that is not the input.
    if (in.Handle == 0 || in.Width == 0 || in.Height == 0 || in.HardwareWidth < in.Width ||
        in.HardwareHeight < in.Height)
        return ffgl::FF_FAIL;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0) return ffgl::FF_FAIL;
    if (!EnsureMatte()) return ffgl::FF_FAIL;

    const double now = GetHostTime();
    if (in.Width != lastWidth || in.Height != lastHeight || now < lastTime || now - lastTime > kJumpSeconds)
        matte->Reset();
    lastWidth = in.Width;
    lastHeight = in.Height;
    lastTime = now;

    nn::PersonMatte::Frame f;
    f.source = in.Handle;
    f.destination = 0;  // the host's framebuffer, over its viewport
    f.x = viewport[0];
    f.y = viewport[1];
    f.width = viewport[2];
    f.height = viewport[3];
    f.maxU = static_cast<float>(in.Width) / static_cast<float>(in.HardwareWidth);
    f.maxV = static_cast<float>(in.Height) / static_cast<float>(in.HardwareHeight);
    f.showMatte = GetParamInfo(kOutput)->GetValue() >= 0.5f;
    f.edge = GetParamInfo(kEdgeSoftness)->GetValue();
    f.settle = 1.0f - GetParamInfo(kSmoothing)->GetValue();
    const int people = 1 + static_cast<int>(std::lround(GetParamInfo(kPeople)->GetValue()));
    return matte->Apply(f, people) ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

}  // namespace qorfx::key
