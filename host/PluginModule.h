// Loads an FFGL 2.x plugin module the way a host does and answers what a host
// asks of it. Parameter queries need no GL; instances (Instance.h) do.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/FFGL.h"

namespace host {

struct ParamDescription {
    uint32_t index = 0;
    std::string name, displayName, group;
    uint32_t type = 0, usage = 0;
    float defaultValue = 0, min = 0, max = 1;
    bool visible = true;
    struct Element {
        std::string name;
        float value;
    };
    std::vector<Element> elements;
};

class PluginModule {
public:
    // Resolves plugMain (and SetLogCallback when exported), checks the info
    // record and calls the 2.x initialise. Null with a message on failure.
    static std::unique_ptr<PluginModule> Load(const std::string& path, std::string* error);
    ~PluginModule();  // de-initialise, then unload
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    ffgl::FFMixed Call(uint32_t code, ffgl::FFMixed input, void* instance = nullptr) const;
    uint32_t CallU32(uint32_t code, uint32_t input = 0, void* instance = nullptr) const;
    ffgl::FFMixed CallPtr(uint32_t code, const void* input, void* instance = nullptr) const;

    const ffgl::PluginInfoStruct& Info() const { return info; }
    const ffgl::PluginExtendedInfoStruct* ExtendedInfo() const;
    std::string Name() const;      // the 16-byte name up to its padding
    std::string UniqueId() const;  // the 4-byte identifier
    bool HasSetLogCallback() const { return setLogCallback != nullptr; }
    void SetLogCallback(ffgl::LogCallbackFn fn) const;

    uint32_t Capability(uint32_t cap) const { return CallU32(ffgl::FF_GET_PLUGIN_CAPS, cap); }
    uint32_t ParamCount() const;
    // Everything the discovery calls report about one parameter (instance-specific where given).
    std::optional<ParamDescription> Describe(uint32_t index, void* instance = nullptr) const;
    std::vector<ParamDescription> Parameters() const;
    // Index by exact name, else by display name.
    std::optional<uint32_t> FindParam(const std::string& nameOrDisplayName) const;

private:
    PluginModule() = default;
    void* library = nullptr;
    ffgl::PlugMainFn plugMain = nullptr;
    ffgl::SetLogCallbackFn setLogCallback = nullptr;
    ffgl::PluginInfoStruct info{};
};

// The parameter of that exact name, else of that display name; null when none.
const ParamDescription* FindParam(const std::vector<ParamDescription>& params, const std::string& nameOrDisplayName);

// "Qor Vantorel" for a 16-byte name with zero padding; stops at the first NUL.
std::string FixedText(const char* data, size_t size);

}  // namespace host
