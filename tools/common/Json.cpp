#include "tools/common/Json.h"

#include <vector>

#include "tools/common/Files.h"

namespace qorfx::tools {

using json = nlohmann::json;

bool ReadJson(std::string_view text, json* out, std::string* error) {
    // Parsing a large text costs many times its size.
    if (text.size() > kLargestJson) {
        *error = "larger than " + std::to_string(kLargestJson >> 20) + " MB";
        return false;
    }
    int depth = 0;
    bool tooDeep = false;
    std::vector<std::vector<std::string>> keys;  // of each object being read, innermost last
    std::string duplicate;
    // Refused before anything (dump, copy) could recurse through a deep value.
    json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            tooDeep = tooDeep || ++depth > kDeepestJson;
        else if (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end)
            --depth;
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == json::parse_event_t::key && !keys.empty() && duplicate.empty()) {
            const std::string key = parsed.get<std::string>();
            for (const auto& k : keys.back())
                if (k == key) duplicate = key;
            keys.back().push_back(key);
        }
        return !tooDeep && duplicate.empty();
    };
    json parsed;
    try {
        parsed = json::parse(text.begin(), text.end(), check, true);
    } catch (const json::exception& e) {
        // A fault found before the parse failed is the one to report.
        if (!tooDeep && duplicate.empty()) {
            const auto* at = dynamic_cast<const json::parse_error*>(&e);
            *error = at ? "not valid JSON (at byte " + std::to_string(at->byte) + ")"
                        : std::string("not valid JSON (a number beyond any a double holds)");
            return false;
        }
    }
    if (tooDeep) {
        *error = "nested deeper than " + std::to_string(kDeepestJson) + " levels";
        return false;
    }
    if (!duplicate.empty()) {
        *error = "the key \"" + duplicate + "\" is named twice";
        return false;
    }
    *out = std::move(parsed);
    return true;
}

bool ReadJsonFile(const std::string& path, json* out, std::string* error) {
    std::string text;
    if (!ReadRegularFile(path, kLargestJson, &text, error)) return false;
    return ReadJson(text, out, error);
}

}  // namespace qorfx::tools
