#include "tools/studio/JsonBody.h"

#include <set>
#include <vector>

namespace qorfx::studio {

using json = nlohmann::json;

void Json(httplib::Response& res, const json& body, int status) {
    res.status = status;
    // A name that is no UTF-8 shows with replacement characters rather than failing the answer.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Error(httplib::Response& res, int status, const std::string& message) { Json(res, {{"error", message}}, status); }

bool ParseBody(const httplib::Request& req, httplib::Response& res, json* body) {
    // JSON requests are small; parsing a large one would cost many times its size.
    if (req.body.size() > (1u << 20)) {
        Error(res, 413, "a request body is at most 1 MB (uploads excepted)");
        return false;
    }
    // No request of ours nests deeper than a few levels; deeper ones are refused
    // before anything (dump, copy) could recurse through them.
    int depth = 0;
    bool tooDeep = false;
    // A key given twice would mean whichever the parser keeps; it is refused instead.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    json::parser_callback_t limit = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            tooDeep = tooDeep || ++depth > 32;
        else if (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end)
            --depth;
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == json::parse_event_t::key && !keys.empty() &&
            !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
            duplicate = parsed.get<std::string>();
        return !tooDeep && duplicate.empty();
    };
    *body = json::parse(req.body, limit, false);
    if (tooDeep) {
        Error(res, 400, "the body nests too deep");
        return false;
    }
    if (!duplicate.empty()) {
        Error(res, 400, "the body names \"" + duplicate + "\" twice");
        return false;
    }
    if (body->is_discarded()) {
        Error(res, 400, "the body is not valid JSON");
        return false;
    }
    return true;
}

}  // namespace qorfx::studio
