// qorfx_frame_dump: the same frames through any build of the plugin module, so
// that platforms can be compared byte for byte (scripts/windows.sh runs it on
// the Linux module here and on the Windows DLL under Wine).
//
//   qorfx_frame_dump MODULE OUT                          render every look into OUT
//   qorfx_frame_dump --compare A B [--tolerance N]       largest byte difference per look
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

namespace {

constexpr int kWidth = 160, kHeight = 96;
constexpr int kHardwareWidth = 192, kHardwareHeight = 128;  // as hosts that round sizes up hand it over
constexpr int kFrames = 20;
constexpr double kFps = 30.0;

struct Look {
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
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

int Render(const std::string& modulePath, const std::string& outPath) {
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
    std::ofstream out(outPath, std::ios::binary);
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::printf("%s\n", gl->Renderer().c_str());
    host::InputTexture input(kWidth, kHeight, Performer(0), kHardwareWidth, kHardwareHeight);
    host::OutputTarget target(kWidth, kHeight);
    for (const Look& look : Looks()) {
        auto inst = host::Instance::Create(*module, kWidth, kHeight);
        if (!inst) {
            std::fprintf(stderr, "%s: instantiation failed\n", look.name);
            return 1;
        }
        for (const auto& [name, value] : look.settings)
            if (!inst->SetParam(name, value)) {
                std::fprintf(stderr, "%s: cannot set %s\n", look.name, name);
                return 1;
            }
        size_t covered = 0;
        for (int f = 0; f < kFrames; ++f) {
            input.Update(Performer(f));
            inst->SetTime(f / kFps);
            inst->SetBeat(120.0f, static_cast<float>(f % 16) / 16.0f);
            target.Clear(0, 0, 0, 0);
            if (inst->Process(&input, target) != ffgl::FF_SUCCESS) {
                std::fprintf(stderr, "%s: frame %d failed\n", look.name, f);
                return 1;
            }
            const auto px = target.Read();
            for (size_t i = 3; i < px.size(); i += 4) covered += px[i] != 0;
            out << look.name << ' ' << f << ' ' << kWidth << ' ' << kHeight << '\n';
            out.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
        }
        // A look that draws nothing would compare equal everywhere and prove nothing.
        if (covered == 0) {
            std::fprintf(stderr, "%s: every frame is empty\n", look.name);
            return 1;
        }
        std::printf("%-12s %d frames, %zu covered pixels\n", look.name, kFrames, covered);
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
    return static_cast<bool>(in.read(reinterpret_cast<char*>(r->pixels.data()),
                                     static_cast<std::streamsize>(r->pixels.size())));
}

int Compare(const std::string& pathA, const std::string& pathB, int tolerance) {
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
    int worst = 0;
    for (const auto& [look, w] : looks) {
        std::printf("%-12s %d frames: largest difference %d/255", look.c_str(), w.frames, w.diff);
        if (w.diff > 0)
            std::printf(" (frame %d, pixel %d,%d, channel %c), %zu bytes differ", w.frame, w.x, w.y, "RGBA"[w.channel],
                        w.bytesDiffering);
        std::printf("\n");
        worst = std::max(worst, w.diff);
    }
    if (!structureOk || records == 0) return 1;
    return worst <= tolerance ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--compare") == 0) {
        int tolerance = 0;
        if (argc == 6 && std::strcmp(argv[4], "--tolerance") == 0) tolerance = std::atoi(argv[5]);
        else if (argc != 4) argc = 0;
        if (argc) return Compare(argv[2], argv[3], tolerance);
    } else if (argc == 3) {
        return Render(argv[1], argv[2]);
    }
    std::fprintf(stderr,
                 "usage: qorfx_frame_dump MODULE OUT\n"
                 "       qorfx_frame_dump --compare A B [--tolerance N]\n");
    return 2;
}
