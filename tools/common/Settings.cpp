#include "tools/common/Settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/common/Files.h"
#include "tools/common/Json.h"

namespace qorfx::tools {

bool IsReadOnly(const host::ParamDescription& p) {
    return p.type == ffgl::FF_TYPE_TEXT || p.type == ffgl::FF_TYPE_FILE;
}

std::string OptionLabel(const host::ParamDescription& p, float value) {
    for (const auto& e : p.elements)
        if (e.value == value) return e.name;
    return {};
}

namespace {

std::string Choices(const host::ParamDescription& p) {
    std::string choices;
    for (const auto& e : p.elements) choices += (choices.empty() ? "" : ", ") + ("\"" + e.name + "\"");
    return choices;
}

// The shortest decimal text of a number.
template <typename T>
std::string Digits(T value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Every number, typed or in JSON, is read as the nearest double first (as a
// JSON parser does) and then made a float here, so that the same digits give
// the same float from every entry point.
float ToFloat(double value) { return static_cast<float>(value); }

}  // namespace

ParamResolver::ParamResolver(const host::PluginModule& module) : params(module.Parameters()) {}

const host::ParamDescription* ParamResolver::Find(const std::string& name) const {
    return host::FindParam(params, name);
}

std::string ParamResolver::Unknown(const std::string& name) const {
    std::string names;
    for (const auto& p : params) names += (names.empty() ? "" : ", ") + p.name;
    return "unknown parameter \"" + name + "\"; the parameters are: " + names;
}

bool ParamResolver::Number(const host::ParamDescription& p, const std::string& written, float value,
                           std::vector<Setting>* out, std::string* error) const {
    if (!std::isfinite(value)) {
        *error = p.name + " needs a finite number";
        return false;
    }
    if (value < p.min || value > p.max) {
        std::ostringstream msg;
        msg << "value " << written << " is out of range for " << p.name << " (" << p.min << ".." << p.max << ")";
        *error = msg.str();
        return false;
    }
    // An option is its label or its own number; what lies between names none.
    if (!p.elements.empty() &&
        std::none_of(p.elements.begin(), p.elements.end(), [&](const auto& e) { return e.value == value; })) {
        *error = "\"" + written + "\" is not a value of " + p.name + "; its options are: " + Choices(p);
        return false;
    }
    for (auto& s : *out)
        if (s.index == p.index) {
            s.value = value;
            return true;
        }
    out->push_back({p.index, value});
    return true;
}

bool ParamResolver::Label(const host::ParamDescription& p, const std::string& label, std::vector<Setting>* out,
                          std::string* error) const {
    for (const auto& e : p.elements)
        if (e.name == label) return Number(p, label, e.value, out, error);
    *error = "\"" + label + "\" is not a value of " + p.name +
             (p.elements.empty() ? " (a number is expected)" : "; its options are: " + Choices(p));
    return false;
}

bool ParamResolver::Assignment(const std::string& text, std::vector<Setting>* out, std::string* error) const {
    const size_t eq = text.find('=');
    // "=1" and "Mix=" name nothing or set nothing: no default is guessed for either.
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        *error = "\"" + text + "\": write --set NAME=VALUE";
        return false;
    }
    const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    const host::ParamDescription* p = Find(name);
    if (!p) return *error = Unknown(name), false;
    if (IsReadOnly(*p)) return *error = p->name + " is read-only here", false;
    char* end = nullptr;
    const double number = value.empty() ? 0 : std::strtod(value.c_str(), &end);
    if (!value.empty() && end == value.c_str() + value.size() && std::isfinite(number))
        return Number(*p, value, ToFloat(number), out, error);
    return Label(*p, value, out, error);
}

bool ParamResolver::Object(const nlohmann::json& object, std::vector<Setting>* out, std::string* error) const {
    if (!object.is_object()) {
        *error = "a JSON object of parameter names and values is expected";
        return false;
    }
    std::vector<Setting> settings = *out;
    // One object names each parameter once: by its name and its display name
    // both, one of the two values would be dropped without a word.
    std::vector<std::pair<uint32_t, std::string>> named;
    for (const auto& [name, value] : object.items()) {
        const host::ParamDescription* p = Find(name);
        if (!p) return *error = Unknown(name), false;
        if (IsReadOnly(*p)) return *error = p->name + " is read-only here", false;
        for (const auto& [index, first] : named)
            if (index == p->index)
                return *error = p->name + " is named twice (\"" + first + "\", \"" + name + "\")", false;
        named.emplace_back(p->index, name);
        bool ok;
        if (value.is_number()) {
            const double number = value.get<double>();
            ok = Number(*p, Digits(number), ToFloat(number), &settings, error);
        } else if (value.is_string()) {
            ok = Label(*p, value.get<std::string>(), &settings, error);
        } else {
            *error = "the value of " + p->name + " must be a number or an option label";
            ok = false;
        }
        if (!ok) return false;
    }
    *out = std::move(settings);
    return true;
}

bool ParamResolver::PresetFile(const std::string& path, std::vector<Setting>* out, std::string* error) const {
    std::string text;
    if (!ReadRegularFile(path, kLargestJson, &text, error)) {
        *error = path + ": cannot read the preset file: " + *error;
        return false;
    }
    nlohmann::json preset;
    if (!ReadJson(text, &preset, error)) {
        *error = path + ": " + *error;
        return false;
    }
    if (!preset.is_object()) {
        *error = path + ": a preset is a JSON object of parameter names and values";
        return false;
    }
    if (!Object(preset, out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool ResolveSettings(const host::PluginModule& module, const std::string& presetPath,
                     const std::vector<std::string>& assignments, std::vector<Setting>* out, std::string* error) {
    const ParamResolver resolver(module);
    if (!presetPath.empty() && !resolver.PresetFile(presetPath, out, error)) return false;
    for (const auto& a : assignments)
        if (!resolver.Assignment(a, out, error)) return false;
    return true;
}

double Shown(float value) {
    const double shown = std::strtod(Digits(value).c_str(), nullptr);
    // Not a digit fewer than reads back as the same float through ToFloat.
    return ToFloat(shown) == value ? shown : static_cast<double>(value);
}

std::string DescribeParameters(const host::PluginModule& module) {
    std::ostringstream s;
    for (const auto& p : module.Parameters()) {
        s << "  " << p.name;
        if (p.displayName != p.name) s << " (\"" << p.displayName << "\")";
        if (p.elements.empty()) {
            s << ": " << p.min << ".." << p.max << ", default " << p.defaultValue << "\n";
        } else {
            s << ":";
            for (const auto& e : p.elements) s << " \"" << e.name << "\"" << (e.value == p.defaultValue ? "*" : "");
            s << "\n";
        }
    }
    return s.str();
}

std::string DescribeSettings(const host::PluginModule& module, const std::vector<Setting>& settings) {
    std::vector<Setting> ordered = settings;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Setting& a, const Setting& b) { return a.index < b.index; });
    std::ostringstream s;
    for (const Setting& set : ordered) {
        const auto& params = module.Parameters();
        const auto p = std::find_if(params.begin(), params.end(), [&](const auto& d) { return d.index == set.index; });
        if (p == params.end()) continue;
        s << "  " << p->displayName << ": ";
        if (!p->elements.empty()) {
            const std::string label = OptionLabel(*p, set.value);
            if (label.empty())
                s << Shown(set.value) << "\n";
            else
                s << label << "\n";
            continue;
        }
        const double span = static_cast<double>(p->max) - p->min;
        const double percent = span > 0 ? std::round((set.value - p->min) / span * 1000.0) / 10.0 : 0.0;
        s << Shown(set.value) << " (" << percent << " %";
        if (p->min != 0.0f || p->max != 1.0f) s << " of " << p->min << ".." << p->max;
        s << ")\n";
    }
    return s.str();
}

}  // namespace qorfx::tools
