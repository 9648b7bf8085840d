// qorfx_frame_dump: the same frames through any build of the plugin module, so
// that platforms and GL implementations can be compared byte for byte
// (scripts/windows.sh runs it on the Linux module here and on the Windows DLL
// under Wine; scripts/zink.sh on llvmpipe and on zink).
//
//   qorfx_frame_dump MODULE OUT [PRESET.json...]   render every look into OUT; with
//                                                  presets (not on Windows) their looks too,
//                                                  each named by its file's name (stage.json)
//   qorfx_frame_dump --compare A B [--tolerance N] [--tolerances FILE]
//                                                  largest byte difference per look
//
// A tolerance file allows a look a larger difference than N, one line each:
// "LOOK TOLERANCE REASON...", '#' starting a comment. The reason is required,
// and a line for a look the files do not hold is an error, so the table
// cannot go stale silently.
//
// Everything that reaches the plugin is fixed: a keyed performer moving on a
// padded input texture, drawn with exact arithmetic only (+ - * / and sqrt are
// correctly rounded everywhere; sin or pow from two C libraries may differ in
// the last bit, and then the input would), host time and beat following the
// frame number, and FX_DEMO_CLOCK set so the time uniforms follow host time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/GlContext.h"
#include "host/Instance.h"
#ifndef _WIN32
#include "tools/common/Settings.h"
#endif

namespace {

constexpr int kWidth = 160, kHeight = 96;
constexpr int kHardwareWidth = 192, kHardwareHeight = 128;  // as hosts that round sizes up hand it over
constexpr int kFrames = 20;
constexpr double kFps = 30.0;

struct Look {
    std::string name;
    std::vector<std::pair<std::string, float>> settings;
};

// Between them: the direct path, the stage, Volume and Studio 3D, motion
// reveal, the scaled path with its blit, luma key, inertia, and debris at full
// and at half scale.
const std::vector<Look>& Looks() {
    static const std::vector<Look> looks = {
        {"defaults", {}},
        {"stage", {{"Scope", 1}, {"Background", 1}, {"Bg_Hue", 0.55f}, {"Grid", 1}}},
        {"studio", {{"Scope", 1}, {"Studio_3D", 1}, {"Volume_3D", 0.6f}, {"Background", 0.5f}}},
        {"motion", {{"Scope", 1}, {"Motion_Mode", 1}, {"Motion_Decay", 0.8f}}},
        {"scaled-luma", {{"Render_Scale", 3}, {"Scope", 1}, {"Mask_Source", 1}, {"Inertia", 2}, {"Edge_Smooth", 0}}},
        {"sparks", {{"Scope", 1}, {"Material", 9}, {"Debris", 1}}},
        {"leaf-half", {{"Scope", 1}, {"Material", 4}, {"Debris", 1}, {"Render_Scale", 3}}},
    };
    return looks;
}

// Straight-alpha colour in, premultiplied RGBA8 rows bottom-up out: a body that
// sways left and right and an arm that swings up and down, with a stripe
// texture so the motion estimate has structure to follow.
std::vector<uint8_t> Performer(int frame) {
    const double cycle = (frame % 24) / 12.0;
    const double sway = cycle < 1 ? cycle : 2 - cycle;  // 0..1..0
    const double cx = 0.32 + 0.3 * sway, cy = 0.45, rx = 0.12, ry = 0.3;
    const double armY = 0.35 + 0.35 * sway;
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double u = (x + 0.5) / kWidth, v = (y + 0.5) / kHeight;
            const double du = (u - cx) / rx, dv = (v - cy) / ry;
            const double d = std::sqrt(du * du + dv * dv);
            double a = std::clamp((1.0 - d) * 12.0, 0.0, 1.0);  // soft edge of a few pixels
            const bool arm = u > cx && u < cx + 0.25 && std::fabs(v - armY) < 0.04;
            if (arm) a = 1.0;
            if (a <= 0) continue;
            const double stripe = ((x / 4 + y / 4) % 2) ? 1.0 : 0.7;
            const double rgb[3] = {(0.2 + 0.6 * u) * stripe, (0.3 + 0.5 * v) * stripe, 0.7 - 0.4 * u};
            uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + x) * 4];
            for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(rgb[i] * a * 255.0));
            p[3] = static_cast<uint8_t>(std::lround(a * 255.0));
        }
    return px;
}

void SetDemoClock() {
#ifdef _WIN32
    _putenv_s("FX_DEMO_CLOCK", "1");
#else
    setenv("FX_DEMO_CLOCK", "1", 1);
#endif
}

#ifndef _WIN32
// A preset's look, read the way every tool reads presets.
bool PresetLook(const host::PluginModule& module, const std::string& path, Look* look, std::string* error) {
    const qorfx::tools::ParamResolver resolver(module);
    std::vector<qorfx::tools::Setting> settings;
    if (!resolver.PresetFile(path, &settings, error)) return false;
    const size_t slash = path.find_last_of('/');
    look->name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    look->settings.clear();
    for (const auto& s : settings) look->settings.emplace_back(resolver.Params().at(s.index).name, s.value);
    return true;
}
#endif

int Render(const std::string& modulePath, const std::string& outPath, const std::vector<std::string>& presets) {
    SetDemoClock();  // before the module's first frame reads it
    std::string error;
    auto gl = host::GlContext::Create(&error);
    if (!gl) {
        std::fprintf(stderr, "no GL context: %s\n", error.c_str());
        return 1;
    }
    auto module = host::PluginModule::Load(modulePath, &error);
    if (!module) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<Look> looks = Looks();
#ifndef _WIN32
    for (const std::string& path : presets) {
        Look look;
        if (!PresetLook(*module, path, &look, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        if (look.name.size() > 63 || look.name.find_first_of(" \t\n") != std::string::npos) {
            std::fprintf(stderr, "%s: a look's name has no spaces and at most 63 characters\n", path.c_str());
            return 1;
        }
        for (const Look& other : looks)
            if (other.name == look.name) {
                std::fprintf(stderr, "two looks are named %s\n", look.name.c_str());
                return 1;
            }
        looks.push_back(std::move(look));
    }
#else
    if (!presets.empty()) {
        std::fprintf(stderr, "presets are not read on Windows\n");
        return 1;
    }
#endif
    std::ofstream out(outPath, std::ios::binary);
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::printf("%s\n", gl->Renderer().c_str());
    host::InputTexture input(kWidth, kHeight, Performer(0), kHardwareWidth, kHardwareHeight);
    host::OutputTarget target(kWidth, kHeight);
    for (const Look& look : looks) {
        auto inst = host::Instance::Create(*module, kWidth, kHeight);
        if (!inst) {
            std::fprintf(stderr, "%s: instantiation failed\n", look.name.c_str());
            return 1;
        }
        for (const auto& [name, value] : look.settings)
            if (!inst->SetParam(name, value)) {
                std::fprintf(stderr, "%s: cannot set %s\n", look.name.c_str(), name.c_str());
                return 1;
            }
        size_t covered = 0;
        for (int f = 0; f < kFrames; ++f) {
            input.Update(Performer(f));
            inst->SetTime(f / kFps);
            inst->SetBeat(120.0f, static_cast<float>(f % 16) / 16.0f);
            target.Clear(0, 0, 0, 0);
            if (inst->Process(&input, target) != ffgl::FF_SUCCESS) {
                std::fprintf(stderr, "%s: frame %d failed\n", look.name.c_str(), f);
                return 1;
            }
            const auto px = target.Read();
            for (size_t i = 3; i < px.size(); i += 4) covered += px[i] != 0;
            out << look.name << ' ' << f << ' ' << kWidth << ' ' << kHeight << '\n';
            out.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
        }
        // A look that draws nothing would compare equal everywhere and prove nothing.
        if (covered == 0) {
            std::fprintf(stderr, "%s: every frame is empty\n", look.name.c_str());
            return 1;
        }
        std::printf("%-14s %d frames, %zu covered pixels\n", look.name.c_str(), kFrames, covered);
    }
    return out.good() ? 0 : 1;
}

struct Record {
    std::string look;
    int frame = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

bool ReadRecord(std::ifstream& in, Record* r) {
    std::string header;
    if (!std::getline(in, header)) return false;
    char look[64] = {};
    if (std::sscanf(header.c_str(), "%63s %d %d %d", look, &r->frame, &r->width, &r->height) != 4) return false;
    if (r->width <= 0 || r->height <= 0 || r->width > 8192 || r->height > 8192) return false;
    r->look = look;
    r->pixels.resize(static_cast<size_t>(r->width) * r->height * 4);
    return static_cast<bool>(
        in.read(reinterpret_cast<char*>(r->pixels.data()), static_cast<std::streamsize>(r->pixels.size())));
}

struct Allowance {
    int tolerance = 0;
    std::string reason;
    bool used = false;
};

// "LOOK TOLERANCE REASON..." lines; false, saying why, on a malformed line.
bool ReadTolerances(const std::string& path, std::vector<std::pair<std::string, Allowance>>* out) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        char look[64] = {};
        int tolerance = -1, reasonAt = 0;
        if (std::sscanf(line.c_str(), " %63s", look) != 1) continue;  // blank or a comment
        if (std::sscanf(line.c_str(), " %63s %d %n", look, &tolerance, &reasonAt) != 2 || tolerance < 0 ||
            tolerance > 255 || line.find_first_not_of(" \t", static_cast<size_t>(reasonAt)) == std::string::npos) {
            std::fprintf(stderr, "%s:%d: not \"LOOK TOLERANCE REASON\"\n", path.c_str(), number);
            return false;
        }
        for (const auto& [name, allowance] : *out)
            if (name == look) {
                std::fprintf(stderr, "%s:%d: %s is listed twice\n", path.c_str(), number, look);
                return false;
            }
        std::string reason = line.substr(static_cast<size_t>(reasonAt));
        reason.erase(reason.find_last_not_of(" \t\r") + 1);
        out->push_back({look, {tolerance, reason}});
    }
    return true;
}

int Compare(const std::string& pathA, const std::string& pathB, int tolerance, const std::string& tolerancesPath) {
    std::vector<std::pair<std::string, Allowance>> allowances;
    if (!tolerancesPath.empty() && !ReadTolerances(tolerancesPath, &allowances)) return 2;
    std::ifstream a(pathA, std::ios::binary), b(pathB, std::ios::binary);
    if (!a || !b) {
        std::fprintf(stderr, "cannot read %s\n", !a ? pathA.c_str() : pathB.c_str());
        return 2;
    }
    struct Worst {
        int diff = 0, frame = 0, x = 0, y = 0, channel = 0;
        size_t bytesDiffering = 0;
        int frames = 0;
    };
    std::vector<std::pair<std::string, Worst>> looks;
    Record ra, rb;
    int records = 0;
    bool structureOk = true;
    for (;;) {
        const bool gotA = ReadRecord(a, &ra), gotB = ReadRecord(b, &rb);
        if (!gotA && !gotB) break;
        if (gotA != gotB || ra.look != rb.look || ra.frame != rb.frame || ra.width != rb.width ||
            ra.height != rb.height) {
            std::fprintf(stderr, "the files differ in layout at record %d\n", records);
            structureOk = false;
            break;
        }
        ++records;
        if (looks.empty() || looks.back().first != ra.look) looks.push_back({ra.look, {}});
        Worst& w = looks.back().second;
        ++w.frames;
        for (size_t i = 0; i < ra.pixels.size(); ++i) {
            const int d = std::abs(int(ra.pixels[i]) - int(rb.pixels[i]));
            if (d == 0) continue;
            ++w.bytesDiffering;
            if (d > w.diff) {
                w.diff = d;
                w.frame = ra.frame;
                w.x = static_cast<int>(i / 4 % ra.width);
                w.y = static_cast<int>(i / 4 / ra.width);
                w.channel = static_cast<int>(i % 4);
            }
        }
    }
    bool within = true;
    for (const auto& [look, w] : looks) {
        int allowed = tolerance;
        const char* reason = nullptr;
        for (auto& [name, allowance] : allowances)
            if (name == look) {
                allowed = allowance.tolerance;
                reason = allowance.reason.c_str();
                allowance.used = true;
            }
        std::printf("%-14s %d frames: largest difference %d/255", look.c_str(), w.frames, w.diff);
        if (w.diff > 0)
            std::printf(" (frame %d, pixel %d,%d, channel %c), %zu bytes differ", w.frame, w.x, w.y, "RGBA"[w.channel],
                        w.bytesDiffering);
        std::printf("; allowed %d%s%s%s\n", allowed, reason ? " (" : "", reason ? reason : "", reason ? ")" : "");
        if (w.diff > allowed) {
            std::printf("  %s: more than allowed\n", look.c_str());
            within = false;
        }
    }
    for (const auto& [name, allowance] : allowances)
        if (!allowance.used) {
            std::fprintf(stderr, "%s: the tolerance file names %s, which the frames do not hold\n",
                         tolerancesPath.c_str(), name.c_str());
            within = false;
        }
    if (!structureOk || records == 0) return 1;
    return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--compare") == 0) {
        int tolerance = 0;
        std::string tolerances;
        bool ok = true;
        for (int i = 4; i < argc && ok; i += 2) {
            const bool hasValue = i + 1 < argc;
            if (hasValue && std::strcmp(argv[i], "--tolerance") == 0) {
                tolerance = std::atoi(argv[i + 1]);
            } else if (hasValue && std::strcmp(argv[i], "--tolerances") == 0) {
                tolerances = argv[i + 1];
            } else {
                ok = false;
            }
        }
        if (ok) return Compare(argv[2], argv[3], tolerance, tolerances);
    } else if (argc >= 3 && argv[1][0] != '-') {
        return Render(argv[1], argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    std::fprintf(stderr,
                 "usage: qorfx_frame_dump MODULE OUT [PRESET.json...]\n"
                 "       qorfx_frame_dump --compare A B [--tolerance N] [--tolerances FILE]\n");
    return 2;
}
