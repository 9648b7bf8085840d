// A long show: frames with random parameters, resizes and time jumps into a
// float framebuffer (so a NaN or a colour past its alpha shows), with memory
// and GL objects measured at checkpoints in one reference configuration.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "tools/demo/DemoPerformer.h"
#include "tools/render/Pixels.h"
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

struct Size {
    int w, h, hw, hh;  // picture and allocated input size
};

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
                          static_cast<double>(r), static_cast<double>(g), static_cast<double>(b), static_cast<double>(a));
            first = text;
        }
    }
    return first;
}

}  // namespace

void RunSoak(Session& s, const Budget& budget, uint64_t seed) {
    const auto params = DescribeParams(s);
    Rng rng(seed);
    const Size sizes[] = {{64, 36, 64, 36}, {96, 54, 128, 64}, {160, 90, 160, 90}, {37, 23, 37, 23},
                          {128, 128, 128, 128}, {200, 100, 256, 128}, {17, 31, 32, 32}, {320, 180, 320, 180}};
    constexpr int kReference = 0;
    int current = kReference;
    auto makeInput = [&](const Size& z, double t) {
        return std::make_unique<host::InputTexture>(z.w, z.h, render::ToPlugin(demo::RenderFrame(z.w, z.h, t), z.w, z.h),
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
    // Warm: the programs and targets made on first use exist before the first checkpoint.
    DrawEveryConfiguration(s, instance, params, *input, *output);
    auto resize = [&](int to) {
        current = to;
        const Size& z = sizes[current];
        input = makeInput(z, 0);
        output = std::make_unique<host::OutputTarget>(z.w, z.h, true);
        FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(z.w), static_cast<uint32_t>(z.h)};
        output->Bind();
        const host::GlState state = host::CaptureGlState();
        s.Call(FF_RESIZE, MixedPtr(&viewport), instance, "23 resize to %dx%d, instance %p", z.w, z.h, instance);
        CheckGlAfterCall(s, state);
    };

    double time = 0;
    long badFrames = 0;
    const long checkpointEvery = std::max(50L, budget.frames / 10);
    struct Checkpoint {
        long frame;
        long long memory;
        host::GlObjectCount objects;
    };
    std::vector<Checkpoint> checkpoints;

    for (long f = 0; f < budget.frames; ++f) {
        if (rng.Chance(0.02)) resize(static_cast<int>(rng.Below(sizeof sizes / sizeof sizes[0])));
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
            const Size& z = sizes[current];
            input->Update(render::ToPlugin(demo::RenderFrame(z.w, z.h, std::fabs(time)), z.w, z.h));
        }
        output->Clear(0, 0, 0, 0);
        output->Bind();
        const host::GlState handedOver = host::CaptureGlState();
        if (Process(s, instance, input.get(), *output) != FF_SUCCESS)
            s.Report("conformance", s.LastCall() + ", frame " + std::to_string(f), "process failed");
        CheckGlAfterCall(s, handedOver);

        long invalid = 0;
        const std::string first = InvalidPixel(output->ReadFloat(), output->Width(), &invalid);
        if (invalid && ++badFrames <= 3)
            s.Report("pixels", s.LastCall() + ", frame " + std::to_string(f),
                     std::to_string(invalid) + " pixels are no valid premultiplied colour; first: " + first);

        if ((f + 1) % checkpointEvery == 0 || f + 1 == budget.frames) {
            // The same configuration at every checkpoint, so the counts compare.
            resize(kReference);
            for (uint32_t i = 0; i < params.size(); ++i) SetParam(s, instance, i, params[i].def);
            for (int k = 0; k < 3; ++k) {
                output->Bind();
                const host::GlState state = host::CaptureGlState();
                Process(s, instance, input.get(), *output);
                CheckGlAfterCall(s, state);
            }
            checkpoints.push_back({f + 1, MemoryInUse(), host::CountGlObjects()});
        }
    }
    if (badFrames > 3)
        s.Report("pixels", "17 process OpenGL", std::to_string(badFrames) + " frames in all had invalid pixels");

    // The first checkpoint is the warm-up. After it, things a plugin makes once, on
    // the first use of a combination of parameters, raise a count in one step; a
    // leak raises it again and again. So: growth over at least half the steps.
    if (checkpoints.size() >= 4) {
        const Checkpoint& from = checkpoints[1];
        const Checkpoint& to = checkpoints.back();
        const int steps = static_cast<int>(checkpoints.size()) - 2;
        int objectRises = 0, memoryRises = 0;
        for (size_t i = 2; i < checkpoints.size(); ++i) {
            objectRises += checkpoints[i].objects.Total() > checkpoints[i - 1].objects.Total();
            memoryRises += checkpoints[i].memory > checkpoints[i - 1].memory + 256 * 1024;
        }
        if (to.objects.Total() > from.objects.Total() && 2 * objectRises >= steps)
            s.Report("gl-leak", "17 process OpenGL, frames " + std::to_string(from.frame) + " to " + std::to_string(to.frame),
                     "GL objects grew at " + std::to_string(objectRises) + " of " + std::to_string(steps) +
                         " checkpoints: " + from.objects.Describe() + " at frame " + std::to_string(from.frame) + "; " +
                         to.objects.Describe() + " at frame " + std::to_string(to.frame));
        const long long grown = to.memory - from.memory;
        if (grown > 24ll * 1024 * 1024 + from.memory / 5 && 2 * memoryRises >= steps) {
            char text[240];
            std::snprintf(text, sizeof text, "%s grew by %.1f MB from frame %ld to frame %ld (%.1f KB a frame), at %d of %d checkpoints",
                          MemoryName(), grown / 1048576.0, from.frame, to.frame,
                          grown / 1024.0 / static_cast<double>(to.frame - from.frame), memoryRises, steps);
            s.Report("memory", "17 process OpenGL, frames " + std::to_string(from.frame) + " to " + std::to_string(to.frame), text);
        }
    }
    if (!checkpoints.empty()) {
        char summary[200];
        std::snprintf(summary, sizeof summary, "soak: %ld frames, %s %.1f MB at the first checkpoint and %.1f MB at the last, %s",
                      budget.frames, MemoryName(), checkpoints.front().memory / 1048576.0,
                      checkpoints.back().memory / 1048576.0, checkpoints.back().objects.Describe().c_str());
        s.Note(summary);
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
