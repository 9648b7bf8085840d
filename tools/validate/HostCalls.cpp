#include "tools/validate/HostCalls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "kit/ffglex/GL.h"

namespace qorfx::validate {

using namespace ffgl;

bool IsFail(FFMixed r) { return r.UIntValue == FF_FAIL; }
bool IsFailPtr(FFMixed r) { return !r.PointerValue || r.PointerValue == FailPointer(); }

void* Instantiate(Session& s, uint32_t width, uint32_t height) {
    FFGLViewportStruct viewport{0, 0, width, height};
    const FFMixed r =
        s.Call(FF_INSTANTIATE_GL, MixedPtr(&viewport), nullptr, "18 instantiate GL, viewport %ux%u", width, height);
    return IsFailPtr(r) ? nullptr : r.PointerValue;
}

uint32_t Deinstantiate(Session& s, void* instance) {
    return s.Call(FF_DEINSTANTIATE_GL, MixedU32(0), instance, "19 de-instantiate GL, instance %p", instance).UIntValue;
}

uint32_t Process(Session& s, void* instance, const host::InputTexture* input, const host::OutputTarget& output) {
    output.Bind();
    host::FrameRecord frame(input, output);
    const FFGLTextureStruct& record = frame.Input();
    return s
        .Call(FF_PROCESS_OPENGL, MixedPtr(frame.Get()), instance,
              "17 process OpenGL, instance %p, input %ux%u in %ux%u, output %dx%d", instance, record.Width,
              record.Height, record.HardwareWidth, record.HardwareHeight, output.Width(), output.Height())
        .UIntValue;
}

uint32_t SetParam(Session& s, void* instance, uint32_t index, float value) {
    SetParameterStruct rec{index, MixedU32(FloatBits(value))};
    return s
        .Call(FF_SET_PARAMETER, MixedPtr(&rec), instance, "8 set parameter %u to %s, instance %p", index,
              FloatText(value).c_str(), instance)
        .UIntValue;
}

uint32_t SetTime(Session& s, void* instance, double seconds) {
    return s.Call(FF_SET_TIME, MixedPtr(&seconds), instance, "20 set time %.17g, instance %p", seconds, instance)
        .UIntValue;
}

bool CheckGlAfterCall(Session& s, const host::GlState& handedOver) {
    bool ok = true;
    const std::string diff = handedOver.Diff(host::CaptureGlState());
    if (!diff.empty()) {
        s.Report("gl-state", s.LastCall(), "GL state not handed back: " + diff);
        ok = false;
    }
    std::string errors;
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        if (!errors.empty()) errors += ", ";
        errors += host::GlErrorName(e);
        if (errors.size() > 200) break;
    }
    if (!errors.empty()) {
        s.Report("gl-error", s.LastCall(), "GL error pending after the call: " + errors);
        ok = false;
    }
    // Give the host's state back for the next call, so one finding is not reported on every call after it.
    if (!diff.empty()) {
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE0);
        GLint units = 0;
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
        for (GLint u = units - 1; u >= 0 && u < 32; --u) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindTexture(GL_TEXTURE_3D, 0);
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
            glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        }
        for (GLenum target : {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER, GL_PIXEL_PACK_BUFFER,
                              GL_PIXEL_UNPACK_BUFFER, GL_DRAW_INDIRECT_BUFFER, GL_TRANSFORM_FEEDBACK_BUFFER})
            glBindBuffer(target, 0);
        glBindVertexArray(0);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glDisable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        for (size_t i = 0; i < handedOver.values.size(); ++i) {
            const auto& [name, value] = handedOver.values[i];
            if (name == "draw framebuffer") glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(value));
            if (name == "read framebuffer") glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(value));
        }
        GLint vp[4];
        int n = 0;
        for (const auto& [name, value] : handedOver.values)
            if (name.rfind("viewport[", 0) == 0 && n < 4) vp[n++] = static_cast<GLint>(value);
        if (n == 4) glViewport(vp[0], vp[1], vp[2], vp[3]);
        glGetError();
    }
    return ok;
}

host::GlObjectCount CheckNoObjectsLeft(Session& s, const host::GlObjectCount& before, const std::string& call) {
    const host::GlObjectCount now = host::CountGlObjects();
    if (!(now == before))
        s.Report("gl-leak", call,
                 "GL objects left after every instance was de-instantiated: before " + before.Describe() + "; after " +
                     now.Describe());
    return now;
}

std::vector<ParamInfo> DescribeParams(Session& s) {
    std::vector<ParamInfo> params;
    const FFMixed count = s.Call(FF_GET_NUM_PARAMETERS, MixedU32(0), nullptr, "4 parameter count");
    if (IsFail(count)) return params;
    for (uint32_t i = 0; i < count.UIntValue && i < 4096; ++i) {
        ParamInfo p;
        const FFMixed name = s.Call(FF_GET_PARAMETER_NAME, MixedU32(i), nullptr, "5 parameter name %u", i);
        if (!IsFailPtr(name)) p.name = static_cast<const char*>(name.PointerValue);
        p.type = s.Call(FF_GET_PARAMETER_TYPE, MixedU32(i), nullptr, "15 parameter type %u", i).UIntValue;
        p.def =
            BitsFloat(s.Call(FF_GET_PARAMETER_DEFAULT, MixedU32(i), nullptr, "6 parameter default %u", i).UIntValue);
        GetRangeStruct range{i, {0, 1}};
        s.Call(FF_GET_RANGE, MixedPtr(&range), nullptr, "41 parameter range %u", i);
        p.min = range.range.min;
        p.max = range.range.max;
        if (p.type == FF_TYPE_OPTION) {
            const FFMixed n = s.Call(FF_GET_NUM_ELEMENTS, MixedU32(i), nullptr, "31 element count %u", i);
            p.elements = IsFail(n) ? 0 : n.UIntValue;
        }
        params.push_back(p);
    }
    return params;
}

std::vector<float> OtherEnds(const ParamInfo& p) {
    std::vector<float> values;
    if (p.type == FF_TYPE_OPTION)
        for (uint32_t e = 0; e < p.elements && e < 16; ++e) values.push_back(static_cast<float>(e));
    else
        values = {p.min, p.max};
    values.erase(std::remove(values.begin(), values.end(), p.def), values.end());
    return values;
}

std::vector<std::pair<std::string, Config>> Configurations(const std::vector<ParamInfo>& params, int randomCount,
                                                           uint64_t seed) {
    Config defaults;
    for (const auto& p : params) defaults.push_back(p.def);
    std::vector<std::pair<std::string, Config>> out = {{"defaults", defaults}};
    for (size_t i = 0; i < params.size(); ++i)
        for (float v : OtherEnds(params[i])) {
            Config c = defaults;
            c[i] = v;
            out.emplace_back(params[i].name + "=" + FloatText(v), c);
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

void Apply(Session& s, void* instance, const Config& config) {
    for (uint32_t i = 0; i < config.size(); ++i) SetParam(s, instance, i, config[i]);
}

void DrawEveryConfiguration(Session& s, void* instance, const std::vector<ParamInfo>& params,
                            const host::InputTexture& input, const host::OutputTarget& output) {
    const auto configs = Configurations(params, 0, 0);
    for (const auto& [label, values] : configs) {
        Apply(s, instance, values);
        output.Bind();
        const host::GlState handedOver = host::CaptureGlState();
        Process(s, instance, &input, output);
        CheckGlAfterCall(s, handedOver);
    }
    Apply(s, instance, configs.front().second);
}

long DrawEveryPair(Session& s, void* instance, const std::vector<ParamInfo>& params, const host::InputTexture& input,
                   const host::OutputTarget& output, long limit) {
    Config defaults;
    std::vector<std::vector<float>> ends;
    for (const auto& p : params) {
        defaults.push_back(p.def);
        ends.push_back(OtherEnds(p));
    }
    long pairs = 0;
    for (size_t i = 0; i < params.size(); ++i)
        for (size_t j = i + 1; j < params.size(); ++j) pairs += static_cast<long>(ends[i].size() * ends[j].size());
    // Past the limit, a sample of the pairs, the same every run.
    Rng rng(0x5eed5);
    const double keep = limit > 0 && pairs > limit ? static_cast<double>(limit) / static_cast<double>(pairs) : 1.0;
    long drawn = 0;
    for (size_t i = 0; i < params.size(); ++i)
        for (size_t j = i + 1; j < params.size(); ++j)
            for (float a : ends[i])
                for (float b : ends[j]) {
                    if (keep < 1.0 && !rng.Chance(keep)) continue;
                    Config c = defaults;
                    c[i] = a;
                    c[j] = b;
                    Apply(s, instance, c);
                    output.Bind();
                    const host::GlState handedOver = host::CaptureGlState();
                    Process(s, instance, &input, output);
                    CheckGlAfterCall(s, handedOver);
                    ++drawn;
                }
    Apply(s, instance, defaults);
    return drawn;
}

const std::vector<ShowSize>& ShowSizes() {
    static const std::vector<ShowSize> sizes = {{64, 36, 64, 36}, {96, 54, 128, 64},    {160, 90, 160, 90},
                                                {37, 23, 37, 23}, {128, 128, 128, 128}, {200, 100, 256, 128},
                                                {17, 31, 32, 32}, {320, 180, 320, 180}};
    return sizes;
}

float HostileValue(Rng& rng) {
    static const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                                   -std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max(),
                                   std::numeric_limits<float>::denorm_min(),
                                   std::numeric_limits<float>::min(),
                                   -1.0f,
                                   -0.0f,
                                   1e9f,
                                   -1e9f,
                                   2.0f,
                                   4294967296.0f,
                                   16777217.0f};
    if (rng.Chance(0.2)) return rng.Range(-1000.0f, 1000.0f);
    return values[rng.Below(sizeof values / sizeof values[0])];
}

std::string FloatText(float v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

}  // namespace qorfx::validate
