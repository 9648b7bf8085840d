// JSON in and out: answers, errors in words, and the checks every JSON request
// body passes before a route reads it.
#pragma once

#include <httplib.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

namespace qorfx::studio {

void Json(httplib::Response& res, const nlohmann::json& body, int status = 200);
// {"error": message} with the status.
void Error(httplib::Response& res, int status, const std::string& message);
// The request's body as JSON, or false once the answer says what is wrong with it:
// larger than 1 MB, or what the tools' JSON rules refuse (tools/common/Json.h).
bool ParseBody(const httplib::Request& req, httplib::Response& res, nlohmann::json* body);
// False once the answer names a key of the body that is none of `known`: a
// misspelt one ("mate") would otherwise change nothing without a word.
bool OnlyKeys(const nlohmann::json& body, std::initializer_list<const char*> known, httplib::Response& res);

}  // namespace qorfx::studio
