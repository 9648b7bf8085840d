// Settings under which a feature that is switched on cannot show, each said in
// one line: the renderer prints them, the studio's page shows them. What to
// say when is the effect's own knowledge, kept beside it as data (for Qor
// Vantorel effects/vantorel/hints.json, installed with the looks); the tools
// only apply the rules, so they need none of the effect's code.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/PluginModule.h"

namespace qorfx::tools {

class HintRules {
public:
    // The rules of a file (see the file for their form); when it cannot be read,
    // no rules and one line that says why, so a broken install is not silent.
    static HintRules Load(const std::string& path);
    // The rules of a JSON text; false with the reason, and no rules, when it holds none in the form.
    bool Parse(const std::string& text, std::string* error);

    // The lines for the current values; `value` answers a parameter's value by
    // name (nothing when it has none). `opaqueInput`: the input has no alpha of
    // its own (a camera, most clips and photos).
    std::vector<std::string> For(const std::vector<host::ParamDescription>& params,
                                 const std::function<std::optional<float>(const std::string&)>& value,
                                 bool opaqueInput = false) const;

private:
    struct Condition {
        bool opaqueInput = false;  // on the input rather than a parameter
        std::string param;
        bool missing = false;  // holds when the parameter has no value
        std::optional<float> unset, below, atLeast, atMost;
        std::vector<std::string> labels;
    };
    struct Rule {
        std::vector<Condition> when;
        std::string say;
        bool stop = false;
    };
    std::vector<Rule> rules;
    std::string problem;  // why the file gave no rules
};

}  // namespace qorfx::tools
