#include "kit/CFFGLPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

FFResult CFFGLPlugin::InitGL(const ffgl::FFGLViewportStruct* viewport) {
    if (!viewport) return ffgl::FF_FAIL;
    currentViewport = *viewport;
    return ffgl::FF_SUCCESS;
}

FFResult CFFGLPlugin::SetFloatParameter(uint32_t index, float value) {
    ffglqs::Param* p = GetParamInfo(index);
    return p && p->SetValue(value) ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

uint32_t CFFGLPlugin::GetFloatParameterBits(uint32_t index) const {
    const ffglqs::Param* p = GetParamInfo(index);
    return p ? ffgl::FloatBits(p->GetValue()) : ffgl::FF_FAIL;
}

void FormatParameterDisplay(float value, char (&out)[17]) {
    // Room for any "%f" text (a float's largest is 47 characters), then cut to 16.
    char wide[64];
    std::snprintf(wide, sizeof wide, "%f", static_cast<double>(value));
    std::memset(out, 0, sizeof out);
    std::memcpy(out, wide, std::min<size_t>(16, std::strlen(wide)));
}

const char* CFFGLPlugin::GetParameterDisplay(uint32_t index) {
    const ffglqs::Param* p = GetParamInfo(index);
    if (!p) return nullptr;
    char text[17];
    FormatParameterDisplay(p->GetValue(), text);
    std::memcpy(displayText.data(), text, sizeof text);
    return displayText.data();
}

FFResult CFFGLPlugin::SetTime(double seconds) {
    // A non-finite host time would poison every clock value derived from it.
    if (!std::isfinite(seconds)) return ffgl::FF_FAIL;
    hostTime = seconds;
    return ffgl::FF_SUCCESS;
}

FFResult CFFGLPlugin::SetBeatInfo(float newBpm, float newPhase) {
    if (!std::isfinite(newBpm) || !std::isfinite(newPhase)) return ffgl::FF_FAIL;
    bpm = newBpm;
    barPhase = newPhase;
    return ffgl::FF_SUCCESS;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    hostName = name ? name : "";
    hostVersion = version ? version : "";
}

FFResult CFFGLPlugin::Resize(const ffgl::FFGLViewportStruct& viewport) {
    currentViewport = viewport;
    return ffgl::FF_SUCCESS;
}

uint32_t CFFGLPlugin::GetInputStatus(uint32_t input) const { return input < GetMaxInputs() ? 1u : ffgl::FF_FAIL; }
