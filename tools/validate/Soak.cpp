// A long show: frames with random parameters, resizes and time jumps into a
// float framebuffer (so a NaN or a colour past its alpha shows), with memory
// and GL objects measured at checkpoints in one reference configuration.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "tools/media/DemoPerformer.h"
#include "tools/media/Pixels.h"
#include "tools/validate/Checks.h"
#include "tools/validate/HostCalls.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qorfx::validate {

using namespace ffgl;

namespace {

// Resident memory; under AddressSanitizer the bytes its allocator holds live,
// since its quarantine of freed blocks would look like a leak in the RSS.
long long MemoryInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
#endif
}

const char* MemoryName() {
#if defined(__SANITIZE_ADDRESS__)
    return "heap in use";
#else
    return "resident memory";
#endif
}

// The first pixel that is no valid premultiplied colour, described; empty when all are.
std::string InvalidPixel(const std::vector<float>& px, int width, long* count) {
    constexpr float kTolerance = 1.0f / 255.0f;
    std::string first;
    *count = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        const float r = px[i], g = px[i + 1], b = px[i + 2], a = px[i + 3];
        const bool finite = std::isfinite(r) && std::isfinite(g) && std::isfinite(b) && std::isfinite(a);
        const bool valid = finite && a >= -kTolerance && a <= 1 + kTolerance && r >= -kTolerance && g >= -kTolerance &&
                           b >= -kTolerance && r <= a + kTolerance && g <= a + kTolerance && b <= a + kTolerance;
        if (valid) continue;
        if (++*count == 1) {
            char text[160];
            const long p = static_cast<long>(i / 4);
            std::snprintf(text, sizeof text, "pixel (%ld, %ld) is (%g, %g, %g, %g)", p % width, p / width,
                          static_cast<double>(r), static_cast<double>(g), static_cast<double>(b),
                          static_cast<double>(a));
            first = text;
        }
    }
    return first;
}

}  // namespace

void RunSoak(Session& s, const Budget& budget, uint64_t seed) {
    const auto params = DescribeParams(s);
    const std::vector<ShowSize>& sizes = ShowSizes();
    constexpr int kReference = 0;
    int current = kReference;
    auto makeInput = [&](const ShowSize& z, double t) {
        return std::make_unique<host::InputTexture>(z.w, z.h, media::ToPlugin(demo::RenderFrame(z.w, z.h, t), z.w, z.h),
                                                    z.hw, z.hh);
    };
    host::DrainGlErrors();
    const host::GlObjectCount baseline = host::CountGlObjects();
    std::unique_ptr<host::InputTexture> input = makeInput(sizes[current], 0);
    auto output = std::make_unique<host::OutputTarget>(sizes[current].w, sizes[current].h, true);

    output->Bind();
    void* instance = Instantiate(s, static_cast<uint32_t>(sizes[current].w), static_cast<uint32_t>(sizes[current].h));
    if (!instance) {
        s.Report("conformance", s.LastCall(), "refused to instantiate");
        return;
    }
    // Warm: the programs and targets made on first use of a setting, or of two
    // together, exist before the first checkpoint.
    DrawEveryConfiguration(s, instance, params, *input, *output);
    if (budget.pairFrames > 0) DrawEveryPair(s, instance, params, *input, *output, budget.pairFrames);
    auto resize = [&](int to) {
        current = to;
        const ShowSize& z = sizes[current];
        input = makeInput(z, 0);
        output = std::make_unique<host::OutputTarget>(z.w, z.h, true);
        FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(z.w), static_cast<uint32_t>(z.h)};
        output->Bind();
        const host::GlState state = host::CaptureGlState();
        s.Call(FF_RESIZE, MixedPtr(&viewport), instance, "23 resize to %dx%d, instance %p", z.w, z.h, instance);
        CheckGlAfterCall(s, state);
    };

    struct Checkpoint {
        long frame;  // frames drawn so far, the repeat's included
        long long memory;
        host::GlObjectCount objects;
    };
    std::vector<Checkpoint> checkpoints;
    const long checkpointEvery = std::max(50L, budget.frames / 10);
    long badFrames = 0, drawn = 0;

    // `count` frames of the show the seed makes, from its start.
    auto show = [&](long count) {
        Rng rng(seed);
        double time = 0;
        for (long f = 0; f < count; ++f, ++drawn) {
            if (rng.Chance(0.02)) resize(static_cast<int>(rng.Below(static_cast<uint32_t>(sizes.size()))));
            if (rng.Chance(0.15))
                for (uint32_t k = 1 + rng.Below(3); k > 0 && !params.empty(); --k) {
                    const uint32_t i = rng.Below(static_cast<uint32_t>(params.size()));
                    const auto& p = params[i];
                    SetParam(s, instance, i,
                             p.type == FF_TYPE_OPTION ? static_cast<float>(rng.Below(std::max(1u, p.elements)))
                                                      : rng.Range(p.min, p.max));
                }
            // Now and then a value no host should send: the picture must stay valid all the same.
            if (rng.Chance(0.004) && !params.empty())
                SetParam(s, instance, rng.Below(static_cast<uint32_t>(params.size())), HostileValue(rng));
            time = rng.Chance(0.03) ? std::max(-100.0, time + (rng.Unit() - 0.5) * 20.0) : time + 1.0 / 30.0;
            SetTime(s, instance, time);
            if (f % 4 == 0) {
                const ShowSize& z = sizes[current];
                input->Update(media::ToPlugin(demo::RenderFrame(z.w, z.h, std::fabs(time)), z.w, z.h));
            }
            output->Clear(0, 0, 0, 0);
            output->Bind();
            const host::GlState handedOver = host::CaptureGlState();
            if (Process(s, instance, input.get(), *output) != FF_SUCCESS)
                s.Report("conformance", s.LastCall() + ", frame " + std::to_string(drawn), "process failed");
            CheckGlAfterCall(s, handedOver);

            long invalid = 0;
            const std::string first = InvalidPixel(output->ReadFloat(), output->Width(), &invalid);
            if (invalid && ++badFrames <= 3)
                s.Report("pixels", s.LastCall() + ", frame " + std::to_string(drawn),
                         std::to_string(invalid) + " pixels are no valid premultiplied colour; first: " + first);

            if ((f + 1) % checkpointEvery == 0 || f + 1 == count) {
                // The same configuration at every checkpoint, so the counts compare.
                resize(kReference);
                for (uint32_t i = 0; i < params.size(); ++i) SetParam(s, instance, i, params[i].def);
                for (int k = 0; k < 3; ++k) {
                    output->Bind();
                    const host::GlState state = host::CaptureGlState();
                    Process(s, instance, input.get(), *output);
                    CheckGlAfterCall(s, state);
                }
                checkpoints.push_back({drawn + 1, MemoryInUse(), host::CountGlObjects()});
            }
        }
    };

    // The show, then its first quarter again. A plugin that builds programs or
    // targets for each new combination of settings (a cache, bounded by the
    // combinations it has) may grow at any point of the show, and late, when a
    // rare combination comes up; but the repeat asks for nothing new, so it has
    // nothing to build. A leak grows in the repeat as everywhere else.
    show(budget.frames);
    const size_t shown = checkpoints.size();
    const long repeat = std::max(1L, budget.frames / 4);
    show(repeat);
    if (badFrames > 3)
        s.Report("pixels", "17 process OpenGL", std::to_string(badFrames) + " frames in all had invalid pixels");

    if (shown > 0) {
        host::GlObjectCount most = checkpoints[0].objects;
        long long mostMemory = checkpoints[0].memory;
        for (size_t i = 1; i < shown; ++i) {
            most = most.Largest(checkpoints[i].objects);
            mostMemory = std::max(mostMemory, checkpoints[i].memory);
        }
        const Checkpoint& last = checkpoints.back();
        const std::string where = "17 process OpenGL, frames 1 to " + std::to_string(repeat) + " again, after " +
                                  std::to_string(budget.frames);
        if (last.objects.AnyAbove(most))
            s.Report("gl-leak", where,
                     "GL objects grew while the soak drew frames it had drawn before: at most " + most.Describe() +
                         " in the first " + std::to_string(budget.frames) + " frames; " + last.objects.Describe() +
                         " after the first " + std::to_string(repeat) + " again");
        // Memory comes back to the allocator in its own time: only growth past the noise of that
        // counts, which is measured from the first checkpoint, so a leak cannot raise its own bar.
        const long long grown = last.memory - mostMemory;
        if (grown > 16ll * 1024 * 1024 + checkpoints[0].memory / 10) {
            char text[240];
            std::snprintf(text, sizeof text,
                          "%s grew by %.1f MB (%.1f KB a frame) while the soak drew %ld frames it had drawn before, "
                          "to %.1f MB",
                          MemoryName(), grown / 1048576.0, grown / 1024.0 / static_cast<double>(repeat), repeat,
                          last.memory / 1048576.0);
            s.Report("memory", where, text);
        }
    }
    if (!checkpoints.empty()) {
        char summary[240];
        std::snprintf(summary, sizeof summary,
                      "soak: %ld frames, then the first %ld again; %s %.1f MB at the first checkpoint and %.1f MB at "
                      "the last, %s",
                      budget.frames, repeat, MemoryName(), checkpoints.front().memory / 1048576.0,
                      checkpoints.back().memory / 1048576.0, checkpoints.back().objects.Describe().c_str());
        s.Note(summary);
        std::string list = "soak checkpoints:";
        for (size_t i = 0; i < checkpoints.size(); ++i) {
            char item[64];
            std::snprintf(item, sizeof item, "%s %ld %.0f", i == shown ? "; again" : (i ? "," : ""),
                          checkpoints[i].frame, checkpoints[i].memory / 1048576.0);
            list += item;
        }
        s.Note(list);
    }

    output->Bind();
    const host::GlState beforeLast = host::CaptureGlState();
    Deinstantiate(s, instance);
    CheckGlAfterCall(s, beforeLast);
    input.reset();
    output.reset();
    CheckNoObjectsLeft(s, baseline, s.LastCall());
}

}  // namespace qorfx::validate
