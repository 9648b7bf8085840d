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

// BuiltinOperator codes.
enum Builtin : int32_t {
    kAdd = 0,
    kAveragePool2D = 1,
    kConv2D = 3,
    kDepthwise = 4,
    kDequantize = 6,
    kLogistic = 14,
    kMul = 18,
    kRelu = 19,
    kResizeBilinear = 23,
    kCustom = 32,
    kMean = 40,
    kHardSwish = 117
};
// BuiltinOptions union members.
enum OptionsType : uint8_t {
    kNoOptions = 0,
    kConvOptions = 1,
    kDepthwiseOptions = 2,
    kPool2DOptions = 5,
    kAddOptions = 11,
    kResizeBilinearOptions = 15,
    kMulOptions = 21,
    kReducerOptions = 27
};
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
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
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

bool Reader::ReadTensor(const Table* t, size_t index, Tensor* out, bool* half) {
    if (!VerifyTable(t) || !VectorField<int32_t>(t, tensor_f::kShape) || !Scalar<int8_t>(t, tensor_f::kType) ||
        !Scalar<uint32_t>(t, tensor_f::kBuffer) || !StringField(t, tensor_f::kName) || !End())
        return Damaged("a tensor");
    const auto* name = t->GetPointer<const flatbuffers::String*>(tensor_f::kName);
    out->name = name ? name->str() : std::string();
    IntVector(t->GetPointer<const Vector<int32_t>*>(tensor_f::kShape), &out->shape);
    const std::string which = "tensor " + std::to_string(index) + " (" + out->name + ")";
    if (t->CheckField(tensor_f::kSparsity)) return Fail(which + " is sparse, which is not implemented");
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
    if (data->size() != static_cast<size_t>(elements) * width)
        return Fail(which + ": its data does not match its shape");
    out->constant = true;
    const uint8_t* p = data->data();
    for (long long i = 0; i < elements; ++i, p += width) {
        if (type == kInt32) {
            int32_t v;
            std::memcpy(&v, p, 4);
            out->ints.push_back(flatbuffers::EndianScalar(v));
        } else if (type == kFloat16) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            out->data.push_back(HalfToFloat(flatbuffers::EndianScalar(v)));
        } else {
            float v;
            std::memcpy(&v, p, 4);
            out->data.push_back(flatbuffers::EndianScalar(v));
        }
    }
    *half = type == kFloat16;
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
        case kAveragePool2D: {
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
        case kDequantize: {
            // Float16 constants become float32 here, once; the operator goes.
            if (out.inputs.size() != 1 || out.outputs.size() != 1 || out.inputs[0] < 0)
                return Fail(where + " DEQUANTIZE needs one input and one output");
            Tensor& src = model->tensors[out.inputs[0]];
            Tensor& dst = model->tensors[out.outputs[0]];
            if (!src.constant || src.data.empty() || dst.constant || src.shape != dst.shape)
                return Fail(where + " DEQUANTIZE of anything but a float16 constant is not implemented");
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
    if (const auto* tensors = g->GetPointer<const Vector<flatbuffers::Offset<Table>>*>(subgraph_f::kTensors))
        for (flatbuffers::uoffset_t i = 0; i < tensors->size(); ++i) {
            Tensor t;
            bool half = false;
            if (!ReadTensor(tensors->Get(i), i, &t, &half)) return false;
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
    if (!CheckModel(m, error)) return false;
    *out = std::move(m);
    return true;
}

}  // namespace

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
