#include "host/PluginModule.h"

#include <cstring>

#include "host/SharedLibrary.h"

namespace host {

using namespace ffgl;

std::string FixedText(const char* data, size_t size) {
    size_t n = 0;
    while (n < size && data[n]) ++n;
    return std::string(data, n);
}

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error) {
    std::unique_ptr<PluginModule> m(new PluginModule());
    m->library = OpenLibrary(path, error);
    if (!m->library) return nullptr;
    m->plugMain = reinterpret_cast<PlugMainFn>(LibrarySymbol(m->library, "plugMain"));
    m->setLogCallback = reinterpret_cast<SetLogCallbackFn>(LibrarySymbol(m->library, "SetLogCallback"));
    if (!m->plugMain) {
        if (error) *error = path + ": no plugMain export";
        return nullptr;
    }
    auto* rec = static_cast<const PluginInfoStruct*>(m->Call(FF_GET_INFO, MixedU32(0)).PointerValue);
    if (!rec || rec == FailPointer()) {
        if (error) *error = path + ": no plugin information record";
        return nullptr;
    }
    m->info = *rec;
    if (m->info.APIMajorVersion < 2) {
        if (error) *error = path + ": not an FFGL 2.x plugin";
        return nullptr;
    }
    if (m->CallU32(FF_INITIALISE_V2) != FF_SUCCESS) {
        if (error) *error = path + ": the plugin refused to initialise";
        return nullptr;
    }
    return m;
}

PluginModule::~PluginModule() {
    if (plugMain) Call(FF_DEINITIALISE, MixedU32(0));
    if (library) CloseLibrary(library);
}

FFMixed PluginModule::Call(uint32_t code, FFMixed input, void* instance) const {
    return plugMain(code, input, instance);
}

uint32_t PluginModule::CallU32(uint32_t code, uint32_t input, void* instance) const {
    return Call(code, MixedU32(input), instance).UIntValue;
}

FFMixed PluginModule::CallPtr(uint32_t code, const void* input, void* instance) const {
    return Call(code, MixedPtr(input), instance);
}

const PluginExtendedInfoStruct* PluginModule::ExtendedInfo() const {
    auto* p = static_cast<const PluginExtendedInfoStruct*>(Call(FF_GET_EXTENDED_INFO, MixedU32(0)).PointerValue);
    return p == FailPointer() ? nullptr : p;
}

std::string PluginModule::Name() const { return FixedText(info.PluginName, sizeof info.PluginName); }
std::string PluginModule::UniqueId() const { return FixedText(info.PluginUniqueID, sizeof info.PluginUniqueID); }

void PluginModule::SetLogCallback(LogCallbackFn fn) const {
    if (setLogCallback) setLogCallback(fn);
}

uint32_t PluginModule::ParamCount() const {
    const uint32_t n = CallU32(FF_GET_NUM_PARAMETERS);
    return n == FF_FAIL ? 0 : n;
}

namespace {
std::string QueryString(const PluginModule& m, uint32_t code, uint32_t index, void* instance) {
    char buffer[256] = {};
    GetStringStruct q{index, {buffer, sizeof buffer - 1}};
    if (m.CallPtr(code, &q, instance).UIntValue != FF_SUCCESS) return {};
    return buffer;
}
}  // namespace

std::optional<ParamDescription> PluginModule::Describe(uint32_t index, void* instance) const {
    auto* name = static_cast<const char*>(Call(FF_GET_PARAMETER_NAME, MixedU32(index)).PointerValue);
    if (!name || name == FailPointer()) return std::nullopt;
    ParamDescription d;
    d.index = index;
    d.name = name;
    d.type = CallU32(FF_GET_PARAMETER_TYPE, index);
    d.usage = CallU32(FF_GET_PARAMETER_USAGE, index);
    d.defaultValue = BitsFloat(CallU32(FF_GET_PARAMETER_DEFAULT, index));
    GetRangeStruct range{index, {0, 1}};
    CallPtr(FF_GET_RANGE, &range);
    d.min = range.range.min;
    d.max = range.range.max;
    d.visible = CallU32(FF_GET_PARAMETER_VISIBILITY, index, instance) == 1;
    d.displayName = QueryString(*this, FF_GET_PARAMETER_DISPLAY_NAME, index, instance);
    d.group = QueryString(*this, FF_GET_PARAMETER_GROUP, index, nullptr);
    if (d.type == FF_TYPE_OPTION) {
        const uint32_t n = CallU32(FF_GET_NUM_ELEMENTS, index, instance);
        for (uint32_t e = 0; n != FF_FAIL && e < n; ++e) {
            GetElementStruct q{index, e};
            auto* label = static_cast<const char*>(CallPtr(FF_GET_ELEMENT_NAME, &q, instance).PointerValue);
            const float value = BitsFloat(CallPtr(FF_GET_ELEMENT_DEFAULT, &q, instance).UIntValue);
            d.elements.push_back({label ? label : "", value});
        }
    }
    return d;
}

std::vector<ParamDescription> PluginModule::Parameters() const {
    std::vector<ParamDescription> all;
    for (uint32_t i = 0; i < ParamCount(); ++i)
        if (auto d = Describe(i)) all.push_back(std::move(*d));
    return all;
}

const ParamDescription* FindParam(const std::vector<ParamDescription>& params, const std::string& key) {
    for (const auto& d : params)
        if (d.name == key) return &d;
    for (const auto& d : params)
        if (d.displayName == key) return &d;
    return nullptr;
}

std::optional<uint32_t> PluginModule::FindParam(const std::string& key) const {
    const auto all = Parameters();
    const ParamDescription* d = host::FindParam(all, key);
    return d ? std::optional<uint32_t>(d->index) : std::nullopt;
}

}  // namespace host
