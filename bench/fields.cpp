// qorfx-bench-fields: milliseconds of the analysis passes at several output
// sizes, next to the whole frame: the stab path (input resolution) and the
// fields (mask field, blurs, motion, physics). The fields are 480 wide whatever the output, so their cost should
// not follow the output size; only the stab path works at input resolution.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "effects/vantorel/TEVI_Vantorel.h"
#include "host/Frames.h"
#include "host/GlContext.h"
#include "kit/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Exposes the frame's pieces for timing; the effect itself is unchanged.
class Timed : public TEVI_Vantorel {
public:
    using FXBase::Fields;
    const ffglex::FFGLScreenQuad& Quad() const { return quad; }
};

std::vector<uint8_t> Keyed(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float dx = (x - w * 0.5f) / (w * 0.18f), dy = (y - h * 0.45f) / (h * 0.38f);
            if (dx * dx + dy * dy > 1.0f) continue;
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(60 + 150 * x / w), p[1] = static_cast<uint8_t>(80 + 120 * y / h), p[2] = 140;
            p[3] = 255;
        }
    return px;
}

template <class F>
double MedianMs(int repeats, int frames, F&& call) {
    std::vector<double> ms;
    call();
    glFinish();
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        for (int f = 0; f < frames; ++f) call();
        glFinish();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main() {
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
        host::InputTexture input(w, h, Keyed(w, h));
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
        std::printf("%4dx%-6d %9.2f %10.2f %10.2f %4dx%d\n", w, h, stabMs, fieldsMs, frameMs,
                    fx.Fields().FieldWidth(), fx.Fields().FieldHeight());
        fx.DeInitGL();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 0;
}
