#include "tools/studio/Params.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace qorfx::studio {

namespace {

const char* TypeName(uint32_t type) {
    switch (type) {
        case ffgl::FF_TYPE_STANDARD:
        case ffgl::FF_TYPE_INTEGER: return "range";
        case ffgl::FF_TYPE_OPTION: return "option";
        case ffgl::FF_TYPE_TEXT: return "text";
        case ffgl::FF_TYPE_FILE: return "file";
        default: return "other";
    }
}

bool ReadOnly(const host::ParamDescription& p) {
    return p.type == ffgl::FF_TYPE_TEXT || p.type == ffgl::FF_TYPE_FILE;
}

std::string Label(const host::ParamDescription& p, float value) {
    for (const auto& e : p.elements)
        if (e.value == value) return e.name;
    return {};
}

// A float as its six significant digits, which is how the renderer reads a preset's numbers: 0.06 rather than
// 0.0599999986.
double Shown(float value) {
    std::ostringstream text;
    text << value;
    return std::strtod(text.str().c_str(), nullptr);
}

}  // namespace

float AsTheRendererReads(double value) {
    std::ostringstream text;
    text << value;
    return std::strtof(text.str().c_str(), nullptr);
}

ParamTable::ParamTable(const host::PluginModule& m) : module(m), params(m.Parameters()) {}

const host::ParamDescription* ParamTable::Find(const std::string& name) const {
    for (const auto& p : params)
        if (p.name == name) return &p;
    for (const auto& p : params)
        if (p.displayName == name) return &p;
    return nullptr;
}

bool ParamTable::Resolve(const nlohmann::json& object, std::vector<tools::Setting>* out, std::string* error) const {
    std::vector<tools::Setting> settings;
    if (!object.is_object()) {
        *error = "a JSON object of parameter names and values is expected";
        return false;
    }
    for (const auto& [name, value] : object.items()) {
        const host::ParamDescription* p = Find(name);
        if (!p) {
            *error = "unknown parameter \"" + name + "\"";
            return false;
        }
        if (ReadOnly(*p)) {
            *error = p->name + " is read-only here";
            return false;
        }
        float v = 0;
        if (value.is_number()) {
            const double d = value.get<double>();
            if (!std::isfinite(d)) {
                *error = p->name + " needs a finite number";
                return false;
            }
            v = AsTheRendererReads(d);
            if (!p->elements.empty() && Label(*p, v).empty()) {
                *error = p->name + " takes one of its option labels";
                return false;
            }
            if (!(v >= p->min && v <= p->max)) {
                std::ostringstream msg;
                msg << "value " << d << " is out of range for " << p->name << " (" << p->min << ".." << p->max << ")";
                *error = msg.str();
                return false;
            }
        } else if (value.is_string() && !p->elements.empty()) {
            bool found = false;
            for (const auto& e : p->elements)
                if (e.name == value.get<std::string>()) v = e.value, found = true;
            if (!found) {
                std::string choices;
                for (const auto& e : p->elements) choices += (choices.empty() ? "\"" : ", \"") + e.name + "\"";
                *error = "\"" + value.get<std::string>() + "\" is not an option of " + p->name + "; its options are " +
                         choices;
                return false;
            }
        } else {
            *error = p->name + (p->elements.empty() ? " needs a number" : " needs a number or an option label");
            return false;
        }
        bool replaced = false;
        for (auto& s : settings)
            if (s.index == p->index) s.value = v, replaced = true;
        if (!replaced) settings.push_back({p->index, v});
    }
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
        const host::ParamDescription* p = n.is_string() ? Find(n.get<std::string>()) : nullptr;
        if (!p) {
            // Not n.dump(): it recurses, and a deeply nested value would overflow the stack.
            *error = "unknown parameter " + (n.is_string() ? "\"" + n.get<std::string>() + "\"" : std::string("(not a name)"));
            return false;
        }
        indices.push_back(p->index);
    }
    *out = std::move(indices);
    return true;
}

nlohmann::json ParamTable::ModuleJson(const std::vector<float>& values) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : params) {
        nlohmann::json j = {{"index", p.index},       {"name", p.name},   {"displayName", p.displayName},
                            {"type", TypeName(p.type)}, {"min", Shown(p.min)}, {"max", Shown(p.max)},
                            {"default", Shown(p.defaultValue)}};
        if (ReadOnly(p)) j["value"] = "";
        else j["value"] = Shown(p.index < values.size() ? values[p.index] : p.defaultValue);
        if (p.type == ffgl::FF_TYPE_OPTION) {
            nlohmann::json options = nlohmann::json::array();
            for (const auto& e : p.elements) options.push_back({{"label", e.name}, {"value", Shown(e.value)}});
            j["options"] = options;
        }
        list.push_back(j);
    }
    const auto* info = module.ExtendedInfo();
    std::string version;
    if (info) version = std::to_string(info->PluginMajorVersion) + "." + std::to_string(info->PluginMinorVersion);
    // What the renderer prints as hints, from the values the preview draws with.
    const auto hints = tools::LookHints(module, [&](const std::string& name) -> std::optional<float> {
        const auto index = module.FindParam(name);
        if (!index || *index >= values.size()) return std::nullopt;
        return values[*index];
    });
    return {{"name", module.Name()}, {"id", module.UniqueId()}, {"version", version}, {"params", list}, {"hints", hints}};
}

nlohmann::ordered_json ParamTable::Preset(const std::vector<float>& values) const {
    nlohmann::ordered_json preset = nlohmann::ordered_json::object();
    for (const auto& p : params) {
        if (ReadOnly(p) || p.index >= values.size()) continue;
        const std::string label = p.elements.empty() ? std::string() : Label(p, values[p.index]);
        if (!label.empty()) preset[p.name] = label;
        else preset[p.name] = Shown(values[p.index]);
    }
    return preset;
}

}  // namespace qorfx::studio
