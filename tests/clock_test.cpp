// The per-frame clock behind time, deltaTime and frame.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "framework/FrameClock.h"

using qorfx::FrameClock;

TEST(FrameClock, HostClockWrapsAndClamps) {
    FrameClock c(FrameClock::Source::Host, 0);
    c.Advance(4100.5, 0);
    EXPECT_EQ(c.Frame(), 1);
    EXPECT_FLOAT_EQ(c.Time(), 4.5f);
    EXPECT_FLOAT_EQ(c.DeltaTime(), 0.25f);  // from 0 to 4.5: clamped

    FrameClock w(FrameClock::Source::Host, 0);
    w.Advance(4095.9, 0);
    w.Advance(4096.1, 0);
    EXPECT_NEAR(w.Time(), 0.1f, 1e-4);
    EXPECT_EQ(w.DeltaTime(), 0.0f);  // went backwards across the wrap

    FrameClock j(FrameClock::Source::Host, 0);
    j.Advance(10.0, 0);
    j.Advance(12.0, 0);
    EXPECT_FLOAT_EQ(j.DeltaTime(), 0.25f);
    j.Advance(12.1, 0);
    EXPECT_NEAR(j.DeltaTime(), 0.1f, 1e-5);

    FrameClock neg(FrameClock::Source::Host, 0);
    neg.Advance(-4100.5, 0);
    EXPECT_FLOAT_EQ(neg.Time(), -4.5f);  // fmod keeps the sign
    EXPECT_EQ(neg.DeltaTime(), 0.0f);
}

TEST(FrameClock, HostThatNeverSendsTime) {
    FrameClock c(FrameClock::Source::Host, 0);
    for (int i = 1; i <= 3; ++i) {
        c.Advance(0.0, 0);
        EXPECT_EQ(c.Frame(), i);
        EXPECT_EQ(c.Time(), 0.0f);
        EXPECT_EQ(c.DeltaTime(), 0.0f);
    }
}

TEST(FrameClock, WallClockIsNotClamped) {
    const int64_t start = 1'700'000'000'000'000'000;
    FrameClock c(FrameClock::Source::Wall, start);
    c.Advance(0.0, start + 1'500'000'000);
    EXPECT_EQ(c.Frame(), 1);
    EXPECT_FLOAT_EQ(c.Time(), 1.5f);
    EXPECT_FLOAT_EQ(c.DeltaTime(), 1.5f);     // first frame: deltaTime equals time
    c.Advance(123.0, start + 4'500'000'000);  // host time is ignored
    EXPECT_FLOAT_EQ(c.Time(), 4.5f);
    EXPECT_FLOAT_EQ(c.DeltaTime(), 3.0f);
}

TEST(FrameClock, DemoClockVariableSelectsHostTime) {
    const char* saved = std::getenv("FX_DEMO_CLOCK");
    const std::string restore = saved ? saved : "";
    const struct {
        const char* value;
        FrameClock::Source source;
    } cases[] = {{nullptr, FrameClock::Source::Wall},
                 {"", FrameClock::Source::Host},  // empty counts
                 {"0", FrameClock::Source::Host},
                 {"1", FrameClock::Source::Host}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("FX_DEMO_CLOCK", c.value, 1);
        else
            unsetenv("FX_DEMO_CLOCK");
        EXPECT_EQ(FrameClock::EnvironmentSource(), c.source) << (c.value ? c.value : "unset");
    }
    if (saved)
        setenv("FX_DEMO_CLOCK", restore.c_str(), 1);
    else
        unsetenv("FX_DEMO_CLOCK");
}

// Read once: a change afterwards does not count. In a child, so the parent's
// environment is left alone whatever the child flips.
TEST(FrameClock, ProcessSourceIsReadOnce) {
    const pid_t pid = fork();
    if (pid == 0) {
        const FrameClock::Source first = FrameClock::ProcessSource();
        if (first == FrameClock::Source::Host)
            unsetenv("FX_DEMO_CLOCK");
        else
            setenv("FX_DEMO_CLOCK", "1", 1);
        _exit(FrameClock::EnvironmentSource() == first ? 2 : FrameClock::ProcessSource() == first ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "the flip did not change the environment"
                                                                   : "the source followed the environment");
}
