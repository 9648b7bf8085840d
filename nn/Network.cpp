#include "nn/Network.h"

#include <algorithm>

#include "framework/Pass.h"
#include "kit/ffglex/Objects.h"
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

// A float texture read with texelFetch only; empty when it does not fit.
ffglex::Texture MakeFloatTexture(int w, int h, const std::vector<float>& rgba) {
    if (!FitsTexture(w, h)) return {};
    ffglex::Texture t = ffglex::MakeTexture();
    ffglex::Scoped2DTextureBinding bind(t.Get());
    ffglex::ScopedPixelStore store;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

constexpr long long kTexelBytes = 16;  // RGBA32F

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
        Target* target = nullptr;   // a computed tensor's texture, shared through the pool
        int width = 0, height = 0;  // the part of it the tensor covers, from texel (0, 0)
        ffglex::Texture constant;   // a constant read as a tensor (an elementwise operand)
        GLuint external = 0;        // the caller's prepared input, for one run
        GLuint Texture() const {
            if (external) return external;
            if (constant) return constant.Get();
            return target ? target->GetTextureID() : 0;
        }
    };
    // What a pass draws into: the tensor's part of its texture.
    struct Region {
        const TensorTexture& t;
        GLuint GetGLID() const { return t.target->GetGLID(); }
        int GetWidth() const { return t.width; }
        int GetHeight() const { return t.height; }
    };
    struct Step {
        Pass pass = Pass::Elementwise;
        Operator op;
        int in[4] = {-1, -1, -1, -1};  // in[0] the data input; an elementwise operand or the joined tensors after
        int out = -1;
        ffglex::Texture filter;
        Window wy, wx;
        int kh = 1, kw = 1;
        int post = 0;  // common.glsl's post: a one-input operator run in this pass
        // glsl/gather.frag: its mode, the joined axis and where each input starts on it, a PAD's amounts.
        int mode = 0, axis = 0;
        int offsets[4] = {0, 1 << 30, 1 << 30, 1 << 30};
        PadAmounts pad;
    };

    ffglex::FFGLScreenQuad quad;
    ffglex::FFGLShader programs[static_cast<int>(Pass::Count)];
    std::vector<std::unique_ptr<Target>> pool;  // every computed tensor's texture
    std::vector<TensorTexture> tensors;
    std::vector<Step> steps;
    std::vector<int> outputs;
    std::vector<std::string> outputNames;
    int input = -1;
    Memory memory;

    ffglex::FFGLShader& Program(Pass p) { return programs[static_cast<int>(p)]; }
    bool Build(const Model& model, std::string* error);
    bool Compile(std::string* error);
    bool Plan(const Model& model, std::string* error);
    static std::vector<int> FoldPads(const Model& model, const std::vector<int>& readers,
                                     std::vector<PadAmounts>* padOf);
    void Configure(const Model& model, const Shape4& in, Step& step);
    bool ShareTextures(const Model& model, std::string* error);
    bool Upload(const Model& model, Step& step, std::string* error);
    void Draw(const Step& step);
    void DrawGather(const Step& step);
    void RunSteps() {
        ffglex::ScopedViewport keepViewport(0, 0, 1, 1);
        for (const Step& step : steps) Draw(step);
    }
    void Release() {
        for (ffglex::FFGLShader& p : programs) p.FreeGLResources();
        for (std::unique_ptr<Target>& t : pool) t->Release();
        pool.clear();
        tensors.clear();  // their constants go with them
        steps.clear();    // and the filters
        quad.Release();
        input = -1;
        outputs.clear();
    }
};

namespace {

bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

// How many operators read each tensor; the model's outputs count as a reader.
std::vector<int> CountReaders(const Model& model) {
    std::vector<int> readers(model.tensors.size(), 0);
    for (const Operator& op : model.operators)
        for (int in : op.inputs)
            if (in >= 0) ++readers[in];
    for (int out : model.outputs) ++readers[out];
    return readers;
}

// A zero PAD of rows and columns whose only reader is a VALID convolution
// runs inside it: the convolution reads the unpadded input with that much
// padding before, which its pass already treats as zero.
bool FoldsIntoReader(const Model& model, const Operator& pad, const Operator& reader) {
    if (pad.type != OpType::Pad || (reader.type != OpType::Conv2D && reader.type != OpType::DepthwiseConv2D) ||
        reader.padding != Padding::Valid || reader.inputs.empty() || reader.inputs[0] != pad.outputs[0])
        return false;
    PadAmounts p;
    return ReadPadAmounts(model, pad, &p) && p.before[2] == 0 && p.after[2] == 0;
}

}  // namespace

// The programs the planned passes use, and the frame's: compiling is most of
// Init on a driver that translates GLSL twice (zink compiles to SPIR-V first).
bool Network::State::Compile(std::string* error) {
    if (!quad.Initialise()) return Fail(error, "cannot make the pass quad");
    bool used[static_cast<int>(Pass::Count)] = {};
    used[static_cast<int>(Pass::FrameIn)] = true;
    for (const Step& st : steps) used[static_cast<int>(st.pass)] = true;
    for (int p = 0; p < static_cast<int>(Pass::Count); ++p)
        if (used[p] && !programs[p].Compile(PassVertex(), PassFragment(static_cast<Pass>(p))))
            return Fail(error, "a network pass does not compile");
    return true;
}

// The PADs that run inside their reader: for each such PAD's output, the
// tensor read in its place (-1 for every other tensor) and the amounts before.
std::vector<int> Network::State::FoldPads(const Model& model, const std::vector<int>& readers,
                                          std::vector<PadAmounts>* padOf) {
    std::vector<int> unpadded(model.tensors.size(), -1);
    padOf->assign(model.tensors.size(), PadAmounts{});
    for (size_t i = 0; i < model.operators.size(); ++i) {
        const Operator& op = model.operators[i];
        if (op.type != OpType::Pad || readers[op.outputs[0]] != 1) continue;
        for (size_t j = i + 1; j < model.operators.size(); ++j) {
            const Operator& next = model.operators[j];
            if (std::find(next.inputs.begin(), next.inputs.end(), op.outputs[0]) == next.inputs.end()) continue;
            if (FoldsIntoReader(model, op, next)) {
                unpadded[op.outputs[0]] = op.inputs[0];
                ReadPadAmounts(model, op, &(*padOf)[op.outputs[0]]);
            }
            break;
        }
    }
    return unpadded;
}

// The step's pass and what it needs besides its tensors: kernel, windows,
// glsl/gather.frag's mode. `in` is the shape the operator reads (a folded
// PAD's output, whose padding the window then holds).
void Network::State::Configure(const Model& model, const Shape4& in, Step& st) {
    const Operator& op = st.op;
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
            break;
        }
        case OpType::DepthwiseConv2D: {
            const Tensor& f = model.tensors[op.inputs[1]];
            st.pass = Pass::Depthwise;
            st.kh = f.shape[1];
            st.kw = f.shape[2];
            st.wy = ConvWindow(op.padding, in.h, st.kh, op.strideH);
            st.wx = ConvWindow(op.padding, in.w, st.kw, op.strideW);
            break;
        }
        case OpType::Add:
        case OpType::Mul:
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
        case OpType::MaxPool2D:
            st.pass = Pass::Pool;
            st.kh = op.filterH;
            st.kw = op.filterW;
            st.wy = ConvWindow(op.padding, in.h, st.kh, op.strideH);
            st.wx = ConvWindow(op.padding, in.w, st.kw, op.strideW);
            break;
        case OpType::Pad:
        case OpType::DepthToSpace:
        case OpType::Concatenation:
        case OpType::Reshape:
            st.pass = Pass::Gather;
            if (op.type != OpType::Concatenation)
                for (int k = 1; k < 4; ++k) st.in[k] = -1;
            if (op.type == OpType::Pad) {
                st.mode = 1;
                ReadPadAmounts(model, op, &st.pad);
            } else if (op.type == OpType::DepthToSpace) {
                st.mode = 2;
            } else if (op.type == OpType::Concatenation) {
                st.mode = 3;
                st.axis = ConcatDimension(model, op);
                int along = 0;
                for (int k = 0; k < 4 && st.in[k] >= 0; ++k) {
                    st.offsets[k] = along;
                    const Shape4& s = tensors[st.in[k]].shape;
                    along += st.axis == 0 ? s.h : st.axis == 1 ? s.w : s.c;
                }
            }
            break;
    }
    if (st.pass != Pass::Elementwise && st.pass != Pass::Gather)
        for (int k = 1; k < 4; ++k) st.in[k] = -1;  // filters, sizes and axes are not tensors read by the pass
}

// The passes: one per operator, less the one-input operators and PADs that
// run inside the pass next to them.
bool Network::State::Plan(const Model& model, std::string* error) {
    const std::vector<int> readers = CountReaders(model);
    std::vector<PadAmounts> padOf;
    const std::vector<int> unpadded = FoldPads(model, readers, &padOf);
    for (size_t i = 0; i < model.operators.size(); ++i) {
        const Operator& op = model.operators[i];
        if (op.type == OpType::Pad && unpadded[op.outputs[0]] >= 0) continue;
        Step st;
        st.op = op;
        for (size_t k = 0; k < op.inputs.size() && k < 4; ++k) st.in[k] = op.inputs[k];
        st.out = op.outputs[0];
        st.post = PostCode(op.type);
        // A one-input operator right after the only reader of its input runs in
        // that reader's pass: on llvmpipe each pass costs a stall of about a third
        // of a millisecond, whatever its size, and the models have dozens of these.
        if (i + 1 < model.operators.size()) {
            const Operator& next = model.operators[i + 1];
            if (st.post == 0 && PostCode(next.type) != 0 && next.inputs[0] == st.out && readers[st.out] == 1) {
                st.post = PostCode(next.type);
                st.out = next.outputs[0];
                ++i;
            }
        }
        Configure(model, tensors[st.in[0]].shape, st);
        if (unpadded[st.in[0]] >= 0) {
            st.wy.padBefore = padOf[st.in[0]].before[0];
            st.wx.padBefore = padOf[st.in[0]].before[1];
            st.in[0] = unpadded[st.in[0]];
        }
        if (!Upload(model, st, error)) return false;
        steps.push_back(std::move(st));
    }
    return true;
}

// Each computed tensor takes a texture at least its size that no tensor still
// to be read holds (the smallest such), and draws into its corner: a texture
// returns to the pool after its tensor's last reader. The model's outputs keep
// textures of their own size, since callers read those textures whole.
bool Network::State::ShareTextures(const Model& model, std::string* error) {
    constexpr int kForever = 1 << 30;
    std::vector<int> lastRead(model.tensors.size(), -1);
    for (size_t k = 0; k < steps.size(); ++k)
        for (int in : steps[k].in)
            if (in >= 0) lastRead[in] = static_cast<int>(k);
    for (int out : model.outputs) lastRead[out] = kForever;
    std::vector<Target*> free;
    auto take = [&](int index) {
        TensorTexture& t = tensors[index];
        const int w = t.shape.w * Groups(t.shape.c), h = t.shape.h;
        memory.tensorsUnshared += kTexelBytes * w * h;
        ++memory.computedTensors;
        t.width = w;
        t.height = h;
        const bool exact = lastRead[index] == kForever;
        size_t best = free.size();
        for (size_t i = 0; i < free.size(); ++i) {
            const int fw = free[i]->GetWidth(), fh = free[i]->GetHeight();
            if (fw < w || fh < h || (exact && (fw != w || fh != h))) continue;
            if (best == free.size() || static_cast<long long>(fw) * fh <
                                           static_cast<long long>(free[best]->GetWidth()) * free[best]->GetHeight())
                best = i;
        }
        if (best < free.size()) {
            t.target = free[best];
            free.erase(free.begin() + static_cast<ptrdiff_t>(best));
            return true;
        }
        if (!FitsTexture(w, h))
            return Fail(error, "tensor " + std::to_string(index) + " (" + model.tensors[index].name +
                                   ") does not fit a texture");
        auto made = std::make_unique<Target>();
        if (!made->Create(w, h, GL_RGBA32F))
            return Fail(error, "cannot make an RGBA32F target for tensor " + std::to_string(index));
        ClearTransparent(*made);
        memory.tensors += kTexelBytes * w * h;
        t.target = made.get();
        pool.push_back(std::move(made));
        return true;
    };
    std::vector<bool> returned(model.tensors.size(), false);  // a tensor read twice by one pass goes back once
    auto giveBack = [&](int index, int step) {
        if (index < 0 || !tensors[index].target || lastRead[index] != step || returned[index]) return;
        returned[index] = true;
        free.push_back(tensors[index].target);
    };
    // The input is written before the first pass; a tensor never read goes back at once.
    if (!take(input)) return false;
    giveBack(input, -1);
    for (size_t k = 0; k < steps.size(); ++k) {
        if (!take(steps[k].out)) return false;
        for (int in : steps[k].in) giveBack(in, static_cast<int>(k));
        giveBack(steps[k].out, -1);
    }
    memory.tensorTextures = static_cast<int>(pool.size());
    return true;
}

// The step's filter, in its pass's layout, and any constant it reads as a tensor.
bool Network::State::Upload(const Model& model, Step& st, std::string* error) {
    for (int k = 0; k < 4; ++k) {
        const int index = st.in[k];
        if (index < 0 || !model.tensors[index].constant || tensors[index].constant) continue;
        const Tensor& c = model.tensors[index];
        TensorTexture& t = tensors[index];
        if (c.data.size() != static_cast<size_t>(c.Elements()))
            return Fail(error, "tensor " + std::to_string(index) + " is not a float constant");
        const int w = t.shape.w * Groups(t.shape.c);
        t.constant = MakeFloatTexture(w, t.shape.h, Pack(c.data.data(), t.shape));
        if (!t.constant) return Fail(error, "tensor " + std::to_string(index) + " does not fit a texture");
        memory.weights += kTexelBytes * w * t.shape.h;
    }
    const Operator& op = st.op;
    const Tensor* bias = op.inputs.size() >= 3 && op.inputs[2] >= 0 ? &model.tensors[op.inputs[2]] : nullptr;
    int fw = 0, fh = 0;
    std::vector<float> packed;
    if (st.pass == Pass::Conv || st.pass == Pass::TransposeConv)
        packed = PackFilter(model.tensors[op.inputs[1]], bias, &fw, &fh);
    else if (st.pass == Pass::Depthwise)
        packed = PackDepthwise(model.tensors[op.inputs[1]], bias, &fw, &fh);
    if (packed.empty()) return true;
    st.filter = MakeFloatTexture(fw, fh, packed);
    if (!st.filter) return Fail(error, std::string(OpName(op.type)) + ": its filter does not fit a texture");
    memory.weights += kTexelBytes * fw * fh;
    return true;
}

bool Network::State::Build(const Model& model, std::string* error) {
    if (!CheckModel(model, error)) return false;
    tensors.resize(model.tensors.size());
    for (size_t i = 0; i < model.tensors.size(); ++i) tensors[i].shape = AsShape4(model.tensors[i]);
    input = model.inputs[0];
    outputs = model.outputs;
    for (int out : outputs) outputNames.push_back(model.tensors[out].name);
    return Plan(model, error) && Compile(error) && ShareTextures(model, error);
}

void Network::State::Draw(const Step& st) {
    const TensorTexture& out = tensors[st.out];
    const TensorTexture& a = tensors[st.in[0]];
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
        case Pass::Pool:
            DrawPass(quad, p, Region{out}, {{"src", a.Texture()}, {"filt", st.filter.Get()}},
                     [&](ffglex::FFGLShader& prog) {
                         common(prog);
                         prog.Set("inGroups", Groups(a.shape.c));
                         prog.Set("multiplier", st.op.depthMultiplier);
                         prog.Set("maximum", st.op.type == OpType::MaxPool2D ? 1 : 0);
                         SetInts(prog, "kernel", st.kw, st.kh);
                         SetInts(prog, "stride", st.op.strideW, st.op.strideH);
                         SetInts(prog, "padBefore", st.wx.padBefore, st.wy.padBefore);
                     });
            break;
        case Pass::Elementwise: {
            const int code = st.op.type == OpType::Add ? 0 : st.op.type == OpType::Mul ? 1 : 2;
            const TensorTexture& b = tensors[st.in[1] >= 0 ? st.in[1] : st.in[0]];
            DrawPass(quad, p, Region{out}, {{"a", a.Texture()}, {"b", b.Texture()}}, [&](ffglex::FFGLShader& prog) {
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
            DrawPass(quad, p, Region{out}, {{"src", a.Texture()}}, [&](ffglex::FFGLShader& prog) {
                common(prog);
                prog.Set("scale", scale(a.shape.w, out.shape.w), scale(a.shape.h, out.shape.h));
                prog.Set("halfPixel", st.op.halfPixelCenters ? 1 : 0);
            });
            break;
        }
        case Pass::Mean:
            DrawPass(quad, p, Region{out}, {{"src", a.Texture()}}, common);
            break;
        case Pass::Gather:
            DrawGather(st);
            break;
        case Pass::FrameIn:
        case Pass::Count:
            break;
    }
}

void Network::State::DrawGather(const Step& st) {
    const TensorTexture& out = tensors[st.out];
    // Unused inputs repeat the first; their offsets lie past any position.
    const TensorTexture* in[4];
    for (int k = 0; k < 4; ++k) in[k] = &tensors[st.in[k] >= 0 ? st.in[k] : st.in[0]];
    DrawPass(quad, Program(Pass::Gather), Region{out},
             {{"src0", in[0]->Texture()},
              {"src1", in[1]->Texture()},
              {"src2", in[2]->Texture()},
              {"src3", in[3]->Texture()}},
             [&](ffglex::FFGLShader& prog) {
                 SetInts(prog, "outSize", out.shape.w, out.shape.h);
                 prog.Set("activation", ActivationCode(st.op.activation));
                 prog.Set("post", st.post);
                 prog.Set("outChannels", out.shape.c);
                 const char* names[4] = {"size0", "size1", "size2", "size3"};
                 for (int k = 0; k < 4; ++k) SetInts(prog, names[k], in[k]->shape.w, in[k]->shape.h, in[k]->shape.c);
                 prog.Set("mode", st.mode);
                 SetInts(prog, "padBefore", st.pad.before[1], st.pad.before[0], st.pad.before[2]);
                 prog.Set("block", st.op.blockSize);
                 prog.Set("axis", st.axis);
                 const GLint at = prog.FindUniform("offsets");
                 if (at >= 0) glUniform4i(at, st.offsets[0], st.offsets[1], st.offsets[2], st.offsets[3]);
             });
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
int Network::OutputWidth() const { return s ? s->tensors[s->outputs[0]].shape.w : 0; }
int Network::OutputHeight() const { return s ? s->tensors[s->outputs[0]].shape.h : 0; }

int Network::OutputCount() const { return s ? static_cast<int>(s->outputs.size()) : 0; }

int Network::FindOutput(const std::string& tensorName) const {
    for (int i = 0; i < OutputCount(); ++i)
        if (s->outputNames[i] == tensorName) return i;
    return -1;
}

const std::string& Network::OutputName(int output) const {
    static const std::string none;
    return output >= 0 && output < OutputCount() ? s->outputNames[output] : none;
}

Shape4 Network::OutputShape(int output) const {
    return output >= 0 && output < OutputCount() ? s->tensors[s->outputs[output]].shape : Shape4{};
}

GLuint Network::OutputTexture(int output) const {
    return output >= 0 && output < OutputCount() ? s->tensors[s->outputs[output]].Texture() : 0;
}

Network::Memory Network::GpuMemory() const { return s ? s->memory : Memory{}; }

GLuint Network::Run(const Frame& frame) {
    if (!s || !frame.rgba || s->tensors[s->input].shape.c > 4) return 0;
    {
        ffglex::ScopedViewport keepViewport(0, 0, 1, 1);
        const State::TensorTexture& in = s->tensors[s->input];
        DrawPass(s->quad, s->Program(Pass::FrameIn), State::Region{in}, {{"frame", frame.rgba}},
                 [&](ffglex::FFGLShader& p) { SetInts(p, "outSize", in.shape.w, in.shape.h); });
    }
    s->RunSteps();
    return OutputTexture(0);
}

GLuint Network::RunPrepared(GLuint inputTensor) {
    if (!s || !inputTensor) return 0;
    s->tensors[s->input].external = inputTensor;
    s->RunSteps();
    s->tensors[s->input].external = 0;
    return OutputTexture(0);
}

bool Network::RunTensor(const std::vector<float>& input) {
    if (!s) return false;
    const State::TensorTexture& in = s->tensors[s->input];
    if (input.size() != static_cast<size_t>(in.shape.h) * in.shape.w * in.shape.c) return false;
    const std::vector<float> packed = Pack(input.data(), in.shape);
    {
        ffglex::Scoped2DTextureBinding bind(in.target->GetTextureID());
        ffglex::ScopedPixelStore store;
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, in.width, in.height, GL_RGBA, GL_FLOAT, packed.data());
    }
    s->RunSteps();
    return true;
}

std::vector<float> Network::ReadOutput(int output) const {
    if (output < 0 || output >= OutputCount()) return {};
    const State::TensorTexture& out = s->tensors[s->outputs[output]];
    const int w = out.width, h = out.height;
    std::vector<float> texels(static_cast<size_t>(w) * h * 4);
    {
        ffglex::ScopedFBOBinding bind(out.target->GetGLID());
        ffglex::ScopedPixelStore store;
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
