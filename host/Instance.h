// One plugin instance, created and driven as a host drives it. The GL context
// it was made in must be current for every call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/Frames.h"
#include "host/PluginModule.h"

namespace host {

class Instance {
public:
    // Instantiate-GL with a viewport of width x height. Null on FF_FAIL.
    static std::unique_ptr<Instance> Create(const PluginModule& module, uint32_t width, uint32_t height);
    ~Instance();  // de-instantiate
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void* Handle() const { return handle; }
    const PluginModule& Module() const { return module; }

    bool SetParam(uint32_t index, float value);
    // By name or display name; false when there is no such parameter or the plugin refuses.
    bool SetParam(const std::string& name, float value);
    std::optional<float> GetParam(uint32_t index) const;
    std::string DisplayText(uint32_t index) const;
    bool SetTime(double seconds);
    bool SetBeat(float bpm, float barPhase);
    bool Resize(uint32_t width, uint32_t height);
    // One frame, as a host draws it: the output bound with its viewport set
    // (left bound afterwards, as a host leaves its own framebuffer), then the
    // process call. The plugin's answer: FF_SUCCESS or FF_FAIL.
    uint32_t Process(const InputTexture* input, const OutputTarget& output);
    // The same with another plugin's output as the input (OutputTarget::AsInput).
    uint32_t Process(const ffgl::FFGLTextureStruct& input, const OutputTarget& output);
    uint32_t Width() const { return width; }
    uint32_t Height() const { return height; }

private:
    Instance(const PluginModule& m, void* h, uint32_t w, uint32_t ht) : module(m), handle(h), width(w), height(ht) {}
    const PluginModule& module;
    void* handle;
    uint32_t width, height;
};

}  // namespace host
