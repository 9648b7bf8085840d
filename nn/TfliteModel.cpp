#include "nn/TfliteModel.h"

#include <flatbuffers/flatbuffers.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qorfx::nn {

namespace {

using flatbuffers::Table;
using flatbuffers::Vector;
using flatbuffers::Verifier;

// Field ids of the schema's tables; a field's vtable slot is 4 + 2 * id.
constexpr flatbuffers::voffset_t Slot(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }
namespace model_f {
constexpr auto kOperatorCodes = Slot(1), kSubgraphs = Slot(2), kBuffers = Slot(4);
}
namespace code_f {
constexpr auto kDeprecatedBuiltin = Slot(0), kCustomCode = Slot(1), kBuiltin = Slot(3);
}
namespace subgraph_f {
constexpr auto kTensors = Slot(0), kInputs = Slot(1), kOutputs = Slot(2), kOperators = Slot(3);
}
namespace tensor_f {
constexpr auto kShape = Slot(0), kType = Slot(1), kBuffer = Slot(2), kName = Slot(3), kSparsity = Slot(6);
}
namespace buffer_f {
constexpr auto kData = Slot(0), kOffset = Slot(1);
}
// builtin_options is a union: its type takes id 3, its value id 4.
namespace operator_f {
constexpr auto kOpcodeIndex = Slot(0), kInputs = Slot(1), kOutputs = Slot(2), kOptionsType = Slot(3),
               kOptions = Slot(4), kCustomOptions = Slot(5);
}
namespace conv_f {
constexpr auto kPadding = Slot(0), kStrideW = Slot(1), kStrideH = Slot(2), kActivation = Slot(3), kDilationW = Slot(4),
               kDilationH = Slot(5);
}
namespace depthwise_f {
constexpr auto kPadding = Slot(0), kStrideW = Slot(1), kStrideH = Slot(2), kMultiplier = Slot(3), kActivation = Slot(4),
               kDilationW = Slot(5), kDilationH = Slot(6);
}
namespace pool_f {
constexpr auto kPadding = Slot(0), kStrideW = Slot(1), kStrideH = Slot(2), kFilterW = Slot(3), kFilterH = Slot(4),
               kActivation = Slot(5);
}
namespace add_f {
constexpr auto kActivation = Slot(0);
}
namespace mul_f {
constexpr auto kActivation = Slot(0);
}
namespace resize_f {
constexpr auto kAlignCorners = Slot(2), kHalfPixelCenters = Slot(3);
}
namespace reducer_f {
constexpr auto kKeepDims = Slot(0);
}
namespace concat_f {
constexpr auto kAxis = Slot(0), kActivation = Slot(1);
}
namespace depth_to_space_f {
constexpr auto kBlockSize = Slot(0);
}
namespace sparsity_f {
constexpr auto kTraversalOrder = Slot(0), kBlockMap = Slot(1), kDimMetadata = Slot(2);
}
// array_segments and array_indices are unions: type at ids 2 and 4, value at 3 and 5.
namespace dimension_f {
constexpr auto kFormat = Slot(0), kDenseSize = Slot(1), kSegmentsType = Slot(2), kSegments = Slot(3),
               kIndicesType = Slot(4), kIndices = Slot(5);
}
namespace index_vector_f {
constexpr auto kValues = Slot(0);
}

// BuiltinOperator codes.
enum Builtin : int32_t {
    kAdd = 0,
    kAveragePool2D = 1,
    kConcatenation = 2,
    kConv2D = 3,
    kDepthwise = 4,
    kDepthToSpace = 5,
    kDequantize = 6,
    kLogistic = 14,
    kMaxPool2D = 17,
    kMul = 18,
    kRelu = 19,
    kReshape = 22,
    kResizeBilinear = 23,
    kCustom = 32,
    kPad = 34,
    kMean = 40,
    kHardSwish = 117,
    kDensify = 124
};
// BuiltinOptions union members.
enum OptionsType : uint8_t {
    kNoOptions = 0,
    kConvOptions = 1,
    kDepthwiseOptions = 2,
    kPool2DOptions = 5,
    kConcatenationOptions = 10,
    kAddOptions = 11,
    kResizeBilinearOptions = 15,
    kReshapeOptions = 17,
    kMulOptions = 21,
    kPadOptions = 22,
    kReducerOptions = 27,
    kDepthToSpaceOptions = 94
};
// SparseIndexVector union members.
enum IndexVectorType : uint8_t { kInt32Vector = 1, kUint16Vector = 2, kUint8Vector = 3 };
// TensorType.
enum TensorType : int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };

const char* TypeName(int type) {
    static const char* const names[] = {"FLOAT32", "FLOAT16", "INT32",     "UINT8", "INT64",   "STRING",
                                        "BOOL",    "INT16",   "COMPLEX64", "INT8",  "FLOAT64", "COMPLEX128"};
    return type >= 0 && type < 12 ? names[type] : "an unknown type";
}

float HalfToFloat(uint16_t h) {
    const int sign = h >> 15, exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    float v;
    if (exponent == 0) {
        v = static_cast<float>(mantissa) * (1.0f / 16777216.0f);  // 2^-24: subnormals are exact in float
    } else if (exponent == 31) {
        v = mantissa ? NAN : INFINITY;
    } else {  // the same value with float's exponent bias: the bits move, nothing rounds
        const uint32_t bits = static_cast<uint32_t>(exponent + 112) << 23 | static_cast<uint32_t>(mantissa) << 13;
        std::memcpy(&v, &bits, 4);
    }
    return sign ? -v : v;
}

class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, std::string* error)
        : bytes(bytes), verifier(bytes.data(), bytes.size()), error(error) {}

    bool Read(Model* out);

private:
    const std::vector<uint8_t>& bytes;
    Verifier verifier;
    std::string* error;
    const Vector<flatbuffers::Offset<Table>>* buffers = nullptr;

    bool Fail(const std::string& what) {
        if (error) *error = what;
        return false;
    }
    bool Damaged(const char* what) { return Fail(std::string("damaged model file: ") + what + " cannot be read"); }

    // The table's start and vtable; its fields are verified one by one as they are read.
    bool VerifyTable(const Table* t) { return t && t->VerifyTableStart(verifier); }
    bool End() { return verifier.EndTable(); }
    template <class T>
    bool Scalar(const Table* t, flatbuffers::voffset_t field) {
        return t->VerifyField<T>(verifier, field, sizeof(T));
    }
    template <class T>
    bool VectorField(const Table* t, flatbuffers::voffset_t field) {
        return t->VerifyOffset(verifier, field) && verifier.VerifyVector(t->GetPointer<const Vector<T>*>(field));
    }
    bool StringField(const Table* t, flatbuffers::voffset_t field) {
        return t->VerifyOffset(verifier, field) &&
               verifier.VerifyString(t->GetPointer<const flatbuffers::String*>(field));
    }
    // A vector of tables, each entry's own start verified by the caller.
    bool TablesField(const Table* t, flatbuffers::voffset_t field) {
        return VectorField<flatbuffers::Offset<Table>>(t, field);
    }

    bool ReadCodes(const Table* model, std::vector<int32_t>* codes, std::vector<std::string>* custom);
    bool ReadTensor(const Table* t, size_t index, Tensor* out, bool* half);
    bool ReadSparsity(const Table* t, Sparsity* out);
    bool ReadIndexVector(const Table* dim, flatbuffers::voffset_t typeField, flatbuffers::voffset_t field,
                         std::vector<int>* out);
    bool ReadOperator(const Table* op, size_t index, const std::vector<int32_t>& codes,
                      const std::vector<std::string>& custom, Model* model, bool* dequantize);
    bool ReadOptions(const Table* op, int32_t code, uint8_t type, Operator* out, const std::string& where);
    static bool IntVector(const Vector<int32_t>* v, std::vector<int>* out) {
        out->clear();
        if (v)
            for (int32_t x : *v) out->push_back(x);
        return true;
    }
};

bool Reader::ReadCodes(const Table* model, std::vector<int32_t>* codes, std::vector<std::string>* custom) {
    if (!TablesField(model, model_f::kOperatorCodes)) return Damaged("the operator codes");
    const auto* list = model->GetPointer<const Vector<flatbuffers::Offset<Table>>*>(model_f::kOperatorCodes);
    if (!list) return Fail("the model has no operator codes");
    for (const Table* code : *list) {
        if (!VerifyTable(code) || !Scalar<int8_t>(code, code_f::kDeprecatedBuiltin) ||
            !StringField(code, code_f::kCustomCode) || !Scalar<int32_t>(code, code_f::kBuiltin) || !End())
            return Damaged("an operator code");
        // Files from before the 32-bit field keep the code in the old byte; newer ones
        // put 127 there and the code in the new field.
        const int32_t old = code->GetField<int8_t>(code_f::kDeprecatedBuiltin, 0);
        const int32_t now = code->GetField<int32_t>(code_f::kBuiltin, 0);
        codes->push_back(std::max(old, now));
        const auto* name = code->GetPointer<const flatbuffers::String*>(code_f::kCustomCode);
        custom->push_back(name ? name->str() : std::string());
    }
    return true;
}

// Each stored value, little-endian in the file: int32 to ints, float16 and float32 to floats.
bool DecodeValues(const uint8_t* p, size_t count, int type, Tensor* out) {
    if (type == kInt32) {
        out->ints.resize(count);
        for (size_t i = 0; i < count; ++i) {
            int32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            out->ints[i] = flatbuffers::EndianScalar(v);
        }
    } else if (type == kFloat16) {
        out->data.resize(count);
        for (size_t i = 0; i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            out->data[i] = HalfToFloat(flatbuffers::EndianScalar(v));
        }
    } else {
        out->data.resize(count);
        for (size_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, p + 4 * i, 4);
            out->data[i] = flatbuffers::EndianScalar(v);
        }
    }
    return true;
}

bool Reader::ReadIndexVector(const Table* dim, flatbuffers::voffset_t typeField, flatbuffers::voffset_t field,
                             std::vector<int>* out) {
    if (!Scalar<uint8_t>(dim, typeField) || !dim->VerifyOffset(verifier, field)) return false;
    const uint8_t type = dim->GetField<uint8_t>(typeField, 0);
    const Table* v = dim->GetPointer<const Table*>(field);
    out->clear();
    if (type == 0 && !v) return true;
    if (!VerifyTable(v)) return false;
    bool ok = false;
    if (type == kInt32Vector && VectorField<int32_t>(v, index_vector_f::kValues)) {
        ok = true;
        if (const auto* values = v->GetPointer<const Vector<int32_t>*>(index_vector_f::kValues))
            for (int32_t x : *values) out->push_back(x);
    } else if (type == kUint16Vector && VectorField<uint16_t>(v, index_vector_f::kValues)) {
        ok = true;
        if (const auto* values = v->GetPointer<const Vector<uint16_t>*>(index_vector_f::kValues))
            for (uint16_t x : *values) out->push_back(x);
    } else if (type == kUint8Vector && VectorField<uint8_t>(v, index_vector_f::kValues)) {
        ok = true;
        if (const auto* values = v->GetPointer<const Vector<uint8_t>*>(index_vector_f::kValues))
            for (uint8_t x : *values) out->push_back(x);
    }
    return ok && End();
}

bool Reader::ReadSparsity(const Table* t, Sparsity* out) {
    if (!VerifyTable(t) || !VectorField<int32_t>(t, sparsity_f::kTraversalOrder) ||
        !VectorField<int32_t>(t, sparsity_f::kBlockMap) ||
        !VectorField<flatbuffers::Offset<Table>>(t, sparsity_f::kDimMetadata))
        return false;
    IntVector(t->GetPointer<const Vector<int32_t>*>(sparsity_f::kTraversalOrder), &out->traversalOrder);
    IntVector(t->GetPointer<const Vector<int32_t>*>(sparsity_f::kBlockMap), &out->blockMap);
    if (const auto* dims = t->GetPointer<const Vector<flatbuffers::Offset<Table>>*>(sparsity_f::kDimMetadata))
        for (const Table* d : *dims) {
            SparseLevel level;
            if (!VerifyTable(d) || !Scalar<int8_t>(d, dimension_f::kFormat) ||
                !Scalar<int32_t>(d, dimension_f::kDenseSize) ||
                !ReadIndexVector(d, dimension_f::kSegmentsType, dimension_f::kSegments, &level.segments) ||
                !ReadIndexVector(d, dimension_f::kIndicesType, dimension_f::kIndices, &level.indices) || !End())
                return false;
            const int8_t format = d->GetField<int8_t>(dimension_f::kFormat, 0);
            if (format != 0 && format != 1) return false;
            level.csr = format == 1;
            level.denseSize = d->GetField<int32_t>(dimension_f::kDenseSize, 0);
            out->levels.push_back(std::move(level));
        }
    return End();
}

bool Reader::ReadTensor(const Table* t, size_t index, Tensor* out, bool* half) {
    if (!VerifyTable(t) || !VectorField<int32_t>(t, tensor_f::kShape) || !Scalar<int8_t>(t, tensor_f::kType) ||
        !Scalar<uint32_t>(t, tensor_f::kBuffer) || !StringField(t, tensor_f::kName) ||
        !t->VerifyOffset(verifier, tensor_f::kSparsity))
        return Damaged("a tensor");
    const auto* name = t->GetPointer<const flatbuffers::String*>(tensor_f::kName);
    out->name = name ? name->str() : std::string();
    IntVector(t->GetPointer<const Vector<int32_t>*>(tensor_f::kShape), &out->shape);
    const std::string which = "tensor " + std::to_string(index) + " (" + out->name + ")";
    Sparsity sparsity;
    const Table* sparse = t->GetPointer<const Table*>(tensor_f::kSparsity);
    if (sparse && !ReadSparsity(sparse, &sparsity)) return Damaged("a tensor's sparsity");
    if (!End()) return Damaged("a tensor");
    const int type = t->GetField<int8_t>(tensor_f::kType, 0);
    const uint32_t bufferIndex = t->GetField<uint32_t>(tensor_f::kBuffer, 0);
    if (!buffers || bufferIndex >= buffers->size()) return Damaged("a tensor's buffer index");
    const Table* buffer = buffers->Get(bufferIndex);
    if (!VerifyTable(buffer) || !VectorField<uint8_t>(buffer, buffer_f::kData) ||
        !Scalar<uint64_t>(buffer, buffer_f::kOffset) || !End())
        return Damaged("a buffer");
    if (buffer->GetField<uint64_t>(buffer_f::kOffset, 0) != 0)
        return Fail(which + " keeps its data outside the flatbuffer, which is not implemented");
    const auto* data = buffer->GetPointer<const Vector<uint8_t>*>(buffer_f::kData);
    *half = false;
    if (!data || data->size() == 0) {  // computed
        if (sparse) return Fail(which + " is sparse without stored values");
        // A float16 tensor is computed only by a DENSIFY or DEQUANTIZE, which run at load.
        if (type == kFloat16) {
            *half = true;
            return true;
        }
        if (type != kFloat32)
            return Fail(which + " is computed as " + TypeName(type) + "; only FLOAT32 is implemented");
        return true;
    }
    long long elements = 1;
    for (int d : out->shape) {
        if (d < 0 || d > (1 << 24)) return Fail(which + " has an unusable shape");
        elements *= d;
        if (elements > (1LL << 28)) return Fail(which + " is too large");
    }
    const size_t width = type == kFloat16 ? 2 : 4;
    if (type != kFloat32 && type != kFloat16 && type != kInt32)
        return Fail(which + " is a constant of type " + TypeName(type) + ", which is not implemented");
    if (sparse && type == kInt32) return Fail(which + " is a sparse INT32 constant, which is not implemented");
    if (data->size() % width != 0 || (!sparse && data->size() != static_cast<size_t>(elements) * width))
        return Fail(which + ": its data does not match its shape");
    out->constant = true;
    if (!sparse) return DecodeValues(data->data(), data->size() / width, type, out);
    // Sparse weights are made dense here, once: every pass reads dense filters.
    Tensor stored;
    DecodeValues(data->data(), data->size() / width, type, &stored);
    std::string why;
    if (!Densify(sparsity, out->shape, stored.data, &out->data, &why)) return Fail(which + ": " + why);
    return true;
}

bool ActivationOf(int8_t code, Activation* out) {
    switch (code) {
        case 0:
            *out = Activation::None;
            return true;
        case 1:
            *out = Activation::Relu;
            return true;
        case 2:
            *out = Activation::ReluN1To1;
            return true;
        case 3:
            *out = Activation::Relu6;
            return true;
        default:
            return false;  // TANH, SIGN_BIT
    }
}

bool Reader::ReadOptions(const Table* op, int32_t code, uint8_t type, Operator* out, const std::string& where) {
    const Table* o = op->GetPointer<const Table*>(operator_f::kOptions);
    if (o && !VerifyTable(o)) return Damaged("an operator's options");
    // Each field read is verified at its width first.
    bool intact = true;
    auto byteField = [&](flatbuffers::voffset_t f) -> int8_t {
        if (!Scalar<int8_t>(o, f)) intact = false;
        return intact ? o->GetField<int8_t>(f, 0) : 0;
    };
    auto intField = [&](flatbuffers::voffset_t f, int32_t fallback) -> int32_t {
        if (!Scalar<int32_t>(o, f)) intact = false;
        return intact ? o->GetField<int32_t>(f, fallback) : fallback;
    };
    auto expect = [&](uint8_t want) {
        if (type == want && o) return true;
        return Fail(where + " has options of union type " + std::to_string(type) + " where " + std::to_string(want) +
                    " is expected");
    };
    auto activation = [&](int8_t a) {
        if (ActivationOf(a, &out->activation)) return true;
        return Fail(where + " has fused activation " + std::to_string(a) + ", which is not implemented");
    };
    auto padding = [&](int8_t p) {  // SAME = 0, VALID = 1
        if (p != 0 && p != 1) return Fail(where + " has padding " + std::to_string(p) + ", which is not implemented");
        out->padding = p == 0 ? Padding::Same : Padding::Valid;
        return true;
    };
    auto undilated = [&](int32_t w, int32_t h) {
        return (w == 1 && h == 1) || Fail(where + " is dilated, which is not implemented");
    };
    bool ok = true;
    switch (code) {
        case kConv2D: {
            if (!expect(kConvOptions)) return false;
            const int8_t p = byteField(conv_f::kPadding), a = byteField(conv_f::kActivation);
            out->strideW = intField(conv_f::kStrideW, 0);
            out->strideH = intField(conv_f::kStrideH, 0);
            const int32_t dw = intField(conv_f::kDilationW, 1), dh = intField(conv_f::kDilationH, 1);
            ok = intact && padding(p) && activation(a) && undilated(dw, dh);
            break;
        }
        case kDepthwise: {
            if (!expect(kDepthwiseOptions)) return false;
            const int8_t p = byteField(depthwise_f::kPadding), a = byteField(depthwise_f::kActivation);
            out->strideW = intField(depthwise_f::kStrideW, 0);
            out->strideH = intField(depthwise_f::kStrideH, 0);
            out->depthMultiplier = intField(depthwise_f::kMultiplier, 0);
            const int32_t dw = intField(depthwise_f::kDilationW, 1), dh = intField(depthwise_f::kDilationH, 1);
            ok = intact && padding(p) && activation(a) && undilated(dw, dh);
            break;
        }
        case kAveragePool2D:
        case kMaxPool2D: {
            if (!expect(kPool2DOptions)) return false;
            const int8_t p = byteField(pool_f::kPadding), a = byteField(pool_f::kActivation);
            out->strideW = intField(pool_f::kStrideW, 0);
            out->strideH = intField(pool_f::kStrideH, 0);
            out->filterW = intField(pool_f::kFilterW, 0);
            out->filterH = intField(pool_f::kFilterH, 0);
            ok = intact && padding(p) && activation(a);
            break;
        }
        // Without options an ADD or MUL has no fused activation.
        case kAdd:
            if (type == kNoOptions) break;
            ok = expect(kAddOptions) && activation(byteField(add_f::kActivation)) && intact;
            break;
        case kMul:
            if (type == kNoOptions) break;
            ok = expect(kMulOptions) && activation(byteField(mul_f::kActivation)) && intact;
            break;
        case kResizeBilinear:
            if (type == kNoOptions) break;
            if (!expect(kResizeBilinearOptions)) return false;
            out->alignCorners = byteField(resize_f::kAlignCorners) != 0;
            out->halfPixelCenters = byteField(resize_f::kHalfPixelCenters) != 0;
            break;
        case kMean:
            if (type == kNoOptions) break;
            if (!expect(kReducerOptions)) return false;
            out->keepDims = byteField(reducer_f::kKeepDims) != 0;
            break;
        case kConcatenation:
            if (!expect(kConcatenationOptions)) return false;
            out->axis = intField(concat_f::kAxis, 0);
            ok = activation(byteField(concat_f::kActivation)) && intact;
            break;
        case kDepthToSpace:
            if (!expect(kDepthToSpaceOptions)) return false;
            out->blockSize = intField(depth_to_space_f::kBlockSize, 0);
            break;
        // The paddings and the new shape are tensors; the options add nothing read here.
        case kPad:
            if (type != kNoOptions && !expect(kPadOptions)) return false;
            break;
        case kReshape:
            if (type != kNoOptions && !expect(kReshapeOptions)) return false;
            break;
        default:
            if (type != kNoOptions) return Fail(where + " has options, which are not implemented for it");
    }
    if (!intact) return Damaged("an operator's options");
    if (o && !End()) return Damaged("an operator's options");
    return ok;
}

bool Reader::ReadOperator(const Table* op, size_t index, const std::vector<int32_t>& codes,
                          const std::vector<std::string>& custom, Model* model, bool* dequantize) {
    if (!VerifyTable(op) || !Scalar<uint32_t>(op, operator_f::kOpcodeIndex) ||
        !VectorField<int32_t>(op, operator_f::kInputs) || !VectorField<int32_t>(op, operator_f::kOutputs) ||
        !Scalar<uint8_t>(op, operator_f::kOptionsType) || !op->VerifyOffset(verifier, operator_f::kOptions) ||
        !VectorField<uint8_t>(op, operator_f::kCustomOptions))
        return Damaged("an operator");
    const uint32_t codeIndex = op->GetField<uint32_t>(operator_f::kOpcodeIndex, 0);
    if (codeIndex >= codes.size()) return Damaged("an operator's code index");
    const int32_t code = codes[codeIndex];
    Operator out;
    IntVector(op->GetPointer<const Vector<int32_t>*>(operator_f::kInputs), &out.inputs);
    IntVector(op->GetPointer<const Vector<int32_t>*>(operator_f::kOutputs), &out.outputs);
    for (int t : out.inputs)
        if (t < -1 || t >= static_cast<int>(model->tensors.size())) return Damaged("an operator's input index");
    for (int t : out.outputs)
        if (t < 0 || t >= static_cast<int>(model->tensors.size())) return Damaged("an operator's output index");
    std::string where = "operator " + std::to_string(index) + " (builtin code " + std::to_string(code) + ")";
    *dequantize = false;
    switch (code) {
        case kAdd:
            out.type = OpType::Add;
            break;
        case kAveragePool2D:
            out.type = OpType::AveragePool2D;
            break;
        case kConv2D:
            out.type = OpType::Conv2D;
            break;
        case kDepthwise:
            out.type = OpType::DepthwiseConv2D;
            break;
        case kLogistic:
            out.type = OpType::Logistic;
            break;
        case kMul:
            out.type = OpType::Mul;
            break;
        case kRelu:
            out.type = OpType::Relu;
            break;
        case kResizeBilinear:
            out.type = OpType::ResizeBilinear;
            break;
        case kMean:
            out.type = OpType::Mean;
            break;
        case kHardSwish:
            out.type = OpType::HardSwish;
            break;
        case kMaxPool2D:
            out.type = OpType::MaxPool2D;
            break;
        case kPad:
            out.type = OpType::Pad;
            break;
        case kDepthToSpace:
            out.type = OpType::DepthToSpace;
            break;
        case kConcatenation:
            out.type = OpType::Concatenation;
            break;
        case kReshape:
            out.type = OpType::Reshape;
            // The target shape, when given as a tensor, is the output's own shape again.
            if (out.inputs.size() > 1) out.inputs.resize(1);
            break;
        case kDensify:
        case kDequantize: {
            // Float16 constants become float32 here, once, and sparse ones were made
            // dense as they were read: both operators go.
            const char* name = code == kDensify ? "DENSIFY" : "DEQUANTIZE";
            if (out.inputs.size() != 1 || out.outputs.size() != 1 || out.inputs[0] < 0)
                return Fail(where + " " + name + " needs one input and one output");
            Tensor& src = model->tensors[out.inputs[0]];
            Tensor& dst = model->tensors[out.outputs[0]];
            if (!src.constant || src.data.empty() || dst.constant || src.shape != dst.shape)
                return Fail(where + " " + name + " of anything but a float constant is not implemented");
            dst.constant = true;
            dst.data = src.data;
            *dequantize = true;
            return End() || Damaged("an operator");
        }
        case kCustom: {
            const std::string& name = custom[codeIndex];
            if (name != "Convolution2DTransposeBias")
                return Fail(where + " is the custom operator \"" + name + "\", which is not implemented");
            const auto* options = op->GetPointer<const Vector<uint8_t>*>(operator_f::kCustomOptions);
            // Three little-endian int32: padding (1 = SAME, 2 = VALID), stride width, stride height.
            if (!options || options->size() < 12) return Fail(where + " Convolution2DTransposeBias has no options");
            int32_t v[3];
            std::memcpy(v, options->data(), 12);
            for (int32_t& x : v) x = flatbuffers::EndianScalar(x);
            if (v[0] != 1 && v[0] != 2)
                return Fail(where + " Convolution2DTransposeBias has padding " + std::to_string(v[0]) +
                            ", which is not implemented");
            out.type = OpType::TransposeConvBias;
            out.padding = v[0] == 1 ? Padding::Same : Padding::Valid;
            out.strideW = v[1];
            out.strideH = v[2];
            model->operators.push_back(out);
            return End() || Damaged("an operator");
        }
        default:
            return Fail(where + " is an operator that is not implemented");
    }
    where = "operator " + std::to_string(index) + " (" + OpName(out.type) + ")";
    if (!ReadOptions(op, code, op->GetField<uint8_t>(operator_f::kOptionsType, 0), &out, where)) return false;
    if (!End()) return Damaged("an operator");
    // The filter knows the multiplier; the option of older converters can be 0.
    if (out.type == OpType::DepthwiseConv2D && out.inputs.size() >= 2 && out.inputs[0] >= 0 && out.inputs[1] >= 0) {
        const Shape4 in = AsShape4(model->tensors[out.inputs[0]]);
        const Tensor& f = model->tensors[out.inputs[1]];
        if (f.shape.size() == 4 && in.c > 0 && f.shape[3] % in.c == 0) out.depthMultiplier = f.shape[3] / in.c;
    }
    model->operators.push_back(out);
    return true;
}

bool Reader::Read(Model* out) {
    if (bytes.size() < 8 || bytes.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) return Damaged("the file header");
    if (!flatbuffers::BufferHasIdentifier(bytes.data(), "TFL3")) return Fail("not a TFLite model (no TFL3 identifier)");
    const flatbuffers::uoffset_t root = verifier.VerifyOffset(0);
    if (!root) return Damaged("the root table");
    const Table* model = reinterpret_cast<const Table*>(bytes.data() + root);
    if (!VerifyTable(model) || !TablesField(model, model_f::kSubgraphs) || !TablesField(model, model_f::kBuffers))
        return Damaged("the model table");
    std::vector<int32_t> codes;
    std::vector<std::string> custom;
    if (!ReadCodes(model, &codes, &custom)) return false;
    buffers = model->GetPointer<const Vector<flatbuffers::Offset<Table>>*>(model_f::kBuffers);
    const auto* subgraphs = model->GetPointer<const Vector<flatbuffers::Offset<Table>>*>(model_f::kSubgraphs);
    if (!subgraphs || subgraphs->size() != 1) return Fail("the model must have exactly one subgraph");
    const Table* g = subgraphs->Get(0);
    if (!VerifyTable(g) || !TablesField(g, subgraph_f::kTensors) || !VectorField<int32_t>(g, subgraph_f::kInputs) ||
        !VectorField<int32_t>(g, subgraph_f::kOutputs) || !TablesField(g, subgraph_f::kOperators))
        return Damaged("the subgraph");
    Model m;
    std::vector<int> computedHalf;
    if (const auto* tensors = g->GetPointer<const Vector<flatbuffers::Offset<Table>>*>(subgraph_f::kTensors))
        for (flatbuffers::uoffset_t i = 0; i < tensors->size(); ++i) {
            Tensor t;
            bool half = false;
            if (!ReadTensor(tensors->Get(i), i, &t, &half)) return false;
            if (half) computedHalf.push_back(static_cast<int>(i));
            m.tensors.push_back(std::move(t));
        }
    IntVector(g->GetPointer<const Vector<int32_t>*>(subgraph_f::kInputs), &m.inputs);
    IntVector(g->GetPointer<const Vector<int32_t>*>(subgraph_f::kOutputs), &m.outputs);
    for (int t : m.inputs)
        if (t < 0 || t >= static_cast<int>(m.tensors.size())) return Damaged("the subgraph's inputs");
    for (int t : m.outputs)
        if (t < 0 || t >= static_cast<int>(m.tensors.size())) return Damaged("the subgraph's outputs");
    if (const auto* ops = g->GetPointer<const Vector<flatbuffers::Offset<Table>>*>(subgraph_f::kOperators))
        for (flatbuffers::uoffset_t i = 0; i < ops->size(); ++i) {
            bool dequantize = false;
            if (!ReadOperator(ops->Get(i), i, codes, custom, &m, &dequantize)) return false;
        }
    if (!End() || !End()) return Damaged("the model table");
    // A float16 tensor nothing reads and no pass writes is harmless; one a pass would hold is not.
    std::vector<bool> used(m.tensors.size(), false);
    for (const Operator& op : m.operators)
        for (int t : op.outputs) used[t] = true;
    for (int t : m.inputs) used[t] = true;
    for (int t : m.outputs) used[t] = true;
    for (int i : computedHalf)
        if (!m.tensors[i].constant && used[i])
            return Fail("tensor " + std::to_string(i) + " (" + m.tensors[i].name +
                        ") is computed as FLOAT16; only FLOAT32 is implemented");
    if (!CheckModel(m, error)) return false;
    *out = std::move(m);
    return true;
}

}  // namespace

bool Densify(const Sparsity& sp, const std::vector<int>& shape, const std::vector<float>& stored,
             std::vector<float>* dense, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = "sparse layout: " + what;
        return false;
    };
    const int n = static_cast<int>(shape.size());
    const int levels = static_cast<int>(sp.traversalOrder.size());
    const int k = levels - n;
    if (n < 1 || k < 0 || static_cast<int>(sp.levels.size()) != levels || static_cast<int>(sp.blockMap.size()) != k)
        return fail("the traversal order, block map and dimension metadata do not agree in length");
    long long elements = 1;
    for (int d : shape) {
        if (d < 1 || d > (1 << 24)) return fail("the shape has an empty or huge dimension");
        elements *= d;
        if (elements > (1LL << 28)) return fail("the tensor is too large");
    }
    // The first n levels are the tensor's dimensions in some order, the rest its block dimensions.
    std::vector<bool> seen(static_cast<size_t>(levels), false);
    for (int l = 0; l < levels; ++l) {
        const int d = sp.traversalOrder[l];
        if (d < 0 || d >= levels || seen[d] || (l < n) != (d < n))
            return fail("the traversal order is not the dimensions, then the block dimensions");
        seen[d] = true;
    }
    std::vector<int> blockSize(static_cast<size_t>(k), 1), blocksOf(static_cast<size_t>(n), 1);
    for (int b = 0; b < k; ++b) {
        const int of = sp.blockMap[b];
        if (of < 0 || of >= n) return fail("the block map names no dimension");
        for (int l = n; l < levels; ++l)
            if (sp.traversalOrder[l] == n + b) blockSize[b] = sp.levels[l].denseSize;
        if (blockSize[b] < 1 || shape[of] % blockSize[b] != 0 || sp.levels[n + b].csr)
            return fail("a block dimension is not a dense divisor of its dimension");
        blocksOf[of] *= blockSize[b];
    }
    // Each level's extent: what its coordinate must stay below.
    std::vector<int> extent(static_cast<size_t>(levels));
    long long denseNodes = 1;
    for (int l = 0; l < levels; ++l) {
        const int d = sp.traversalOrder[l];
        extent[l] = d < n ? shape[d] / blocksOf[d] : blockSize[d - n];
        if (!sp.levels[l].csr) {
            if (sp.levels[l].denseSize != extent[l]) return fail("a dense level's size is not its dimension's");
            denseNodes *= extent[l];
            if (denseNodes > elements) return fail("the dense levels hold more than the tensor");
        }
    }
    dense->assign(static_cast<size_t>(elements), 0.0f);
    // Depth first, a parent position carried down; each leaf takes the next stored value.
    struct Walk {
        const Sparsity& sp;
        const std::vector<int>& shape;
        const std::vector<float>& stored;
        const std::vector<int>& extent;
        const std::vector<int>& blockSize;
        std::vector<float>& dense;
        std::string why;
        size_t next = 0;
        std::vector<int> chosen, coordinate;

        bool Leaf() {
            const int n = static_cast<int>(shape.size()), levels = static_cast<int>(extent.size());
            if (next >= stored.size()) return Stop("there are fewer stored values than positions");
            for (int i = 0; i < n; ++i) coordinate[sp.traversalOrder[i]] = chosen[i];
            for (int i = n; i < levels; ++i) {
                const int b = sp.traversalOrder[i] - n, of = sp.blockMap[b];
                coordinate[of] = coordinate[of] * blockSize[b] + chosen[i];
            }
            size_t at = 0;
            for (int i = 0; i < n; ++i) at = at * shape[i] + coordinate[i];
            dense[at] = stored[next++];
            return true;
        }
        bool Stop(const char* what) {
            why = what;
            return false;
        }
        bool Visit(int l, long long parent) {
            if (l == static_cast<int>(extent.size())) return Leaf();
            const SparseLevel& level = sp.levels[l];
            if (!level.csr) {
                for (int i = 0; i < extent[l]; ++i) {
                    chosen[l] = i;
                    if (!Visit(l + 1, parent * extent[l] + i)) return false;
                }
                return true;
            }
            if (parent + 1 >= static_cast<long long>(level.segments.size()))
                return Stop("a CSR level has too few segments");
            const int from = level.segments[parent], to = level.segments[parent + 1];
            if (from < 0 || to < from || to > static_cast<int>(level.indices.size()))
                return Stop("a CSR level's segments are out of order or past its indices");
            for (int j = from; j < to; ++j) {
                if (level.indices[j] < 0 || level.indices[j] >= extent[l]) return Stop("a CSR index is out of range");
                chosen[l] = level.indices[j];
                if (!Visit(l + 1, j)) return false;
            }
            return true;
        }
    };
    Walk walk{sp,
              shape,
              stored,
              extent,
              blockSize,
              *dense,
              {},
              0,
              std::vector<int>(static_cast<size_t>(levels), 0),
              std::vector<int>(static_cast<size_t>(n), 0)};
    if (!walk.Visit(0, 0)) return fail(walk.why);
    if (walk.next != stored.size()) return fail("there are more stored values than positions");
    return true;
}

bool ReadTflite(const std::vector<uint8_t>& bytes, Model* model, std::string* error) {
    Reader reader(bytes, error);
    return reader.Read(model);
}

bool ReadTfliteFile(const std::string& path, Model* model, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!ReadTflite(bytes, model, error)) {
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace qorfx::nn
