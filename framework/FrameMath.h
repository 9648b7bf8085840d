// The per-frame numbers of the pipeline, as pure functions: field size, render
// scale and size, the inertia low-pass switch and the beat clock.
#pragma once

#include <cmath>
#include <optional>

namespace qorfx {

// Nearest integer, halves away from zero.
inline long long RoundHalfAway(double v) { return static_cast<long long>(std::round(v)); }

// The analysis field is always 480 wide; its height follows the viewport's aspect.
constexpr int kFieldWidth = 480;
int FieldHeight(int viewportWidth, int viewportHeight);

// "Render_Scale" value (absent: automatic) to the scale for a w x h output.
float ComputeRenderScale(std::optional<float> renderScaleParam, int width, int height);

struct RenderSize {
    int width, height;
};
RenderSize ComputeRenderSize(int width, int height, float scale);

// The once-per-frame inertia low-pass runs for render sizes above 4,000,000 pixels.
bool InertiaPreActive(bool genericInertia, RenderSize size);

// Bars elapsed on the host's clock, rising steadily across bar wraps.
class BeatClock {
public:
    float Advance(float barPhase);  // once per frame; returns the clock value
    float Value() const { return barCount + lastPhase; }

private:
    float barCount = 0.0f;
    float lastPhase = 0.0f;
};

}  // namespace qorfx
