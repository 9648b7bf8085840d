#include "tools/common/Timeline.h"

#include <cmath>
#include <cstdlib>

namespace qorfx::tools {

float HostTimeline::BarPhase(long frame) const {
    const double bars = Seconds(frame) * bpm / 60.0 / 4.0;
    return static_cast<float>(bars - std::floor(bars));
}

void HostTimeline::Apply(host::Instance& instance, long frame) const {
    instance.SetTime(Seconds(frame));
    instance.SetBeat(static_cast<float>(bpm), BarPhase(frame));
}

// Read by the plugin once, as it loads; a value already set by the user stays.
void UseHostClock() { setenv("FX_DEMO_CLOCK", "1", 0); }

}  // namespace qorfx::tools
