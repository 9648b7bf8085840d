// The GL contract: whatever a plugin draws with, the host gets its state back
// untouched and no error queued, and de-instantiation leaves no object behind.
#include "tools/media/DemoPerformer.h"
#include "tools/media/Pixels.h"
#include "tools/validate/Checks.h"
#include "tools/validate/HostCalls.h"

namespace qorfx::validate {

using namespace ffgl;

void RunHygiene(Session& s, const Budget& budget, uint64_t seed) {
    const auto params = DescribeParams(s);
    host::InputTexture input(64, 48, media::ToPlugin(demo::RenderFrame(64, 48, 1.0), 64, 48), 80, 64);
    host::InputTexture oddInput(37, 23, media::ToPlugin(demo::RenderFrame(37, 23, 1.5), 37, 23));
    host::OutputTarget output(64, 48), oddOutput(37, 23);
    host::DrainGlErrors();
    const host::GlObjectCount before = host::CountGlObjects();

    output.Bind();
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
        Apply(s, instance, values);
        // Every other configuration at an odd size, as hosts resize mid-show.
        const bool odd = n % 2 == 1;
        const host::OutputTarget& out = odd ? oddOutput : output;
        FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(out.Width()), static_cast<uint32_t>(out.Height())};
        out.Bind();
        const host::GlState state = host::CaptureGlState();
        s.Call(FF_RESIZE, MixedPtr(&viewport), instance, "23 resize to %ux%u (%s)", viewport.width, viewport.height,
               label.c_str());
        CheckGlAfterCall(s, state);
        for (int frame = 0; frame < 2; ++frame) {
            time += 1.0 / 30.0;
            SetTime(s, instance, time);
            out.Bind();
            const host::GlState hostState = host::CaptureGlState();
            if (Process(s, instance, odd ? &oddInput : &input, out) != FF_SUCCESS)
                s.Report("conformance", s.LastCall() + " (" + label + ")", "process failed");
            CheckGlAfterCall(s, hostState);
        }
    }

    // A second instance alive at the same time, torn down first.
    output.Bind();
    const host::GlState beforeSecond = host::CaptureGlState();
    void* second = Instantiate(s, 37, 23);
    CheckGlAfterCall(s, beforeSecond);
    if (second) {
        oddOutput.Bind();
        const host::GlState oddState = host::CaptureGlState();
        Process(s, second, &oddInput, oddOutput);
        CheckGlAfterCall(s, oddState);
        Process(s, instance, &input, output);
        CheckGlAfterCall(s, beforeSecond);
        Deinstantiate(s, second);
        CheckGlAfterCall(s, beforeSecond);
    }
    output.Bind();
    const host::GlState beforeLast = host::CaptureGlState();
    Deinstantiate(s, instance);
    CheckGlAfterCall(s, beforeLast);

    CheckNoObjectsLeft(s, before, s.LastCall());
}

}  // namespace qorfx::validate
