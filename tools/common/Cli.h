// What the tools share in reading their command line with CLI11. Header-only:
// the Windows inspector has none of tools/common's library.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/common/Exit.h"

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

// A number from lo to hi, as CLI::Range says it, but NaN refused too: every
// comparison with NaN is false, so CLI::Range lets it through.
template <class T>
CLI::Validator Within(T lo, T hi) {
    const CLI::Range range(lo, hi);
    return CLI::Validator(
        [range](std::string& value) {
            double number = 0;
            if (CLI::detail::lexical_cast(value, number) && std::isnan(number))
                return "Value " + value + " is not a number";
            return range(value);
        },
        range.get_description());
}

// The usage line in lower case, "usage: NAME [OPTIONS]", as the benchmarks have always written it.
class LowerCaseUsage : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        if (const size_t at = usage.find("Usage:"); at != std::string::npos) usage[at] = 'u';
        return usage;
    }
};

// Reads the command line; false with the status main returns at once: 0 after
// --help (printed on standard output), kExitUsage for a command line refused,
// in one line on standard error that names the tool, then the usage line for
// an unknown argument or an option without its value.
inline bool ParseArguments(CLI::App& app, int argc, char** argv, int* status) {
    const std::string tool = app.get_name();
    auto refuse = [&](const std::string& why, bool usage) {
        std::fprintf(stderr, "%s: %s\n", tool.c_str(), why.c_str());
        if (const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter()); usage && formatter)
            std::cerr << formatter->make_usage(&app, tool) << "Run with --help for more information.\n";
        *status = kExitUsage;
        return false;
    };
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        *status = kExitOk;
        return false;
    } catch (const CLI::ArgumentMismatch& e) {
        // "--model: 1 required PATH missing": the option is named before the colon.
        const std::string what = e.what();
        const size_t colon = what.find(':');
        if (what.size() > 8 && what.compare(what.size() - 8, 8, " missing") == 0 && colon != std::string::npos)
            return refuse("no value for '" + what.substr(0, colon) + "'", true);
        return refuse(what, false);
    } catch (const CLI::ParseError& e) {
        return refuse(e.what(), false);
    }
    if (!app.remaining().empty()) return refuse("unknown argument '" + app.remaining().front() + "'", true);
    return true;
}

}  // namespace qorfx::tools
