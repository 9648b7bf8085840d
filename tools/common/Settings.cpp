#include "tools/common/Settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qorfx::tools {

namespace {

std::string ValidNames(const std::vector<host::ParamDescription>& params) {
    std::string names;
    for (const auto& p : params) names += (names.empty() ? "" : ", ") + p.name;
    return names;
}

bool ParseNumber(const std::string& text, float* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool Apply(const std::vector<host::ParamDescription>& params, const std::string& name, const std::string& text,
           bool textIsLabel, std::vector<Setting>* out, std::string* error) {
    const host::ParamDescription* p = nullptr;
    for (const auto& d : params)
        if (d.name == name) p = &d;
    for (const auto& d : params)
        if (!p && d.displayName == name) p = &d;
    if (!p) {
        *error = "unknown parameter \"" + name + "\"; the parameters are: " + ValidNames(params);
        return false;
    }
    float value = 0;
    bool found = !textIsLabel && ParseNumber(text, &value);
    if (!found && !p->elements.empty()) {
        for (const auto& e : p->elements)
            if (e.name == text) value = e.value, found = true;
    }
    if (!found) {
        std::string choices;
        for (const auto& e : p->elements) choices += (choices.empty() ? "" : ", ") + ("\"" + e.name + "\"");
        *error = "\"" + text + "\" is not a value of " + p->name +
                 (choices.empty() ? " (a number is expected)" : "; its options are: " + choices);
        return false;
    }
    if (value < p->min || value > p->max) {
        std::ostringstream msg;
        msg << "value " << text << " is out of range for " << p->name << " (" << p->min << ".." << p->max << ")";
        *error = msg.str();
        return false;
    }
    for (auto& s : *out)
        if (s.index == p->index) {
            s.value = value;
            return true;
        }
    out->push_back({p->index, value});
    return true;
}

}  // namespace

bool ResolveSettings(const host::PluginModule& module, const std::string& presetPath,
                     const std::vector<std::string>& assignments, std::vector<Setting>* out, std::string* error) {
    const auto params = module.Parameters();
    if (!presetPath.empty()) {
        // A folder opens like a file and fails only on reading, with an exception.
        std::error_code ec;
        if (std::filesystem::is_directory(presetPath, ec)) {
            *error = presetPath + ": cannot read the preset file: " + std::strerror(EISDIR);
            return false;
        }
        std::ifstream in(presetPath);
        if (!in) {
            *error = presetPath + ": cannot read the preset file";
            return false;
        }
        nlohmann::json preset;
        try {
            in >> preset;
        } catch (const nlohmann::json::exception& e) {
            *error = presetPath + ": not valid JSON: " + e.what();
            return false;
        } catch (const std::exception& e) {
            *error = presetPath + ": cannot read the preset file: " + e.what();
            return false;
        }
        if (!preset.is_object()) {
            *error = presetPath + ": a preset is a JSON object of parameter names and values";
            return false;
        }
        for (const auto& [name, value] : preset.items()) {
            bool ok;
            if (value.is_number()) {
                std::ostringstream text;
                text << value.get<double>();
                ok = Apply(params, name, text.str(), false, out, error);
            } else if (value.is_string()) {
                ok = Apply(params, name, value.get<std::string>(), true, out, error);
            } else {
                *error = presetPath + ": the value of " + name + " must be a number or an option label";
                ok = false;
            }
            if (!ok) {
                *error = presetPath + ": " + *error;
                return false;
            }
        }
    }
    for (const auto& a : assignments) {
        const size_t eq = a.find('=');
        if (eq == std::string::npos) {
            *error = "\"" + a + "\": write --set NAME=VALUE";
            return false;
        }
        if (!Apply(params, a.substr(0, eq), a.substr(eq + 1), false, out, error)) return false;
    }
    return true;
}

std::vector<std::string> LookHints(const host::PluginModule& module,
                                   const std::function<std::optional<float>(const std::string&)>& value) {
    std::vector<std::string> hints;
    const auto material = value("Material"), scope = value("Scope");
    if (!material || !scope || *material < 0.5f) return hints;
    // Pieces break off only at the edge of the performer's mask, which "Full Frame" does not have.
    if (*scope < 0.5f) {
        hints.push_back("debris needs Scope=Person; with Full Frame no piece breaks off");
        return hints;
    }
    // Over an opaque stage a piece shows only while it flies toward the camera:
    // none do at Inertia 0, and the slow, light materials hardly ever do.
    if (value("Background").value_or(0) < 0.999f || value("Mix").value_or(1) < 0.999f) return hints;
    std::string label;
    for (const auto& p : module.Parameters())
        if (p.name == "Material")
            for (const auto& e : p.elements)
                if (std::fabs(e.value - *material) < 0.5f) label = e.name;
    const std::string advice = "; set Background below 1 (0 shows every piece)";
    if (value("Inertia").value_or(1) <= 0.0f)
        hints.push_back("with Background 1 the stage is opaque and debris shows only where pieces fly toward the "
                        "camera, which none do at Inertia 0" + advice);
    else if (label == "Leaf Paper" || label == "Sand Dust" || label == "Light" || label == "Auto")
        hints.push_back("with Background 1 the stage is opaque and debris shows only where pieces fly toward the "
                        "camera, which " + label + " pieces hardly ever do" + advice);
    return hints;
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

}  // namespace qorfx::tools
