// The renderer's reader and writer threads: frames arrive converted and in
// order, no more are read than asked for, and a failed write stops the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "tools/media/Pipeline.h"

using namespace qorfx::media;

namespace {

// Frame k is one byte holding k; `frames` of them.
class CountingSource : public FrameSource {
public:
    explicit CountingSource(int frames) : frames(frames) {}
    bool Next(std::vector<uint8_t>& rgba) override {
        if (reads >= frames) return false;
        rgba.assign(1, static_cast<uint8_t>(reads++));
        return true;
    }
    std::atomic<int> reads{0};
    const int frames;
};

// Records what it is given; fails the write of frame `failAt`.
class RecordingSink : public FrameSink {
public:
    explicit RecordingSink(long failAt = -1) : failAt(failAt) {}
    bool Write(const std::vector<uint8_t>& rgba, long frameNumber, std::string* error) override {
        if (frameNumber == failAt) {
            if (hold) hold->wait();
            *error = "disk full";
            return false;
        }
        written.push_back({frameNumber, rgba.at(0)});
        return true;
    }
    bool Finish(std::string*) override { return true; }
    void Abort() override {}
    std::string Describe() const override { return {}; }
    std::vector<std::pair<long, int>> written;
    const long failAt;
    std::shared_future<void> const* hold = nullptr;  // the failing write waits for it
};

std::vector<uint8_t> PlusHundred(std::vector<uint8_t>&& f) {
    f[0] = static_cast<uint8_t>(f[0] + 100);
    return std::move(f);
}

}  // namespace

TEST(RenderPipeline, ReadsAheadInOrderAndNoFurtherThanAsked) {
    struct Case {
        int available;
        long limit;
        int expected;
    };
    for (const Case c : {Case{10, 4, 4}, Case{3, 8, 3}, Case{0, 5, 0}}) {
        CountingSource source(c.available);
        std::vector<int> got;
        {
            ReadAhead reader(source, c.limit, PlusHundred);
            std::vector<uint8_t> frame;
            while (reader.Next(frame)) got.push_back(frame.at(0));
            EXPECT_FALSE(reader.Next(frame)) << "stays at the end";
        }
        std::vector<int> expected;
        for (int k = 0; k < c.expected; ++k) expected.push_back(100 + k);
        EXPECT_EQ(got, expected) << c.available << " frames, limit " << c.limit;
        EXPECT_EQ(source.reads.load(), c.expected) << "read beyond the limit";
    }
}

TEST(RenderPipeline, StoppingEarlyDoesNotWaitForTheWholeSource) {
    CountingSource source(1000000);
    {
        ReadAhead reader(source, 1000000, PlusHundred);
        std::vector<uint8_t> frame;
        ASSERT_TRUE(reader.Next(frame));
    }
    EXPECT_LE(source.reads.load(), 3) << "only one frame ahead";
}

TEST(RenderPipeline, WritesEveryFrameToEverySinkInOrder) {
    RecordingSink a, b;
    std::string error;
    {
        WriteBehind writer({&a, &b});
        for (long n = 0; n < 20; ++n) ASSERT_TRUE(writer.Push({static_cast<uint8_t>(n)}, 40 + n, &error)) << error;
        ASSERT_TRUE(writer.Drain(&error)) << error;
    }
    std::vector<std::pair<long, int>> expected;
    for (long n = 0; n < 20; ++n) expected.push_back({40 + n, static_cast<int>(n)});
    EXPECT_EQ(a.written, expected);
    EXPECT_EQ(b.written, expected);
}

TEST(RenderPipeline, AFailedWriteIsReportedAndStopsTheRest) {
    RecordingSink first, failing(5);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    failing.hold = &released;
    std::string error;
    WriteBehind writer({&first, &failing});
    for (long n = 0; n <= 5; ++n) ASSERT_TRUE(writer.Push({static_cast<uint8_t>(n)}, n, &error)) << error;
    // Frame 5 is being written (and about to fail) when frame 6 is queued behind it.
    ASSERT_TRUE(writer.Push({6}, 6, &error)) << error;
    release.set_value();
    EXPECT_FALSE(writer.Drain(&error));
    EXPECT_EQ(error, "disk full");
    error.clear();
    EXPECT_FALSE(writer.Push({7}, 7, &error)) << "a push after the failure must see it";
    EXPECT_EQ(error, "disk full");
    ASSERT_FALSE(first.written.empty());
    EXPECT_EQ(first.written.back().first, 5) << "frames after the failure were still written";
    EXPECT_EQ(failing.written.size(), 5u);
}
