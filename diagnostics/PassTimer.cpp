#include "diagnostics/PassTimer.h"

#include <cstdlib>

#include "kit/ffglex/Platform.h"

namespace qorfx::diag {

namespace {
// Read when the library is loaded: the timer is on or off for the life of the process.
const bool gPassTimesAtLoad = std::getenv(kPassTimesVariable) != nullptr;
}  // namespace

PassTimer& PassTimer::Process() {
    static PassTimer timer(gPassTimesAtLoad);
    return timer;
}

std::string FormatPassLine(const double s[kSpanCount]) {
    std::string line = kPassLinePrefix;
    for (int k = 0; k < kSpanCount; ++k) {
        char number[32];
        std::snprintf(number, sizeof number, " %.3f", s[k] / kPassTimerFrames);
        line += std::string(" ") + kSpanNames[k] + number;
    }
    return line + "\n";
}

// The process's timer ends when the library unloads, when its contexts may be
// gone or another made at the same address: its names are left, never deleted.
PassTimer::~PassTimer() {
    for (ContextQueries& c : contexts) c.Abandon();
}

PassTimer::ContextQueries* PassTimer::QueriesForCurrentContext() {
    void* context = kit::CurrentGLContext();
    for (ContextQueries& c : contexts) {
        if (c.context != context) continue;
        // A context destroyed and another made at the same address has none of our names.
        if (c.used && !glIsQuery(c.names[0].Get())) {
            c.Abandon();
            c.Make();
            c.used = false;
        }
        return &c;
    }
    ContextQueries& c = contexts.emplace_back();
    c.context = context;
    c.Make();
    return &c;
}

void PassTimer::BeginSpan(int span) {
    if (span < 0 || span >= kSpanCount) return;
    if (!current && !skipFrame) {
        // Beginning an elapsed-time query inside the host's own would be a GL error for the host.
        GLint hostQuery = 0;
        glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &hostQuery);
        if (hostQuery != 0)
            skipFrame = true;
        else
            current = QueriesForCurrentContext();
    }
    if (skipFrame) return;
    if (open >= 0) glEndQuery(GL_TIME_ELAPSED);
    glBeginQuery(GL_TIME_ELAPSED, current->names[span].Get());
    current->used = true;
    issued[span] = true;
    open = span;
}

void PassTimer::ReportFrame() {
    if (open >= 0) glEndQuery(GL_TIME_ELAPSED);
    open = -1;
    for (int k = 0; k < kSpanCount; ++k) {
        if (!issued[k]) continue;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(current->names[k].Get(), GL_QUERY_RESULT, &ns);
        sums[k] += static_cast<double>(ns) / 1e6;
        issued[k] = false;
    }
    current = nullptr;
    skipFrame = false;
    if (++frameCounter % kPassTimerFrames != 0) return;
    std::fputs(FormatPassLine(sums).c_str(), out);
    std::fflush(out);
    for (double& s : sums) s = 0.0;
}

}  // namespace qorfx::diag
