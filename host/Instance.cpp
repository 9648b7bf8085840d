#include "host/Instance.h"

#include <cstring>

#include "kit/ffglex/GL.h"

namespace host {

using namespace ffgl;

std::unique_ptr<Instance> Instance::Create(const PluginModule& module, uint32_t width, uint32_t height) {
    FFGLViewportStruct viewport{0, 0, width, height};
    void* h = module.CallPtr(FF_INSTANTIATE_GL, &viewport).PointerValue;
    if (!h || h == FailPointer()) return nullptr;
    return std::unique_ptr<Instance>(new Instance(module, h, width, height));
}

Instance::~Instance() { module.Call(FF_DEINSTANTIATE_GL, MixedU32(0), handle); }

bool Instance::SetParam(uint32_t index, float value) {
    SetParameterStruct rec{index, MixedU32(FloatBits(value))};
    return module.CallPtr(FF_SET_PARAMETER, &rec, handle).UIntValue == FF_SUCCESS;
}

bool Instance::SetParam(const std::string& name, float value) {
    const auto index = module.FindParam(name);
    return index && SetParam(*index, value);
}

std::optional<float> Instance::GetParam(uint32_t index) const {
    const uint32_t bits = module.CallU32(FF_GET_PARAMETER, index, handle);
    if (bits == FF_FAIL) return std::nullopt;
    return BitsFloat(bits);
}

std::string Instance::DisplayText(uint32_t index) const {
    auto* text = static_cast<const char*>(module.Call(FF_GET_PARAMETER_DISPLAY, MixedU32(index), handle).PointerValue);
    return text ? FixedText(text, 16) : std::string();
}

bool Instance::SetTime(double seconds) { return module.CallPtr(FF_SET_TIME, &seconds, handle).UIntValue == FF_SUCCESS; }

bool Instance::SetBeat(float bpm, float barPhase) {
    SetBeatInfoStruct rec{bpm, barPhase};
    return module.CallPtr(FF_SET_BEAT_INFO, &rec, handle).UIntValue == FF_SUCCESS;
}

uint32_t Instance::Process(const InputTexture* input, const OutputTarget& output) {
    output.Bind();
    FrameRecord frame(input, output);
    return module.CallPtr(FF_PROCESS_OPENGL, frame.Get(), handle).UIntValue;
}

uint32_t Instance::Process(const ffgl::FFGLTextureStruct& input, const OutputTarget& output) {
    output.Bind();
    FrameRecord frame(input, output);
    return module.CallPtr(FF_PROCESS_OPENGL, frame.Get(), handle).UIntValue;
}

bool Instance::Resize(uint32_t w, uint32_t h) {
    FFGLViewportStruct viewport{0, 0, w, h};
    if (module.CallPtr(FF_RESIZE, &viewport, handle).UIntValue != FF_SUCCESS) return false;
    width = w;
    height = h;
    return true;
}

}  // namespace host
