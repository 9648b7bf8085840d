// qorfx-bench: milliseconds per frame of the plugin at 640x360, 1920x1080 and
// 3840x2160 through the headless host, next to a plain full-screen texture
// copy at the same size in the same run. The ratio is the figure to track:
// absolute times depend on the machine (llvmpipe here renders on the CPU).
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/PassTimer.h"
#include "host/GlContext.h"
#include "host/Instance.h"
#include "kit/ffglex/GL.h"
#include "nn/PersonMatte.h"
#include "tools/bench/BodyMatteBench.h"
#include "tools/bench/Gpu.h"
#include "tools/bench/Timing.h"
#include "tools/common/Exit.h"
#include "tools/common/Locations.h"
#include "tools/common/Protocol.h"
#include "tools/common/Settings.h"
#include "tools/common/Version.h"

using qorfx::bench::Copy;
using qorfx::bench::KeyedGradient;
using qorfx::bench::LiveTextures;
using qorfx::bench::MedianMs;
using qorfx::bench::PairedMedianMs;
using qorfx::bench::PairedMs;
using qorfx::bench::TextureBytes;

namespace {

// The plugin's own pass timer, switched on before the module loads: its
// "passes ms" lines go to standard error, which is read back from a file here.
class PassLines {
public:
    PassLines() {
        setenv("FX_PASS_TIMES", "1", 1);
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        capture = std::tmpfile();
        if (capture) dup2(fileno(capture), STDERR_FILENO);
    }
    ~PassLines() {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        if (capture) std::fclose(capture);
    }
    // The spans of the last line printed, in the timer's order; empty when none came.
    std::vector<double> Last() {
        std::fflush(stderr);
        if (!capture) return {};
        std::rewind(capture);
        std::vector<double> spans;
        char line[512];
        while (std::fgets(line, sizeof line, capture)) {
            const auto named = qorfx::tools::ParsePassLine(line);
            if (!named || named->size() != qorfx::diag::kSpanCount) continue;
            spans.clear();
            for (const char* name : qorfx::diag::kSpanNames)
                spans.push_back(named->count(name) ? named->at(name) : 0.0);
        }
        std::fseek(capture, 0, SEEK_END);
        return spans;
    }

private:
    int saved = -1;
    std::FILE* capture = nullptr;
};

int Usage(FILE* to) {
    std::fprintf(
        to,
        "usage: qorfx-bench [--module PATH] [--frames N] [--repeats N] [--sizes WxH,...] [--set NAME=VALUE]...\n"
        "                   [--debris MATERIAL] [--passes] [--memory] [--matte] [--version]\n"
        "  defaults: 4 frames, 5 repeats, sizes 640x360,1920x1080,3840x2160\n"
        "  --set: a parameter by name or display name, a number or an option label, as qorfx-render takes it\n"
        "  --debris: a swinging body, the frame with that material (label or option index, e.g. Sparks or 9)\n"
        "            at Debris 1 next to the same frame with Material None, both with Scope Person\n");
    return to == stdout ? qorfx::tools::kExitOk : qorfx::tools::kExitUsage;
}

// A wrong argument is said in one line and ends the run before anything is measured.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "qorfx-bench: %s\n", why.c_str());
    return qorfx::tools::kExitUsage;
}

// A whole number of at least 1, nothing else in the text.
bool ParseCount(const char* text, int* out) {
    int v = 0;
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || at != end || v < 1) return false;
    *out = v;
    return true;
}

// "WxH,WxH,...", each side at least 1; the first bad entry in *bad.
bool ParseSizes(const std::string& text, std::vector<std::pair<int, int>>* sizes, std::string* bad) {
    sizes->clear();
    size_t from = 0;
    do {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string entry = text.substr(from, comma - from);
        const size_t x = entry.find('x');
        int w = 0, h = 0;
        if (x == std::string::npos || !ParseCount(entry.substr(0, x).c_str(), &w) ||
            !ParseCount(entry.substr(x + 1).c_str(), &h)) {
            *bad = entry;
            return false;
        }
        sizes->push_back({w, h});
        from = comma + 1;
    } while (from <= text.size());
    return true;
}

// The largest picture this GL can render into: the texture, viewport and renderbuffer limits.
std::pair<int, int> LargestSize() {
    GLint texture = 0, renderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    return {std::min({texture, renderbuffer, viewport[0]}), std::min({texture, renderbuffer, viewport[1]})};
}

// A setting as qorfx-render resolves it: name or display name, number or option label, within range.
bool Resolve(const host::PluginModule& module, const std::vector<std::string>& assignments,
             std::vector<qorfx::tools::Setting>* out, std::string* error) {
    out->clear();
    return qorfx::tools::ResolveSettings(module, "", assignments, out, error);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = QORFX_DEFAULT_MODULE;
    int frames = 4, repeats = 5;
    std::vector<std::pair<int, int>> sizes = {{640, 360}, {1920, 1080}, {3840, 2160}};
    std::vector<std::string> assignments;
    std::string debrisText;
    bool passes = false, memory = false, matte = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((a == "--module" || a == "--set" || a == "--debris") && hasValue && !*argv[i + 1])
            return Refuse(a + ": an empty value names nothing: give one, or leave the option out");
        if (a == "--module" && hasValue)
            path = argv[++i];
        else if (a == "--version")
            version = true;
        else if ((a == "--frames" || a == "--repeats") && hasValue) {
            if (!ParseCount(argv[++i], a == "--frames" ? &frames : &repeats))
                return Refuse(a + " takes a whole number of at least 1, not \"" + argv[i] + "\"");
        } else if (a == "--sizes" && hasValue) {
            std::string bad;
            if (!ParseSizes(argv[++i], &sizes, &bad))
                return Refuse("--sizes: \"" + bad +
                              "\" is not a size; write WxH, such as 640x360, each side at least 1");
        } else if (a == "--set" && hasValue) {
            assignments.push_back(argv[++i]);
        } else if (a == "--debris" && hasValue) {
            debrisText = argv[++i];
        } else if (a == "--passes") {
            passes = true;
        } else if (a == "--memory") {
            memory = true;
        } else if (a == "--matte") {
            matte = true;
        } else if (a == "--help" || a == "-h")
            return Usage(stdout);
        else
            return Usage(stderr);
    }
    if (version) return qorfx::tools::PrintVersion("qorfx-bench", &path);

    std::string error;
    auto gl = host::GlContext::Create(&error);
    if (!gl) {
        std::fprintf(stderr, "qorfx-bench: %s\n", error.c_str());
        return qorfx::tools::kExitFailed;
    }
    const auto [maxWidth, maxHeight] = LargestSize();
    for (auto [w, h] : sizes)
        if (w > maxWidth || h > maxHeight)
            return Refuse(std::to_string(w) + "x" + std::to_string(h) + " is larger than this GL allows (max " +
                          std::to_string(maxWidth) + "x" + std::to_string(maxHeight) + ")");
    std::optional<PassLines> passLines;
    if (passes) passLines.emplace();  // before the module loads: the timer is read then
    auto module = host::PluginModule::Load(path, &error);
    if (!module) {
        passLines.reset();  // the message goes to the terminal, not the timer's capture
        std::fprintf(stderr, "qorfx-bench: %s\n", error.c_str());
        return qorfx::tools::kExitFailed;
    }
    std::vector<qorfx::tools::Setting> settings;
    if (!Resolve(*module, assignments, &settings, &error)) {
        passLines.reset();
        return Refuse(error);
    }
    // --debris names a Material option; None would time the frame against itself.
    float debrisMaterial = -1.0f;
    std::vector<qorfx::tools::Setting> material;
    if (!debrisText.empty()) {
        if (!Resolve(*module, {"Material=" + debrisText}, &material, &error)) {
            passLines.reset();
            return Refuse("--debris: " + error);
        }
        debrisMaterial = material[0].value;
        if (debrisMaterial == 0.0f) {
            passLines.reset();
            return Refuse("--debris " + debrisText + " is the frame without debris; name a material, such as Sparks");
        }
    }
    std::printf("renderer: %s\n", gl->Renderer().c_str());
    std::printf("median of %d repeats of %d frames; copy = one full-screen textured quad\n", repeats, frames);
    std::unique_ptr<qorfx::nn::PersonMatte> personMatte;
    if (matte) {
        personMatte = std::make_unique<qorfx::nn::PersonMatte>();
        if (!personMatte->Init(qorfx::tools::PersonModel(QORFX_PERSON_MODEL), &error)) {
            passLines.reset();
            std::fprintf(stderr, "qorfx-bench: the person matte cannot run: %s\n", error.c_str());
            return qorfx::tools::kExitFailed;
        }
        std::printf("selfie model (--matte selfie): %dx%d input; model = the network alone on the frame\n",
                    personMatte->Net().InputWidth(), personMatte->Net().InputHeight());
        std::printf("%-11s %9s %9s %9s %9s %9s %8s %8s\n", "size", "model ms", "matte ms", "plugin", "both ms",
                    "copy ms", "model/c", "both/pl");
    } else if (memory)
        std::printf("%-11s %12s %12s %12s   (MB)\n", "size", "default", "Person", "+ Sparks");
    else if (passes)
        std::printf("%-11s %10s %8s %8s %8s %8s %8s %8s %8s\n", "size", "frame ms", "copy ms", "stab", "fields", "main",
                    "blit", "debris", "other");
    else if (debrisMaterial >= 0)
        std::printf("%-11s %12s %12s %12s %8s %8s\n", "size", "debris ms", "none ms", "copy ms", "ratio", "/none");
    else
        std::printf("%-11s %12s %12s %8s\n", "size", "plugin ms", "copy ms", "ratio");
    Copy copy;
    long pluginFrames = 0;
    for (auto [w, h] : sizes) {
        // One instance per configuration; the debris needs a moving body to shed pieces.
        auto make = [&](float material) -> std::unique_ptr<host::Instance> {
            auto inst = host::Instance::Create(*module, w, h);
            if (!inst) {
                std::fprintf(stderr, "qorfx-bench: instantiation failed at %dx%d\n", w, h);
                return nullptr;
            }
            for (const auto& [index, value] : settings)
                if (!inst->SetParam(index, value)) {
                    std::fprintf(stderr, "qorfx-bench: cannot set parameter %u\n", index);
                    return nullptr;
                }
            if (material >= 0) {
                inst->SetParam("Scope", 1);
                inst->SetParam("Material", material);
                inst->SetParam("Debris", 1);
            }
            return inst;
        };
        std::vector<std::unique_ptr<host::InputTexture>> inputs;
        const int poses = debrisMaterial >= 0 ? 8 : 1;
        for (int k = 0; k < poses; ++k) {
            const float cx = poses > 1 ? 0.5f + 0.25f * std::sin(k * 6.2832f / poses) : 0.5f;
            inputs.push_back(std::make_unique<host::InputTexture>(w, h, KeyedGradient(w, h, cx)));
        }
        host::OutputTarget out(w, h);
        // Each instance sees its own steady clock and its own turn of the poses.
        struct Feed {
            double t = 0.0;
            size_t k = 0;
        };
        auto frame = [&](host::Instance& inst, Feed& feed) {
            feed.t += 1.0 / 60.0;
            inst.SetTime(feed.t);
            inst.Process(inputs[feed.k++ % inputs.size()].get(), out);
            ++pluginFrames;
        };
        if (memory) {
            // The textures an instance adds, after enough frames for every target it uses to exist.
            auto megabytes = [&](bool person, float material) {
                const std::vector<GLuint> before = LiveTextures();
                auto inst = make(material);
                if (!inst) return -1.0;
                if (person) inst->SetParam("Scope", 1);
                Feed feed;
                for (int i = 0; i < 8; ++i) frame(*inst, feed);
                double bytes = 0.0;
                for (GLuint n : LiveTextures())
                    if (!std::binary_search(before.begin(), before.end(), n)) bytes += TextureBytes(n);
                return bytes / (1024.0 * 1024.0);
            };
            const double plain = megabytes(false, -1.0f), person = megabytes(true, -1.0f),
                         debris = megabytes(true, 9.0f);
            if (plain < 0 || person < 0 || debris < 0) return qorfx::tools::kExitFailed;
            std::printf("%4dx%-6d %12.1f %12.1f %12.1f\n", w, h, plain, person, debris);
            continue;
        }
        const double copyMs = MedianMs(repeats, frames, [&] { copy.Draw(inputs[0]->Id(), out); });
        if (personMatte) {
            // The frame as qorfx-render --matte person draws it: the matte keys
            // the input into a second texture, which the plugin takes.
            auto plain = make(-1.0f);
            auto keyedInst = make(-1.0f);
            if (!plain || !keyedInst) return qorfx::tools::kExitFailed;
            host::InputTexture keyed(w, h, KeyedGradient(w, h));
            const GLuint source = inputs[0]->Id();
            bool ok = true;
            auto key = [&] { ok = personMatte->Apply({source, keyed.Id(), w, h, false}) && ok; };
            const double modelMs = MedianMs(repeats, frames, [&] { ok = personMatte->Net().Run({source}) && ok; });
            const double matteMs = MedianMs(repeats, frames, key);
            Feed plainFeed, keyedFeed;
            const double pluginMs = MedianMs(repeats, frames, [&] { frame(*plain, plainFeed); });
            const double bothMs = MedianMs(repeats, frames, [&] {
                key();
                keyedFeed.t += 1.0 / 60.0;
                keyedInst->SetTime(keyedFeed.t);
                keyedInst->Process(&keyed, out);
            });
            if (!ok) {
                std::fprintf(stderr, "qorfx-bench: the person matte failed at %dx%d\n", w, h);
                return qorfx::tools::kExitFailed;
            }
            std::printf("%4dx%-6d %9.2f %9.2f %9.2f %9.2f %9.2f %8.1f %8.2f\n", w, h, modelMs, matteMs, pluginMs,
                        bothMs, copyMs, modelMs / copyMs, bothMs / pluginMs);
            std::fflush(stdout);
            if (!qorfx::bench::BodyMatteLines(qorfx::tools::PoseModels(QORFX_POSE_MODELS), w, h, repeats, frames,
                                              copyMs, pluginMs, &error)) {
                std::fprintf(stderr, "qorfx-bench: the body matte cannot run: %s\n", error.c_str());
                return qorfx::tools::kExitFailed;
            }
            continue;
        }
        auto first = make(debrisMaterial);
        if (!first) return qorfx::tools::kExitFailed;
        Feed firstFeed;
        if (debrisMaterial >= 0) {
            // Against the same frame without debris, timed in turns; enough frames
            // first for the pieces to fill their slots.
            auto none = make(0.0f);
            if (!none) return qorfx::tools::kExitFailed;
            Feed noneFeed;
            for (int i = 0; i < 30; ++i) {
                frame(*first, firstFeed);
                frame(*none, noneFeed);
            }
            const PairedMs ms = PairedMedianMs(
                repeats, frames, [&] { frame(*first, firstFeed); }, [&] { frame(*none, noneFeed); });
            std::printf("%4dx%-6d %12.2f %12.2f %12.2f %8.1f %8.2f\n", w, h, ms.a, ms.b, copyMs, ms.a / copyMs,
                        ms.ratio);
            std::fflush(stdout);
            continue;
        }
        const double pluginMs = MedianMs(repeats, frames, [&] { frame(*first, firstFeed); });
        if (passes) {
            // The timer averages 30 frames of the process: finish its current count, then time 30 of ours.
            while (pluginFrames % 30 != 0) frame(*first, firstFeed);
            passLines->Last();
            for (int i = 0; i < 30; ++i) frame(*first, firstFeed);
            const std::vector<double> s = passLines->Last();
            if (s.size() != 8) {
                std::printf("%4dx%-6d no \"passes ms\" line from the plugin\n", w, h);
                return qorfx::tools::kExitFailed;
            }
            std::printf("%4dx%-6d %10.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", w, h, pluginMs, copyMs, s[0],
                        s[1], s[5], s[6], s[7], s[2] + s[3] + s[4]);
            std::fflush(stdout);
            continue;
        }
        std::printf("%4dx%-6d %12.2f %12.2f %8.1f\n", w, h, pluginMs, copyMs, pluginMs / copyMs);
        std::fflush(stdout);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return qorfx::tools::kExitOk;
}
