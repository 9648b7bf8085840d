#include "tools/common/Hints.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace qorfx::tools {

namespace {

// The label of parameter `name`'s option nearest `value`; empty when it has none there.
std::string LabelOf(const std::vector<host::ParamDescription>& params, const std::string& name, float value) {
    for (const auto& p : params)
        if (p.name == name)
            for (const auto& e : p.elements)
                if (std::fabs(e.value - value) < 0.5f) return e.name;
    return {};
}

std::optional<float> Number(const nlohmann::json& object, const char* key) {
    if (!object.contains(key)) return std::nullopt;
    if (!object[key].is_number()) throw std::invalid_argument(std::string("\"") + key + "\" is a number");
    return object[key].get<float>();
}

}  // namespace

HintRules HintRules::Load(const std::string& path) {
    HintRules r;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    if (!in)
        r.problem = "no hints: " + path + " cannot be read";
    else if (!r.Parse(text.str(), &error))
        r.problem = "no hints: " + path + ": " + error;
    return r;
}

bool HintRules::Parse(const std::string& text, std::string* error) {
    rules.clear();
    std::vector<Rule> parsed;
    try {
        const nlohmann::json file = nlohmann::json::parse(text);
        if (!file.is_object() || !file.contains("hints") || !file["hints"].is_array())
            throw std::invalid_argument("an object with a \"hints\" list is needed");
        for (const auto& h : file["hints"]) {
            if (!h.is_object() || !h.contains("when") || !h["when"].is_array())
                throw std::invalid_argument("each hint has a \"when\" list");
            Rule rule;
            for (const auto& w : h["when"]) {
                if (!w.is_object()) throw std::invalid_argument("each condition is an object");
                Condition c;
                if (w.contains("input")) {
                    if (w["input"] != "opaque") throw std::invalid_argument("\"input\" can only be \"opaque\"");
                    c.opaqueInput = true;
                } else if (w.contains("param") && w["param"].is_string()) {
                    c.param = w["param"].get<std::string>();
                    c.missing = w.value("missing", false);
                    c.unset = Number(w, "unset");
                    c.below = Number(w, "below");
                    c.atLeast = Number(w, "atLeast");
                    c.atMost = Number(w, "atMost");
                    if (w.contains("labels")) c.labels = w["labels"].get<std::vector<std::string>>();
                    if (!c.missing && !c.below && !c.atLeast && !c.atMost && c.labels.empty())
                        throw std::invalid_argument("the condition on " + c.param + " tests nothing");
                } else {
                    throw std::invalid_argument("a condition names a \"param\" or the \"input\"");
                }
                rule.when.push_back(std::move(c));
            }
            rule.say = h.value("say", "");
            rule.stop = h.value("stop", false);
            if (rule.say.empty() && !rule.stop) throw std::invalid_argument("a hint says something or stops");
            parsed.push_back(std::move(rule));
        }
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    rules = std::move(parsed);
    return true;
}

std::vector<std::string> HintRules::For(const std::vector<host::ParamDescription>& params,
                                        const std::function<std::optional<float>(const std::string&)>& value,
                                        bool opaqueInput) const {
    if (!problem.empty()) return {problem};
    std::vector<std::string> said;
    auto holds = [&](const Condition& c) {
        if (c.opaqueInput) return opaqueInput;
        std::optional<float> v = value(c.param);
        if (c.missing) return !v;
        if (!v) v = c.unset;
        if (!v) return false;
        if (c.below && !(*v < *c.below)) return false;
        if (c.atLeast && !(*v >= *c.atLeast)) return false;
        if (c.atMost && !(*v <= *c.atMost)) return false;
        if (!c.labels.empty()) {
            const std::string label = LabelOf(params, c.param, *v);
            bool listed = false;
            for (const auto& l : c.labels) listed = listed || (!label.empty() && l == label);
            if (!listed) return false;
        }
        return true;
    };
    for (const Rule& rule : rules) {
        bool all = true;
        for (const Condition& c : rule.when) all = all && holds(c);
        if (!all) continue;
        if (!rule.say.empty()) {
            // {NAME}: the label of that parameter's option.
            std::string line = rule.say;
            for (size_t open = 0; (open = line.find('{', open)) != std::string::npos;) {
                const size_t close = line.find('}', open);
                if (close == std::string::npos) break;
                const std::string name = line.substr(open + 1, close - open - 1);
                const auto v = value(name);
                const std::string label = v ? LabelOf(params, name, *v) : std::string();
                line.replace(open, close - open + 1, label);
                open += label.size();  // a label is said as it is, never read for names
            }
            said.push_back(line);
        }
        if (rule.stop) break;
    }
    return said;
}

}  // namespace qorfx::tools
