// qorfx-bench-fields: milliseconds of the analysis passes at several output
// sizes, next to the whole frame: the stab path (input resolution) and the
// fields (mask field, blurs, motion, physics). The fields are 480 wide whatever the output, so their cost should
// not follow the output size; only the stab path works at input resolution.
// The fields are driven as the framework drives them; the whole frame is the
// plugin module's, loaded as a host loads it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "analysis/AnalysisFields.h"
#include "framework/FrameMath.h"
#include "framework/ShaderTexts.h"
#include "host/Frames.h"
#include "host/GlContext.h"
#include "host/Instance.h"
#include "kit/ffglex/FFGLScreenQuad.h"
#include "kit/ffglex/GL.h"
#include "tools/bench/Timing.h"
#include "tools/common/Cli.h"
#include "tools/common/Exit.h"
#include "tools/common/Version.h"

using qorfx::bench::KeyedGradient;
using qorfx::bench::MedianMs;

namespace {}  // namespace

int main(int argc, char** argv) {
    // A run takes minutes on a software renderer: anything but a plain start is not one.
    CLI::App app{
        "Times the analysis passes (stab path, fields) and the whole frame of the plugin built beside it, at "
        "640x360, 1920x1080 and 3840x2160: median of 5 repeats of 4 frames.",
        "qorfx-bench-fields"};
    app.formatter(std::make_shared<qorfx::tools::LowerCaseUsage>());
    bool version = false;
    app.add_flag("--version", version, "print the version of this tool and exit");
    int status = 0;
    if (!qorfx::tools::ParseArguments(app, argc, argv, &status)) return status;
    if (version) return qorfx::tools::PrintVersion("qorfx-bench-fields", nullptr);
    std::string error;
    auto gl = host::GlContext::Create(&error);
    if (!gl || !kit::LoadGLOnce()) {
        std::fprintf(stderr, "qorfx-bench-fields: no OpenGL context: %s\n", error.c_str());
        return qorfx::tools::kExitPlugin;
    }
    auto module = host::PluginModule::Load(QORFX_DEFAULT_MODULE, &error);
    if (!module) {
        std::fprintf(stderr, "qorfx-bench-fields: %s\n", error.c_str());
        return qorfx::tools::kExitPlugin;
    }
    std::printf("renderer: %s\n", gl->Renderer().c_str());
    std::printf("median of 5 repeats of 4 frames, \"Person\" scope (stab path on)\n");
    std::printf("%-11s %9s %10s %10s %10s\n", "size", "stab ms", "fields ms", "frame ms", "field");
    ffglex::FFGLScreenQuad quad;
    if (!quad.Initialise()) return qorfx::tools::kExitPlugin;
    for (auto [w, h] : std::vector<std::pair<int, int>>{{640, 360}, {1920, 1080}, {3840, 2160}}) {
        host::InputTexture input(w, h, KeyedGradient(w, h));
        host::OutputTarget out(w, h);
        double t = 0;
        double frameMs = 0;
        {
            auto inst = host::Instance::Create(*module, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
            if (!inst || !inst->SetParam("Scope", 1.0f)) return qorfx::tools::kExitPlugin;  // Person
            frameMs = MedianMs(5, 4, [&] {
                inst->SetTime(t += 1.0 / 60);
                inst->Process(&input, out);
            });
        }

        // The switches and values the framework hands in for an effect with the
        // common motion parameters at their defaults and "Scope" at "Person".
        qorfx::AnalysisFields fields(qorfx::glsl::InternalVertex());
        fields.SetFeatures(/*motionField=*/true, /*inertiaField=*/true);
        if (!fields.BuildPrograms() || !fields.EnsureTargets(qorfx::kFieldWidth, qorfx::FieldHeight(w, h))) return 1;
        qorfx::AnalysisFields::Frame f;
        f.input = input.Id();
        f.hardwareWidth = w, f.hardwareHeight = h;
        f.maskMode = 0, f.stabCondition = true;
        f.motionSens = 0.6f, f.motionDecay = 0.92f;
        f.renderWidth = w, f.renderHeight = h;
        f.hostViewportWidth = w, f.hostViewportHeight = h;
        GLuint stabilised = input.Id();
        const double stabMs = MedianMs(5, 4, [&] { stabilised = fields.RunStabPath(f, quad); });
        const double fieldsMs = MedianMs(5, 4, [&] {
            f.hostTime = (t += 1.0 / 60);
            fields.RunFieldPasses(f, stabilised, quad);
            fields.StepPhysics(f, false, quad);
        });
        std::printf("%4dx%-6d %9.2f %10.2f %10.2f %4dx%d\n", w, h, stabMs, fieldsMs, frameMs, fields.FieldWidth(),
                    fields.FieldHeight());
        fields.ReleaseGL();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    quad.Release();
    return qorfx::tools::kExitOk;
}
