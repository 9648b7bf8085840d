// JSON in and out: answers, errors in words, and the checks every JSON request
// body passes before a route reads it.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qorfx::studio {

void Json(httplib::Response& res, const nlohmann::json& body, int status = 200);
// {"error": message} with the status.
void Error(httplib::Response& res, int status, const std::string& message);
// The request's body as JSON, or false once the answer says what is wrong with it:
// larger than 1 MB, nested deeper than 32 levels, a key named twice, or no JSON.
bool ParseBody(const httplib::Request& req, httplib::Response& res, nlohmann::json* body);

}  // namespace qorfx::studio
