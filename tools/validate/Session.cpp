#include "tools/validate/Session.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "kit/ffglex/GL.h"
#include "tools/validate/Interpose.h"

namespace qorfx::validate {

Budget BudgetForLevel(int level) {
    switch (level) {
        case 1:
            return {1, 20000, 2000, 8, 512, 2, 8192, 0, 4};
        case 2:
            return {2, 200000, 20000, 32, 768, 6, 8192, 2000, 16};
        default:
            return {3, 1000000, 100000, 96, 1024, 20, 8192, 4000, 48};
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
    interpose::EnterPlugin(watch.call);
    const ffgl::FFMixed result = module.Call(code, input, instance);
    interpose::LeavePlugin();
    watch.inCall.store(0);
    watch.beat.fetch_add(1);
    ReportDriverMessages();
    return result;
}

namespace {

const char* DebugTypeName(GLenum type) {
    switch (type) {
        case GL_DEBUG_TYPE_ERROR:
            return "error";
        case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR:
            return "deprecated behaviour";
        case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR:
            return "undefined behaviour";
        case GL_DEBUG_TYPE_PORTABILITY:
            return "portability";
        case GL_DEBUG_TYPE_PERFORMANCE:
            return "performance";
        default:
            return "other";
    }
}

void GLAPIENTRY OnDriverMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                const GLchar* text, const void* self) {
    Session::DriverMessageHook(source, type, id, severity, length, text, self);
}

}  // namespace

bool Session::ListenToDriver() {
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    if (!glDebugMessageCallback || !glDebugMessageControl || !(flags & GL_CONTEXT_FLAG_DEBUG_BIT)) return false;
    // Synchronous, so the message arrives inside the call that raised it.
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(OnDriverMessage, this);
    listening = true;
    return true;
}

void Session::DriverMessageHook(unsigned source, unsigned type, unsigned, unsigned severity, int length,
                                const char* text, const void* self) {
    auto* s = static_cast<Session*>(const_cast<void*>(self));
    if (type != GL_DEBUG_TYPE_ERROR && severity != GL_DEBUG_SEVERITY_HIGH) return;
    // Mesa gives every compiler message high severity, its warnings too, and
    // warns of a global read in a function written above the main that sets
    // it: a failed compile is an error, a warning is no finding.
    if (source == GL_DEBUG_SOURCE_SHADER_COMPILER && type != GL_DEBUG_TYPE_ERROR) {
        ++s->compilerWarnings;
        return;
    }
    if (!interpose::InPlugin() || interpose::Filling()) {
        ++s->ownMessages;
        return;
    }
    std::string message = std::string(DebugTypeName(type)) +
                          (severity == GL_DEBUG_SEVERITY_HIGH ? ", high severity" : "") + ": " +
                          (length >= 0 ? std::string(text, static_cast<size_t>(length)) : std::string(text));
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (s->pendingMessages.size() < 64) s->pendingMessages.push_back(std::move(message));
}

void Session::ReportDriverMessages() {
    if (!listening) return;
    // What a plugin does every frame it says every frame: once per kind of call is enough.
    const std::string call = watch.call;
    const std::string code = call.substr(0, call.find(','));
    for (const std::string& m : pendingMessages)
        if (seenMessages.insert(code + '\x1f' + m).second) Report("driver-message", call, "the driver said: " + m);
    pendingMessages.clear();
    // A plugin that sets its own callback would silence ours.
    void* current = nullptr;
    glGetPointerv(GL_DEBUG_CALLBACK_FUNCTION, &current);
    if (current != reinterpret_cast<void*>(&OnDriverMessage) || !glIsEnabled(GL_DEBUG_OUTPUT)) {
        glEnable(GL_DEBUG_OUTPUT);
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(OnDriverMessage, this);
    }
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
    static const char* names[] = {"get info",
                                  "legacy initialise",
                                  "de-initialise",
                                  "legacy process frame",
                                  "parameter count",
                                  "parameter name",
                                  "parameter default",
                                  "parameter display text",
                                  "set parameter",
                                  "get parameter",
                                  "get capability",
                                  "legacy instantiate",
                                  "legacy de-instantiate",
                                  "extended info",
                                  "legacy process copy",
                                  "parameter type",
                                  "input status",
                                  "process OpenGL",
                                  "instantiate GL",
                                  "de-instantiate GL",
                                  "set time",
                                  "connect",
                                  "disconnect",
                                  "resize",
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  "element count",
                                  "parameter usage",
                                  "short name",
                                  "initialise",
                                  "element name",
                                  "element value",
                                  "set element value",
                                  "set beat info",
                                  "set host info",
                                  "set sample rate",
                                  "parameter range",
                                  "thumbnail",
                                  "file-extension count",
                                  "file extension",
                                  "parameter visibility",
                                  "parameter events",
                                  "separator count",
                                  "separator element",
                                  "enable capability",
                                  "parameter group",
                                  "parameter display name"};
    const char* name = code < sizeof names / sizeof names[0] ? names[code] : nullptr;
    return std::to_string(code) + " " + (name ? name : "unassigned");
}

}  // namespace qorfx::validate
