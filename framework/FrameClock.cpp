#include "framework/FrameClock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace qorfx {

FrameClock::FrameClock() : FrameClock(ProcessSource(), RealTimeNanoseconds()) {}

FrameClock::FrameClock(Source s, int64_t start) : source(s), startStamp(start) {}

FrameClock::Source FrameClock::ProcessSource() {
    static const Source source = EnvironmentSource();
    return source;
}

FrameClock::Source FrameClock::EnvironmentSource() {
    // Any value, empty included, selects the host clock.
    return std::getenv("FX_DEMO_CLOCK") ? Source::Host : Source::Wall;
}

int64_t FrameClock::RealTimeNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void FrameClock::Advance(double hostTime) { Advance(hostTime, source == Source::Wall ? RealTimeNanoseconds() : 0); }

void FrameClock::Advance(double hostTime, int64_t now) {
    ++frame;
    if (source == Source::Host) {
        const float t = static_cast<float>(std::fmod(hostTime, 4096.0));
        float dt = t - previousTime;
        if (dt > 0.25f) dt = 0.25f;
        if (!(dt > 0.0f)) dt = 0.0f;  // also catches NaN
        time = t;
        deltaTime = dt;
        previousTime = t;
    } else {
        const float e = static_cast<float>(now - startStamp) / 1000000.0f / 1000.0f;
        deltaTime = e - previousTime;
        time = e;
        previousTime = e;
    }
}

}  // namespace qorfx
