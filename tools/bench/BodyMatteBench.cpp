#include "tools/bench/BodyMatteBench.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "framework/Pass.h"
#include "host/Frames.h"
#include "nn/BodyMatte.h"
#include "nn/TfliteModel.h"
#include "tools/bench/Timing.h"
#include "tools/media/DemoPerformer.h"

namespace qorfx::bench {

namespace {

// Multiply-adds of the convolutions, which are nearly all of a model's work.
double MegaMultiplyAdds(const nn::Model& m) {
    double total = 0;
    for (const nn::Operator& op : m.operators) {
        if (op.type != nn::OpType::Conv2D && op.type != nn::OpType::DepthwiseConv2D) continue;
        const nn::Shape4 out = nn::AsShape4(m.tensors[op.outputs[0]]);
        const nn::Tensor& f = m.tensors[op.inputs[1]];
        const double taps = static_cast<double>(f.shape[1]) * f.shape[2];
        const double in = op.type == nn::OpType::Conv2D ? f.shape[3] : 1;
        total += static_cast<double>(out.h) * out.w * out.c * taps * in;
    }
    return total / 1e6;
}

// `people` demo performers side by side, each in its own strip, over a lit
// wall, opaque: what a camera on a stage gives.
std::vector<uint8_t> Performers(int w, int h, int people) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    const int strip = w / people;
    for (int k = 0; k < people; ++k) {
        const std::vector<uint8_t> one = demo::RenderFrame(strip, h, 1.0 + 0.3 * k);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < strip; ++x) {
                const uint8_t* s = &one[(static_cast<size_t>(y) * strip + x) * 4];
                uint8_t* d = &px[(static_cast<size_t>(h - 1 - y) * w + k * strip + x) * 4];
                const float a = s[3] / 255.0f;
                const float wall[3] = {150.0f + 60.0f * x / strip, 140, 120};
                for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::lround(s[c] * a + wall[c] * (1 - a)));
                d[3] = 255;
            }
    }
    for (int y = 0; y < h; ++y)  // the strip left over on the right: wall
        for (int x = strip * people; x < w; ++x) {
            uint8_t* d = &px[(static_cast<size_t>(y) * w + x) * 4];
            d[0] = 180, d[1] = 140, d[2] = 120, d[3] = 255;
        }
    return px;
}

}  // namespace

bool BodyMatteLines(const std::string& folder, int w, int h, int repeats, int frames, double copyMs, double pluginMs,
                    std::string* error) {
    auto line = [&](const char* what, double ms, const std::string& note) {
        std::printf("  %-28s %9.2f ms %8.1f x copy %6.2f x plugin  %s\n", what, ms, ms / copyMs, ms / pluginMs,
                    note.c_str());
        std::fflush(stdout);
    };
    // The networks alone, on an input already in place.
    nn::Model detectorModel;
    if (!nn::ReadTfliteFile(nn::PoseDetectorFile(folder), &detectorModel, error)) return false;
    nn::Network detector;
    if (!detector.Init(detectorModel, error)) return false;
    Target input;
    if (!input.Create(nn::pose::kLandmarkSize, nn::pose::kLandmarkSize, GL_RGBA32F)) {
        *error = "no input target";
        return false;
    }
    ClearTransparent(input);
    Target detectorInput;
    if (!detectorInput.Create(nn::pose::kDetectorSize, nn::pose::kDetectorSize, GL_RGBA32F)) {
        *error = "no input target";
        return false;
    }
    ClearTransparent(detectorInput);
    char note[96];
    std::snprintf(note, sizeof note, "%.0f M multiply-adds", MegaMultiplyAdds(detectorModel));
    line("detector", MedianMs(repeats, frames, [&] { detector.RunPrepared(detectorInput.GetTextureID()); }), note);
    detector.ReleaseGL();
    for (nn::PoseModel m : {nn::PoseModel::Lite, nn::PoseModel::Full, nn::PoseModel::Heavy}) {
        nn::Model model;
        if (!nn::ReadTfliteFile(nn::PoseLandmarkFile(folder, m), &model, error)) return false;
        nn::Network net;
        if (!net.Init(model, error)) return false;
        std::snprintf(note, sizeof note, "%.0f M multiply-adds", MegaMultiplyAdds(model));
        const std::string what = std::string("landmarks, ") + nn::PoseModelName(m);
        line(what.c_str(), MedianMs(repeats, frames, [&] { net.RunPrepared(input.GetTextureID()); }), note);
    }
    // The whole matte, tracking, on frames with one to four people in them.
    host::InputTexture keyed(w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0));
    for (int people = 1; people <= nn::BodyMattePasses::kMaxPeople; ++people) {
        host::InputTexture frame(w, h, Performers(w, h, people));
        nn::BodyMatte matte;
        nn::BodyMatte::Settings s;
        s.maxPeople = people;
        if (!matte.Init(folder, s, error)) return false;
        bool ok = true;
        int followed = 0, searches = 0, runs = 0;
        auto apply = [&] {
            ok = matte.Apply({frame.Id(), keyed.Id(), w, h, false, 1.0f / 30}) && ok;
            followed += matte.LastFrame().people;
            searches += matte.LastFrame().detectorRan ? 1 : 0;
            ++runs;
        };
        for (int i = 0; i < 3; ++i) apply();  // found and followed before timing
        followed = searches = runs = 0;
        const double ms = MedianMs(repeats, frames, apply);
        if (!ok) {
            *error = "the body matte failed";
            return false;
        }
        std::snprintf(note, sizeof note, "%.1f followed per frame, the detector in %d of %d frames",
                      static_cast<double>(followed) / runs, searches, runs);
        const std::string what = "body matte, " + std::to_string(people) + (people == 1 ? " person" : " people");
        line(what.c_str(), ms, note);
    }
    return true;
}

}  // namespace qorfx::bench
