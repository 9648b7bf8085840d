#include "nn/Network.h"

#include <algorithm>

#include "framework/Pass.h"
#include "nn/NetworkTexts.h"

namespace qorfx::nn {

namespace {

int Groups(int channels) { return (channels + 3) / 4; }

// NHWC values to the tensor texture layout (see Network.h); lanes past C are zero.
std::vector<float> Pack(const float* nhwc, const Shape4& s) {
    const int g = Groups(s.c), width = s.w * g;
    std::vector<float> out(static_cast<size_t>(width) * s.h * 4, 0.0f);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            for (int c = 0; c < s.c; ++c)
                out[((static_cast<size_t>(y) * width + (c / 4) * s.w + x) * 4) + c % 4] =
                    nhwc[(static_cast<size_t>(y) * s.w + x) * s.c + c];
    return out;
}

// Conv and transposed-conv filters (OHWI): a row per output group, four texels
// per tap and input group, the bias last (glsl/conv.frag).
std::vector<float> PackFilter(const Tensor& f, const Tensor* bias, int* width, int* height) {
    const int o = f.shape[0], kh = f.shape[1], kw = f.shape[2], in = f.shape[3];
    const int og = Groups(o), ig = Groups(in);
    *width = kh * kw * ig * 4 + 1;
    *height = og;
    std::vector<float> out(static_cast<size_t>(*width) * og * 4, 0.0f);
    for (int oc = 0; oc < o; ++oc) {
        float* row = &out[static_cast<size_t>(oc / 4) * *width * 4];
        for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx)
                for (int ic = 0; ic < in; ++ic) {
                    const int texel = ((ky * kw + kx) * ig + ic / 4) * 4 + oc % 4;
                    row[texel * 4 + ic % 4] = f.data[((static_cast<size_t>(oc) * kh + ky) * kw + kx) * in + ic];
                }
        if (bias) row[(*width - 1) * 4 + oc % 4] = bias->data[oc];
    }
    return out;
}

// Depthwise filters (1, H, W, C): a row per output group, a texel per tap, the bias last.
std::vector<float> PackDepthwise(const Tensor& f, const Tensor* bias, int* width, int* height) {
    const int kh = f.shape[1], kw = f.shape[2], c = f.shape[3];
    *width = kh * kw + 1;
    *height = Groups(c);
    std::vector<float> out(static_cast<size_t>(*width) * *height * 4, 0.0f);
    for (int oc = 0; oc < c; ++oc) {
        float* row = &out[static_cast<size_t>(oc / 4) * *width * 4];
        for (int t = 0; t < kh * kw; ++t) row[t * 4 + oc % 4] = f.data[static_cast<size_t>(t) * c + oc];
        if (bias) row[(*width - 1) * 4 + oc % 4] = bias->data[oc];
    }
    return out;
}

bool FitsTexture(int w, int h) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    return w > 0 && h > 0 && w <= maxSize && h <= maxSize;
}

// A float texture read with texelFetch only; 0 when it does not fit.
GLuint MakeFloatTexture(int w, int h, const std::vector<float>& rgba) {
    if (!FitsTexture(w, h)) return 0;
    GLuint t = 0;
    glGenTextures(1, &t);
    ffglex::Scoped2DTextureBinding bind(t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

void SetInts(ffglex::FFGLShader& p, const char* name, int x, int y) {
    const GLint at = p.FindUniform(name);
    if (at >= 0) glUniform2i(at, x, y);
}
void SetInts(ffglex::FFGLShader& p, const char* name, int x, int y, int z) {
    const GLint at = p.FindUniform(name);
    if (at >= 0) glUniform3i(at, x, y, z);
}

// common.glsl's post: the one-input operators.
int PostCode(OpType type) {
    switch (type) {
        case OpType::Logistic:
            return 1;
        case OpType::Relu:
            return 2;
        case OpType::HardSwish:
            return 3;
        default:
            return 0;
    }
}

int ActivationCode(Activation a) {
    switch (a) {
        case Activation::None:
            return 0;
        case Activation::Relu:
            return 1;
        case Activation::ReluN1To1:
            return 2;
        case Activation::Relu6:
            return 3;
    }
    return 0;
}

}  // namespace

struct Network::State {
    struct TensorTexture {
        Shape4 shape;
        Target target;        // a computed tensor
        GLuint constant = 0;  // a constant read as a tensor (an elementwise operand)
        GLuint Texture() const { return constant ? constant : target.GetTextureID(); }
    };
    struct Step {
        Pass pass = Pass::Elementwise;
        Operator op;
        int a = -1, b = -1, out = -1;
        GLuint filter = 0;
        Window wy, wx;
        int kh = 1, kw = 1;
        int post = 0;  // common.glsl's post: a one-input operator run in this pass
    };

    ffglex::FFGLScreenQuad quad;
    ffglex::FFGLShader programs[static_cast<int>(Pass::Count)];
    std::vector<TensorTexture> tensors;
    std::vector<Step> steps;
    int input = -1, output = -1;

    ffglex::FFGLShader& Program(Pass p) { return programs[static_cast<int>(p)]; }
    bool Build(const Model& model, std::string* error);
    void Draw(const Step& step);
    void RunSteps() {
        ffglex::ScopedViewport keepViewport(0, 0, 1, 1);
        for (const Step& step : steps) Draw(step);
    }
    void Release() {
        for (ffglex::FFGLShader& p : programs) p.FreeGLResources();
        for (TensorTexture& t : tensors) {
            t.target.Release();
            if (t.constant) glDeleteTextures(1, &t.constant);
        }
        for (Step& st : steps)
            if (st.filter) glDeleteTextures(1, &st.filter);
        tensors.clear();
        steps.clear();
        quad.Release();
        input = output = -1;
    }
};

bool Network::State::Build(const Model& model, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    if (!CheckModel(model, error)) return false;
    if (!quad.Initialise()) return fail("cannot make the pass quad");
    for (int p = 0; p < static_cast<int>(Pass::Count); ++p)
        if (!programs[p].Compile(PassVertex(), PassFragment(static_cast<Pass>(p))))
            return fail("a network pass does not compile");

    tensors.resize(model.tensors.size());
    for (size_t i = 0; i < model.tensors.size(); ++i) tensors[i].shape = AsShape4(model.tensors[i]);
    input = model.inputs[0];
    output = model.outputs[0];
    auto makeTarget = [&](int index) {
        TensorTexture& t = tensors[index];
        if (t.target.Exists()) return true;
        const int w = t.shape.w * Groups(t.shape.c), h = t.shape.h;
        if (!FitsTexture(w, h))
            return fail("tensor " + std::to_string(index) + " (" + model.tensors[index].name +
                        ") does not fit a texture");
        if (!t.target.Create(w, h, GL_RGBA32F))
            return fail("cannot make an RGBA32F target for tensor " + std::to_string(index));
        ClearTransparent(t.target);
        return true;
    };
    auto operand = [&](int index) {
        if (!model.tensors[index].constant) return true;
        TensorTexture& t = tensors[index];
        if (t.constant) return true;
        if (model.tensors[index].data.size() != static_cast<size_t>(model.tensors[index].Elements()))
            return fail("tensor " + std::to_string(index) + " is not a float constant");
        t.constant =
            MakeFloatTexture(t.shape.w * Groups(t.shape.c), t.shape.h, Pack(model.tensors[index].data.data(), t.shape));
        return t.constant != 0 || fail("tensor " + std::to_string(index) + " does not fit a texture");
    };
    if (!makeTarget(input)) return false;
    // A one-input operator right after the only reader of its input runs in
    // that reader's pass: on llvmpipe each pass costs a stall of about a third
    // of a millisecond, whatever its size, and the model has dozens of these.
    std::vector<int> readers(model.tensors.size(), 0);
    for (const Operator& op : model.operators)
        for (int in : op.inputs)
            if (in >= 0) ++readers[in];
    for (int out : model.outputs) ++readers[out];
    for (size_t i = 0; i < model.operators.size(); ++i) {
        const Operator& op = model.operators[i];
        Step st;
        st.op = op;
        st.a = op.inputs[0];
        st.out = op.outputs[0];
        st.post = PostCode(op.type);
        if (i + 1 < model.operators.size()) {
            const Operator& next = model.operators[i + 1];
            if (st.post == 0 && PostCode(next.type) != 0 && next.inputs[0] == st.out && readers[st.out] == 1) {
                st.post = PostCode(next.type);
                st.out = next.outputs[0];
                ++i;
            }
        }
        if (!makeTarget(st.out) || !operand(st.a)) return false;
        const Shape4 in = tensors[st.a].shape;
        const Tensor* bias = op.inputs.size() >= 3 && op.inputs[2] >= 0 ? &model.tensors[op.inputs[2]] : nullptr;
        int fw = 0, fh = 0;
        std::vector<float> packed;
        switch (op.type) {
            case OpType::Conv2D:
            case OpType::TransposeConvBias: {
                const Tensor& f = model.tensors[op.inputs[1]];
                st.pass = op.type == OpType::Conv2D ? Pass::Conv : Pass::TransposeConv;
                st.kh = f.shape[1];
                st.kw = f.shape[2];
                const bool t = op.type == OpType::TransposeConvBias;
                st.wy = t ? TransposeWindow(op.padding, in.h, st.kh, op.strideH)
                          : ConvWindow(op.padding, in.h, st.kh, op.strideH);
                st.wx = t ? TransposeWindow(op.padding, in.w, st.kw, op.strideW)
                          : ConvWindow(op.padding, in.w, st.kw, op.strideW);
                packed = PackFilter(f, bias, &fw, &fh);
                break;
            }
            case OpType::DepthwiseConv2D: {
                const Tensor& f = model.tensors[op.inputs[1]];
                st.pass = Pass::Depthwise;
                st.kh = f.shape[1];
                st.kw = f.shape[2];
                st.wy = ConvWindow(op.padding, in.h, st.kh, op.strideH);
                st.wx = ConvWindow(op.padding, in.w, st.kw, op.strideW);
                packed = PackDepthwise(f, bias, &fw, &fh);
                break;
            }
            case OpType::Add:
            case OpType::Mul:
                st.pass = Pass::Elementwise;
                st.b = op.inputs[1];
                if (!operand(st.b)) return false;
                break;
            case OpType::Logistic:
            case OpType::Relu:
            case OpType::HardSwish:
                st.pass = Pass::Elementwise;
                break;
            case OpType::ResizeBilinear:
                st.pass = Pass::Resize;
                break;
            case OpType::Mean:
                st.pass = Pass::Mean;
                break;
            case OpType::AveragePool2D:
                st.pass = Pass::AveragePool;
                st.kh = op.filterH;
                st.kw = op.filterW;
                st.wy = ConvWindow(op.padding, in.h, st.kh, op.strideH);
                st.wx = ConvWindow(op.padding, in.w, st.kw, op.strideW);
                break;
        }
        if (!packed.empty()) {
            st.filter = MakeFloatTexture(fw, fh, packed);
            if (!st.filter) return fail(std::string(OpName(op.type)) + ": its filter does not fit a texture");
        }
        steps.push_back(st);
    }
    return true;
}

void Network::State::Draw(const Step& st) {
    const TensorTexture& out = tensors[st.out];
    const TensorTexture& a = tensors[st.a];
    ffglex::FFGLShader& p = Program(st.pass);
    auto common = [&](ffglex::FFGLShader& prog) {
        SetInts(prog, "outSize", out.shape.w, out.shape.h);
        prog.Set("activation", ActivationCode(st.op.activation));
        prog.Set("post", st.post);
        SetInts(prog, "inSize", a.shape.w, a.shape.h);
    };
    switch (st.pass) {
        case Pass::Conv:
        case Pass::TransposeConv:
        case Pass::Depthwise:
        case Pass::AveragePool:
            DrawPass(quad, p, out.target, {{"src", a.Texture()}, {"filt", st.filter}}, [&](ffglex::FFGLShader& prog) {
                common(prog);
                prog.Set("inGroups", Groups(a.shape.c));
                prog.Set("multiplier", st.op.depthMultiplier);
                SetInts(prog, "kernel", st.kw, st.kh);
                SetInts(prog, "stride", st.op.strideW, st.op.strideH);
                SetInts(prog, "padBefore", st.wx.padBefore, st.wy.padBefore);
            });
            break;
        case Pass::Elementwise: {
            const int code = st.op.type == OpType::Add ? 0 : st.op.type == OpType::Mul ? 1 : 2;
            const TensorTexture& b = tensors[st.b >= 0 ? st.b : st.a];
            DrawPass(quad, p, out.target, {{"a", a.Texture()}, {"b", b.Texture()}}, [&](ffglex::FFGLShader& prog) {
                common(prog);
                prog.Set("op", code);
                SetInts(prog, "aSize", a.shape.w, a.shape.h, a.shape.c);
                SetInts(prog, "bSize", b.shape.w, b.shape.h, b.shape.c);
            });
            break;
        }
        case Pass::Resize: {
            auto scale = [&](int in, int o) {
                if (st.op.alignCorners && o > 1) return static_cast<float>(in - 1) / static_cast<float>(o - 1);
                return static_cast<float>(in) / static_cast<float>(o);
            };
            DrawPass(quad, p, out.target, {{"src", a.Texture()}}, [&](ffglex::FFGLShader& prog) {
                common(prog);
                prog.Set("scale", scale(a.shape.w, out.shape.w), scale(a.shape.h, out.shape.h));
                prog.Set("halfPixel", st.op.halfPixelCenters ? 1 : 0);
            });
            break;
        }
        case Pass::Mean:
            DrawPass(quad, p, out.target, {{"src", a.Texture()}}, common);
            break;
        case Pass::FrameIn:
        case Pass::Count:
            break;
    }
}

Network::Network() = default;
Network::~Network() { ReleaseGL(); }

bool Network::Init(const Model& model, std::string* error) {
    ReleaseGL();
    s = std::make_unique<State>();
    if (s->Build(model, error)) return true;
    ReleaseGL();
    return false;
}

void Network::ReleaseGL() {
    if (s) s->Release();
    s.reset();
}

bool Network::IsReady() const { return s != nullptr; }

int Network::InputWidth() const { return s ? s->tensors[s->input].shape.w : 0; }
int Network::InputHeight() const { return s ? s->tensors[s->input].shape.h : 0; }
int Network::OutputWidth() const { return s ? s->tensors[s->output].shape.w : 0; }
int Network::OutputHeight() const { return s ? s->tensors[s->output].shape.h : 0; }

GLuint Network::Run(const Frame& frame) {
    if (!s || !frame.rgba || s->tensors[s->input].shape.c > 4) return 0;
    {
        ffglex::ScopedViewport keepViewport(0, 0, 1, 1);
        const State::TensorTexture& in = s->tensors[s->input];
        DrawPass(s->quad, s->Program(Pass::FrameIn), in.target, {{"frame", frame.rgba}}, [&](ffglex::FFGLShader& p) {
            SetInts(p, "outSize", in.shape.w, in.shape.h);
            p.Set("region", frame.maxU, frame.maxV);
        });
    }
    s->RunSteps();
    return s->tensors[s->output].target.GetTextureID();
}

bool Network::RunTensor(const std::vector<float>& input) {
    if (!s) return false;
    const State::TensorTexture& in = s->tensors[s->input];
    if (input.size() != static_cast<size_t>(in.shape.h) * in.shape.w * in.shape.c) return false;
    const std::vector<float> packed = Pack(input.data(), in.shape);
    {
        ffglex::Scoped2DTextureBinding bind(in.target.GetTextureID());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, in.target.GetWidth(), in.target.GetHeight(), GL_RGBA, GL_FLOAT,
                        packed.data());
    }
    s->RunSteps();
    return true;
}

std::vector<float> Network::ReadOutput() const {
    if (!s) return {};
    const State::TensorTexture& out = s->tensors[s->output];
    const int w = out.target.GetWidth(), h = out.target.GetHeight();
    std::vector<float> texels(static_cast<size_t>(w) * h * 4);
    {
        ffglex::ScopedFBOBinding bind(out.target.GetGLID());
        glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, texels.data());
    }
    const Shape4 sh = out.shape;
    std::vector<float> nhwc(static_cast<size_t>(sh.h) * sh.w * sh.c);
    for (int y = 0; y < sh.h; ++y)
        for (int x = 0; x < sh.w; ++x)
            for (int c = 0; c < sh.c; ++c)
                nhwc[(static_cast<size_t>(y) * sh.w + x) * sh.c + c] =
                    texels[(static_cast<size_t>(y) * w + (c / 4) * sh.w + x) * 4 + c % 4];
    return nhwc;
}

}  // namespace qorfx::nn
