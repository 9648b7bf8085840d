// The neural-network engine: each operator's GL pass against the CPU
// reference (tests/NetworkReference.h) on small one-operator models, the
// whole person model on a real picture, the engine's GL hygiene, and the
// file reader's refusals on unsupported and damaged files.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "host/Frames.h"
#include "kit/ffglex/Objects.h"
#include "kit/ffglex/Scoped.h"
#include "nn/Network.h"
#include "nn/TfliteModel.h"
#include "tests/GlState.h"
#include "tests/Images.h"
#include "tests/NetworkReference.h"
#include "tests/Support.h"
#include "tools/media/DemoPerformer.h"

using namespace qorfx;
using namespace qorfx::test;
using nn::Activation;
using nn::OpType;
using nn::Padding;

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kLandscape = QORFX_PERSON_MODEL;
// Half an 8-bit step: the most a whole model's probabilities may differ (see below).
constexpr float kMatteTolerance = 0.5f / 255.0f;
std::string SquareModel() { return kLandscape.substr(0, kLandscape.rfind('/')) + "/selfie_segmentation.tflite"; }
// The pose package beside the selfie one: the person detector is its packed assets file, as it stands.
std::string PoseFile(const std::string& name) {
    const std::string mediapipe = kLandscape.substr(0, kLandscape.rfind('/', kLandscape.rfind('/') - 1));
    return mediapipe + "/pose/" + name;
}

std::vector<float> RandomValues(size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

long long Count(const std::vector<int>& shape) {
    long long n = 1;
    for (int d : shape) n *= d;
    return n;
}

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float m = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i])) return INFINITY;
        m = std::max(m, std::fabs(a[i] - b[i]));
    }
    return m;
}

// The demo performer on a lit wall (tests/Images.h) as the model takes it:
// top row first, RGB in [0, 1], at w x h.
std::vector<float> PerformerPicture(int w, int h) {
    const std::vector<uint8_t> rgba = PerformerOnAWall(w, h, 1.25);
    std::vector<float> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = rgba[i / 3 * 4 + i % 3] / 255.0f;
    return rgb;
}

class Nn : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
    }
    std::unique_ptr<host::GlContext> gl;
};

}  // namespace

// ---- one operator against the reference ------------------------------------

struct OpCase {
    const char* name;
    OpType type;
    std::vector<int> in;      // NHWC
    std::vector<int> second;  // filter (OHWI, or 1HWC depthwise), second operand, or empty
    std::vector<int> out;     // what the operator must make
    Padding padding = Padding::Same;
    int strideW = 1, strideH = 1;
    Activation activation = Activation::None;
    bool bias = true;
    int multiplier = 1;
    bool alignCorners = false, halfPixel = false;
    int filterW = 1, filterH = 1;
    std::vector<int> paddings = {};             // PAD: before and after per dimension
    int block = 1;                              // DEPTH_TO_SPACE
    int axis = 0;                               // CONCATENATION
    std::vector<std::vector<int>> joined = {};  // CONCATENATION: constant shapes; empty is the input again
};

// A model of one operator: tensor 0 is the input, the last the output;
// filters, biases, operands, sizes and axes are constants.
nn::Model OneOperator(const OpCase& c, unsigned seed) {
    nn::Model m;
    auto add = [&](std::vector<int> shape, bool constant) {
        nn::Tensor t;
        t.name = "t" + std::to_string(m.tensors.size());
        t.shape = std::move(shape);
        t.constant = constant;
        if (constant) t.data = RandomValues(static_cast<size_t>(Count(t.shape)), seed + 17 * m.tensors.size());
        m.tensors.push_back(std::move(t));
        return static_cast<int>(m.tensors.size()) - 1;
    };
    nn::Operator op;
    op.type = c.type;
    op.padding = c.padding;
    op.strideW = c.strideW;
    op.strideH = c.strideH;
    op.activation = c.activation;
    op.depthMultiplier = c.multiplier;
    op.alignCorners = c.alignCorners;
    op.halfPixelCenters = c.halfPixel;
    op.filterW = c.filterW;
    op.filterH = c.filterH;
    op.keepDims = true;
    op.blockSize = c.block;
    op.axis = c.axis;
    op.inputs.push_back(add(c.in, false));
    switch (c.type) {
        case OpType::Conv2D:
        case OpType::DepthwiseConv2D:
        case OpType::TransposeConvBias:
            op.inputs.push_back(add(c.second, true));
            op.inputs.push_back(c.bias ? add({c.out[3]}, true) : -1);
            break;
        case OpType::Add:
        case OpType::Mul:
            op.inputs.push_back(add(c.second, true));
            break;
        case OpType::ResizeBilinear: {
            const int size = add({2}, true);
            m.tensors[size].data.clear();
            m.tensors[size].ints = {c.out[1], c.out[2]};
            op.inputs.push_back(size);
            break;
        }
        case OpType::Mean: {
            const int axes = add({2}, true);
            m.tensors[axes].data.clear();
            m.tensors[axes].ints = {1, 2};
            op.inputs.push_back(axes);
            break;
        }
        case OpType::Pad: {
            const int pads = add({static_cast<int>(c.in.size()), 2}, true);
            m.tensors[pads].data.clear();
            m.tensors[pads].ints = c.paddings;
            op.inputs.push_back(pads);
            break;
        }
        case OpType::Concatenation:
            for (const std::vector<int>& shape : c.joined) op.inputs.push_back(shape.empty() ? 0 : add(shape, true));
            break;
        default:
            break;
    }
    op.outputs.push_back(add(c.out, false));
    m.operators.push_back(op);
    m.inputs = {0};
    m.outputs = {op.outputs[0]};
    return m;
}

OpCase Conv(const char* name, std::vector<int> in, std::vector<int> filter, std::vector<int> out, Padding p, int stride,
            Activation a = Activation::None, bool bias = true) {
    OpCase c{name, OpType::Conv2D, std::move(in), std::move(filter), std::move(out), p, stride, stride, a, bias};
    return c;
}
OpCase Depthwise(const char* name, std::vector<int> in, std::vector<int> filter, std::vector<int> out, Padding p,
                 int stride, int multiplier = 1, Activation a = Activation::None) {
    OpCase c{name, OpType::DepthwiseConv2D, std::move(in), std::move(filter), std::move(out), p, stride, stride, a};
    c.multiplier = multiplier;
    return c;
}
OpCase Transpose(const char* name, std::vector<int> in, std::vector<int> filter, std::vector<int> out, Padding p,
                 int stride) {
    return {name, OpType::TransposeConvBias, std::move(in), std::move(filter), std::move(out), p, stride, stride};
}
OpCase Binary(const char* name, OpType type, std::vector<int> in, std::vector<int> second, std::vector<int> out,
              Activation a = Activation::None) {
    OpCase c{name, type, std::move(in), std::move(second), std::move(out)};
    c.activation = a;
    return c;
}
OpCase Unary(const char* name, OpType type, std::vector<int> shape) { return {name, type, shape, {}, shape}; }
OpCase Resize(const char* name, std::vector<int> in, std::vector<int> out, bool align, bool half) {
    OpCase c{name, OpType::ResizeBilinear, std::move(in), {}, std::move(out)};
    c.alignCorners = align;
    c.halfPixel = half;
    return c;
}
OpCase Pool(const char* name, std::vector<int> in, std::vector<int> out, int windowW, int windowH, int stride,
            Padding p, OpType type = OpType::AveragePool2D, Activation a = Activation::None) {
    OpCase c{name, type, std::move(in), {}, std::move(out), p, stride, stride, a};
    c.filterW = windowW;
    c.filterH = windowH;
    return c;
}
OpCase Pad(const char* name, std::vector<int> in, std::vector<int> paddings, std::vector<int> out) {
    OpCase c{name, OpType::Pad, std::move(in), {}, std::move(out)};
    c.paddings = std::move(paddings);
    return c;
}
OpCase DepthToSpace(const char* name, std::vector<int> in, int block, std::vector<int> out) {
    OpCase c{name, OpType::DepthToSpace, std::move(in), {}, std::move(out)};
    c.block = block;
    return c;
}
OpCase Reshape(const char* name, std::vector<int> in, std::vector<int> out) {
    return {name, OpType::Reshape, std::move(in), {}, std::move(out)};
}
OpCase Concat(const char* name, std::vector<int> in, int axis, std::vector<std::vector<int>> joined,
              std::vector<int> out, Activation a = Activation::None) {
    OpCase c{name, OpType::Concatenation, std::move(in), {}, std::move(out)};
    c.axis = axis;
    c.joined = std::move(joined);
    c.activation = a;
    return c;
}

const std::vector<OpCase>& OperatorCases() {
    using P = Padding;
    using A = Activation;
    static const std::vector<OpCase> cases = {
        Conv("conv 3x3 same", {1, 5, 7, 3}, {6, 3, 3, 3}, {1, 5, 7, 6}, P::Same, 1),
        Conv("conv 3x3 same stride 2 relu6", {1, 7, 9, 5}, {8, 3, 3, 5}, {1, 4, 5, 8}, P::Same, 2, A::Relu6),
        Conv("conv 3x3 valid stride 2 relu", {1, 7, 9, 4}, {3, 3, 3, 4}, {1, 3, 4, 3}, P::Valid, 2, A::Relu),
        Conv("conv 1x1 13 to 7 channels, no bias", {1, 6, 4, 13}, {7, 1, 1, 13}, {1, 6, 4, 7}, P::Same, 1, A::ReluN1To1,
             false),
        Conv("conv 1x1 on 1x1 spatial", {1, 1, 1, 9}, {5, 1, 1, 9}, {1, 1, 1, 5}, P::Valid, 1),
        Conv("conv 3x3 same on 1x1 spatial", {1, 1, 1, 4}, {4, 3, 3, 4}, {1, 1, 1, 4}, P::Same, 1),
        Conv("conv 2x2 same: padding after only", {1, 4, 5, 2}, {3, 2, 2, 2}, {1, 4, 5, 3}, P::Same, 1),
        Conv("conv 3x3 same stride 2 even input", {1, 8, 6, 3}, {2, 3, 3, 3}, {1, 4, 3, 2}, P::Same, 2),
        Depthwise("depthwise 3x3 same relu", {1, 6, 5, 6}, {1, 3, 3, 6}, {1, 6, 5, 6}, P::Same, 1, 1, A::Relu),
        Depthwise("depthwise 3x3 same stride 2", {1, 7, 8, 5}, {1, 3, 3, 5}, {1, 4, 4, 5}, P::Same, 2),
        Depthwise("depthwise 5x5 same stride 2", {1, 9, 16, 8}, {1, 5, 5, 8}, {1, 5, 8, 8}, P::Same, 2),
        Depthwise("depthwise 3x3 valid", {1, 5, 5, 3}, {1, 3, 3, 3}, {1, 3, 3, 3}, P::Valid, 1),
        Depthwise("depthwise multiplier 2", {1, 4, 4, 3}, {1, 3, 3, 6}, {1, 4, 4, 6}, P::Same, 1, 2),
        Depthwise("depthwise multiplier 3 relu6", {1, 3, 5, 2}, {1, 3, 3, 6}, {1, 3, 5, 6}, P::Same, 1, 3, A::Relu6),
        Depthwise("depthwise on 1x1 spatial", {1, 1, 1, 7}, {1, 3, 3, 7}, {1, 1, 1, 7}, P::Same, 1),
        Transpose("transpose 2x2 same stride 2", {1, 3, 4, 5}, {3, 2, 2, 5}, {1, 6, 8, 3}, P::Same, 2),
        Transpose("transpose 3x3 valid stride 2", {1, 3, 3, 2}, {4, 3, 3, 2}, {1, 7, 7, 4}, P::Valid, 2),
        Transpose("transpose 4x4 same stride 2", {1, 3, 3, 3}, {2, 4, 4, 3}, {1, 6, 6, 2}, P::Same, 2),
        Transpose("transpose 3x3 same stride 1", {1, 4, 4, 6}, {1, 3, 3, 6}, {1, 4, 4, 1}, P::Same, 1),
        Transpose("transpose 2x2 same stride 2 to one channel", {1, 2, 3, 16}, {1, 2, 2, 16}, {1, 4, 6, 1}, P::Same, 2),
        Binary("add", OpType::Add, {1, 4, 5, 6}, {1, 4, 5, 6}, {1, 4, 5, 6}),
        Binary("add relu", OpType::Add, {1, 3, 3, 5}, {1, 3, 3, 5}, {1, 3, 3, 5}, A::Relu),
        Binary("add a 1x1xC", OpType::Add, {1, 4, 3, 7}, {1, 1, 1, 7}, {1, 4, 3, 7}, A::Relu6),
        Binary("add a row", OpType::Add, {1, 4, 3, 5}, {1, 1, 3, 5}, {1, 4, 3, 5}),
        Binary("mul by a 1x1xC", OpType::Mul, {1, 6, 7, 10}, {1, 1, 1, 10}, {1, 6, 7, 10}),
        Binary("mul of a 1x1xC by a full tensor", OpType::Mul, {1, 1, 1, 6}, {1, 3, 4, 6}, {1, 3, 4, 6}),
        Binary("mul by one channel", OpType::Mul, {1, 4, 4, 5}, {1, 4, 4, 1}, {1, 4, 4, 5}),
        Binary("mul rank 1 operand", OpType::Mul, {1, 2, 3, 4}, {4}, {1, 2, 3, 4}, A::ReluN1To1),
        Unary("logistic", OpType::Logistic, {1, 3, 5, 7}),
        Unary("relu", OpType::Relu, {1, 4, 2, 3}),
        Unary("hard swish", OpType::HardSwish, {1, 5, 3, 9}),
        Unary("hard swish 1x1", OpType::HardSwish, {1, 1, 1, 2}),
        Resize("resize x2 half-pixel", {1, 3, 4, 5}, {1, 6, 8, 5}, false, true),
        Resize("resize align corners", {1, 3, 4, 5}, {1, 7, 9, 5}, true, false),
        Resize("resize plain", {1, 3, 4, 5}, {1, 5, 7, 5}, false, false),
        Resize("resize down half-pixel", {1, 8, 8, 2}, {1, 3, 5, 2}, false, true),
        Resize("resize from 1x1 align corners", {1, 1, 1, 3}, {1, 4, 4, 3}, true, false),
        Resize("resize align corners to one row", {1, 4, 4, 6}, {1, 1, 3, 6}, true, false),
        {"mean", OpType::Mean, {1, 5, 7, 9}, {}, {1, 1, 1, 9}},
        {"mean of 1x1", OpType::Mean, {1, 1, 1, 3}, {}, {1, 1, 1, 3}},
        Pool("average pool 3x3 same stride 2: edges count only the inside", {1, 6, 7, 5}, {1, 3, 4, 5}, 3, 3, 2,
             P::Same),
        Pool("average pool global", {1, 4, 8, 3}, {1, 1, 1, 3}, 8, 4, 4, P::Valid),
        Pool("max pool 2x2 valid stride 2", {1, 8, 8, 6}, {1, 4, 4, 6}, 2, 2, 2, P::Valid, OpType::MaxPool2D),
        Pool("max pool 3x3 same stride 2: padding never wins", {1, 7, 5, 5}, {1, 4, 3, 5}, 3, 3, 2, P::Same,
             OpType::MaxPool2D),
        Pool("max pool 2x2 valid on odd sizes, relu6", {1, 5, 7, 9}, {1, 2, 3, 9}, 2, 2, 2, P::Valid, OpType::MaxPool2D,
             A::Relu6),
        Pad("pad rows and columns by 1", {1, 5, 6, 3}, {0, 0, 1, 1, 1, 1, 0, 0}, {1, 7, 8, 3}),
        Pad("pad rows and columns by 2", {1, 4, 3, 6}, {0, 0, 2, 2, 2, 2, 0, 0}, {1, 8, 7, 6}),
        Pad("pad unevenly", {1, 3, 4, 5}, {0, 0, 0, 1, 2, 0, 0, 0}, {1, 4, 6, 5}),
        Pad("pad channels after", {1, 3, 3, 6}, {0, 0, 0, 0, 0, 0, 0, 5}, {1, 3, 3, 11}),
        Pad("pad channels before and after, off the lanes", {1, 2, 3, 5}, {0, 0, 1, 0, 0, 0, 3, 2}, {1, 3, 3, 10}),
        Pad("pad every dimension at once", {1, 3, 4, 2}, {0, 0, 2, 1, 0, 1, 1, 2}, {1, 6, 5, 5}),
        DepthToSpace("depth to space 2, four channels out", {1, 3, 4, 16}, 2, {1, 6, 8, 4}),
        DepthToSpace("depth to space 2, three channels out", {1, 2, 3, 12}, 2, {1, 4, 6, 3}),
        DepthToSpace("depth to space 3", {1, 2, 2, 18}, 3, {1, 6, 6, 2}),
        DepthToSpace("depth to space 2, 24 channels out", {1, 3, 3, 96}, 2, {1, 6, 6, 24}),
        Reshape("reshape to rows of channels", {1, 3, 4, 6}, {1, 24, 3}),
        Reshape("reshape to one channel", {1, 4, 5, 2}, {1, 40, 1}),
        Reshape("reshape a 1x1xC to rank 2", {1, 1, 1, 10}, {1, 10}),
        Reshape("reshape to another NHWC", {1, 2, 3, 5}, {1, 3, 5, 2}),
        Concat("concatenate rows of values, the input twice", {1, 1, 7, 3}, 1, {{1, 4, 3}, {}, {1, 2, 3}}, {1, 20, 3}),
        Concat("concatenate one channel rows", {1, 1, 5, 1}, 1, {{1, 3, 1}}, {1, 8, 1}),
        Concat("concatenate channels off the lanes", {1, 2, 3, 3}, 3, {{1, 2, 3, 2}, {}}, {1, 2, 3, 8}),
        Concat("concatenate channels, negative axis, relu", {1, 2, 2, 5}, -1, {{1, 2, 2, 7}}, {1, 2, 2, 12}, A::Relu),
        Concat("concatenate rows", {1, 2, 3, 5}, 1, {{1, 3, 3, 5}, {}}, {1, 7, 3, 5}),
        Concat("concatenate columns", {1, 2, 3, 6}, 2, {{}, {1, 2, 1, 6}, {1, 2, 2, 6}}, {1, 2, 9, 6}),
    };
    return cases;
}

TEST_F(Nn, EachOperatorMatchesTheReference) {
    for (size_t i = 0; i < OperatorCases().size(); ++i) {
        const OpCase& c = OperatorCases()[i];
        SCOPED_TRACE(c.name);
        const nn::Model m = OneOperator(c, static_cast<unsigned>(i) * 101);
        std::string error;
        ASSERT_TRUE(nn::CheckModel(m, &error)) << error;
        nn::Network net;
        ASSERT_TRUE(net.Init(m, &error)) << error;
        // Inputs past the activations' knees, so clamps and the hard swish's pieces all show.
        const std::vector<float> input =
            RandomValues(static_cast<size_t>(Count(c.in)), static_cast<unsigned>(i), -5, 5);
        ASSERT_TRUE(net.RunTensor(input));
        const std::vector<float> gpu = net.ReadOutput();
        NetworkReference ref;
        const std::vector<float> cpu = ref.Run(m, input);
        ASSERT_EQ(gpu.size(), static_cast<size_t>(Count(c.out)));
        // Float sums of at most a few hundred terms against double ones.
        EXPECT_LT(MaxDifference(gpu, cpu), 1e-4f);
        net.ReleaseGL();
    }
}

// One-input operators run inside the pass before them when they are its only
// reader; a tensor read twice is still written. A chain of every such case:
// conv -> hard swish (folded), depthwise -> relu whose input is also read by
// the add (not folded), relu -> logistic (a one-input operator after another),
// add -> logistic as the model's output.
TEST_F(Nn, FoldedOperatorsMatchTheReference) {
    nn::Model m;
    auto tensor = [&](std::vector<int> shape, bool constant = false) {
        nn::Tensor t;
        t.shape = std::move(shape);
        t.constant = constant;
        if (constant) t.data = RandomValues(static_cast<size_t>(Count(t.shape)), 40 + m.tensors.size());
        m.tensors.push_back(t);
        return static_cast<int>(m.tensors.size()) - 1;
    };
    auto op = [&](OpType type, std::vector<int> in, int out) {
        nn::Operator o;
        o.type = type;
        o.padding = Padding::Same;
        o.inputs = std::move(in);
        o.outputs = {out};
        m.operators.push_back(o);
        return out;
    };
    const int input = tensor({1, 5, 6, 3});
    int x = op(OpType::Conv2D, {input, tensor({6, 3, 3, 3}, true), tensor({6}, true)}, tensor({1, 5, 6, 6}));
    x = op(OpType::HardSwish, {x}, tensor({1, 5, 6, 6}));
    const int d = op(OpType::DepthwiseConv2D, {x, tensor({1, 3, 3, 6}, true), -1}, tensor({1, 5, 6, 6}));
    int r = op(OpType::Relu, {d}, tensor({1, 5, 6, 6}));
    r = op(OpType::Logistic, {r}, tensor({1, 5, 6, 6}));
    const int sum = op(OpType::Add, {r, d}, tensor({1, 5, 6, 6}));
    const int out = op(OpType::Logistic, {sum}, tensor({1, 5, 6, 6}));
    m.inputs = {input};
    m.outputs = {out};
    std::string error;
    nn::Network net;
    ASSERT_TRUE(net.Init(m, &error)) << error;
    const std::vector<float> in = RandomValues(5 * 6 * 3, 3, -4, 4);
    ASSERT_TRUE(net.RunTensor(in));
    NetworkReference ref;
    EXPECT_LT(MaxDifference(net.ReadOutput(), ref.Run(m, in)), 1e-5f);
}

// A zero PAD of rows and columns whose only reader is a VALID convolution
// runs inside it and is never written; one read by anything else is a pass of
// its own. Depthwise stride 2 and conv after a PAD, and a PAD before a max pool.
TEST_F(Nn, PadsFoldedIntoConvolutionsMatchTheReference) {
    nn::Model m;
    auto tensor = [&](std::vector<int> shape, bool constant = false) {
        nn::Tensor t;
        t.shape = std::move(shape);
        t.constant = constant;
        if (constant) t.data = RandomValues(static_cast<size_t>(Count(t.shape)), 70 + m.tensors.size());
        m.tensors.push_back(t);
        return static_cast<int>(m.tensors.size()) - 1;
    };
    auto pads = [&](std::vector<int32_t> amounts) {
        const int t = tensor({4, 2});
        m.tensors[t].constant = true;
        m.tensors[t].ints = std::move(amounts);
        return t;
    };
    auto op = [&](OpType type, std::vector<int> in, int out, int stride = 1) {
        nn::Operator o;
        o.type = type;
        o.padding = Padding::Valid;
        o.strideW = o.strideH = stride;
        o.filterW = o.filterH = 2;
        o.inputs = std::move(in);
        o.outputs = {out};
        m.operators.push_back(o);
        return out;
    };
    const int input = tensor({1, 6, 7, 4});
    int x = op(OpType::Pad, {input, pads({0, 0, 1, 1, 1, 1, 0, 0})}, tensor({1, 8, 9, 4}));
    x = op(OpType::DepthwiseConv2D, {x, tensor({1, 3, 3, 4}, true), tensor({4}, true)}, tensor({1, 3, 4, 4}), 2);
    x = op(OpType::Pad, {x, pads({0, 0, 2, 2, 2, 2, 0, 0})}, tensor({1, 7, 8, 4}));
    x = op(OpType::Conv2D, {x, tensor({5, 3, 3, 4}, true), tensor({5}, true)}, tensor({1, 5, 6, 5}));
    x = op(OpType::Pad, {x, pads({0, 0, 1, 0, 0, 1, 0, 0})}, tensor({1, 6, 7, 5}));
    x = op(OpType::MaxPool2D, {x}, tensor({1, 3, 3, 5}), 2);
    m.inputs = {input};
    m.outputs = {x};
    std::string error;
    ASSERT_TRUE(nn::CheckModel(m, &error)) << error;
    nn::Network net;
    ASSERT_TRUE(net.Init(m, &error)) << error;
    const std::vector<float> in = RandomValues(6 * 7 * 4, 5, -3, 3);
    ASSERT_TRUE(net.RunTensor(in));
    NetworkReference ref;
    EXPECT_LT(MaxDifference(net.ReadOutput(), ref.Run(m, in)), 1e-5f);
    // Written: the input, the depthwise, the conv, the pad before the pool, the pool.
    EXPECT_EQ(net.GpuMemory().computedTensors, 5);
}

// The window arithmetic and the checks refuse a model whose shapes disagree.
TEST(NnModel, InconsistentShapesAreRefusedByName) {
    struct Case {
        const char* name;
        OpCase op;
        const char* expect;
    };
    const Case cases[] = {
        {"conv output one row short", Conv("c", {1, 7, 9, 5}, {8, 3, 3, 5}, {1, 3, 5, 8}, Padding::Same, 2), "CONV_2D"},
        {"filter channels not the input's", Conv("c", {1, 4, 4, 3}, {2, 1, 1, 4}, {1, 4, 4, 2}, Padding::Same, 1),
         "input channels"},
        {"depthwise multiplier that does not fit",
         Depthwise("d", {1, 4, 4, 3}, {1, 3, 3, 6}, {1, 4, 4, 6}, Padding::Same, 1, 1), "depth multiplier"},
        {"add that cannot broadcast", Binary("a", OpType::Add, {1, 4, 4, 3}, {1, 2, 4, 3}, {1, 4, 4, 3}), "broadcast"},
        {"a tensor of a gigabyte", Unary("r", OpType::Relu, {1, 8192, 8192, 4}), "too large"},
        {"transpose output size", Transpose("t", {1, 3, 3, 2}, {1, 2, 2, 2}, {1, 7, 6, 1}, Padding::Same, 2),
         "Convolution2DTransposeBias"},
        {"depth to space of channels that are no square's multiple", DepthToSpace("d", {1, 2, 2, 8}, 3, {1, 6, 6, 1}),
         "block size"},
        {"depth to space output", DepthToSpace("d", {1, 2, 2, 8}, 2, {1, 4, 4, 1}), "DEPTH_TO_SPACE"},
        {"pad of the batch", Pad("p", {1, 3, 3, 2}, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 3, 3, 2}), "paddings"},
        {"negative pad", Pad("p", {1, 3, 3, 2}, {0, 0, -1, 0, 0, 0, 0, 0}, {1, 2, 3, 2}), "paddings"},
        {"pad amounts of another rank", Pad("p", {1, 3, 3, 2}, {0, 0, 1, 1, 1, 1}, {1, 5, 5, 2}), "paddings"},
        {"pad output", Pad("p", {1, 3, 3, 2}, {0, 0, 1, 1, 1, 1, 0, 0}, {1, 5, 4, 2}), "PAD"},
        {"reshape to another count", Reshape("r", {1, 2, 3, 4}, {1, 5, 5}), "number of elements"},
        {"concatenation along the batch", Concat("c", {1, 2, 3, 4}, 0, {{1, 2, 3, 4}}, {1, 4, 3, 4}), "batch"},
        {"concatenation axis past the rank", Concat("c", {1, 2, 3, 4}, 4, {{1, 2, 3, 4}}, {1, 2, 3, 8}),
         "out of range"},
        {"concatenation of tensors that differ off the axis",
         Concat("c", {1, 2, 3, 4}, 1, {{1, 2, 4, 4}}, {1, 4, 3, 4}), "differ off its axis"},
        {"concatenation output not the sum", Concat("c", {1, 2, 3, 4}, 3, {{1, 2, 3, 4}}, {1, 2, 3, 9}), "sum"},
        {"five tensors joined", Concat("c", {1, 1, 2, 4}, 1, {{}, {}, {}, {}}, {1, 1, 10, 4}), "one to four"},
        {"max pool window larger than the input",
         Pool("m", {1, 2, 2, 3}, {1, 1, 1, 3}, 3, 3, 1, Padding::Valid, OpType::MaxPool2D), "window is larger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(nn::CheckModel(OneOperator(c.op, 1), &error));
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
}

TEST(NnModel, Windows) {
    struct Case {
        Padding p;
        int in, k, s, out, padBefore;
    };
    // SAME: out = ceil(in / s), the odd padding row after; VALID: no padding.
    const Case conv[] = {{Padding::Same, 7, 3, 2, 4, 1},  {Padding::Same, 8, 3, 2, 4, 0},
                         {Padding::Same, 5, 2, 1, 5, 0},  {Padding::Same, 9, 5, 2, 5, 2},
                         {Padding::Valid, 7, 3, 2, 3, 0}, {Padding::Valid, 5, 5, 1, 1, 0}};
    for (const Case& c : conv) {
        const nn::Window w = nn::ConvWindow(c.p, c.in, c.k, c.s);
        EXPECT_EQ(w.out, c.out) << c.in << " " << c.k << " " << c.s;
        EXPECT_EQ(w.padBefore, c.padBefore) << c.in << " " << c.k << " " << c.s;
    }
    const Case transpose[] = {{Padding::Same, 3, 2, 2, 6, 0},
                              {Padding::Same, 3, 4, 2, 6, 1},
                              {Padding::Valid, 3, 3, 2, 7, 0},
                              {Padding::Same, 4, 3, 1, 4, 1}};
    for (const Case& c : transpose) {
        const nn::Window w = nn::TransposeWindow(c.p, c.in, c.k, c.s);
        EXPECT_EQ(w.out, c.out) << c.in << " " << c.k << " " << c.s;
        EXPECT_EQ(w.padBefore, c.padBefore) << c.in << " " << c.k << " " << c.s;
    }
}

// ---- the whole model --------------------------------------------------------

TEST_F(Nn, LandscapeModelMattesThePerformerAndMatchesTheReference) {
    nn::Model model;
    std::string error;
    ASSERT_TRUE(nn::ReadTfliteFile(kLandscape, &model, &error)) << error;
    nn::Network net;
    ASSERT_TRUE(net.Init(model, &error)) << error;
    EXPECT_EQ(net.InputWidth(), 256);
    EXPECT_EQ(net.InputHeight(), 144);
    EXPECT_EQ(net.OutputWidth(), 256);
    EXPECT_EQ(net.OutputHeight(), 144);
    const std::vector<float> input = PerformerPicture(256, 144);
    ASSERT_TRUE(net.RunTensor(input));
    const std::vector<float> gpu = net.ReadOutput();
    NetworkReference ref;
    const std::vector<float> cpu = ref.Run(model, input);
    // The passes sum in float, the reference in double, and the rounding compounds
    // over some seventy convolutions: on llvmpipe the probabilities differ by about
    // 2e-5 here and 2e-4 for the square model. Half an 8-bit step is the bound: a
    // matte is used at 8 bits, where a smaller difference cannot show.
    EXPECT_LT(MaxDifference(gpu, cpu), kMatteTolerance);
    // And it is a person matte: high over the performer's key, low over the backdrop.
    const std::vector<uint8_t> key = demo::RenderFrame(256, 144, 1.25);
    double inside = 0, outside = 0;
    int nIn = 0, nOut = 0;
    for (size_t i = 0; i < gpu.size(); ++i) {
        if (key[i * 4 + 3] > 200) inside += gpu[i], ++nIn;
        if (key[i * 4 + 3] == 0) outside += gpu[i], ++nOut;
    }
    ASSERT_GT(nIn, 500);
    EXPECT_GT(inside / nIn, 0.8);
    EXPECT_LT(outside / nOut, 0.1);
}

TEST_F(Nn, SquareModelLoadsAndRuns) {
    nn::Model model;
    std::string error;
    ASSERT_TRUE(nn::ReadTflite(ReadBytes(SquareModel()), &model, &error)) << error;
    nn::Network net;
    ASSERT_TRUE(net.Init(model, &error)) << error;
    EXPECT_EQ(net.InputWidth(), 256);
    EXPECT_EQ(net.InputHeight(), 256);
    const std::vector<float> input = PerformerPicture(256, 256);
    ASSERT_TRUE(net.RunTensor(input));
    NetworkReference ref;
    const std::vector<float> gpu = net.ReadOutput();
    EXPECT_LT(MaxDifference(gpu, ref.Run(model, input)), kMatteTolerance);
}

// The pose files: the person detector (two outputs) and the three landmark
// models (five), each run through the engine on the performer picture and
// every output compared with the reference.
struct PoseModel {
    const char* file;
    int size;      // square input
    float lo, hi;  // the input's value range
    size_t outputs;
};
const PoseModel kPoseModels[] = {
    {"pose_solution_packed_assets.data", 224, -1.0f, 1.0f, 2},
    {"pose_landmark_lite.tflite", 256, 0.0f, 1.0f, 5},
    {"pose_landmark_full.tflite", 256, 0.0f, 1.0f, 5},
    {"pose_landmark_heavy.tflite", 256, 0.0f, 1.0f, 5},
};

float Sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }
float Largest(const std::vector<float>& v) { return v.empty() ? 0.0f : *std::max_element(v.begin(), v.end()); }

TEST_F(Nn, PoseModelsRunAndMatchTheReference) {
    for (const PoseModel& p : kPoseModels) {
        SCOPED_TRACE(p.file);
        nn::Model model;
        std::string error;
        ASSERT_TRUE(nn::ReadTfliteFile(PoseFile(p.file), &model, &error)) << error;
        nn::Network net;
        ASSERT_TRUE(net.Init(model, &error)) << error;
        ASSERT_EQ(net.InputWidth(), p.size);
        ASSERT_EQ(static_cast<size_t>(net.OutputCount()), p.outputs);
        auto picture = [&](bool performer) {
            std::vector<float> v = performer ? PerformerPicture(p.size, p.size)
                                             : std::vector<float>(static_cast<size_t>(p.size) * p.size * 3, 0.5f);
            for (float& x : v) x = p.lo + x * (p.hi - p.lo);
            return v;
        };
        // Textures shared by lifetime: here less than half of one per tensor.
        const nn::Network::Memory memory = net.GpuMemory();
        EXPECT_LT(memory.tensors * 2, memory.tensorsUnshared);
        EXPECT_LT(memory.tensorTextures * 4, memory.computedTensors);
        EXPECT_GT(memory.weights, 0);
        const std::vector<float> input = picture(true);
        ASSERT_TRUE(net.RunTensor(input));
        NetworkReference ref;
        ref.Run(model, input);
        for (int o = 0; o < net.OutputCount(); ++o) {
            SCOPED_TRACE(net.OutputName(o));
            const std::vector<float>& cpu = ref.Tensor(model.outputs[o]);
            const std::vector<float> gpu = net.ReadOutput(o);
            ASSERT_EQ(gpu.size(), cpu.size());
            float scale = 1;
            for (float v : cpu) scale = std::max(scale, std::fabs(v));
            // Float sums against double ones over a hundred to three hundred layers:
            // the difference grows with the values (landmarks in pixels, logits in
            // the hundreds). On llvmpipe it stays under 8e-5 of the output's largest
            // magnitude; 2e-4 of it is the bound.
            EXPECT_LT(MaxDifference(gpu, cpu), 2e-4f * scale);
        }
        if (p.outputs == 5) {
            // The segmentation as the matte uses it, a probability at 8 bits.
            const std::vector<float>& cpu = ref.Tensor(model.outputs[2]);
            const std::vector<float> gpu = net.ReadOutput(2);
            float worst = 0;
            for (size_t i = 0; i < cpu.size(); ++i)
                worst = std::max(worst, std::fabs(Sigmoid(cpu[i]) - Sigmoid(gpu[i])));
            EXPECT_LT(worst, kMatteTolerance);
            EXPECT_GT(Largest(net.ReadOutput(1)), 0.9f) << "the performer is a person";
        } else {
            // The detector finds the performer, and nobody in a plain grey picture:
            // what the reference cannot show when the sparse weights were made dense wrongly.
            EXPECT_GT(Sigmoid(Largest(net.ReadOutput(1))), 0.6f);
            ASSERT_TRUE(net.RunTensor(picture(false)));
            EXPECT_LT(Sigmoid(Largest(net.ReadOutput(1))), 0.3f);
        }
    }
}

// What the body matte reads: the detector's two outputs by name and index,
// each as data and as a texture, after a run on an input the caller
// prepared in a texture of the tensor layout, which is the data run exactly.
TEST_F(Nn, DetectorOutputsByNameFromAPreparedInput) {
    nn::Model model;
    std::string error;
    ASSERT_TRUE(nn::ReadTfliteFile(PoseFile("pose_solution_packed_assets.data"), &model, &error)) << error;
    nn::Network net;
    ASSERT_TRUE(net.Init(model, &error)) << error;
    ASSERT_EQ(net.OutputCount(), 2);
    EXPECT_EQ(net.FindOutput("Identity"), 0);
    EXPECT_EQ(net.FindOutput("Identity_1"), 1);
    EXPECT_EQ(net.FindOutput("Identity_2"), -1);
    EXPECT_EQ(net.OutputName(1), "Identity_1");
    const nn::Shape4 boxes = net.OutputShape(0), scores = net.OutputShape(1);
    EXPECT_EQ(boxes.h * boxes.w, 2254);
    EXPECT_EQ(boxes.c, 12);
    EXPECT_EQ(scores.h * scores.w, 2254);
    EXPECT_EQ(scores.c, 1);
    EXPECT_TRUE(net.ReadOutput(2).empty());
    EXPECT_EQ(net.OutputTexture(2), 0u);

    std::vector<float> input = PerformerPicture(224, 224);
    for (float& v : input) v = v * 2 - 1;
    ASSERT_TRUE(net.RunTensor(input));
    const std::vector<float> fromData[2] = {net.ReadOutput(0), net.ReadOutput(1)};
    // Three channels: one texel per position, the fourth lane unused.
    std::vector<float> texels(224 * 224 * 4, 0.0f);
    for (size_t i = 0; i < 224 * 224; ++i)
        for (int c = 0; c < 3; ++c) texels[i * 4 + c] = input[i * 3 + c];
    ffglex::Texture prepared = ffglex::MakeTexture();
    {
        ffglex::Scoped2DTextureBinding bind(prepared.Get());
        ffglex::ScopedPixelStore store;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 224, 224, 0, GL_RGBA, GL_FLOAT, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    ASSERT_TRUE(net.RunTensor(std::vector<float>(224 * 224 * 3, 0.0f)));  // something else first
    const GLuint first = net.RunPrepared(prepared.Get());
    ASSERT_NE(first, 0u);
    EXPECT_EQ(first, net.OutputTexture(0));
    EXPECT_NE(net.OutputTexture(0), net.OutputTexture(1));
    for (int o = 0; o < 2; ++o) EXPECT_EQ(MaxDifference(net.ReadOutput(o), fromData[o]), 0.0f) << o;
    // The score texture is the tensor layout: one row of 2254, channel 0 in red.
    std::vector<float> scoreTexels(2254 * 4);
    {
        ffglex::Scoped2DTextureBinding bind(net.OutputTexture(1));
        ffglex::ScopedPixelStore store;
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, scoreTexels.data());
    }
    for (size_t i = 0; i < 2254; i += 97) EXPECT_EQ(scoreTexels[i * 4], fromData[1][i]) << i;
    EXPECT_EQ(net.RunPrepared(0), 0u);
}

// The frame path: a GL texture (rows bottom-up) to the input tensor (row 0 = top),
// seen through a model whose one operator passes [0, 1] values through.
TEST_F(Nn, FrameIsSampledTopRowFirstAndBilinearly) {
    OpCase relu = Unary("relu", OpType::Relu, {1, 4, 6, 3});
    const nn::Model m = OneOperator(relu, 1);
    nn::Network net;
    std::string error;
    ASSERT_TRUE(net.Init(m, &error)) << error;
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const int w = 6 * scale, h = 4 * scale;
        std::vector<uint8_t> topDown(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < topDown.size(); ++i) topDown[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
        std::vector<uint8_t> bottomUp(topDown.size());
        for (int y = 0; y < h; ++y)
            std::memcpy(&bottomUp[static_cast<size_t>(h - 1 - y) * w * 4], &topDown[static_cast<size_t>(y) * w * 4],
                        static_cast<size_t>(w) * 4);
        host::InputTexture frame(w, h, bottomUp);
        const GLuint out = net.Run({frame.Id()});
        ASSERT_NE(out, 0u);
        const std::vector<float> got = net.ReadOutput();
        // At twice the size each tensor texel is the mean of a 2x2 block.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                for (int c = 0; c < 3; ++c) {
                    float want = 0;
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            want += topDown[((static_cast<size_t>(y * scale + dy) * w) + x * scale + dx) * 4 + c];
                    want /= 255.0f * scale * scale;
                    EXPECT_NEAR(got[(static_cast<size_t>(y) * 6 + x) * 3 + c], want, 1e-4) << x << "," << y;
                }
    }
}

TEST_F(Nn, FrameRunOfThePersonModelIsTheTensorRun) {
    nn::Model model;
    std::string error;
    ASSERT_TRUE(nn::ReadTfliteFile(kLandscape, &model, &error)) << error;
    nn::Network net;
    ASSERT_TRUE(net.Init(model, &error)) << error;
    const std::vector<float> picture = PerformerPicture(256, 144);
    std::vector<uint8_t> bottomUp(256 * 144 * 4, 255);
    std::vector<float> quantised(picture.size());
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * 256 + x) * 3 + c;
                const auto v = static_cast<uint8_t>(std::lround(picture[i] * 255));
                bottomUp[((static_cast<size_t>(143 - y) * 256) + x) * 4 + c] = v;
                quantised[i] = v / 255.0f;
            }
    host::InputTexture frame(256, 144, bottomUp);
    const GLuint texture = net.Run({frame.Id()});
    ASSERT_NE(texture, 0u);
    const std::vector<float> fromFrame = net.ReadOutput();
    ASSERT_TRUE(net.RunTensor(quantised));
    // Sampled at texel centres the frame is the picture, up to float rounding of the positions.
    EXPECT_LT(MaxDifference(fromFrame, net.ReadOutput()), kMatteTolerance);
    // The returned texture is the output tensor: channel 0 in red, tensor row 0 at texel row 0.
    EXPECT_EQ(net.Run({frame.Id()}), texture);
    std::vector<float> texels(256 * 144 * 4);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    for (size_t i = 0; i < fromFrame.size(); i += 97) EXPECT_FLOAT_EQ(texels[i * 4], fromFrame[i]) << i;
}

// ---- GL hygiene -------------------------------------------------------------

// The selfie model, and the person detector: its moving passes, its two
// outputs, a prepared input.
TEST_F(Nn, HandsTheHostsStateBackAndFreesItsObjects) {
    for (const std::string& path : {kLandscape, PoseFile("pose_solution_packed_assets.data")}) {
        SCOPED_TRACE(path);
        nn::Model model;
        std::string error;
        ASSERT_TRUE(nn::ReadTfliteFile(path, &model, &error)) << error;
        host::InputTexture frame(64, 48, std::vector<uint8_t>(64 * 48 * 4, 128));
        DrainGlErrors();
        const GlObjectCount before = CountGlObjects();
        const GlState state = CaptureGlState();
        {
            nn::Network net;
            ASSERT_TRUE(net.Init(model, &error)) << error;
            EXPECT_EQ(state.Diff(CaptureGlState()), "") << "Init";
            const GlObjectCount made = CountGlObjects();
            EXPECT_GT(made.textures, before.textures);
            // The reported tensor textures are the ones there: each is a target with its own framebuffer.
            EXPECT_EQ(made.framebuffers - before.framebuffers, net.GpuMemory().tensorTextures);
            ASSERT_NE(net.Run({frame.Id()}), 0u);
            EXPECT_EQ(state.Diff(CaptureGlState()), "") << "Run";
            const size_t in = static_cast<size_t>(net.InputWidth()) * net.InputHeight();
            ASSERT_TRUE(net.RunTensor(std::vector<float>(in * 3, 0.5f)));
            for (int o = 0; o < net.OutputCount(); ++o) {
                const nn::Shape4 shape = net.OutputShape(o);
                EXPECT_EQ(net.ReadOutput(o).size(), static_cast<size_t>(shape.h) * shape.w * shape.c);
            }
            EXPECT_EQ(state.Diff(CaptureGlState()), "") << "RunTensor, ReadOutput";
            // Three channels in: the frame's own texture, read as the tensor layout.
            EXPECT_NE(net.RunPrepared(frame.Id()), 0u);
            EXPECT_EQ(state.Diff(CaptureGlState()), "") << "RunPrepared";
            EXPECT_EQ(CountGlObjects(), made) << "a run makes no GL objects";
            net.ReleaseGL();
            EXPECT_EQ(state.Diff(CaptureGlState()), "") << "ReleaseGL";
            EXPECT_EQ(CountGlObjects(), before) << CountGlObjects().Describe();
            EXPECT_EQ(net.Run({frame.Id()}), 0u) << "released: nothing to run";
        }
        EXPECT_EQ(DrainGlErrors(), 0u);
    }
}

// A host that left its pixel store odd (rows padded to 8, a row length, skips,
// swapped bytes, a pixel buffer bound) gets the same network results and its
// state back; and the state check sees a change to any of it.
TEST_F(Nn, AHostsPixelStoreChangesNothingAndIsHandedBack) {
    nn::Model model;
    std::string error;
    ASSERT_TRUE(nn::ReadTfliteFile(kLandscape, &model, &error)) << error;
    const std::vector<float> input = PerformerPicture(256, 144);
    std::vector<float> plain;
    {
        nn::Network net;
        ASSERT_TRUE(net.Init(model, &error)) << error;
        ASSERT_TRUE(net.RunTensor(input));
        plain = net.ReadOutput();
    }
    ffglex::Buffer pixels = ffglex::MakeBuffer();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixels.Get());
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
    for (GLenum mode : {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT}) glPixelStorei(mode, 8);
    for (GLenum mode : {GL_PACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH}) glPixelStorei(mode, 7);
    for (GLenum mode : {GL_PACK_SKIP_ROWS, GL_UNPACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_UNPACK_SKIP_PIXELS})
        glPixelStorei(mode, 2);
    for (GLenum mode : {GL_PACK_SWAP_BYTES, GL_UNPACK_SWAP_BYTES}) glPixelStorei(mode, 1);
    DrainGlErrors();
    const GlState odd = CaptureGlState();
    {
        nn::Network net;
        ASSERT_TRUE(net.Init(model, &error)) << error;
        ASSERT_TRUE(net.RunTensor(input));
        EXPECT_EQ(MaxDifference(net.ReadOutput(), plain), 0.0f);
        EXPECT_EQ(odd.Diff(CaptureGlState()), "");
    }
    EXPECT_EQ(odd.Diff(CaptureGlState()), "") << "ReleaseGL";
    EXPECT_EQ(DrainGlErrors(), 0u);
    glPixelStorei(GL_UNPACK_SKIP_IMAGES, 3);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 5);
    const std::string diff = odd.Diff(CaptureGlState());
    EXPECT_NE(diff.find("unpack skip images"), std::string::npos) << diff;
    EXPECT_NE(diff.find("pack image height"), std::string::npos) << diff;
    // Back to GL's defaults for the tests after.
    for (int i = 0; i < ffglex::ScopedPixelStore::kModes; ++i) {
        const GLenum mode = ffglex::ScopedPixelStore::kModeNames[i];
        glPixelStorei(mode, mode == GL_PACK_ALIGNMENT || mode == GL_UNPACK_ALIGNMENT ? 4 : 0);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

TEST_F(Nn, RefusesInputOfTheWrongSize) {
    const nn::Model m = OneOperator(Unary("relu", OpType::Relu, {1, 2, 3, 4}), 1);
    nn::Network net;
    std::string error;
    ASSERT_TRUE(net.Init(m, &error)) << error;
    EXPECT_FALSE(net.RunTensor(std::vector<float>(23)));
    EXPECT_TRUE(net.RunTensor(std::vector<float>(24)));
    EXPECT_EQ(net.Run({0}), 0u);
}

// ---- the file reader --------------------------------------------------------

namespace {

// A small TFLite file written by field id (the ids the reader uses are the
// schema's; the real models loading and matching the reference is what pins them).
struct FileTensor {
    std::vector<int> shape;
    int8_t type = 0;  // FLOAT32
    std::vector<uint8_t> data;
    // Sparse: the levels in traversal order; data then holds only the stored values.
    nn::Sparsity sparsity = {};
    uint8_t indexType = 3;  // the SparseIndexVector member: 1 int32, 2 uint16, 3 uint8
};
struct FileOperator {
    int32_t code = 0;
    std::string custom;
    std::vector<int> inputs, outputs;
    uint8_t optionsType = 0;
    std::vector<std::pair<int, int32_t>> intOptions = {};  // field id, value
    std::vector<std::pair<int, int8_t>> byteOptions = {};
    std::vector<uint8_t> customOptions = {};
};

constexpr flatbuffers::voffset_t Slot(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }

std::vector<uint8_t> WriteTflite(const std::vector<FileTensor>& tensors, const std::vector<FileOperator>& ops,
                                 const std::vector<int>& inputs, const std::vector<int>& outputs) {
    using Ref = flatbuffers::Offset<flatbuffers::Table>;
    flatbuffers::FlatBufferBuilder b;
    b.ForceDefaults(true);
    std::vector<Ref> buffers, tensorRefs, codes, opRefs;
    buffers.push_back(Ref(b.EndTable(b.StartTable())));  // buffer 0: no data
    std::vector<uint32_t> bufferOf;
    for (const FileTensor& t : tensors) {
        if (t.data.empty()) {
            bufferOf.push_back(0);
            continue;
        }
        b.ForceVectorAlignment(t.data.size(), 1, 16);
        const auto data = b.CreateVector(t.data);
        const auto start = b.StartTable();
        b.AddOffset(Slot(0), data);
        bufferOf.push_back(static_cast<uint32_t>(buffers.size()));
        buffers.push_back(Ref(b.EndTable(start)));
    }
    // An index vector of the tensor's chosen width: a table whose field 0 is the values.
    auto indexVector = [&](const FileTensor& t, const std::vector<int>& v) {
        flatbuffers::Offset<flatbuffers::Vector<uint8_t>> bytes;
        flatbuffers::Offset<flatbuffers::Vector<uint16_t>> shorts;
        flatbuffers::Offset<flatbuffers::Vector<int32_t>> ints;
        if (t.indexType == 3) bytes = b.CreateVector(std::vector<uint8_t>(v.begin(), v.end()));
        if (t.indexType == 2) shorts = b.CreateVector(std::vector<uint16_t>(v.begin(), v.end()));
        if (t.indexType == 1) ints = b.CreateVector(v);
        const auto start = b.StartTable();
        if (t.indexType == 3) b.AddOffset(Slot(0), bytes);
        if (t.indexType == 2) b.AddOffset(Slot(0), shorts);
        if (t.indexType == 1) b.AddOffset(Slot(0), ints);
        return Ref(b.EndTable(start));
    };
    for (size_t i = 0; i < tensors.size(); ++i) {
        flatbuffers::Offset<flatbuffers::Table> sparsity;
        const nn::Sparsity& sp = tensors[i].sparsity;
        if (!sp.levels.empty()) {
            std::vector<Ref> levels;
            for (const nn::SparseLevel& l : sp.levels) {
                Ref segments, indices;
                if (l.csr) {
                    segments = indexVector(tensors[i], l.segments);
                    indices = indexVector(tensors[i], l.indices);
                }
                const auto start = b.StartTable();
                b.AddElement<int8_t>(Slot(0), l.csr ? 1 : 0, 0);
                b.AddElement<int32_t>(Slot(1), l.denseSize, 0);
                if (l.csr) {
                    b.AddElement<uint8_t>(Slot(2), tensors[i].indexType, 0);
                    b.AddOffset(Slot(3), segments);
                    b.AddElement<uint8_t>(Slot(4), tensors[i].indexType, 0);
                    b.AddOffset(Slot(5), indices);
                }
                levels.push_back(Ref(b.EndTable(start)));
            }
            const auto order = b.CreateVector(sp.traversalOrder), blocks = b.CreateVector(sp.blockMap);
            const auto levelList = b.CreateVector(levels);
            const auto start = b.StartTable();
            b.AddOffset(Slot(0), order);
            b.AddOffset(Slot(1), blocks);
            b.AddOffset(Slot(2), levelList);
            sparsity = Ref(b.EndTable(start));
        }
        const auto shape = b.CreateVector(tensors[i].shape);
        const auto name = b.CreateString("tensor" + std::to_string(i));
        const auto start = b.StartTable();
        if (!sp.levels.empty()) b.AddOffset(Slot(6), sparsity);
        b.AddOffset(Slot(0), shape);
        b.AddElement<int8_t>(Slot(1), tensors[i].type, 0);
        b.AddElement<uint32_t>(Slot(2), bufferOf[i], 0);
        b.AddOffset(Slot(3), name);
        tensorRefs.push_back(Ref(b.EndTable(start)));
    }
    for (size_t i = 0; i < ops.size(); ++i) {
        const FileOperator& op = ops[i];
        const auto custom = b.CreateString(op.custom);
        auto start = b.StartTable();
        b.AddElement<int8_t>(Slot(0), static_cast<int8_t>(std::min(op.code, 127)), 0);
        b.AddOffset(Slot(1), custom);
        b.AddElement<int32_t>(Slot(2), 1, 1);
        b.AddElement<int32_t>(Slot(3), op.code, 0);
        codes.push_back(Ref(b.EndTable(start)));

        flatbuffers::Offset<void> options;
        if (op.optionsType) {
            start = b.StartTable();
            for (auto [id, v] : op.intOptions) b.AddElement<int32_t>(Slot(id), v, 0);
            for (auto [id, v] : op.byteOptions) b.AddElement<int8_t>(Slot(id), v, 0);
            options = flatbuffers::Offset<void>(b.EndTable(start));
        }
        const auto in = b.CreateVector(op.inputs), out = b.CreateVector(op.outputs);
        const auto customOptions = b.CreateVector(op.customOptions);
        start = b.StartTable();
        b.AddElement<uint32_t>(Slot(0), static_cast<uint32_t>(i), 0);
        b.AddOffset(Slot(1), in);
        b.AddOffset(Slot(2), out);
        b.AddElement<uint8_t>(Slot(3), op.optionsType, 0);
        if (op.optionsType) b.AddOffset(Slot(4), options);
        b.AddOffset(Slot(5), customOptions);
        opRefs.push_back(Ref(b.EndTable(start)));
    }
    const auto tensorList = b.CreateVector(tensorRefs), opList = b.CreateVector(opRefs);
    const auto in = b.CreateVector(inputs), out = b.CreateVector(outputs);
    auto start = b.StartTable();
    b.AddOffset(Slot(0), tensorList);
    b.AddOffset(Slot(1), in);
    b.AddOffset(Slot(2), out);
    b.AddOffset(Slot(3), opList);
    const Ref subgraph(b.EndTable(start));
    const auto codeList = b.CreateVector(codes), subgraphs = b.CreateVector(std::vector<Ref>{subgraph});
    const auto bufferList = b.CreateVector(buffers);
    start = b.StartTable();
    b.AddElement<uint32_t>(Slot(0), 3, 0);
    b.AddOffset(Slot(1), codeList);
    b.AddOffset(Slot(2), subgraphs);
    b.AddOffset(Slot(4), bufferList);
    b.Finish(Ref(b.EndTable(start)), "TFL3");
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// input 1x4x4x2 -> CONV_2D (3x3 filter from a float16 constant through DEQUANTIZE) -> output 1x2x2x3.
struct ConvFile {
    std::vector<FileTensor> tensors;
    std::vector<FileOperator> ops;
    ConvFile() {
        std::vector<uint16_t> half(3 * 3 * 3 * 2);
        for (size_t i = 0; i < half.size(); ++i) half[i] = 0x3c00;  // 1.0
        half[0] = 0xc000;                                           // -2.0
        half[1] = 0x3555;                                           // 0.33325
        half[2] = 0x0001;                                           // the smallest subnormal, 2^-24
        tensors = {{{1, 4, 4, 2}, 0, {}},
                   {{3, 3, 3, 2}, 1, Bytes(half)},
                   {{3, 3, 3, 2}, 0, {}},
                   {{3}, 0, Bytes(std::vector<float>{0.5f, -1.0f, 2.0f})},
                   {{1, 2, 2, 3}, 0, {}}};
        FileOperator dequantize;
        dequantize.code = 6;
        dequantize.inputs = {1};
        dequantize.outputs = {2};
        FileOperator conv;
        conv.code = 3;
        conv.inputs = {0, 2, 3};
        conv.outputs = {4};
        conv.optionsType = 1;
        conv.byteOptions = {{0, 1}, {3, 3}};                 // VALID, RELU6
        conv.intOptions = {{1, 1}, {2, 1}, {4, 1}, {5, 1}};  // strides, dilations
        ops = {dequantize, conv};
    }
    std::vector<uint8_t> Write() const { return WriteTflite(tensors, ops, {0}, {4}); }
};

}  // namespace

TEST(NnReader, ReadsFieldsAndDequantisesFloat16Once) {
    nn::Model m;
    std::string error;
    ASSERT_TRUE(nn::ReadTflite(ConvFile().Write(), &m, &error)) << error;
    ASSERT_EQ(m.operators.size(), 1u) << "DEQUANTIZE is done at load";
    const nn::Operator& op = m.operators[0];
    EXPECT_EQ(op.type, OpType::Conv2D);
    EXPECT_EQ(op.padding, Padding::Valid);
    EXPECT_EQ(op.activation, Activation::Relu6);
    EXPECT_EQ(op.inputs, (std::vector<int>{0, 2, 3}));
    const nn::Tensor& filter = m.tensors[2];
    ASSERT_TRUE(filter.constant);
    ASSERT_EQ(filter.data.size(), 54u);
    EXPECT_EQ(filter.data[0], -2.0f);
    EXPECT_EQ(filter.data[1], 0.333251953125f);
    EXPECT_EQ(filter.data[2], std::ldexp(1.0f, -24));
    EXPECT_EQ(filter.data[3], 1.0f);
    EXPECT_EQ(m.tensors[3].data, (std::vector<float>{0.5f, -1.0f, 2.0f}));
    EXPECT_FALSE(m.tensors[0].constant);
    EXPECT_EQ(m.inputs, std::vector<int>{0});
    EXPECT_EQ(m.outputs, std::vector<int>{4});
    EXPECT_EQ(m.tensors[4].shape, (std::vector<int>{1, 2, 2, 3}));
}

TEST(NnReader, RefusesWhatItDoesNotImplementByName) {
    struct Case {
        const char* name;
        std::function<void(ConvFile&)> change;
        const char* expect;
    };
    const Case cases[] = {
        {"an unknown builtin", [](ConvFile& f) { f.ops[1].code = 9; }, "builtin code 9"},
        {"an unknown custom operator",
         [](ConvFile& f) {
             f.ops[1].code = 32;
             f.ops[1].custom = "SomeoneElses2D";
         },
         "SomeoneElses2D"},
        {"a fused TANH", [](ConvFile& f) { f.ops[1].byteOptions[1].second = 4; }, "fused activation 4"},
        {"dilation", [](ConvFile& f) { f.ops[1].intOptions[2].second = 2; }, "dilated"},
        {"options of another operator", [](ConvFile& f) { f.ops[1].optionsType = 11; }, "union type 11"},
        {"an int8 computed tensor", [](ConvFile& f) { f.tensors[4].type = 9; }, "INT8"},
        {"a uint8 constant",
         [](ConvFile& f) {
             f.tensors[3].type = 3;
             f.tensors[3].data.resize(3);
         },
         "UINT8"},
        {"DEQUANTIZE of a computed tensor", [](ConvFile& f) { f.ops[0].inputs = {0}; }, "DEQUANTIZE"},
        {"a stride of 0", [](ConvFile& f) { f.ops[1].intOptions[0].second = 0; }, "stride"},
        {"constant data that does not fill its shape", [](ConvFile& f) { f.tensors[3].data.resize(8); },
         "does not match its shape"},
        {"DENSIFY of a computed tensor",
         [](ConvFile& f) {
             f.ops[0].code = 124;
             f.ops[0].inputs = {0};
         },
         "DENSIFY"},
        {"a computed float16 tensor a pass would write", [](ConvFile& f) { f.tensors[4].type = 1; }, "FLOAT16"},
        {"depth to space with conv options",
         [](ConvFile& f) {
             f.ops[1].code = 5;
             f.ops[1].inputs = {0};
         },
         "union type 1 where 94"},
        {"transpose padding 0",
         [](ConvFile& f) {
             f.ops[1].code = 32;
             f.ops[1].custom = "Convolution2DTransposeBias";
             f.ops[1].optionsType = 0;
             f.ops[1].customOptions = Bytes(std::vector<int32_t>{0, 2, 2});
         },
         "padding 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvFile f;
        c.change(f);
        nn::Model m;
        std::string error;
        EXPECT_FALSE(nn::ReadTflite(f.Write(), &m, &error));
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
}

TEST(NnReader, ReadsTheCustomTransposeOptions) {
    ConvFile f;
    f.tensors[2].shape = {3, 2, 2, 2};
    f.tensors[1].shape = {3, 2, 2, 2};
    f.tensors[1].data.resize(3 * 2 * 2 * 2 * sizeof(uint16_t));
    f.ops[1].code = 32;
    f.ops[1].custom = "Convolution2DTransposeBias";
    f.ops[1].optionsType = 0;
    f.ops[1].customOptions = Bytes(std::vector<int32_t>{2, 2, 3});  // VALID, stride width 2, height 3
    f.tensors[4].shape = {1, 11, 8, 3};                             // (4 - 1) * stride + 2
    nn::Model m;
    std::string error;
    ASSERT_TRUE(nn::ReadTflite(f.Write(), &m, &error)) << error;
    EXPECT_EQ(m.operators[0].type, OpType::TransposeConvBias);
    EXPECT_EQ(m.operators[0].padding, Padding::Valid);
    EXPECT_EQ(m.operators[0].strideW, 2);
    EXPECT_EQ(m.operators[0].strideH, 3);
}

std::vector<uint8_t> Halves(const std::vector<float>& values) {
    std::vector<uint16_t> half;
    for (float v : values) {  // values k / 8 for small k: exact in float16
        const int k = static_cast<int>(std::lround(v * 8));
        uint16_t h = 0;
        if (k) {
            const int sign = k < 0, a = std::abs(k);
            int e = 0;
            while ((a >> e) > 1) ++e;
            const int mantissa = ((a << 10) >> e) & 0x3ff;
            h = static_cast<uint16_t>((sign << 15) | ((e - 3 + 15) << 10) | mantissa);
        }
        half.push_back(h);
    }
    return Bytes(half);
}

// PAD -> MAX_POOL_2D -> DEPTH_TO_SPACE -> RESHAPE -> CONCATENATION, each
// option read by its field id, and the model run against the reference.
TEST_F(Nn, ReadsTheMovingOperatorsOptionsAndRunsThem) {
    std::vector<FileTensor> tensors = {
        {{1, 4, 4, 8}, 0, {}}, {{4, 2}, 2, Bytes(std::vector<int32_t>{0, 0, 1, 1, 1, 1, 0, 0})},
        {{1, 6, 6, 8}, 0, {}}, {{1, 3, 3, 8}, 0, {}},
        {{1, 6, 6, 2}, 0, {}}, {{3}, 2, Bytes(std::vector<int32_t>{1, -1, 2})},
        {{1, 36, 2}, 0, {}},   {{1, 4, 2}, 0, Bytes(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8})},
        {{1, 40, 2}, 0, {}},
    };
    FileOperator pad{34, "", {0, 1}, {2}, 22};
    FileOperator pool{17, "", {2}, {3}, 5};
    pool.byteOptions = {{0, 1}, {5, 0}};                 // VALID, no activation
    pool.intOptions = {{1, 2}, {2, 2}, {3, 2}, {4, 2}};  // strides, window
    FileOperator toSpace{5, "", {3}, {4}, 94};
    toSpace.intOptions = {{0, 2}};
    FileOperator reshape{22, "", {4, 5}, {6}, 0};
    FileOperator join{2, "", {6, 7}, {8}, 10};
    join.intOptions = {{0, -2}};  // the rows of [1, N, 2], counted from the end
    join.byteOptions = {{1, 1}};  // RELU
    nn::Model m;
    std::string error;
    ASSERT_TRUE(nn::ReadTflite(WriteTflite(tensors, {pad, pool, toSpace, reshape, join}, {0}, {8}), &m, &error))
        << error;
    ASSERT_EQ(m.operators.size(), 5u);
    EXPECT_EQ(m.operators[0].type, OpType::Pad);
    EXPECT_EQ(m.operators[1].type, OpType::MaxPool2D);
    EXPECT_EQ(m.operators[1].filterW, 2);
    EXPECT_EQ(m.operators[1].strideH, 2);
    EXPECT_EQ(m.operators[1].padding, Padding::Valid);
    EXPECT_EQ(m.operators[2].type, OpType::DepthToSpace);
    EXPECT_EQ(m.operators[2].blockSize, 2);
    EXPECT_EQ(m.operators[3].type, OpType::Reshape);
    EXPECT_EQ(m.operators[4].type, OpType::Concatenation);
    EXPECT_EQ(m.operators[4].axis, -2);
    EXPECT_EQ(m.operators[4].activation, Activation::Relu);
    EXPECT_EQ(nn::ConcatDimension(m, m.operators[4]), 1);
    nn::Network net;
    ASSERT_TRUE(net.Init(m, &error)) << error;
    const std::vector<float> in = RandomValues(4 * 4 * 8, 8, -2, 2);
    ASSERT_TRUE(net.RunTensor(in));
    NetworkReference ref;
    const std::vector<float> cpu = ref.Run(m, in);
    EXPECT_LT(MaxDifference(net.ReadOutput(), cpu), 1e-6f);
    EXPECT_EQ(cpu.back(), 8.0f) << "the constant comes last";
}

// A 1x1 filter stored sparse (CSR over the input channels, as the person
// detector stores 38 of them) is made dense at load to exactly the filter
// stored dense, whichever width its index vectors have.
TEST(NnReader, DensifiesSparseFiltersAtLoad) {
    const int outC = 6, inC = 10;
    std::vector<float> dense(outC * inC, 0.0f);
    nn::Sparsity sp;
    sp.traversalOrder = {0, 1, 2, 3};
    sp.levels = {{false, outC, {}, {}}, {false, 1, {}, {}}, {false, 1, {}, {}}, {true, 0, {0}, {}}};
    std::vector<float> stored;
    for (int o = 0; o < outC; ++o) {
        for (int i = 0; i < inC; ++i)
            if ((o * 7 + i * 3) % 4 == 0 || o == 5) {  // row 5 full, the others a quarter
                dense[o * inC + i] = static_cast<float>((o * inC + i) % 13 - 6) / 8.0f;
                if (dense[o * inC + i] == 0) dense[o * inC + i] = 0.125f;
                stored.push_back(dense[o * inC + i]);
                sp.levels[3].indices.push_back(i);
            }
        sp.levels[3].segments.push_back(static_cast<int>(stored.size()));
    }
    auto file = [&](bool sparse, uint8_t indexType) {
        FileTensor filter{{outC, 1, 1, inC}, 1, Halves(sparse ? stored : dense)};
        if (sparse) {
            filter.sparsity = sp;
            filter.indexType = indexType;
        }
        // input, the stored filter, [its dense float16 copy,] the float32 filter, the output
        std::vector<FileTensor> tensors = {{{1, 3, 3, inC}, 0, {}}, filter};
        if (sparse) tensors.push_back({{outC, 1, 1, inC}, 1, {}});
        const int filter32 = static_cast<int>(tensors.size()), out = filter32 + 1;
        tensors.push_back({{outC, 1, 1, inC}, 0, {}});
        tensors.push_back({{1, 3, 3, outC}, 0, {}});
        FileOperator densify{124, "", {1}, {2}};
        FileOperator dequantize{6, "", {filter32 - 1}, {filter32}};
        FileOperator conv{3, "", {0, filter32, -1}, {out}, 1};
        conv.byteOptions = {{0, 1}, {3, 0}};
        conv.intOptions = {{1, 1}, {2, 1}, {4, 1}, {5, 1}};
        std::vector<FileOperator> ops = {dequantize, conv};
        if (sparse) ops.insert(ops.begin(), densify);
        return WriteTflite(tensors, ops, {0}, {out});
    };
    nn::Model plain;
    std::string error;
    ASSERT_TRUE(nn::ReadTflite(file(false, 3), &plain, &error)) << error;
    for (uint8_t type : {uint8_t(1), uint8_t(2), uint8_t(3)}) {
        SCOPED_TRACE(static_cast<int>(type));
        nn::Model m;
        ASSERT_TRUE(nn::ReadTflite(file(true, type), &m, &error)) << error;
        ASSERT_EQ(m.operators.size(), 1u) << "DENSIFY and DEQUANTIZE are done at load";
        EXPECT_EQ(m.tensors[m.operators[0].inputs[1]].data, dense);
        EXPECT_EQ(m.tensors[m.operators[0].inputs[1]].data, plain.tensors[plain.operators[0].inputs[1]].data);
    }
}

// The walk on its own: the block-sparse example (a 4x4 of 2x2 blocks), and
// layouts that do not add up, each refused with its reason.
TEST(NnReader, DensifyWalksBlocksAndRefusesInconsistentLayouts) {
    nn::Sparsity blocks;
    blocks.traversalOrder = {0, 1, 2, 3};
    blocks.blockMap = {0, 1};
    blocks.levels = {{false, 2, {}, {}}, {true, 0, {0, 2, 3}, {0, 1, 1}}, {false, 2, {}, {}}, {false, 2, {}, {}}};
    const std::vector<float> values = {1, 0, 0, 4, 2, 3, 0, 0, 5, 0, 0, 6};
    std::vector<float> dense;
    std::string error;
    ASSERT_TRUE(nn::Densify(blocks, {4, 4}, values, &dense, &error)) << error;
    EXPECT_EQ(dense, (std::vector<float>{1, 0, 2, 3, 0, 4, 0, 0, 0, 0, 5, 0, 0, 0, 0, 6}));

    nn::Sparsity csr;
    csr.traversalOrder = {0, 1};
    csr.levels = {{false, 3, {}, {}}, {true, 0, {0, 1, 1, 3}, {2, 0, 3}}};
    ASSERT_TRUE(nn::Densify(csr, {3, 4}, {7, 8, 9}, &dense, &error)) << error;
    EXPECT_EQ(dense, (std::vector<float>{0, 0, 7, 0, 0, 0, 0, 0, 8, 0, 0, 9}));
    struct Case {
        const char* name;
        std::function<void(nn::Sparsity&, std::vector<float>&)> change;
        const char* expect;
    };
    const Case cases[] = {
        {"an index past the row", [](nn::Sparsity& s, std::vector<float>&) { s.levels[1].indices[2] = 4; },
         "index is out of range"},
        {"segments past the indices", [](nn::Sparsity& s, std::vector<float>&) { s.levels[1].segments[3] = 9; },
         "past its indices"},
        {"segments going back", [](nn::Sparsity& s, std::vector<float>&) { s.levels[1].segments[1] = 2; },
         "out of order"},
        {"too few segments", [](nn::Sparsity& s, std::vector<float>&) { s.levels[1].segments.resize(2); },
         "too few segments"},
        {"a value too many", [](nn::Sparsity&, std::vector<float>& v) { v.push_back(1); }, "more stored values"},
        {"a value too few", [](nn::Sparsity&, std::vector<float>& v) { v.pop_back(); }, "fewer stored values"},
        {"a dense level of the wrong size", [](nn::Sparsity& s, std::vector<float>&) { s.levels[0].denseSize = 4; },
         "dense level's size"},
        {"a traversal order that repeats",
         [](nn::Sparsity& s, std::vector<float>&) {
             s.traversalOrder = {0, 0};
         },
         "traversal order"},
        {"a level missing", [](nn::Sparsity& s, std::vector<float>&) { s.levels.pop_back(); }, "do not agree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nn::Sparsity sp = csr;
        std::vector<float> stored = {7, 8, 9};
        c.change(sp, stored);
        error.clear();
        EXPECT_FALSE(nn::Densify(sp, {3, 4}, stored, &dense, &error));
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
}

TEST(NnReader, RealModelsStructure) {
    nn::Model m;
    std::string error;
    ASSERT_TRUE(nn::ReadTfliteFile(kLandscape, &m, &error)) << error;
    ASSERT_EQ(m.inputs.size(), 1u);
    EXPECT_EQ(m.tensors[m.inputs[0]].shape, (std::vector<int>{1, 144, 256, 3}));
    EXPECT_EQ(m.tensors[m.outputs[0]].shape, (std::vector<int>{1, 144, 256, 1}));
    int transpose = 0;
    for (const nn::Operator& op : m.operators) transpose += op.type == OpType::TransposeConvBias;
    EXPECT_EQ(transpose, 1);
    EXPECT_EQ(m.operators.back().type, OpType::Logistic);
    EXPECT_FALSE(nn::ReadTfliteFile(kLandscape + ".missing", &m, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// Truncated or with an offset flipped, a file is refused with a message; never
// read out of bounds (the sanitizer build runs this too). The selfie model, the
// person detector (sparse filters, two outputs) and a landmark model (five).
TEST(NnReader, RefusesDamagedFiles) {
    for (const std::string& path :
         {kLandscape, PoseFile("pose_solution_packed_assets.data"), PoseFile("pose_landmark_lite.tflite")}) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> good = ReadBytes(path);
        ASSERT_GT(good.size(), 100000u);
        nn::Model m;
        std::string error;
        for (size_t size : {size_t(0), size_t(3), size_t(8), size_t(64), good.size() / 3, good.size() / 2,
                            good.size() - 1000, good.size() - 1}) {
            SCOPED_TRACE(size);
            error.clear();
            EXPECT_FALSE(nn::ReadTflite(std::vector<uint8_t>(good.begin(), good.begin() + size), &m, &error));
            EXPECT_FALSE(error.empty());
        }
        {
            std::vector<uint8_t> bad = good;
            bad[3] ^= 0x40;  // the root offset now points past the end
            EXPECT_FALSE(nn::ReadTflite(bad, &m, &error));
            EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        }
        {
            std::vector<uint8_t> bad = good;
            bad[4] = 'X';
            EXPECT_FALSE(nn::ReadTflite(bad, &m, &error));
            EXPECT_NE(error.find("TFL3"), std::string::npos) << error;
        }
        // Some three hundred words through the file made huge: each copy loads (a
        // changed weight) or is refused with a message.
        int refused = 0;
        const size_t step = std::max<size_t>(508, good.size() / 300 / 4 * 4);
        for (size_t at = 8; at + 4 <= good.size(); at += step) {  // aligned: good[at + 3] is a word's top byte
            good[at + 3] ^= 0x80;
            error.clear();
            if (!nn::ReadTflite(good, &m, &error)) {
                ++refused;
                EXPECT_FALSE(error.empty()) << at;
            }
            good[at + 3] ^= 0x80;
        }
        EXPECT_GT(refused, 0);
    }
}
