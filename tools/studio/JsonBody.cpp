#include "tools/studio/JsonBody.h"

#include "tools/common/Json.h"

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
    if (req.body.size() > tools::kLargestJson) {
        Error(res, 413, "a request body is at most 1 MB (uploads excepted)");
        return false;
    }
    std::string error;
    if (!tools::ReadJson(req.body, body, &error)) {
        Error(res, 400, "the body: " + error);
        return false;
    }
    return true;
}

bool OnlyKeys(const json& body, std::initializer_list<const char*> known, httplib::Response& res) {
    if (!body.is_object()) return true;
    for (const auto& item : body.items()) {
        bool found = false;
        for (const char* k : known) found = found || item.key() == k;
        if (found) continue;
        std::string names;
        for (const char* k : known) names += (names.empty() ? "" : ", ") + std::string(k);
        Error(res, 400, "unknown key \"" + item.key() + "\"; the keys are: " + names);
        return false;
    }
    return true;
}

}  // namespace qorfx::studio
