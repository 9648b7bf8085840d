// The performance log: per instance, frame rate, GPU and CPU time of its
// frames over 5-second intervals, one line each appended to "perf.log" in a
// diagnostics folder under the user's documents. Dormant until "FX_PERF" is
// defined or a "perf_on" marker sits in a candidate folder; both are looked at
// again every few seconds, so it can be switched on during a show.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "kit/ffglex/GL.h"
#include "kit/ffglex/Objects.h"

namespace qorfx::diag {

// Seconds from a steady clock.
double MonotonicSeconds();
using ClockFn = double (*)();

// Where the log may go, in order of preference, each ending in the separator:
// the documents folder, then the OneDrive, user profile and public documents.
// Built on first use; built again only while it came out empty.
const std::vector<std::string>& PerfFolders();

struct PerfLine {
    std::tm time{};
    std::string name;  // at most 16 characters
    int width = 0, height = 0;
    double scale = 1.0;  // render scale, 1 = full size
    double fps = 0.0;
    double gpuAverage = -1.0, gpuMax = 0.0;  // -1: no GPU sample in the interval
    double cpuAverage = 0.0, cpuMax = 0.0;
};
std::string FormatPerfLine(const PerfLine& line);

class PerfLog {
public:
    PerfLog() = default;
    PerfLog(const PerfLog&) = delete;
    PerfLog& operator=(const PerfLog&) = delete;

    // Around each frame: FrameBegin after the host's viewport is known, FrameEnd last.
    void FrameBegin();
    void FrameEnd(int width, int height, float renderScale);
    // Drops the GL queries; the interval carries on and they are made again when next needed.
    void ReleaseGL();

    bool Enabled() const { return enabled; }
    const std::string& Folder() const { return folder; }
    // A clock a test can drive instead of waiting for seconds to pass.
    void SetClock(ClockFn fn) { clock = fn ? fn : MonotonicSeconds; }

private:
    void StartInterval(double now);
    void CollectGpuTimes();
    void WriteLine(double now, int width, int height, float renderScale);

    ClockFn clock = MonotonicSeconds;
    bool enabled = false;
    std::string folder;
    double nextCheck = 0.0, nextWrite = 0.0, intervalStart = 0.0, frameStart = 0.0;
    double cpuTotal = 0.0, cpuMax = 0.0, gpuTotal = 0.0, gpuMax = 0.0;
    int frames = 0, gpuSamples = 0;

    // Four (begin, end) timestamp pairs, polled and never waited on.
    bool queriesCreated = false;
    ffglex::Query queries[8];
    bool pending[4] = {};
    int ring = 0;
};

// Forgets the cached switch and folder list, so a test can change the
// environment and see it at the next check.
void ResetPerfSwitch();

}  // namespace qorfx::diag
