// The host's clock as the tools drive it: frame N of an input at F frames per
// second is host time N / F, and the beat follows from the tempo, four beats to
// the bar. The plugin's time uniforms follow host time (UseHostClock), so the
// same frame number and settings give the same picture in the renderer, the
// studio's preview and its exports.
#pragma once

#include "host/Instance.h"

namespace qorfx::tools {

// The demo performer's frame rate unless a render asks for another.
constexpr double kDemoFps = 30.0;

struct HostTimeline {
    double fps = kDemoFps;
    double bpm = 120.0;

    double Seconds(long frame) const { return static_cast<double>(frame) / fps; }
    // Where frame N falls in its bar, 0 to 1.
    float BarPhase(long frame) const;
    // The host's time and beat for frame N, set on the instance before it draws that frame.
    void Apply(host::Instance& instance, long frame) const;
};

// Before the module loads: its time uniforms then follow host time, not the wall clock.
void UseHostClock();

}  // namespace qorfx::tools
