// What the tools that read their command line with CLI11 share.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace qorfx::tools {

// An empty value names nothing: refused, rather than read as "the default".
inline CLI::Validator NotEmpty() {
    return CLI::Validator(
        [](const std::string& value) {
            return value.empty() ? std::string("an empty value names nothing: give one, or leave the option out")
                                 : std::string();
        },
        "");
}

}  // namespace qorfx::tools
