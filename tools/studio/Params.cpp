#include "tools/studio/Params.h"

namespace qorfx::studio {

namespace {

const char* TypeName(uint32_t type) {
    switch (type) {
        case ffgl::FF_TYPE_STANDARD:
        case ffgl::FF_TYPE_INTEGER:
            return "range";
        case ffgl::FF_TYPE_OPTION:
            return "option";
        case ffgl::FF_TYPE_TEXT:
            return "text";
        case ffgl::FF_TYPE_FILE:
            return "file";
        default:
            return "other";
    }
}

}  // namespace

ParamTable::ParamTable(const host::PluginModule& m, tools::HintRules hints)
    : module(m), resolver(m), hintRules(std::move(hints)) {}

bool ParamTable::Resolve(const nlohmann::json& object, std::vector<tools::Setting>* out, std::string* error) const {
    std::vector<tools::Setting> settings;
    if (!resolver.Object(object, &settings, error)) return false;
    *out = std::move(settings);
    return true;
}

bool ParamTable::Indices(const nlohmann::json& names, std::vector<uint32_t>* out, std::string* error) const {
    if (!names.is_array()) {
        *error = "\"names\" must be a list of parameter names";
        return false;
    }
    std::vector<uint32_t> indices;
    for (const auto& n : names) {
        const host::ParamDescription* p = n.is_string() ? resolver.Find(n.get<std::string>()) : nullptr;
        if (!p) {
            // Not n.dump(): it recurses, and a deeply nested value would overflow the stack.
            *error = "unknown parameter " +
                     (n.is_string() ? "\"" + n.get<std::string>() + "\"" : std::string("(not a name)"));
            return false;
        }
        indices.push_back(p->index);
    }
    *out = std::move(indices);
    return true;
}

nlohmann::json ParamTable::ModuleJson(const std::vector<float>& values, bool opaqueInput) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : resolver.Params()) {
        nlohmann::json j = {{"index", p.index},
                            {"name", p.name},
                            {"displayName", p.displayName},
                            {"type", TypeName(p.type)},
                            {"min", tools::Shown(p.min)},
                            {"max", tools::Shown(p.max)},
                            {"default", tools::Shown(p.defaultValue)}};
        if (tools::IsReadOnly(p))
            j["value"] = "";
        else
            j["value"] = tools::Shown(p.index < values.size() ? values[p.index] : p.defaultValue);
        if (p.type == ffgl::FF_TYPE_OPTION) {
            nlohmann::json options = nlohmann::json::array();
            for (const auto& e : p.elements) options.push_back({{"label", e.name}, {"value", tools::Shown(e.value)}});
            j["options"] = options;
        }
        list.push_back(j);
    }
    const auto* info = module.ExtendedInfo();
    std::string version;
    if (info) version = std::to_string(info->PluginMajorVersion) + "." + std::to_string(info->PluginMinorVersion);
    // What the renderer prints as hints, from the values the preview draws with.
    const auto hints = hintRules.For(
        resolver.Params(),
        [&](const std::string& name) -> std::optional<float> {
            // From the table already read: the module's own lookup asks it for every parameter again.
            const host::ParamDescription* p = resolver.Find(name);
            if (!p || p->index >= values.size()) return std::nullopt;
            return values[p->index];
        },
        opaqueInput);
    return {
        {"name", module.Name()}, {"id", module.UniqueId()}, {"version", version}, {"params", list}, {"hints", hints}};
}

nlohmann::ordered_json ParamTable::Preset(const std::vector<float>& values) const {
    nlohmann::ordered_json preset = nlohmann::ordered_json::object();
    for (const auto& p : resolver.Params()) {
        if (tools::IsReadOnly(p) || p.index >= values.size()) continue;
        const std::string label = p.elements.empty() ? std::string() : tools::OptionLabel(p, values[p.index]);
        if (!label.empty())
            preset[p.name] = label;
        else
            preset[p.name] = tools::Shown(values[p.index]);
    }
    return preset;
}

}  // namespace qorfx::studio
