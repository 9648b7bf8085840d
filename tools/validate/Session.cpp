#include "tools/validate/Session.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace qorfx::validate {

Budget BudgetForLevel(int level) {
    switch (level) {
        case 1: return {1, 20000, 2000, 8, 512, 2, 8192, 0};
        case 2: return {2, 200000, 20000, 32, 768, 6, 8192, 2000};
        default: return {3, 1000000, 100000, 96, 1024, 20, 8192, 4000};
    }
}

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t Rng::Next() {
    state += 0x9E3779B97F4A7C15ull;
    return Mix(state);
}

ffgl::FFMixed Session::Call(uint32_t code, ffgl::FFMixed input, void* instance, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(watch.call, sizeof watch.call, format, args);
    va_end(args);
    watch.beat.fetch_add(1);
    watch.inCall.store(1);
    const ffgl::FFMixed result = module.Call(code, input, instance);
    watch.inCall.store(0);
    watch.beat.fetch_add(1);
    return result;
}

void Session::Note(const std::string& message) { Send("note", "", message, false); }

void Session::Report(const std::string& kind, const std::string& call, const std::string& message) {
    ++findings;
    Send(kind, call, message, true);
}

void Session::Send(const std::string& kind, const std::string& call, const std::string& message, bool withCase) {
    // One line per finding, fields split by the unit separator; the parent prints them.
    std::string line = group + '\x1f' + kind + '\x1f';
    const long index = watch.caseIndex.load();
    if (withCase && index >= 0) {
        char seed[24];
        std::snprintf(seed, sizeof seed, "0x%016llx", static_cast<unsigned long long>(watch.caseSeed.load()));
        line += seed;
    }
    line += '\x1f' + call + '\x1f';
    for (char c : message) line += c == '\n' ? ';' : c;
    line += '\n';
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

std::string CodeName(uint32_t code) {
    static const char* names[] = {
        "get info", "legacy initialise", "de-initialise", "legacy process frame", "parameter count",
        "parameter name", "parameter default", "parameter display text", "set parameter", "get parameter",
        "get capability", "legacy instantiate", "legacy de-instantiate", "extended info", "legacy process copy",
        "parameter type", "input status", "process OpenGL", "instantiate GL", "de-instantiate GL", "set time",
        "connect", "disconnect", "resize", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        "element count", "parameter usage", "short name", "initialise", "element name", "element value",
        "set element value", "set beat info", "set host info", "set sample rate", "parameter range", "thumbnail",
        "file-extension count", "file extension", "parameter visibility", "parameter events",
        "separator count", "separator element", "enable capability", "parameter group", "parameter display name"};
    const char* name = code < sizeof names / sizeof names[0] ? names[code] : nullptr;
    return std::to_string(code) + " " + (name ? name : "unassigned");
}

}  // namespace qorfx::validate
