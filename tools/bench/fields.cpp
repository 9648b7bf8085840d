// qorfx-bench-fields: milliseconds of the analysis passes at several output
// sizes, next to the whole frame: the stab path (input resolution) and the
// fields (mask field, blurs, motion, physics). The fields are 480 wide whatever the output, so their cost should
// not follow the output size; only the stab path works at input resolution.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "effects/vantorel/TEVI_Vantorel.h"
#include "host/Frames.h"
#include "host/GlContext.h"
#include "kit/ffglex/GL.h"
#include "tools/bench/Timing.h"
#include "tools/common/Version.h"

using qorfx::bench::KeyedGradient;
using qorfx::bench::MedianMs;

namespace {

// Exposes the frame's pieces for timing; the effect itself is unchanged.
class Timed : public TEVI_Vantorel {
public:
    using FXBase::Fields;
    const ffglex::FFGLScreenQuad& Quad() const { return quad; }
};

int Usage(FILE* to) {
    std::fprintf(to,
                 "usage: qorfx-bench-fields [--help] [--version]\n"
                 "  times the analysis passes (stab path, fields) and the whole frame of the effect,\n"
                 "  built in, at 640x360, 1920x1080 and 3840x2160: median of 5 repeats of 4 frames\n");
    return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A run takes minutes on a software renderer: anything but a plain start is not one.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return Usage(stdout);
        if (!std::strcmp(argv[i], "--version")) return qorfx::tools::PrintVersion("qorfx-bench-fields", nullptr);
        std::fprintf(stderr, "qorfx-bench-fields: unknown argument '%s'\n", argv[i]);
        return Usage(stderr);
    }
    std::string error;
    auto gl = host::GlContext::Create(&error);
    if (!gl || !kit::LoadGLOnce()) {
        std::fprintf(stderr, "qorfx-bench-fields: %s\n", error.c_str());
        return 1;
    }
    std::printf("renderer: %s\n", gl->Renderer().c_str());
    std::printf("median of 5 repeats of 4 frames, \"Person\" scope (stab path on)\n");
    std::printf("%-11s %9s %10s %10s %10s\n", "size", "stab ms", "fields ms", "frame ms", "field");
    for (auto [w, h] : std::vector<std::pair<int, int>>{{640, 360}, {1920, 1080}, {3840, 2160}}) {
        Timed fx;
        ffgl::FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
        if (fx.InitGL(&vp) != ffgl::FF_SUCCESS) return 1;
        fx.SetFloatParameter(19, 1.0f);  // Scope: Person
        host::InputTexture input(w, h, KeyedGradient(w, h));
        host::OutputTarget out(w, h);
        double t = 0;
        auto frame = [&] {
            glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
            glViewport(0, 0, w, h);
            ffgl::FFGLTextureStruct rec = input.Record();
            ffgl::FFGLTextureStruct* inputs[1] = {&rec};
            ffgl::ProcessOpenGLStruct p{1, inputs, out.Framebuffer()};
            fx.SetTime(t += 1.0 / 60);
            fx.ProcessOpenGL(&p);
        };
        const double frameMs = MedianMs(5, 4, frame);
        qorfx::AnalysisFields::Frame f;
        f.input = input.Id();
        f.hardwareWidth = w, f.hardwareHeight = h;
        f.maskMode = 0, f.stabCondition = true;
        f.motionSens = 0.6f, f.motionDecay = 0.92f;
        f.renderSize = {w, h};
        f.hostViewportWidth = w, f.hostViewportHeight = h;
        GLuint stabilised = input.Id();
        const double stabMs = MedianMs(5, 4, [&] { stabilised = fx.Fields().RunStabPath(f, fx.Quad()); });
        const double fieldsMs = MedianMs(5, 4, [&] {
            f.hostTime = (t += 1.0 / 60);
            fx.Fields().RunFieldPasses(f, stabilised, fx.Quad());
            fx.Fields().StepPhysics(f, false, fx.Quad());
        });
        std::printf("%4dx%-6d %9.2f %10.2f %10.2f %4dx%d\n", w, h, stabMs, fieldsMs, frameMs, fx.Fields().FieldWidth(),
                    fx.Fields().FieldHeight());
        fx.DeInitGL();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 0;
}
