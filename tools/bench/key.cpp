// qorfx-bench-key: what the person key costs a host. Loading the module (as a
// host scanning its plugin folder does: open, initialise, every parameter
// query) and instantiating it (the network is built then), per frame at each
// size the key alone, Qor Vantorel alone and the two stacked in one context
// (the key's output the effect's input), next to a plain copy in the same
// run, and the GPU memory an instance of each holds.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/GlContext.h"
#include "host/Instance.h"
#include "tools/bench/Gpu.h"
#include "tools/bench/Timing.h"
#include "tools/common/Exit.h"
#include "tools/common/Settings.h"
#include "tools/common/Version.h"

using qorfx::bench::Copy;
using qorfx::bench::KeyedGradient;
using qorfx::bench::LiveTextures;
using qorfx::bench::MedianMs;
using qorfx::bench::TextureBytes;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A camera's picture: the gradient performer over a grey wall, opaque (the
// network's cost does not depend on what it sees).
std::vector<uint8_t> Opaque(int w, int h) {
    std::vector<uint8_t> px = KeyedGradient(w, h);
    for (size_t i = 0; i < px.size(); i += 4)
        if (px[i + 3] == 0) px[i] = px[i + 1] = px[i + 2] = 140, px[i + 3] = 255;
    return px;
}

// The megabytes of the textures an instance adds, after a few frames so that
// every target it uses exists.
// Names are probed up to 1 << 16: a context that never reuses names has long
// passed the 4096 of a short run by the second size.
template <class Frames>
double InstanceMegabytes(Frames&& run) {
    constexpr GLuint kNames = 1u << 16;
    const std::vector<GLuint> before = LiveTextures(kNames);
    double bytes = 0.0;
    if (!run([&] {
            for (GLuint n : LiveTextures(kNames))
                if (!std::binary_search(before.begin(), before.end(), n)) bytes += TextureBytes(n);
        }))
        return -1.0;
    return bytes / (1024.0 * 1024.0);
}

bool ParseCount(const char* text, int* out) {
    int v = 0;
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || at != end || v < 1) return false;
    *out = v;
    return true;
}

int Usage(FILE* to) {
    std::fprintf(to,
                 "usage: qorfx-bench-key [--key PATH] [--effect PATH] [--frames N] [--repeats N] [--sizes WxH,...]\n"
                 "                       [--model Body|Close-Up] [--version]\n"
                 "  defaults: 4 frames, 5 repeats, sizes 640x360,1920x1080, the key's default model\n"
                 "  the effect runs with the sparks look's settings, Mask Source \"Alpha (QorAlpha)\"\n");
    return to == stdout ? qorfx::tools::kExitOk : qorfx::tools::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::string keyPath = QORFX_KEY_MODULE, effectPath = QORFX_EFFECT_MODULE, model;
    int frames = 4, repeats = 5;
    std::vector<std::pair<int, int>> sizes = {{640, 360}, {1920, 1080}};
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc && *argv[i + 1];
        if (a == "--key" && hasValue)
            keyPath = argv[++i];
        else if (a == "--effect" && hasValue)
            effectPath = argv[++i];
        else if (a == "--model" && hasValue)
            model = argv[++i];
        else if ((a == "--frames" || a == "--repeats") && hasValue) {
            if (!ParseCount(argv[++i], a == "--frames" ? &frames : &repeats)) {
                std::fprintf(stderr, "qorfx-bench-key: %s takes a whole number of at least 1\n", a.c_str());
                return qorfx::tools::kExitUsage;
            }
        } else if (a == "--sizes" && hasValue) {
            sizes.clear();
            const std::string text = argv[++i];
            for (size_t from = 0; from <= text.size();) {
                const size_t comma = std::min(text.find(',', from), text.size());
                int w = 0, h = 0;
                const std::string entry = text.substr(from, comma - from);
                const size_t x = entry.find('x');
                if (x == std::string::npos || !ParseCount(entry.substr(0, x).c_str(), &w) ||
                    !ParseCount(entry.substr(x + 1).c_str(), &h)) {
                    std::fprintf(stderr, "qorfx-bench-key: --sizes: \"%s\" is not a size (WxH)\n", entry.c_str());
                    return qorfx::tools::kExitUsage;
                }
                sizes.push_back({w, h});
                from = comma + 1;
            }
        } else if (a == "--version")
            version = true;
        else if (a == "--help" || a == "-h")
            return Usage(stdout);
        else {
            const bool takesValue = a == "--key" || a == "--effect" || a == "--model" || a == "--frames" ||
                                    a == "--repeats" || a == "--sizes";
            std::fprintf(stderr, "qorfx-bench-key: '%s' %s\n", a.c_str(),
                         takesValue ? "needs a value" : "is not an option here");
            return Usage(stderr);
        }
    }
    if (version) return qorfx::tools::PrintVersion("qorfx-bench-key", &keyPath);

    std::string error;
    auto gl = host::GlContext::Create(&error);
    if (!gl) {
        std::fprintf(stderr, "qorfx-bench-key: %s\n", error.c_str());
        return qorfx::tools::kExitFailed;
    }
    std::printf("renderer: %s\n", gl->Renderer().c_str());

    // Loading as a host scanning its folder: no GL needed, nothing built.
    std::vector<double> loads;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        auto module = host::PluginModule::Load(keyPath, &error);
        if (!module) {
            std::fprintf(stderr, "qorfx-bench-key: %s\n", error.c_str());
            return qorfx::tools::kExitFailed;
        }
        if (module->Parameters().empty()) return qorfx::tools::kExitFailed;
        module.reset();
        loads.push_back(Since(t0));
    }
    auto key = host::PluginModule::Load(keyPath, &error);
    auto effect = host::PluginModule::Load(effectPath, &error);
    if (!key || !effect) {
        std::fprintf(stderr, "qorfx-bench-key: %s\n", error.c_str());
        return qorfx::tools::kExitFailed;
    }
    std::vector<qorfx::tools::Setting> keySettings, look;
    if (!model.empty() && !qorfx::tools::ResolveSettings(*key, "", {"Model=" + model}, &keySettings, &error)) {
        std::fprintf(stderr, "qorfx-bench-key: %s\n", error.c_str());
        return qorfx::tools::kExitUsage;
    }
    if (!qorfx::tools::ResolveSettings(*effect, QORFX_SPARKS_LOOK, {"Mask_Source=Alpha (QorAlpha)"}, &look, &error)) {
        std::fprintf(stderr, "qorfx-bench-key: %s\n", error.c_str());
        return qorfx::tools::kExitFailed;
    }
    auto makeKey = [&](int w, int h) {
        auto inst = host::Instance::Create(*key, w, h);
        if (inst)
            for (const auto& s : keySettings) inst->SetParam(s.index, s.value);
        return inst;
    };
    auto makeEffect = [&](int w, int h) {
        auto inst = host::Instance::Create(*effect, w, h);
        if (inst)
            for (const auto& s : look) inst->SetParam(s.index, s.value);
        return inst;
    };

    // Instantiation builds the network; the first frame after it, anything left to do on first use.
    std::vector<double> instantiations, firsts;
    {
        host::InputTexture in(640, 360, Opaque(640, 360));
        host::OutputTarget out(640, 360);
        for (int r = 0; r < repeats; ++r) {
            glFinish();
            auto t0 = Clock::now();
            auto inst = makeKey(640, 360);
            glFinish();
            instantiations.push_back(Since(t0));
            if (!inst) {
                std::fprintf(stderr, "qorfx-bench-key: the key cannot be instantiated\n");
                return qorfx::tools::kExitFailed;
            }
            t0 = Clock::now();
            inst->Process(&in, out);
            glFinish();
            firsts.push_back(Since(t0));
        }
    }
    std::printf(
        "median of %d: load %.2f ms (open, initialise, every parameter query), instantiate %.1f ms "
        "(the network built), first frame %.1f ms\n",
        repeats, Median(loads), Median(instantiations), Median(firsts));
    std::printf(
        "median of %d repeats of %d frames (ms per frame); copy = one full-screen textured quad;\n"
        "stacked = the key, its output the input of Qor Vantorel with the sparks look\n",
        repeats, frames);
    std::printf("%-11s %8s %8s %8s %9s %8s %10s %9s %9s\n", "size", "copy", "key", "effect", "stacked", "key/copy",
                "stacked/ef", "key MB", "effect MB");

    Copy copy;
    for (auto [w, h] : sizes) {
        host::InputTexture camera(w, h, Opaque(w, h));
        host::OutputTarget keyed(w, h), out(w, h);
        auto keyInst = makeKey(w, h);
        auto alone = makeEffect(w, h);
        auto stackedKey = makeKey(w, h);
        auto stackedEffect = makeEffect(w, h);
        if (!keyInst || !alone || !stackedKey || !stackedEffect) {
            std::fprintf(stderr, "qorfx-bench-key: instantiation failed at %dx%d\n", w, h);
            return qorfx::tools::kExitFailed;
        }
        // The effect alone takes the key's output as its input, so both see the same body.
        keyInst->Process(&camera, keyed);
        double t = 0.0;
        bool ok = true;
        const auto step = [&](host::Instance& inst, auto&& input, const host::OutputTarget& target) {
            inst.SetTime(t);
            ok = inst.Process(input, target) == ffgl::FF_SUCCESS && ok;
        };
        const double copyMs = MedianMs(repeats, frames, [&] { copy.Draw(camera.Id(), out); });
        const double keyMs = MedianMs(repeats, frames, [&] {
            t += 1.0 / 60.0;
            step(*keyInst, &camera, out);
        });
        const ffgl::FFGLTextureStruct keyedInput = keyed.AsInput();
        const double effectMs = MedianMs(repeats, frames, [&] {
            t += 1.0 / 60.0;
            step(*alone, keyedInput, out);
        });
        const double stackedMs = MedianMs(repeats, frames, [&] {
            t += 1.0 / 60.0;
            step(*stackedKey, &camera, keyed);
            step(*stackedEffect, keyedInput, out);
        });
        if (!ok) {
            std::fprintf(stderr, "qorfx-bench-key: a frame failed at %dx%d\n", w, h);
            return qorfx::tools::kExitFailed;
        }
        const double keyMb = InstanceMegabytes([&](auto measure) {
            auto inst = makeKey(w, h);
            if (!inst) return false;
            for (int i = 0; i < 4; ++i) inst->Process(&camera, out);
            measure();
            return true;
        });
        const double effectMb = InstanceMegabytes([&](auto measure) {
            auto inst = makeEffect(w, h);
            if (!inst) return false;
            for (int i = 0; i < 8; ++i) {
                inst->SetTime(i / 60.0);
                inst->Process(keyedInput, out);
            }
            measure();
            return true;
        });
        std::printf("%4dx%-6d %8.2f %8.2f %8.2f %9.2f %8.1f %10.2f %9.1f %9.1f\n", w, h, copyMs, keyMs, effectMs,
                    stackedMs, keyMs / copyMs, stackedMs / effectMs, keyMb, effectMb);
        std::fflush(stdout);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return qorfx::tools::kExitOk;
}
