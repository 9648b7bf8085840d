// The pipeline's per-frame numbers, without GL.
#include <gtest/gtest.h>

#include "framework/FrameMath.h"

using namespace qorfx;

TEST(FrameMath, FieldHeight) {
    const struct {
        int w, h, rows;
    } cases[] = {{1920, 1080, 270}, {1080, 1920, 853}, {1024, 768, 360}, {0, 0, 480},  {8000, 100, 16},
                 {640, 360, 270},   {1, 1, 480},       {3, 1, 160},      {-5, -5, 480}};
    for (const auto& c : cases) EXPECT_EQ(FieldHeight(c.w, c.h), c.rows) << c.w << " x " << c.h;
}

TEST(FrameMath, RenderScaleAndSize) {
    const struct {
        std::optional<float> param;
        int w, h;
        float scale;
        int rw, rh;
    } cases[] = {
        {0.0f, 3840, 2160, 1.0f, 3840, 2160},       // Auto: full up to about 9.8 Mpx
        {0.0f, 5120, 2880, 0.75f, 3840, 2160},      //
        {0.0f, 7680, 4320, 0.5f, 3840, 2160},       //
        {0.0f, 4096, 2400, 0.918559f, 3762, 2205},  //
        {std::nullopt, 7680, 4320, 0.5f, 3840, 2160},
        {1.0f, 7680, 4320, 1.0f, 7680, 4320},  // Full
        {2.0f, 1920, 1080, 0.75f, 1440, 810},  // 75%
        {3.0f, 20, 20, 0.5f, 16, 16},          // 50%, at least 16
        {2.6f, 100, 100, 0.5f, 50, 50},        // rounded to the nearest option
        {0.0f, 0, 0, 1.0f, 16, 16},
        {7.0f, 640, 360, 1.0f, 640, 360},  // unknown value: Auto
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " param " << c.param.value_or(-1));
        const float scale = ComputeRenderScale(c.param, c.w, c.h);
        EXPECT_NEAR(scale, c.scale, 5e-5);
        const RenderSize size = ComputeRenderSize(c.w, c.h, scale);
        EXPECT_NEAR(size.width, c.rw, 1);
        EXPECT_EQ(size.height, c.rh);
    }
    // The exact sizes where rounding matters.
    const RenderSize s = ComputeRenderSize(4096, 2400, ComputeRenderScale(0.0f, 4096, 2400));
    EXPECT_EQ(s.width, 3762);
    EXPECT_EQ(s.height, 2205);
}

TEST(FrameMath, InertiaLowPassAboveFourMillionPixels) {
    EXPECT_FALSE(InertiaPreActive(true, {2000, 2000}));
    EXPECT_TRUE(InertiaPreActive(true, {2001, 2000}));
    EXPECT_FALSE(InertiaPreActive(false, {4000, 4000}));
}

TEST(FrameMath, BeatClockCountsBars) {
    BeatClock clock;
    const std::pair<float, float> frames[] = {{0.9f, 0.9f}, {0.95f, 0.95f}, {0.02f, 1.02f}, {0.1f, 1.1f}, {0.6f, 1.6f},
                                              {0.2f, 1.2f}, {0.05f, 1.05f}, {0.7f, 1.7f},   {0.1f, 2.1f}};
    for (auto [phase, expected] : frames) EXPECT_NEAR(clock.Advance(phase), expected, 1e-6) << phase;
}

TEST(FrameMath, EchoAndStateTargetsAreAShareOfTheViewportUpToFullHD) {
    const struct {
        int w, h;
        float scale;
        int tw, th;
    } cases[] = {
        {3840, 2160, 0.5f, 1920, 1080},  // exactly at the cap: not reduced
        {3840, 2160, 1.0f, 1920, 1080},  // the cap applies
        {4000, 3000, 1.0f, 1662, 1247},  // the aspect is kept under the cap
        {64, 48, 0.5f, 32, 24},
        {33, 17, 0.5f, 17, 9},  // halves away from zero
        {10, 10, 0.5f, 8, 8},   // at least 8 per side
        {0, 0, 1.0f, 8, 8},
        {100000, 100, 1.0f, 45536, 45},
    };
    for (const auto& c : cases) {
        const RenderSize s = CappedTargetSize(c.w, c.h, c.scale);
        EXPECT_EQ(s.width, c.tw) << c.w << " x " << c.h << " at " << c.scale;
        EXPECT_EQ(s.height, c.th) << c.w << " x " << c.h << " at " << c.scale;
    }
}

TEST(FrameMath, PreTargetSize) {
    const struct {
        int rw, rh;
        long long unclamped;
        PreSizeRule rule;
        int pw, ph;
    } cases[] = {
        {1920, 1080, 1080, {}, 1280, 720},  // at least 720 rows on tall outputs
        {1280, 720, 720, {}, 1280, 720},    // small outputs: full size
        {640, 360, 360, {}, 640, 360},
        {1080, 1920, 1920, {}, 540, 960},
        {3840, 2160, 2160, {}, 1357, 763},                  // 1920 x 1080 before the budget
        {1920, 1080, 1080, {0.75f}, 1357, 763},             // a larger share, within the budget
        {640, 360, 360, {0.5f, 100.0}, 85, 48},             // a budget below 4096 counts as 4096
        {1280, 721, 721, {}, 1278, 720},                    // just above 720 rows: the 720-row rule
        {3840, 2160, 2160, {0.5f, 1036800.0, 7, 5}, 7, 5},  // a fixed size wins
    };
    for (const auto& c : cases) {
        const RenderSize s = PreTargetSize({c.rw, c.rh}, c.unclamped, c.rule);
        EXPECT_EQ(s.width, c.pw) << c.rw << " x " << c.rh << " at " << c.rule.scale;
        EXPECT_EQ(s.height, c.ph) << c.rw << " x " << c.rh << " at " << c.rule.scale;
    }
    EXPECT_EQ(UnclampedRenderHeight(10, 0.5f), 5);
    EXPECT_EQ(ComputeRenderSize(10, 10, 0.5f).height, 16);
}
