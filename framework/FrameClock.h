// The per-instance clock behind the time, deltaTime and frame uniforms:
// wall time since construction, or, with FX_DEMO_CLOCK set, the host's time
// wrapped at 4096 s so renders driven by host time repeat exactly.
#pragma once

#include <cstdint>

namespace qorfx {

class FrameClock {
public:
    enum class Source { Wall, Host };

    FrameClock();  // starts the wall clock
    FrameClock(Source source, int64_t startNanoseconds);

    // Advances one frame. nowNanoseconds is the real-time clock (wall source only).
    void Advance(double hostTime, int64_t nowNanoseconds);
    void Advance(double hostTime);  // reads the real-time clock itself

    float Time() const { return time; }
    float DeltaTime() const { return deltaTime; }
    int Frame() const { return frame; }

    // Whether FX_DEMO_CLOCK exists, read once per process.
    static Source ProcessSource();
    // The same, read from the environment now.
    static Source EnvironmentSource();
    static int64_t RealTimeNanoseconds();

private:
    Source source;
    int64_t startStamp;
    float time = 0.0f;
    float deltaTime = 0.0f;
    float previousTime = 0.0f;
    int frame = 0;
};

}  // namespace qorfx
