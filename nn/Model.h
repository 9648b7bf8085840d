// A network as plain data: tensors (shape, constant values) and operators with
// their options as fields, in the order they run. The file reader fills it and
// the GL engine and the tests' CPU reference both consume it, so the shape
// arithmetic every operator needs lives here once (CheckModel, OutputShape).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorfx::nn {

enum class OpType {
    Add,
    AveragePool2D,
    Conv2D,
    DepthwiseConv2D,
    Logistic,
    Mul,
    Relu,
    ResizeBilinear,
    Mean,
    HardSwish,
    TransposeConvBias,
    MaxPool2D,
    Pad,
    DepthToSpace,
    Concatenation,
    Reshape
};
enum class Activation { None, Relu, ReluN1To1, Relu6 };
enum class Padding { Same, Valid };

const char* OpName(OpType type);

struct Tensor {
    std::string name;
    std::vector<int> shape;
    // Constants only: float values after dequantising, or int32 values (sizes, axes).
    bool constant = false;
    std::vector<float> data;
    std::vector<int32_t> ints;

    long long Elements() const;
};

struct Operator {
    OpType type = OpType::Add;
    std::vector<int> inputs, outputs;  // tensor indices; -1 is an absent optional input (a bias)
    Activation activation = Activation::None;
    Padding padding = Padding::Valid;
    int strideW = 1, strideH = 1;
    int depthMultiplier = 1;
    int filterW = 1, filterH = 1;  // a pool's window
    bool alignCorners = false, halfPixelCenters = false;
    bool keepDims = false;
    int blockSize = 1;  // DEPTH_TO_SPACE
    int axis = 0;       // CONCATENATION, as the file gives it (may be negative)
};

struct Model {
    std::vector<Tensor> tensors;
    std::vector<Operator> operators;
    std::vector<int> inputs, outputs;
};

// The concatenation's axis as a Shape4 dimension: 0 rows, 1 columns, 2
// channels; -1 when it is the batch or out of range.
int ConcatDimension(const Model& model, const Operator& op);
// A PAD's amounts before each of rows, columns and channels (its constant
// second input, [[batch], [rows], [columns], [channels]] pairs for rank 4).
struct PadAmounts {
    int before[3] = {0, 0, 0}, after[3] = {0, 0, 0};
};
bool ReadPadAmounts(const Model& model, const Operator& op, PadAmounts* out);

// NHWC with a batch of one, as every computed tensor here is. A tensor of
// lower rank takes the last dimensions: [1, N, C] is one row of N by C.
struct Shape4 {
    int h = 0, w = 0, c = 0;
};
Shape4 AsShape4(const Tensor& t);

// Leading padding (before the first row or column) of a convolution over `in`
// with kernel k and stride s, and its output size.
struct Window {
    int out = 0, padBefore = 0;
};
Window ConvWindow(Padding padding, int in, int k, int s);
// The transposed convolution: output size from the input, padding as the
// forward convolution from that output back to `in` would use.
Window TransposeWindow(Padding padding, int in, int k, int s);

// Whether the GL engine and the reference can run the model: one float NHWC
// input, one or more outputs, every operator's inputs present, shapes
// consistent with what each operator computes. The message names what is refused.
bool CheckModel(const Model& model, std::string* error);

}  // namespace qorfx::nn
