// The pass timer's line as it goes over standard error, in one place for both
// sides: the plugin's timer writes it (diagnostics/PassTimer) and the tools
// read it (tools/common/Protocol). Nothing here needs GL or the plugin's code.
#pragma once

namespace qorfx::diag {

// The spans of a frame, in the order the line gives them.
enum PassSpan {
    kSpanStab,
    kSpanFields,
    kSpanHist,
    kSpanPre,
    kSpanState,
    kSpanMain,
    kSpanBlit,
    kSpanDebris,
    kSpanCount
};

// Set in the environment when the module loads, the timer is on for the life of the process.
inline constexpr char kPassTimesVariable[] = "FX_PASS_TIMES";
// One line per this many frames of the process, each span averaged over them.
constexpr int kPassTimerFrames = 30;
// The line starts with this, then each span's name and milliseconds in span order.
inline constexpr char kPassLinePrefix[] = "passes ms:";
inline constexpr const char* kSpanNames[kSpanCount] = {"stab",  "fields", "hist", "pre",
                                                       "state", "main",   "blit", "debris"};

}  // namespace qorfx::diag
