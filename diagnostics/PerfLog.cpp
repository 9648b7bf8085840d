#include "diagnostics/PerfLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/PluginRegistry.h"
#include "kit/ffglex/Platform.h"

namespace qorfx::diag {

namespace {

constexpr double kCheckEvery = 3.0;
constexpr double kWriteEvery = 5.0;

// Shared by every instance, without locking: all calls come from the host's render thread.
struct PerfSwitch {
    bool on = false;
    std::string folder;
    double nextGlobalCheck = 0.0;
    std::vector<std::string> folders;
};
PerfSwitch gSwitch;

const PerfSwitch& EvaluateSwitch(double now) {
    // A clock that went back by more than a check interval would otherwise freeze the switch.
    if (now < gSwitch.nextGlobalCheck && gSwitch.nextGlobalCheck <= now + 10.0) return gSwitch;
    gSwitch.nextGlobalCheck = now + kCheckEvery;
    gSwitch.on = std::getenv("FX_PERF") != nullptr;
    gSwitch.folder.clear();
    const std::vector<std::string>& folders = PerfFolders();
    for (const std::string& f : folders)
        if (kit::FileExists(f + "perf_on")) {
            gSwitch.on = true;
            gSwitch.folder = f;
            break;
        }
    if (gSwitch.on && gSwitch.folder.empty() && !folders.empty()) gSwitch.folder = folders.front();
    return gSwitch;
}

std::string PluginName() {
    const kit::CFFGLPluginInfo* plugin = kit::RegisteredPlugin();
    if (!plugin) return {};
    const char* name = plugin->GetPluginInfo()->PluginName;  // need not be terminated
    return std::string(name, strnlen(name, sizeof plugin->GetPluginInfo()->PluginName));
}

}  // namespace

double MonotonicSeconds() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1e9;
}

const std::vector<std::string>& PerfFolders() {
    std::vector<std::string>& folders = gSwitch.folders;
    if (!folders.empty()) return folders;
    const char sep = kit::kPathSeparator;
    const std::string sub = std::string(1, sep) + "QorFX" + sep;
    const std::string docs = kit::DocumentsFolder();
    if (!docs.empty()) folders.push_back(docs + sub);
    for (const char* var : {"OneDrive", "USERPROFILE", "PUBLIC"})
        if (const char* value = std::getenv(var)) folders.push_back(value + (sep + std::string("Documents")) + sub);
    return folders;
}

void ResetPerfSwitch() { gSwitch = PerfSwitch{}; }

std::string FormatPerfLine(const PerfLine& l) {
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &l.time);
    char text[256];
    std::snprintf(
        text, sizeof text,
        "%s  %-16.16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n", stamp,
        l.name.c_str(), l.width, l.height, l.scale * 100.0, l.fps, l.gpuAverage, l.gpuMax, l.cpuAverage, l.cpuMax);
    return text;
}

void PerfLog::StartInterval(double now) {
    nextWrite = now + kWriteEvery;
    intervalStart = now;
    cpuTotal = cpuMax = gpuTotal = gpuMax = 0.0;
    frames = gpuSamples = 0;
}

void PerfLog::FrameBegin() {
    const double now = clock();
    if (now < nextCheck) {
        if (!enabled) return;  // dormant: one clock read and this comparison
    } else {
        nextCheck = now + kCheckEvery;
        const PerfSwitch& sw = EvaluateSwitch(now);
        folder = sw.folder;
        if (!sw.on) {
            enabled = false;
            return;
        }
        if (!enabled) {
            StartInterval(now);
            enabled = true;
        }
    }
    frameStart = now;
    if (!queriesCreated) {
        glGenQueries(8, queries);
        queriesCreated = true;
        std::fill(std::begin(pending), std::end(pending), false);
        ring = 0;
    }
    CollectGpuTimes();
    if (!pending[ring]) glQueryCounter(queries[2 * ring], GL_TIMESTAMP);
}

void PerfLog::CollectGpuTimes() {
    for (int s = 0; s < 4; ++s) {
        if (!pending[s]) continue;
        GLint available = 0;
        glGetQueryObjectiv(queries[2 * s + 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) continue;
        GLuint64 begin = 0, end = 0;
        glGetQueryObjectui64v(queries[2 * s], GL_QUERY_RESULT, &begin);
        glGetQueryObjectui64v(queries[2 * s + 1], GL_QUERY_RESULT, &end);
        pending[s] = false;
        if (begin >= end) continue;
        const double ms = static_cast<double>(end - begin) / 1e6;
        gpuTotal += ms;
        gpuMax = std::max(gpuMax, ms);
        ++gpuSamples;
    }
}

void PerfLog::FrameEnd(int width, int height, float renderScale) {
    if (!enabled) return;
    const double now = clock();
    // With all four slots in flight this frame goes untimed on the GPU rather than waiting.
    if (queriesCreated && !pending[ring]) {
        glQueryCounter(queries[2 * ring + 1], GL_TIMESTAMP);
        pending[ring] = true;
        ring = (ring + 1) % 4;
    }
    const double ms = (now - frameStart) * 1000.0;
    cpuTotal += ms;
    cpuMax = std::max(cpuMax, ms);
    ++frames;
    if (now < nextWrite) return;
    WriteLine(now, width, height, renderScale);
    StartInterval(now);
}

void PerfLog::WriteLine(double now, int width, int height, float renderScale) {
    PerfLine l;
    l.time = kit::LocalTime(std::time(nullptr));
    l.name = PluginName();
    l.width = width;
    l.height = height;
    l.scale = renderScale;
    l.fps = frames / std::max(now - intervalStart, 0.001);
    l.gpuAverage = gpuSamples > 0 ? gpuTotal / gpuSamples : -1.0;
    l.gpuMax = gpuMax;
    l.cpuAverage = cpuTotal / std::max(frames, 1);
    l.cpuMax = cpuMax;
    const std::string text = FormatPerfLine(l);
    // The folder is never created: without it the line is dropped.
    if (std::FILE* f = kit::OpenForAppend(folder + "perf.log")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void PerfLog::ReleaseGL() {
    if (queriesCreated) glDeleteQueries(8, queries);
    queriesCreated = false;
    std::fill(std::begin(queries), std::end(queries), 0u);
    std::fill(std::begin(pending), std::end(pending), false);
}

}  // namespace qorfx::diag
