// An effect instance with GL initialised, driven frame by frame as a host
// would, with its analysis fields readable.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "effects/vantorel/TEVI_Vantorel.h"
#include "host/Frames.h"
#include "kit/GL.h"
#include "kit/ffglex/Scoped.h"
#include "tests/Probe.h"

namespace qorfx::test {

template <class Effect = TEVI_Vantorel>
struct Live {
    Effect effect;
    bool ok = false;
    double hostTime = 0.0;

    Live(uint32_t w, uint32_t h) {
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

    FFResult Frame(const host::InputTexture& in, const host::OutputTarget& out) {
        glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
        glViewport(0, 0, out.Width(), out.Height());
        ffgl::FFGLTextureStruct record = in.Record();
        ffgl::FFGLTextureStruct* inputs[1] = {&record};
        ffgl::ProcessOpenGLStruct frame{1, inputs, out.Framebuffer()};
        const FFResult r = effect.ProcessOpenGL(&frame);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return r;
    }

    // One frame at a steady frame rate: host time advances by dt first.
    FFResult Step(const host::InputTexture& in, const host::OutputTarget& out, double dt = 1.0 / 60.0) {
        hostTime += dt;
        effect.SetTime(hostTime);
        return Frame(in, out);
    }
};

// A target's texels as floats, rows bottom-up.
inline std::vector<Rgba> ReadTarget(const ffglex::FFGLFBO& t) {
    std::vector<Rgba> px(static_cast<size_t>(t.GetWidth()) * t.GetHeight());
    ffglex::ScopedFBOBinding bind(t.GetGLID());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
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
