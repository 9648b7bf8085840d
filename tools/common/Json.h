// JSON from users and clients, read by one set of rules wherever it comes
// from: preset files, looks and the studio's request bodies. A key named
// twice in one object is refused (which value would count is the parser's
// whim), and so is nesting no file or body of ours needs, so the messages
// for the same fault are the same everywhere.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qorfx::tools {

// The most a JSON text may hold, and how deep it may nest.
constexpr size_t kLargestJson = 1u << 20;
constexpr int kDeepestJson = 32;

// The text as JSON, or false with the reason in words (without naming where the
// text came from: callers put that in front).
bool ReadJson(std::string_view text, nlohmann::json* out, std::string* error);
// A file read under the same rules, once it is known to be a regular file
// (checked without blocking, so a FIFO or a device is refused, not waited on).
bool ReadJsonFile(const std::string& path, nlohmann::json* out, std::string* error);

}  // namespace qorfx::tools
