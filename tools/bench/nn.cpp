// qorfx-bench-nn: milliseconds of the neural-network engine on a person model:
// Init once (filters uploaded, programs linked), a run from a frame texture
// (what the matte pipeline does each frame) and a run from CPU data read back
// (what the tests do). On llvmpipe the run is bound by the per-pass stall, so
// the pass count shows next to it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/Frames.h"
#include "host/GlContext.h"
#include "nn/Network.h"
#include "nn/TfliteModel.h"
#include "tools/bench/Timing.h"
#include "tools/common/Version.h"

using qorfx::bench::KeyedGradient;
using qorfx::bench::MedianMs;

namespace {

int Usage(FILE* to) {
    std::fprintf(to,
                 "usage: qorfx-bench-nn [--help] [--version] [--model FILE.tflite]\n"
                 "  times the network engine on a TFLite model (default: the person model):\n"
                 "  Init, a run from a 1280x720 frame, a run from data with the output read back;\n"
                 "  runs are the median of 5 repeats of 4; then the GPU memory it holds\n");
    return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = QORFX_PERSON_MODEL;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return Usage(stdout);
        if (!std::strcmp(argv[i], "--version")) return qorfx::tools::PrintVersion("qorfx-bench-nn", nullptr);
        if (!std::strcmp(argv[i], "--model") && i + 1 < argc && argv[i + 1][0]) {
            path = argv[++i];
            continue;
        }
        std::fprintf(stderr, "qorfx-bench-nn: unknown or incomplete argument '%s'\n", argv[i]);
        return Usage(stderr);
    }
    qorfx::nn::Model model;
    std::string error;
    if (!qorfx::nn::ReadTfliteFile(path, &model, &error)) {
        std::fprintf(stderr, "qorfx-bench-nn: %s\n", error.c_str());
        return 1;
    }
    auto gl = host::GlContext::Create(&error);
    if (!gl) {
        std::fprintf(stderr, "qorfx-bench-nn: %s\n", error.c_str());
        return 1;
    }
    std::printf("renderer: %s\n", gl->Renderer().c_str());
    std::printf("model: %s (%zu operators)\n", path.c_str(), model.operators.size());
    qorfx::nn::Network net;
    // Once, as a user meets it: the first Init of the process, driver start-up included.
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = net.Init(model, &error);
    glFinish();
    const double initMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        std::fprintf(stderr, "qorfx-bench-nn: %s\n", error.c_str());
        return 1;
    }
    host::InputTexture frame(1280, 720, KeyedGradient(1280, 720));
    const double frameMs = MedianMs(5, 4, [&] { ok = net.Run({frame.Id()}) != 0 && ok; });
    const std::vector<float> input(static_cast<size_t>(net.InputWidth()) * net.InputHeight() * 3, 0.5f);
    const double tensorMs = MedianMs(5, 4, [&] {
        ok = net.RunTensor(input) && ok;
        ok = !net.ReadOutput().empty() && ok;
    });
    if (!ok) {
        std::fprintf(stderr, "qorfx-bench-nn: a run failed\n");
        return 1;
    }
    std::printf("%-7s %9s %9s %16s\n", "input", "init ms", "frame ms", "data + read ms");
    std::printf("%3dx%-3d %9.1f %9.2f %16.2f\n", net.InputWidth(), net.InputHeight(), initMs, frameMs, tensorMs);
    // The tensor textures as shared by lifetime, next to one texture per tensor.
    const qorfx::nn::Network::Memory memory = net.GpuMemory();
    auto mb = [](long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
    std::printf("gpu memory: tensors %.1f MB in %d textures (one per tensor: %.1f MB in %d), weights %.1f MB\n",
                mb(memory.tensors), memory.tensorTextures, mb(memory.tensorsUnshared), memory.computedTensors,
                mb(memory.weights));
    return 0;
}
