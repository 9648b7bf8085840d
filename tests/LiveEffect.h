// An effect instance with GL initialised, driven frame by frame as a host
// would, with its analysis fields readable.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "effects/vantorel/TEVI_Vantorel.h"
#include "host/Frames.h"
#include "kit/ffglex/FFGLFBO.h"
#include "kit/ffglex/GL.h"
#include "kit/ffglex/Scoped.h"
#include "tests/Probe.h"

namespace qorfx::test {

template <class Effect = TEVI_Vantorel>
struct Live {
    Effect effect;
    bool ok = false;
    double hostTime = 0.0;

    // Extra arguments go to the effect's constructor.
    template <class... Args>
    Live(uint32_t w, uint32_t h, Args&&... args) : effect(std::forward<Args>(args)...) {
        ffgl::FFGLViewportStruct vp{0, 0, w, h};
        ok = kit::LoadGLOnce() && effect.InitGL(&vp) == ffgl::FF_SUCCESS;
    }
    ~Live() { effect.DeInitGL(); }

    void Set(const char* name, float value) {
        for (uint32_t i = 0; i < effect.GetNumParams(); ++i)
            if (effect.GetParamInfo(i)->GetName() == name) {
                ASSERT_EQ(effect.SetFloatParameter(i, value), ffgl::FF_SUCCESS);
                return;
            }
        FAIL() << "no parameter " << name;
    }

    // One frame into a framebuffer of width x height, bound with its viewport as a host does.
    FFResult Frame(const host::InputTexture& in, GLuint framebuffer, int width, int height) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        ffgl::FFGLTextureStruct record = in.Record();
        ffgl::FFGLTextureStruct* inputs[1] = {&record};
        ffgl::ProcessOpenGLStruct frame{1, inputs, framebuffer};
        const FFResult r = effect.ProcessOpenGL(&frame);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return r;
    }
    FFResult Frame(const host::InputTexture& in, const host::OutputTarget& out) {
        return Frame(in, out.Framebuffer(), out.Width(), out.Height());
    }
    // Into a float target, for outputs read back exactly.
    FFResult Frame(const host::InputTexture& in, const ffglex::FFGLFBO& out) {
        return Frame(in, out.GetGLID(), out.GetWidth(), out.GetHeight());
    }
    // One frame at host time t.
    template <class Output>
    FFResult FrameAt(double t, const host::InputTexture& in, const Output& out) {
        hostTime = t;
        effect.SetTime(t);
        return Frame(in, out);
    }

    // One frame at a steady frame rate: host time advances by dt first.
    template <class Output>
    FFResult Step(const host::InputTexture& in, const Output& out, double dt = 1.0 / 60.0) {
        hostTime += dt;
        effect.SetTime(hostTime);
        return Frame(in, out);
    }
};

// A target's texels as floats, rows bottom-up.
inline std::vector<Rgba> ReadTarget(const ffglex::FFGLFBO& t) {
    std::vector<Rgba> px(static_cast<size_t>(t.GetWidth()) * t.GetHeight());
    ffglex::ScopedFBOBinding bind(t.GetGLID());
    ffglex::ScopedPixelStore store(1);
    glReadPixels(0, 0, t.GetWidth(), t.GetHeight(), GL_RGBA, GL_FLOAT, px.data());
    return px;
}

inline Rgba TexelAt(const ffglex::FFGLFBO& t, float u, float v) {
    const auto px = ReadTarget(t);
    const int x = std::min(t.GetWidth() - 1, static_cast<int>(u * t.GetWidth()));
    const int y = std::min(t.GetHeight() - 1, static_cast<int>(v * t.GetHeight()));
    return px[static_cast<size_t>(y) * t.GetWidth() + x];
}

}  // namespace qorfx::test
