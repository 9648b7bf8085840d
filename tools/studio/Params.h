// The module's parameter table as the studio shows and takes it: JSON values
// read by the tools' one resolver, all or nothing, so the studio takes and
// refuses what qorfx-render does, and a preset the studio writes is one
// qorfx-render --preset reads to the same values.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/PluginModule.h"
#include "tools/common/Hints.h"
#include "tools/common/Settings.h"

namespace qorfx::studio {

class ParamTable {
public:
    // `hints`: the effect's rules for what the page is told of the values.
    ParamTable(const host::PluginModule& module, tools::HintRules hints);

    // An object of names to values; false with a message naming the parameter, and nothing in `out`.
    bool Resolve(const nlohmann::json& object, std::vector<tools::Setting>* out, std::string* error) const;
    // Indices by name or display name; false naming the first unknown one.
    bool Indices(const nlohmann::json& names, std::vector<uint32_t>* out, std::string* error) const;

    // GET /api/module's body for these values.
    nlohmann::json ModuleJson(const std::vector<float>& values, bool opaqueInput = false) const;
    // The renderer's preset format: names to numbers, option labels for options.
    nlohmann::ordered_json Preset(const std::vector<float>& values) const;

private:
    const host::PluginModule& module;
    tools::ParamResolver resolver;
    tools::HintRules hintRules;
};

}  // namespace qorfx::studio
