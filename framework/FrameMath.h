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
// The rounded render height before the 16-row floor.
long long UnclampedRenderHeight(int height, float scale);

// Echo and state targets: a share of the viewport, at least 8 per side and at
// most 1920 x 1080 worth of pixels, whatever the output.
RenderSize CappedTargetSize(int width, int height, float scale);

// The pre target: a share of the render height, but at least 720 rows on taller
// outputs and full size on smaller ones, then within a pixel budget; a fixed
// size (fixedWidth > 0) overrides all of it.
struct PreSizeRule {
    float scale = 0.5f;
    double maxPixels = 1036800.0;  // 1440 x 720
    int fixedWidth = 0, fixedHeight = 0;
};
RenderSize PreTargetSize(RenderSize render, long long unclampedRenderHeight, const PreSizeRule& rule);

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
