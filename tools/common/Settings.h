// Parameter settings as users write them: by name or display name, with a
// number or, for option parameters, an option label. Checked against what the
// plugin reports, so a typo is an error rather than a silent default.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/PluginModule.h"

namespace qorfx::tools {

struct Setting {
    uint32_t index;
    float value;
};

// "NAME=VALUE" pairs (later ones win), after the preset file's if one is given.
// False with a message naming the valid choices.
bool ResolveSettings(const host::PluginModule& module, const std::string& presetPath,
                     const std::vector<std::string>& assignments, std::vector<Setting>* out, std::string* error);

// Settings under which a feature that is switched on cannot show, each said
// in one line; `value` answers a parameter's current value by name.
std::vector<std::string> LookHints(const host::PluginModule& module,
                                   const std::function<std::optional<float>(const std::string&)>& value);

// One line per parameter: name, display name, default, range or options.
std::string DescribeParameters(const host::PluginModule& module);

}  // namespace qorfx::tools
