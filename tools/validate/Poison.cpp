// Reads of GPU memory nobody wrote: the same show drawn twice, once as the
// driver hands out new memory and once with everything the plugin allocates
// without data filled with a loud pattern. A plugin that writes before it
// reads draws the same frames both times; one that does not shows the
// pattern, and the fill that showed is found by filling fewer and fewer.
//
// What it draws comes from the plugin's own parameter table, as the validator
// knows no plugin's presets: the defaults, each parameter alone at its ends
// and on each option, and a few random mixes, then the presets it is given,
// at every size the soak uses.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "tools/media/DemoPerformer.h"
#include "tools/media/Pixels.h"
#include "tools/validate/Checks.h"
#include "tools/validate/HostCalls.h"
#include "tools/validate/Interpose.h"

namespace qorfx::validate {

using namespace ffgl;

namespace {

constexpr int kFramesPerStep = 2;  // the first after a change allocates; the second reads what it kept

uint64_t Hash(const std::vector<float>& px) {
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(px.data());
    for (size_t i = 0; i < px.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

struct Step {
    std::string label;
    Config values;
    size_t size;
};

struct Run {
    std::vector<uint64_t> hashes;  // one per frame drawn
    long firstDiff = -1;           // the first frame unlike the reference, when one was given
    std::vector<float> kept;       // that frame's pixels (or the one asked for)
    long allocationsBefore = 0;    // allocations made up to and including that frame
    bool instantiated = true;
    std::vector<host::GlState> after;  // the GL state each frame's call left
};

class Show {
public:
    Show(Session& s, std::vector<Step> steps) : s(s), steps(std::move(steps)) {}

    long Frames() const { return static_cast<long>(steps.size()) * kFramesPerStep; }

    // The show from its start, up to frame `last`; stops at the first frame
    // unlike `reference` when one is given (of those `steady` marks), keeps
    // frame `keep`'s pixels.
    Run Draw(const std::vector<uint64_t>* reference, const std::vector<bool>* steady, long last, long keep) {
        Run r;
        interpose::ClearLog();
        const auto& sizes = ShowSizes();
        size_t current = steps.empty() ? 0 : steps[0].size;
        Output(current).Bind();
        void* instance =
            Instantiate(s, static_cast<uint32_t>(sizes[current].w), static_cast<uint32_t>(sizes[current].h));
        if (!instance) {
            r.instantiated = false;
            return r;
        }
        double time = 0;
        long frame = 0;
        for (const Step& step : steps) {
            if (step.size != current) {
                current = step.size;
                FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(sizes[current].w),
                                            static_cast<uint32_t>(sizes[current].h)};
                Output(current).Bind();
                s.Call(FF_RESIZE, MixedPtr(&viewport), instance, "23 resize to %dx%d, instance %p", sizes[current].w,
                       sizes[current].h, instance);
            }
            Apply(s, instance, step.values);
            for (int k = 0; k < kFramesPerStep && frame <= last; ++k, ++frame) {
                time += 1.0 / 30.0;
                SetTime(s, instance, time);
                host::OutputTarget& out = Output(current);
                out.Clear(0, 0, 0, 0);
                Process(s, instance, &Input(current), out);
                // Compared with an unfilled run's: the fills must leave nothing behind.
                r.after.push_back(host::CaptureGlState());
                // The hygiene group reports errors; here they would only follow the validator's own calls.
                host::DrainGlErrors();
                std::vector<float> px = out.ReadFloat();
                r.hashes.push_back(Hash(px));
                calls[frame] = s.LastCall() + " (" + step.label + ", frame " + std::to_string(k + 1) + " after it)";
                const size_t at = static_cast<size_t>(frame);
                const bool differs = reference && at < reference->size() && (*reference)[at] != r.hashes.back() &&
                                     (!steady || (at < steady->size() && (*steady)[at]));
                if (frame == keep || (differs && r.firstDiff < 0)) {
                    r.kept = std::move(px);
                    r.allocationsBefore = static_cast<long>(interpose::Log().size());
                }
                if (differs) {
                    r.firstDiff = frame;
                    break;
                }
            }
            if (r.firstDiff >= 0 || frame > last) break;
        }
        Output(current).Bind();
        Deinstantiate(s, instance);
        host::DrainGlErrors();
        return r;
    }

    const std::string& CallOf(long frame) { return calls[frame]; }
    int Width(long frame) const { return ShowSizes()[steps[static_cast<size_t>(frame / kFramesPerStep)].size].w; }

private:
    host::OutputTarget& Output(size_t size) {
        auto& o = outputs[size];
        if (!o) o = std::make_unique<host::OutputTarget>(ShowSizes()[size].w, ShowSizes()[size].h, true);
        return *o;
    }
    host::InputTexture& Input(size_t size) {
        auto& i = inputs[size];
        const ShowSize& z = ShowSizes()[size];
        if (!i)
            i = std::make_unique<host::InputTexture>(
                z.w, z.h, media::ToPlugin(demo::RenderFrame(z.w, z.h, 1.0), z.w, z.h), z.hw, z.hh);
        return *i;
    }

    Session& s;
    std::vector<Step> steps;
    std::map<size_t, std::unique_ptr<host::OutputTarget>> outputs;
    std::map<size_t, std::unique_ptr<host::InputTexture>> inputs;
    std::map<long, std::string> calls;
};

std::string PixelText(const std::vector<float>& px, size_t i) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", static_cast<double>(px[i]), static_cast<double>(px[i + 1]),
                  static_cast<double>(px[i + 2]), static_cast<double>(px[i + 3]));
    return text;
}

}  // namespace

void RunPoison(Session& s, const Budget& budget, uint64_t seed, const std::vector<Preset>& presets) {
    if (const std::string problem = interpose::Problem(); !problem.empty()) {
        s.Note("poison check not run: " + problem);
        return;
    }
    const auto params = DescribeParams(s);
    std::vector<Step> steps;
    auto configs = Configurations(params, budget.poisonMixes, seed);
    for (const Preset& p : presets) {
        Config c = configs.front().second;
        for (const auto& [index, value] : p.values)
            if (index < c.size()) c[index] = value;
        configs.emplace_back("preset " + p.name, c);
    }
    // Each configuration at the next size in turn, so every size is met, each first with a resize.
    for (size_t n = 0; n < configs.size(); ++n)
        steps.push_back({configs[n].first, configs[n].second, n % ShowSizes().size()});
    Show show(s, steps);
    const long all = show.Frames() - 1;
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        char text[32];
        std::snprintf(text, sizeof text, " (%.1f s)",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return std::string(text);
    };

    interpose::Record(true);
    const Run clean = show.Draw(nullptr, nullptr, all, -1);
    interpose::Record(false);
    if (!clean.instantiated) {
        s.Report("conformance", s.LastCall(), "refused to instantiate");
        return;
    }
    long filled = 0;
    for (const auto& a : interpose::Log()) filled += a.filled;
    const long allocations = static_cast<long>(interpose::Log().size());
    // A plugin that reads the wall clock or draws at random is compared only on the frames that repeat.
    const Run again = show.Draw(nullptr, nullptr, all, -1);
    if (!again.instantiated) {
        s.Report("conformance", s.LastCall(), "refused to instantiate for the same show drawn a second time");
        return;
    }
    std::vector<bool> steady(clean.hashes.size());
    long unsteady = 0;
    for (size_t i = 0; i < steady.size(); ++i) {
        steady[i] = i < again.hashes.size() && again.hashes[i] == clean.hashes[i];
        unsteady += !steady[i];
    }
    const std::string unsteadyText =
        unsteady ? "; " + std::to_string(unsteady) + " frames not compared, as two unfilled runs drew them differently"
                 : "";

    interpose::Poison(true);
    const Run poisoned = show.Draw(&clean.hashes, &steady, all, -1);
    interpose::Poison(false);
    const std::vector<interpose::Allocation> poisonedLog = interpose::Log();
    // A refusal with memory filled is the fill changing what the plugin did, not frames that agree.
    if (!poisoned.instantiated) {
        s.Report("uninitialised-read", s.LastCall(),
                 "refused to instantiate with new GPU memory filled, though it did without: the plugin read "
                 "memory it never wrote" +
                     unsteadyText);
        return;
    }
    // The plugin's own state faults are the hygiene group's; a difference only
    // with memory filled is the fill's, a fault of this validator.
    for (size_t i = 0; i < poisoned.after.size() && i < clean.after.size(); ++i)
        if (const std::string diff = poisoned.after[i].Diff(clean.after[i]); !diff.empty()) {
            s.Report("validator", show.CallOf(static_cast<long>(i)),
                     "filling new GPU memory left GL state changed: " + diff);
            break;
        }
    if (poisoned.firstDiff < 0) {
        s.Note("poison: " + std::to_string(clean.hashes.size() - static_cast<size_t>(unsteady)) +
               " frames the same with new GPU memory filled; " + std::to_string(filled) + " of " +
               std::to_string(allocations) + " allocations without data could be filled" + unsteadyText + seconds());
        return;
    }
    const long f = poisoned.firstDiff;
    const Run unfilled = show.Draw(nullptr, nullptr, f, f);
    // The fill that shows: the fewest first allocations whose filling still changes frame f.
    long lo = 0, hi = poisoned.allocationsBefore;
    while (hi - lo > 1) {
        const long mid = lo + (hi - lo) / 2;
        interpose::Poison(true, 0, mid);
        const Run r = show.Draw(&clean.hashes, &steady, f, -1);
        interpose::Poison(false);
        (r.firstDiff >= 0 || !r.instantiated ? hi : lo) = mid;
    }
    std::string culprit = "one of the allocations without data";
    if (hi >= 1 && hi - 1 < static_cast<long>(poisonedLog.size())) {
        const auto& a = poisonedLog[static_cast<size_t>(hi - 1)];
        culprit = "the " + a.what + ", allocated in \"" + a.call + "\"";
    }
    std::string pixel;
    for (size_t i = 0; i + 3 < poisoned.kept.size() && i + 3 < unfilled.kept.size(); i += 4)
        if (std::memcmp(&poisoned.kept[i], &unfilled.kept[i], 4 * sizeof(float)) != 0) {
            const long p = static_cast<long>(i / 4), w = show.Width(f);
            pixel = "; first at pixel (" + std::to_string(p % w) + ", " + std::to_string(p / w) +
                    "): " + PixelText(poisoned.kept, i) + " filled, " + PixelText(unfilled.kept, i) + " not";
            break;
        }
    s.Report("uninitialised-read", show.CallOf(f),
             "frame " + std::to_string(f + 1) +
                 " of the show differs when new GPU memory is filled first: the plugin read "
                 "memory it never wrote, " +
                 culprit + pixel + unsteadyText);
}

}  // namespace qorfx::validate
