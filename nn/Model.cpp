#include "nn/Model.h"

#include <algorithm>

namespace qorfx::nn {

const char* OpName(OpType type) {
    switch (type) {
        case OpType::Add:
            return "ADD";
        case OpType::AveragePool2D:
            return "AVERAGE_POOL_2D";
        case OpType::Conv2D:
            return "CONV_2D";
        case OpType::DepthwiseConv2D:
            return "DEPTHWISE_CONV_2D";
        case OpType::Logistic:
            return "LOGISTIC";
        case OpType::Mul:
            return "MUL";
        case OpType::Relu:
            return "RELU";
        case OpType::ResizeBilinear:
            return "RESIZE_BILINEAR";
        case OpType::Mean:
            return "MEAN";
        case OpType::HardSwish:
            return "HARD_SWISH";
        case OpType::TransposeConvBias:
            return "Convolution2DTransposeBias";
        case OpType::MaxPool2D:
            return "MAX_POOL_2D";
        case OpType::Pad:
            return "PAD";
        case OpType::DepthToSpace:
            return "DEPTH_TO_SPACE";
        case OpType::Concatenation:
            return "CONCATENATION";
        case OpType::Reshape:
            return "RESHAPE";
    }
    return "?";
}

long long Tensor::Elements() const {
    long long n = 1;
    for (int d : shape) n *= d;
    return n;
}

Shape4 AsShape4(const Tensor& t) {
    int d[4] = {1, 1, 1, 1};
    const size_t rank = std::min<size_t>(t.shape.size(), 4);
    for (size_t i = 0; i < rank; ++i) d[4 - rank + i] = t.shape[t.shape.size() - rank + i];
    return {d[1], d[2], d[3]};
}

int ConcatDimension(const Model& model, const Operator& op) {
    if (op.outputs.empty() || op.outputs[0] < 0 || op.outputs[0] >= static_cast<int>(model.tensors.size())) return -1;
    const int rank = static_cast<int>(model.tensors[op.outputs[0]].shape.size());
    const int axis = op.axis < 0 ? op.axis + rank : op.axis;
    if (axis < 0 || axis >= rank) return -1;
    const int nhwc = 4 - rank + axis;  // 0 is the batch
    return nhwc >= 1 ? nhwc - 1 : -1;
}

bool ReadPadAmounts(const Model& model, const Operator& op, PadAmounts* out) {
    *out = {};
    if (op.inputs.size() < 2 || op.inputs[0] < 0 || op.inputs[1] < 0) return false;
    const Tensor& in = model.tensors[op.inputs[0]];
    const Tensor& pads = model.tensors[op.inputs[1]];
    const int rank = static_cast<int>(in.shape.size());
    if (!pads.constant || rank < 1 || rank > 4 || pads.ints.size() != static_cast<size_t>(rank) * 2) return false;
    for (int i = 0; i < rank; ++i) {
        const int before = pads.ints[2 * i], after = pads.ints[2 * i + 1];
        if (before < 0 || after < 0 || before > (1 << 16) || after > (1 << 16)) return false;
        const int dim = 4 - rank + i - 1;  // -1 is the batch, which cannot grow
        if (dim < 0) {
            if (before || after) return false;
            continue;
        }
        out->before[dim] = before;
        out->after[dim] = after;
    }
    return true;
}

Window ConvWindow(Padding padding, int in, int k, int s) {
    if (padding == Padding::Valid) return {(in - k) / s + 1, 0};
    const int out = (in + s - 1) / s;
    const int total = std::max((out - 1) * s + k - in, 0);
    return {out, total / 2};
}

Window TransposeWindow(Padding padding, int in, int k, int s) {
    if (padding == Padding::Valid) return {(in - 1) * s + k, 0};
    const int out = in * s;
    const int total = std::max((in - 1) * s + k - out, 0);
    return {out, total / 2};
}

namespace {

struct Checker {
    const Model& m;
    std::string* error;
    std::string where;

    bool Fail(const std::string& what) {
        if (error) *error = where + what;
        return false;
    }
    bool Valid(int index) const { return index >= 0 && index < static_cast<int>(m.tensors.size()); }
    // Batch one, positive sizes, at most four dimensions.
    bool Plain(const Tensor& t) const {
        if (t.shape.empty() || t.shape.size() > 4) return false;
        for (int d : t.shape)
            if (d <= 0 || d > (1 << 16)) return false;
        return t.shape.size() < 4 || t.shape[0] == 1;
    }
    bool SameShape(const Shape4& a, const Shape4& b) const { return a.h == b.h && a.w == b.w && a.c == b.c; }
    std::string Describe(const Shape4& s) const {
        return std::to_string(s.h) + "x" + std::to_string(s.w) + "x" + std::to_string(s.c);
    }
    bool Weights(int index, int rank, const char* what) {
        if (!Valid(index) || !m.tensors[index].constant || m.tensors[index].shape.size() != static_cast<size_t>(rank) ||
            m.tensors[index].data.size() != static_cast<size_t>(m.tensors[index].Elements()))
            return Fail(std::string(what) + " must be a constant float tensor of rank " + std::to_string(rank));
        return true;
    }
    bool Bias(const Operator& op, int count) {
        if (op.inputs.size() < 3 || op.inputs[2] < 0) return true;
        if (!Weights(op.inputs[2], 1, "the bias")) return false;
        if (m.tensors[op.inputs[2]].shape[0] != count) return Fail("the bias does not match the output channels");
        return true;
    }
    bool Expect(const Shape4& got, const Shape4& want) {
        if (SameShape(got, want)) return true;
        return Fail("the output is " + Describe(got) + " where the operator makes " + Describe(want));
    }

    bool Operator(const nn::Operator& op) {
        if (op.outputs.size() != 1 || !Valid(op.outputs[0])) return Fail("needs exactly one output");
        if (op.inputs.empty() || !Valid(op.inputs[0])) return Fail("has no data input");
        const Tensor& out = m.tensors[op.outputs[0]];
        const Shape4 in = AsShape4(m.tensors[op.inputs[0]]), o = AsShape4(out);
        if (op.strideW < 1 || op.strideH < 1) return Fail("has a stride below 1");
        switch (op.type) {
            case OpType::Logistic:
            case OpType::Relu:
            case OpType::HardSwish:
                return Expect(o, in);
            case OpType::Add:
            case OpType::Mul: {
                if (op.inputs.size() != 2 || !Valid(op.inputs[1])) return Fail("needs two inputs");
                const Shape4 b = AsShape4(m.tensors[op.inputs[1]]);
                auto broadcast = [&](int x, int y, int* r) {
                    if (x != y && x != 1 && y != 1) return false;
                    *r = std::max(x, y);
                    return true;
                };
                Shape4 want;
                if (!broadcast(in.h, b.h, &want.h) || !broadcast(in.w, b.w, &want.w) || !broadcast(in.c, b.c, &want.c))
                    return Fail("cannot broadcast " + Describe(in) + " with " + Describe(b));
                return Expect(o, want);
            }
            case OpType::Conv2D:
            case OpType::TransposeConvBias: {
                if (op.inputs.size() < 2 || !Weights(op.inputs[1], 4, "the filter")) return false;
                const std::vector<int>& f = m.tensors[op.inputs[1]].shape;  // O, H, W, I
                if (f[3] != in.c) return Fail("the filter's input channels do not match the input");
                if (op.type == OpType::TransposeConvBias && (op.inputs.size() != 3 || op.inputs[2] < 0))
                    return Fail("needs a bias");
                if (!Bias(op, f[0])) return false;
                const bool t = op.type == OpType::TransposeConvBias;
                const Window wy = t ? TransposeWindow(op.padding, in.h, f[1], op.strideH)
                                    : ConvWindow(op.padding, in.h, f[1], op.strideH);
                const Window wx = t ? TransposeWindow(op.padding, in.w, f[2], op.strideW)
                                    : ConvWindow(op.padding, in.w, f[2], op.strideW);
                if (wy.out < 1 || wx.out < 1) return Fail("the filter is larger than the input");
                return Expect(o, {wy.out, wx.out, f[0]});
            }
            case OpType::DepthwiseConv2D: {
                if (op.inputs.size() < 2 || !Weights(op.inputs[1], 4, "the filter")) return false;
                const std::vector<int>& f = m.tensors[op.inputs[1]].shape;  // 1, H, W, C * multiplier
                if (f[0] != 1 || f[3] != in.c * op.depthMultiplier)
                    return Fail("the filter's channels are not the input's times the depth multiplier");
                if (!Bias(op, f[3])) return false;
                const Window wy = ConvWindow(op.padding, in.h, f[1], op.strideH);
                const Window wx = ConvWindow(op.padding, in.w, f[2], op.strideW);
                if (wy.out < 1 || wx.out < 1) return Fail("the filter is larger than the input");
                return Expect(o, {wy.out, wx.out, f[3]});
            }
            case OpType::AveragePool2D:
            case OpType::MaxPool2D: {
                if (op.filterW < 1 || op.filterH < 1) return Fail("has an empty window");
                const Window wy = ConvWindow(op.padding, in.h, op.filterH, op.strideH);
                const Window wx = ConvWindow(op.padding, in.w, op.filterW, op.strideW);
                if (wy.out < 1 || wx.out < 1) return Fail("the window is larger than the input");
                return Expect(o, {wy.out, wx.out, in.c});
            }
            case OpType::ResizeBilinear: {
                if (op.inputs.size() != 2 || !Valid(op.inputs[1]) || !m.tensors[op.inputs[1]].constant ||
                    m.tensors[op.inputs[1]].ints.size() != 2)
                    return Fail("needs its size as a constant of two int32 values");
                if (op.alignCorners && op.halfPixelCenters)
                    return Fail("align_corners with half_pixel_centers is not defined");
                const std::vector<int32_t>& size = m.tensors[op.inputs[1]].ints;
                return Expect(o, {size[0], size[1], in.c});
            }
            case OpType::Mean: {
                if (op.inputs.size() != 2 || !Valid(op.inputs[1]) || !m.tensors[op.inputs[1]].constant)
                    return Fail("needs its axes as a constant");
                std::vector<int32_t> axes = m.tensors[op.inputs[1]].ints;
                for (int32_t& a : axes)
                    if (a < 0) a += 4;
                std::sort(axes.begin(), axes.end());
                if (axes != std::vector<int32_t>{1, 2}) return Fail("only the mean over axes 1 and 2 is implemented");
                if (!op.keepDims) return Fail("only the mean with keep_dims is implemented");
                return Expect(o, {1, 1, in.c});
            }
            case OpType::Pad: {
                PadAmounts p;
                if (!ReadPadAmounts(m, op, &p))
                    return Fail("needs its paddings as a constant of [rank, 2] non-negative int32, none on the batch");
                return Expect(o, {in.h + p.before[0] + p.after[0], in.w + p.before[1] + p.after[1],
                                  in.c + p.before[2] + p.after[2]});
            }
            case OpType::DepthToSpace: {
                const int b = op.blockSize;
                if (b < 1 || b > 64 || in.c % (b * b) != 0)
                    return Fail("has a block size that does not divide the channels into squares");
                return Expect(o, {in.h * b, in.w * b, in.c / (b * b)});
            }
            case OpType::Reshape:
                if (m.tensors[op.inputs[0]].Elements() != out.Elements()) return Fail("changes the number of elements");
                return true;
            case OpType::Concatenation: {
                const int dim = ConcatDimension(m, op);
                if (dim < 0) return Fail("has an axis that is the batch or out of range");
                if (op.inputs.size() < 1 || op.inputs.size() > 4)
                    return Fail("joins " + std::to_string(op.inputs.size()) + " tensors; one to four are implemented");
                int along = 0;
                for (int index : op.inputs) {
                    if (!Valid(index)) return Fail("has no such input");
                    const Shape4 s = AsShape4(m.tensors[index]);
                    const int d[3] = {s.h, s.w, s.c}, od[3] = {o.h, o.w, o.c};
                    for (int k = 0; k < 3; ++k)
                        if (k != dim && d[k] != od[k]) return Fail("joins tensors that differ off its axis");
                    along += d[dim];
                }
                const int od[3] = {o.h, o.w, o.c};
                if (along != od[dim]) return Fail("makes an output whose size along the axis is not the inputs' sum");
                return true;
            }
        }
        return Fail("is of no known type");
    }
};

}  // namespace

bool CheckModel(const Model& model, std::string* error) {
    Checker c{model, error, ""};
    if (model.inputs.size() != 1 || !c.Valid(model.inputs[0]))
        return c.Fail("the model must have exactly one input tensor");
    if (model.outputs.empty()) return c.Fail("the model has no output tensor");
    for (int out : model.outputs)
        if (!c.Valid(out)) return c.Fail("the model's output " + std::to_string(out) + " is no tensor");
    for (size_t i = 0; i < model.tensors.size(); ++i) {
        const Tensor& t = model.tensors[i];
        if (!t.constant && !c.Plain(t))
            return c.Fail("tensor " + std::to_string(i) + " (" + t.name + ") is not a batch of one NHWC");
        // A file cannot ask for gigabytes of GPU memory: the person models' largest tensor is 150k values.
        if (!t.constant && t.Elements() > (1LL << 24))
            return c.Fail("tensor " + std::to_string(i) + " (" + t.name + ") is too large");
    }
    const Tensor& input = model.tensors[model.inputs[0]];
    if (input.constant || input.shape.size() != 4) return c.Fail("the model's input must be a computed NHWC tensor");
    // Every computed tensor written once, before it is read.
    std::vector<bool> ready(model.tensors.size(), false);
    ready[model.inputs[0]] = true;
    for (size_t i = 0; i < model.operators.size(); ++i) {
        const Operator& op = model.operators[i];
        c.where = "operator " + std::to_string(i) + " (" + OpName(op.type) + ") ";
        if (!c.Operator(op)) return false;
        for (int in : op.inputs)
            if (in >= 0 && !model.tensors[in].constant && !ready[in])
                return c.Fail("reads tensor " + std::to_string(in) + " before anything writes it");
        const int out = op.outputs[0];
        if (model.tensors[out].constant || ready[out])
            return c.Fail("writes tensor " + std::to_string(out) + ", which is a constant or written already");
        ready[out] = true;
    }
    c.where.clear();
    for (int out : model.outputs)
        if (!ready[out] || out == model.inputs[0])
            return c.Fail("the model's output " + std::to_string(out) + " is not computed by any operator");
    return true;
}

}  // namespace qorfx::nn
