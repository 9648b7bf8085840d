// Parameter values as users write them, read the one way every tool reads
// them: `--set NAME=VALUE`, a preset or look file, the studio's JSON and the
// benchmark. A parameter is named by its name, else its display name; a value
// is a number in its range or, for an option parameter, an option label or
// the number of one of its options. Checked against what the plugin reports,
// so a typo is an error rather than a silent default.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/PluginModule.h"

namespace qorfx::tools {

struct Setting {
    uint32_t index;
    float value;
};

class ParamResolver {
public:
    explicit ParamResolver(const host::PluginModule& module);

    const std::vector<host::ParamDescription>& Params() const { return params; }
    const host::ParamDescription* Find(const std::string& nameOrDisplayName) const;

    // Each adds its values to `out`, where a later value of a parameter replaces
    // an earlier one, or leaves `out` as it was and says why.
    // "NAME=VALUE": the value is a number when it reads as one, else an option label.
    bool Assignment(const std::string& text, std::vector<Setting>* out, std::string* error) const;
    // A JSON object of names to numbers or option labels, naming each parameter
    // once (not by its name and its display name both).
    bool Object(const nlohmann::json& object, std::vector<Setting>* out, std::string* error) const;
    // A file holding such an object, read by the tools' JSON rules (Json.h); messages name the file.
    bool PresetFile(const std::string& path, std::vector<Setting>* out, std::string* error) const;

private:
    bool Number(const host::ParamDescription& p, const std::string& written, float value, std::vector<Setting>* out,
                std::string* error) const;
    bool Label(const host::ParamDescription& p, const std::string& label, std::vector<Setting>* out,
               std::string* error) const;
    std::string Unknown(const std::string& name) const;
    std::vector<host::ParamDescription> params;
};

// Text and file parameters: shown, never set by a value.
bool IsReadOnly(const host::ParamDescription& p);
// The label of the option with that value; empty when none has it.
std::string OptionLabel(const host::ParamDescription& p, float value);

// The preset file's values, then the "NAME=VALUE" assignments (later ones win).
bool ResolveSettings(const host::PluginModule& module, const std::string& presetPath,
                     const std::vector<std::string>& assignments, std::vector<Setting>* out, std::string* error);

// A value as the fewest decimal digits that read back as the same float (0.06,
// not 0.0599999986): how values are shown and written to presets, so a preset
// gives back exactly the values it was written from.
double Shown(float value);

// One line per parameter: name, display name, default, range or options.
std::string DescribeParameters(const host::PluginModule& module);

// One line per parameter the settings give, in host order, as a host shows it:
// display name and option label, or display name, value and where the value
// lies in its range as a percentage (for hosts whose sliders show that).
std::string DescribeSettings(const host::PluginModule& module, const std::vector<Setting>& settings);

}  // namespace qorfx::tools
