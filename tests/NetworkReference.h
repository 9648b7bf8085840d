// The network's operators on the CPU, written straight from their definitions
// in NHWC floats (double accumulation), with no packing or layout tricks: what
// the GL engine's passes are checked against, operator by operator and for
// the whole model.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "nn/Model.h"

namespace qorfx::test {

class NetworkReference {
public:
    using Values = std::vector<float>;

    // The model's output for one NHWC input; every tensor stays readable after.
    Values Run(const nn::Model& m, const Values& input) {
        values.clear();
        values[m.inputs[0]] = input;
        for (const nn::Operator& op : m.operators) values[op.outputs[0]] = Apply(m, op);
        return values[m.outputs[0]];
    }
    const Values& Tensor(int index) const { return values.at(index); }

private:
    std::map<int, Values> values;

    const Values& Read(const nn::Model& m, int index) {
        const nn::Tensor& t = m.tensors[index];
        return t.constant ? t.data : values.at(index);
    }
    static float Activate(double v, nn::Activation a) {
        switch (a) {
            case nn::Activation::Relu:
                return static_cast<float>(std::max(v, 0.0));
            case nn::Activation::ReluN1To1:
                return static_cast<float>(std::clamp(v, -1.0, 1.0));
            case nn::Activation::Relu6:
                return static_cast<float>(std::clamp(v, 0.0, 6.0));
            case nn::Activation::None:
                break;
        }
        return static_cast<float>(v);
    }
    static size_t At(const nn::Shape4& s, int y, int x, int c) { return (static_cast<size_t>(y) * s.w + x) * s.c + c; }

    Values Apply(const nn::Model& m, const nn::Operator& op) {
        const nn::Shape4 in = nn::AsShape4(m.tensors[op.inputs[0]]);
        const nn::Shape4 out = nn::AsShape4(m.tensors[op.outputs[0]]);
        const Values& a = Read(m, op.inputs[0]);
        Values r(static_cast<size_t>(out.h) * out.w * out.c);
        auto each = [&](auto&& f) {
            for (int y = 0; y < out.h; ++y)
                for (int x = 0; x < out.w; ++x)
                    for (int c = 0; c < out.c; ++c) r[At(out, y, x, c)] = f(y, x, c);
        };
        const float* bias = nullptr;
        if (op.inputs.size() >= 3 && op.inputs[2] >= 0) bias = m.tensors[op.inputs[2]].data.data();
        switch (op.type) {
            case nn::OpType::Add:
            case nn::OpType::Mul: {
                const nn::Shape4 bs = nn::AsShape4(m.tensors[op.inputs[1]]);
                const Values& b = Read(m, op.inputs[1]);
                auto pick = [](const nn::Shape4& s, const Values& v, int y, int x, int c) {
                    return static_cast<double>(v[At(s, s.h == 1 ? 0 : y, s.w == 1 ? 0 : x, s.c == 1 ? 0 : c)]);
                };
                each([&](int y, int x, int c) {
                    const double p = pick(in, a, y, x, c), q = pick(bs, b, y, x, c);
                    return Activate(op.type == nn::OpType::Add ? p + q : p * q, op.activation);
                });
                break;
            }
            case nn::OpType::Logistic:
                each([&](int y, int x, int c) {
                    return static_cast<float>(1.0 / (1.0 + std::exp(-double(a[At(in, y, x, c)]))));
                });
                break;
            case nn::OpType::Relu:
                each([&](int y, int x, int c) { return std::max(a[At(in, y, x, c)], 0.0f); });
                break;
            case nn::OpType::HardSwish:
                each([&](int y, int x, int c) {
                    const double v = a[At(in, y, x, c)];
                    return static_cast<float>(v * std::clamp(v + 3.0, 0.0, 6.0) / 6.0);
                });
                break;
            case nn::OpType::Conv2D: {
                const nn::Tensor& f = m.tensors[op.inputs[1]];
                const int kh = f.shape[1], kw = f.shape[2];
                const int py = nn::ConvWindow(op.padding, in.h, kh, op.strideH).padBefore;
                const int px = nn::ConvWindow(op.padding, in.w, kw, op.strideW).padBefore;
                each([&](int y, int x, int oc) {
                    double sum = bias ? bias[oc] : 0.0;
                    for (int ky = 0; ky < kh; ++ky)
                        for (int kx = 0; kx < kw; ++kx) {
                            const int iy = y * op.strideH - py + ky, ix = x * op.strideW - px + kx;
                            if (iy < 0 || iy >= in.h || ix < 0 || ix >= in.w) continue;  // zero padding
                            for (int ic = 0; ic < in.c; ++ic)
                                sum += double(a[At(in, iy, ix, ic)]) *
                                       f.data[((static_cast<size_t>(oc) * kh + ky) * kw + kx) * in.c + ic];
                        }
                    return Activate(sum, op.activation);
                });
                break;
            }
            case nn::OpType::DepthwiseConv2D: {
                const nn::Tensor& f = m.tensors[op.inputs[1]];
                const int kh = f.shape[1], kw = f.shape[2];
                const int py = nn::ConvWindow(op.padding, in.h, kh, op.strideH).padBefore;
                const int px = nn::ConvWindow(op.padding, in.w, kw, op.strideW).padBefore;
                each([&](int y, int x, int oc) {
                    const int ic = oc / op.depthMultiplier;
                    double sum = bias ? bias[oc] : 0.0;
                    for (int ky = 0; ky < kh; ++ky)
                        for (int kx = 0; kx < kw; ++kx) {
                            const int iy = y * op.strideH - py + ky, ix = x * op.strideW - px + kx;
                            if (iy < 0 || iy >= in.h || ix < 0 || ix >= in.w) continue;
                            sum += double(a[At(in, iy, ix, ic)]) *
                                   f.data[(static_cast<size_t>(ky) * kw + kx) * out.c + oc];
                        }
                    return Activate(sum, op.activation);
                });
                break;
            }
            case nn::OpType::TransposeConvBias: {
                // Scatter form, the definition: every input pixel adds its
                // filter-weighted copy at (iy * stride + ky - pad, ix * stride + kx - pad).
                const nn::Tensor& f = m.tensors[op.inputs[1]];
                const int kh = f.shape[1], kw = f.shape[2];
                const int py = nn::TransposeWindow(op.padding, in.h, kh, op.strideH).padBefore;
                const int px = nn::TransposeWindow(op.padding, in.w, kw, op.strideW).padBefore;
                std::vector<double> sum(r.size(), 0.0);
                for (int iy = 0; iy < in.h; ++iy)
                    for (int ix = 0; ix < in.w; ++ix)
                        for (int ky = 0; ky < kh; ++ky)
                            for (int kx = 0; kx < kw; ++kx) {
                                const int y = iy * op.strideH + ky - py, x = ix * op.strideW + kx - px;
                                if (y < 0 || y >= out.h || x < 0 || x >= out.w) continue;
                                for (int oc = 0; oc < out.c; ++oc)
                                    for (int ic = 0; ic < in.c; ++ic)
                                        sum[At(out, y, x, oc)] +=
                                            double(a[At(in, iy, ix, ic)]) *
                                            f.data[((static_cast<size_t>(oc) * kh + ky) * kw + kx) * in.c + ic];
                            }
                each([&](int y, int x, int c) { return Activate(sum[At(out, y, x, c)] + bias[c], op.activation); });
                break;
            }
            case nn::OpType::ResizeBilinear: {
                auto scale = [&](int i, int o) {
                    return op.alignCorners && o > 1 ? double(i - 1) / (o - 1) : double(i) / o;
                };
                const double sy = scale(in.h, out.h), sx = scale(in.w, out.w);
                auto source = [&](int d, double s, int size, int* lo, int* hi) {
                    const double v = op.halfPixelCenters ? (d + 0.5) * s - 0.5 : d * s;
                    *lo = std::max(static_cast<int>(std::floor(v)), 0);
                    *hi = std::min(static_cast<int>(std::ceil(v)), size - 1);
                    return v;
                };
                each([&](int y, int x, int c) {
                    int y0, y1, x0, x1;
                    const double vy = source(y, sy, in.h, &y0, &y1), vx = source(x, sx, in.w, &x0, &x1);
                    const double fy = vy - y0, fx = vx - x0;
                    return static_cast<float>(a[At(in, y0, x0, c)] * (1 - fy) * (1 - fx) +
                                              a[At(in, y0, x1, c)] * (1 - fy) * fx +
                                              a[At(in, y1, x0, c)] * fy * (1 - fx) + a[At(in, y1, x1, c)] * fy * fx);
                });
                break;
            }
            case nn::OpType::AveragePool2D: {
                // The mean of the window's taps inside the input: padding is not counted.
                const int py = nn::ConvWindow(op.padding, in.h, op.filterH, op.strideH).padBefore;
                const int px = nn::ConvWindow(op.padding, in.w, op.filterW, op.strideW).padBefore;
                each([&](int y, int x, int c) {
                    double sum = 0;
                    int n = 0;
                    for (int ky = 0; ky < op.filterH; ++ky)
                        for (int kx = 0; kx < op.filterW; ++kx) {
                            const int iy = y * op.strideH - py + ky, ix = x * op.strideW - px + kx;
                            if (iy < 0 || iy >= in.h || ix < 0 || ix >= in.w) continue;
                            sum += a[At(in, iy, ix, c)];
                            ++n;
                        }
                    return Activate(n ? sum / n : 0.0, op.activation);
                });
                break;
            }
            case nn::OpType::MaxPool2D: {
                // The largest of the window's taps inside the input: padding never wins.
                const int py = nn::ConvWindow(op.padding, in.h, op.filterH, op.strideH).padBefore;
                const int px = nn::ConvWindow(op.padding, in.w, op.filterW, op.strideW).padBefore;
                each([&](int y, int x, int c) {
                    double best = -INFINITY;
                    for (int ky = 0; ky < op.filterH; ++ky)
                        for (int kx = 0; kx < op.filterW; ++kx) {
                            const int iy = y * op.strideH - py + ky, ix = x * op.strideW - px + kx;
                            if (iy < 0 || iy >= in.h || ix < 0 || ix >= in.w) continue;
                            best = std::max(best, double(a[At(in, iy, ix, c)]));
                        }
                    return Activate(std::isfinite(best) ? best : 0.0, op.activation);
                });
                break;
            }
            case nn::OpType::Pad: {
                nn::PadAmounts p;
                nn::ReadPadAmounts(m, op, &p);
                each([&](int y, int x, int c) {
                    const int iy = y - p.before[0], ix = x - p.before[1], ic = c - p.before[2];
                    if (iy < 0 || iy >= in.h || ix < 0 || ix >= in.w || ic < 0 || ic >= in.c) return 0.0f;
                    return a[At(in, iy, ix, ic)];
                });
                break;
            }
            case nn::OpType::DepthToSpace: {
                // Block b: output (y, x, c) is input (y / b, x / b) at channel ((y % b) * b + x % b) * C + c.
                const int b = op.blockSize;
                each([&](int y, int x, int c) { return a[At(in, y / b, x / b, ((y % b) * b + x % b) * out.c + c)]; });
                break;
            }
            case nn::OpType::Reshape:
                r = a;  // the same elements in the same order
                break;
            case nn::OpType::Concatenation: {
                const int dim = nn::ConcatDimension(m, op);
                int offset = 0;
                for (int index : op.inputs) {
                    const nn::Shape4 s = nn::AsShape4(m.tensors[index]);
                    const Values& v = Read(m, index);
                    for (int y = 0; y < s.h; ++y)
                        for (int x = 0; x < s.w; ++x)
                            for (int c = 0; c < s.c; ++c)
                                r[At(out, y + (dim == 0 ? offset : 0), x + (dim == 1 ? offset : 0),
                                     c + (dim == 2 ? offset : 0))] = Activate(v[At(s, y, x, c)], op.activation);
                    offset += dim == 0 ? s.h : dim == 1 ? s.w : s.c;
                }
                break;
            }
            case nn::OpType::Mean:
                each([&](int, int, int c) {
                    double sum = 0;
                    for (int y = 0; y < in.h; ++y)
                        for (int x = 0; x < in.w; ++x) sum += a[At(in, y, x, c)];
                    return static_cast<float>(sum / (in.h * in.w));
                });
                break;
        }
        return r;
    }
};

}  // namespace qorfx::test
