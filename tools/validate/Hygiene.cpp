// The GL contract: whatever a plugin draws with, the host gets its state back
// untouched and no error queued, and de-instantiation leaves no object behind.
#include <algorithm>

#include "kit/GL.h"
#include "tools/demo/DemoPerformer.h"
#include "tools/validate/Checks.h"
#include "tools/validate/HostCalls.h"

namespace qorfx::validate {

using namespace ffgl;

namespace {

using Config = std::vector<float>;

std::vector<uint8_t> Premultiplied(std::vector<uint8_t> rgba) {
    for (size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<uint8_t>((rgba[i + c] * rgba[i + 3] + 127) / 255);
    return rgba;
}

// Defaults, then each parameter alone at its ends or on each of its elements,
// then random mixes: a fault that shows in one mode only still shows.
std::vector<std::pair<std::string, Config>> Configurations(const std::vector<ParamInfo>& params, int randomCount,
                                                           uint64_t seed) {
    Config defaults;
    for (const auto& p : params) defaults.push_back(p.def);
    std::vector<std::pair<std::string, Config>> out = {{"defaults", defaults}};
    for (size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        std::vector<float> values;
        if (p.type == FF_TYPE_OPTION)
            for (uint32_t e = 0; e < p.elements && e < 16; ++e) values.push_back(static_cast<float>(e));
        else
            values = {p.min, p.max};
        for (float v : values) {
            if (v == p.def) continue;
            Config c = defaults;
            c[i] = v;
            out.emplace_back(p.name + "=" + FloatText(v), c);
        }
    }
    Rng rng(seed);
    for (int n = 0; n < randomCount; ++n) {
        Config c = defaults;
        for (size_t i = 0; i < params.size(); ++i) {
            const auto& p = params[i];
            c[i] = p.type == FF_TYPE_OPTION ? static_cast<float>(rng.Below(std::max(1u, p.elements)))
                                            : rng.Range(p.min, p.max);
        }
        out.emplace_back("random mix " + std::to_string(n + 1), c);
    }
    return out;
}

}  // namespace

void RunHygiene(Session& s, const Budget& budget, uint64_t seed) {
    const auto params = DescribeParams(s);
    host::InputTexture input(64, 48, Premultiplied(demo::RenderFrame(64, 48, 1.0)), 80, 64);
    host::InputTexture oddInput(37, 23, Premultiplied(demo::RenderFrame(37, 23, 1.5)));
    host::OutputTarget output(64, 48), oddOutput(37, 23);
    host::DrainGlErrors();
    const host::GlObjectCount before = host::CountGlObjects();

    BindHostOutput(output);
    const host::GlState handedOver = host::CaptureGlState();
    void* instance = Instantiate(s, 64, 48);
    CheckGlAfterCall(s, handedOver);
    if (!instance) {
        s.Report("conformance", s.LastCall(), "refused to instantiate at 64x48");
        return;
    }
    double time = 0;
    const auto configs = Configurations(params, budget.configs, seed);
    for (size_t n = 0; n < configs.size(); ++n) {
        const auto& [label, values] = configs[n];
        for (uint32_t i = 0; i < values.size(); ++i) SetParam(s, instance, i, values[i]);
        // Every other configuration at an odd size, as hosts resize mid-show.
        const bool odd = n % 2 == 1;
        const host::OutputTarget& out = odd ? oddOutput : output;
        FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(out.Width()), static_cast<uint32_t>(out.Height())};
        BindHostOutput(out);
        const host::GlState state = host::CaptureGlState();
        s.Call(FF_RESIZE, MixedPtr(&viewport), instance, "23 resize to %ux%u (%s)", viewport.width, viewport.height,
               label.c_str());
        CheckGlAfterCall(s, state);
        for (int frame = 0; frame < 2; ++frame) {
            time += 1.0 / 30.0;
            SetTime(s, instance, time);
            BindHostOutput(out);
            const host::GlState hostState = host::CaptureGlState();
            if (Process(s, instance, odd ? &oddInput : &input, out) != FF_SUCCESS)
                s.Report("conformance", s.LastCall() + " (" + label + ")", "process failed");
            CheckGlAfterCall(s, hostState);
        }
    }

    // A second instance alive at the same time, torn down first.
    BindHostOutput(output);
    const host::GlState beforeSecond = host::CaptureGlState();
    void* second = Instantiate(s, 37, 23);
    CheckGlAfterCall(s, beforeSecond);
    if (second) {
        BindHostOutput(oddOutput);
        const host::GlState oddState = host::CaptureGlState();
        Process(s, second, &oddInput, oddOutput);
        CheckGlAfterCall(s, oddState);
        Process(s, instance, &input, output);
        CheckGlAfterCall(s, beforeSecond);
        Deinstantiate(s, second);
        CheckGlAfterCall(s, beforeSecond);
    }
    BindHostOutput(output);
    const host::GlState beforeLast = host::CaptureGlState();
    Deinstantiate(s, instance);
    CheckGlAfterCall(s, beforeLast);

    const host::GlObjectCount after = host::CountGlObjects();
    if (!(after == before))
        s.Report("gl-leak", s.LastCall(),
                 "GL objects left after every instance was de-instantiated: before " + before.Describe() + "; after " +
                     after.Describe());
}

}  // namespace qorfx::validate
