// The pass timer: GPU time of the eight spans of a frame, averaged over 30
// frames of the whole process and printed as one "passes ms" line on standard
// error, in the format diagnostics/PassLine.h gives. Switched on by
// "FX_PASS_TIMES" when the library loads; it waits for its results every
// frame, so it is for measurement runs only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/PassLine.h"
#include "kit/ffglex/GL.h"
#include "kit/ffglex/Objects.h"

namespace qorfx::diag {

// The line for the sums of kPassTimerFrames frames, as PassLine.h describes it.
std::string FormatPassLine(const double sums[kSpanCount]);

class PassTimer {
public:
    explicit PassTimer(bool on, std::FILE* out = stderr) : on(on), out(out) {}
    ~PassTimer();
    PassTimer(const PassTimer&) = delete;
    PassTimer& operator=(const PassTimer&) = delete;

    // The process's timer, on when "FX_PASS_TIMES" was defined at library load.
    static PassTimer& Process();

    bool On() const { return on; }
    // Measurement tools may switch it; the plugin itself never does.
    void SetOn(bool value) { on = value; }

    // Starts span k, ending the one before; a flag test when off.
    void Begin(int span) {
        if (on) BeginSpan(span);
    }
    // Ends the open span and collects the frame's results: no query stays open.
    void Report() {
        if (on) ReportFrame();
    }
    int Frames() const { return frameCounter; }

private:
    // Query objects belong to one context; a host may run instances in several.
    struct ContextQueries {
        void* context = nullptr;
        ffglex::Query names[kSpanCount];
        bool used = false;
        void Make() {
            for (ffglex::Query& q : names) q = ffglex::MakeQuery();
        }
        // The context is gone (or not current): its names cannot be deleted.
        void Abandon() {
            for (ffglex::Query& q : names) q.Abandon();
        }
    };
    ContextQueries* QueriesForCurrentContext();
    void BeginSpan(int span);
    void ReportFrame();

    bool on;
    std::FILE* out;
    std::vector<ContextQueries> contexts;
    ContextQueries* current = nullptr;  // of the frame being timed
    bool skipFrame = false;             // the host's own timer query is running
    bool issued[kSpanCount] = {};
    int open = -1;
    double sums[kSpanCount] = {};
    int frameCounter = 0;
};

}  // namespace qorfx::diag
