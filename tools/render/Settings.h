// Parameter settings as users write them: by name or display name, with a
// number or, for option parameters, an option label. Checked against what the
// plugin reports, so a typo is an error rather than a silent default.
#pragma once

#include <string>
#include <vector>

#include "host/PluginModule.h"

namespace qorfx::render {

struct Setting {
    uint32_t index;
    float value;
};

// "NAME=VALUE" pairs (later ones win), after the preset file's if one is given.
// False with a message naming the valid choices.
bool ResolveSettings(const host::PluginModule& module, const std::string& presetPath,
                     const std::vector<std::string>& assignments, std::vector<Setting>* out, std::string* error);

// One line per parameter: name, display name, default, range or options.
std::string DescribeParameters(const host::PluginModule& module);

}  // namespace qorfx::render
