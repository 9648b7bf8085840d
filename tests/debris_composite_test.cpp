// The debris atlas and composite programs on llvmpipe, fed synthetic state,
// scene and atlas, against the CPU model in DebrisCompositeReference.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "debris/DebrisMaterials.h"
#include "debris/DebrisTexts.h"
#include "framework/ShaderTexts.h"
#include "kit/ffglex/Pass.h"
#include "tests/DebrisCompositeReference.h"
#include "tests/LiveEffect.h"
#include "tests/Support.h"

using namespace qorfx;
using namespace qorfx::test;

namespace {

constexpr int kW = 96, kH = 54;
constexpr float kAspect = static_cast<float>(kW) / kH;
constexpr int kAtlasW = 384, kAtlasH = 256;

enum Row { kFragment, kSolid, kLeafPaper, kWater, kViscous, kGasFire, kLight, kSparks, kSandDust, kDigital };
constexpr const char* kRowNames[] = {"Fragment", "Solid", "Leaf Paper", "Water",     "Viscous",
                                     "Gas Fire", "Light", "Sparks",     "Sand Dust", "Digital"};

struct Lcg {
    uint32_t s;
    float Next(float lo, float hi) {
        s = s * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(s >> 8) / 16777216.0f;
    }
};

template <class F>
FieldImage Image(int w, int h, F&& texel) {
    FieldImage img(w, h, {0, 0, 0, 0});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.At(x, y) = texel(x, y, (x + 0.5f) / w, (y + 0.5f) / h);
    return img;
}

// The effect's output: an opaque, shaded performer on the left half, nothing
// on the right, so that pieces behind it show only on the right.
FieldImage HalfOpaqueScene() {
    return Image(kW, kH, [](int, int, float u, float v) {
        if (u >= 0.5f) return Rgba{0, 0, 0, 0};
        return Rgba{0.2f + 0.6f * u, 0.7f - 0.5f * v, 0.3f + 0.4f * u * v, 1.0f};
    });
}

// Values a host or an effect might leave outside premultiplied form.
FieldImage OutOfRangeScene() {
    Lcg r{99};
    return Image(kW, kH, [&](int, int, float, float) {
        return Rgba{r.Next(-0.4f, 1.5f), r.Next(-0.4f, 1.5f), r.Next(-0.4f, 1.5f), r.Next(-0.3f, 1.4f)};
    });
}

// Every tile different, premultiplied, with alpha varying inside the tile so
// that un-premultiplying matters.
FieldImage PatternAtlas() {
    return Image(kAtlasW, kAtlasH, [](int x, int y, float, float) {
        const int tile = (y / 32) * kAtlasColumns + x / 32;
        const float lx = (x % 32 + 0.5f) / 32, ly = (y % 32 + 0.5f) / 32;
        const float a = 0.55f + 0.45f * ly;
        return Rgba{(0.15f + 0.75f * lx) * a, (0.2f + 0.09f * static_cast<float>(tile % 8)) * a, (0.9f - 0.6f * ly) * a,
                    a};
    });
}

// Dead slots with stale values that would show (and cast a contact shadow)
// if they were drawn.
std::vector<SlotState> DeadSlots() {
    Lcg r{5};
    std::vector<SlotState> slots(kDebrisSlots);
    for (size_t i = 0; i < slots.size(); ++i) {
        SlotState& s = slots[i];
        s.posX = r.Next(0.1f, 0.9f), s.posY = r.Next(0.04f, 0.9f), s.velX = r.Next(-1, 1), s.velY = r.Next(-1, 1);
        // Dead, below zero, or a trace of life under the shadow's 0.001 threshold
        // (and far too faint to draw).
        s.life = i % 3 == 0 ? 0.0005f : i % 3 == 1 ? -0.01f : 0.0f;
        s.size = r.Next(0.05f, 0.12f), s.sd = r.Next(0, 97), s.lifeS = 1;
        s.ang = r.Next(-3, 3), s.tilt = r.Next(-1, 1), s.z = r.Next(-0.6f, 0.6f);
    }
    return slots;
}

SlotState LivePiece(float x, float y, float z, float life, float size, float vx, float vy, float sd) {
    SlotState s;
    s.posX = x, s.posY = y, s.velX = vx, s.velY = vy;
    s.life = life, s.grav = 1, s.ang = 0.6f, s.spin = 1;
    s.size = size, s.sd = sd, s.lifeS = 1;
    s.z = z, s.tilt = 0.5f;
    return s;
}

CompositeInputs Uniforms(int row, float ptime = 12.34f) {
    CompositeInputs u;
    u.SetMaterial(kDebrisMaterials[static_cast<size_t>(row)]);
    u.slots = DeadSlots();
    u.aspect = kAspect;
    u.lastDt = 1.0f / 30.0f;
    u.ptime = ptime;
    return u;
}

std::vector<Rgba> CpuComposite(const FieldImage& fx, const FieldImage& atlas, CompositeInputs u) {
    u.fx = LinearSampler(fx);
    u.atlas = LinearSampler(atlas);
    std::vector<Rgba> out;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) out.push_back(CompositePixel(u, (x + 0.5f) / kW, (y + 0.5f) / kH));
    return out;
}

float PixelError(const Rgba& a, const Rgba& b) {
    return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b), std::fabs(a.a - b.a)});
}

std::string Show(const Rgba& c) {
    std::ostringstream o;
    o << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
    return o.str();
}

// Pixels on a steep edge of an outline may round to the other side, so a few
// may differ by more than `close`, but no pixel by more than `worst`, and the
// mean error stays at rounding level.
struct Tolerance {
    float close;
    int outliers;
    float worst;
    double mean;
};

void ExpectImagesNear(const std::vector<Rgba>& gpu, const std::vector<Rgba>& cpu, int width, Tolerance tol,
                      const std::string& what) {
    ASSERT_EQ(gpu.size(), cpu.size());
    double sum = 0;
    float maxErr = 0;
    size_t worstAt = 0;
    int over = 0;
    for (size_t i = 0; i < gpu.size(); ++i) {
        const float e = PixelError(gpu[i], cpu[i]);
        sum += e;
        if (e > tol.close) ++over;
        if (!(e <= maxErr)) maxErr = e, worstAt = i;
    }
    const double mean = sum / static_cast<double>(gpu.size());
    const auto where = [&] {
        std::ostringstream o;
        o << what << "\n  worst pixel (" << worstAt % static_cast<size_t>(width) << ", "
          << worstAt / static_cast<size_t>(width) << ") gpu " << Show(gpu[worstAt]) << " model " << Show(cpu[worstAt])
          << ", error " << maxErr << "; " << over << " pixels over " << tol.close << ", mean error " << mean;
        return o.str();
    };
    EXPECT_LE(over, tol.outliers) << where();
    EXPECT_LE(maxErr, std::max(tol.close, tol.worst)) << where();
    EXPECT_LE(mean, tol.mean) << where();
}

// The fixture must show what it is about: at least `pixels` pixels of the model
// differ from the plain scene.
void ExpectVisible(const std::vector<Rgba>& cpu, const std::vector<Rgba>& plain, int pixels, const std::string& what) {
    int changed = 0;
    for (size_t i = 0; i < cpu.size(); ++i) changed += PixelError(cpu[i], plain[i]) > 0.02f;
    EXPECT_GE(changed, pixels) << what << ": the case draws (almost) nothing";
}

class DebrisComposite : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        for (int s = 0; s < debris::kDebrisShapes; ++s)
            ASSERT_TRUE(composite[s].Compile(glsl::InternalVertex(), debris::CompositeFragment(s)));
        ASSERT_TRUE(atlasProgram.Compile(glsl::InternalVertex(), debris::AtlasFragment()));
        ASSERT_TRUE(quad.Initialise());
        ASSERT_TRUE(output.Create(kW, kH, GL_RGBA32F));
        ASSERT_TRUE(atlasOut.Create(kAtlasW, kAtlasH, GL_RGBA32F));
    }
    void TearDown() override {
        output.Release();
        atlasOut.Release();
        quad.Release();
        for (ffglex::FFGLShader& c : composite) c.FreeGLResources();
        atlasProgram.FreeGLResources();
    }

    static std::array<std::vector<Rgba>, 4> Stages(const std::vector<SlotState>& slots) {
        std::array<std::vector<Rgba>, 4> stages;
        for (const SlotState& s : slots)
            for (size_t k = 0; k < 4; ++k) stages[k].push_back(s.Stage(static_cast<int>(k)));
        return stages;
    }

    std::vector<Rgba> GpuComposite(const FieldImage& fx, const FieldImage& atlas, const CompositeInputs& u) {
        const auto st = Stages(u.slots);
        Float32Texture fxT(fx.width, fx.height, fx.texels), atlasT(atlas.width, atlas.height, atlas.texels);
        Float32Texture s0(kDebrisSlots, 1, st[0]), s1(kDebrisSlots, 1, st[1]), s2(kDebrisSlots, 1, st[2]),
            s3(kDebrisSlots, 1, st[3]);
        ConstantTexture tiles({0, 0, 0, 0});  // unused with useTiles 0, but on a unit of its own
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        DrawPass(quad, composite[std::clamp(u.mShape, 0, debris::kDebrisShapes - 1)], output,
                 {{"fxTex", fxT.id},
                  {"atlasTex", atlasT.id},
                  {"s0Tex", s0.id},
                  {"s1Tex", s1.id},
                  {"s2Tex", s2.id},
                  {"s3Tex", s3.id},
                  {"tileTex", tiles.Id()}},
                 [&](ffglex::FFGLShader& p) {
                     p.Set("useTiles", 0.0f);
                     p.Set("outSize", static_cast<float>(kW), static_cast<float>(kH));
                     p.Set("lastDt", u.lastDt);
                     p.Set("aspect", u.aspect);
                     p.Set("ptime", u.ptime);
                     p.Set("mLife", u.mLife);
                     p.Set("mStretch", u.mStretch);
                     p.Set("mExpand", u.mExpand);
                     p.Set("mTwinkle", u.mTwinkle);
                     p.Set("mAdditive", u.mAdditive);
                     p.Set("mQuant", u.mQuant);
                     p.Set("mFlutA", u.mFlutA);
                     p.Set("mFlutW", u.mFlutW);
                 });
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return ReadTarget(output);
    }

    std::vector<Rgba> GpuAtlas(const FieldImage& fx, const FieldImage& prev, const std::vector<SlotState>& slots,
                               float aspect) {
        const auto st = Stages(slots);
        Float32Texture fxT(fx.width, fx.height, fx.texels), prevT(prev.width, prev.height, prev.texels);
        Float32Texture s0(kDebrisSlots, 1, st[0]), s2(kDebrisSlots, 1, st[2]);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        DrawPass(quad, atlasProgram, atlasOut,
                 {{"fxTex", fxT.id}, {"prevAtlas", prevT.id}, {"s0Tex", s0.id}, {"s2Tex", s2.id}},
                 [&](ffglex::FFGLShader& p) { p.Set("aspect", aspect); });
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return ReadTarget(atlasOut);
    }

    std::unique_ptr<host::GlContext> gl;
    ffglex::FFGLShader composite[debris::kDebrisShapes], atlasProgram;
    ffglex::FFGLScreenQuad quad;
    ffglex::Target output, atlasOut;
};

}  // namespace

// Without a live piece the output is the scene in valid premultiplied form,
// and stale dead slots near the floor cast no shadow.
TEST_F(DebrisComposite, NoLivePieceLeavesTheSceneClamped) {
    const FieldImage atlas = PatternAtlas();
    for (const FieldImage& fx : {OutOfRangeScene(), HalfOpaqueScene()})
        for (int row : {kFragment, kWater, kLight, kDigital}) {
            const CompositeInputs u = Uniforms(row);
            const auto gpu = GpuComposite(fx, atlas, u);
            std::vector<Rgba> expected;
            for (const Rgba& f : fx.texels) {
                const float a = std::clamp(f.a, 0.0f, 1.0f);
                expected.push_back({std::clamp(f.r, 0.0f, a), std::clamp(f.g, 0.0f, a), std::clamp(f.b, 0.0f, a), a});
            }
            const std::string what = kRowNames[row];
            ExpectImagesNear(gpu, expected, kW, {2e-5f, 0, 0, 2e-6}, what + ", against the clamped scene");
            ExpectImagesNear(CpuComposite(fx, atlas, u), expected, kW, {2e-5f, 0, 0, 2e-6}, what + ", model");
        }
}

namespace {

struct PieceCase {
    const char* what;
    float x, y, z, life, vx, vy, size;
    float tilt = 0.5f;
};

// One live piece in front of or behind the half-opaque scene, the middle of
// the frame lying on the scene's edge.
const PieceCase kPieceCases[] = {
    {"front, at rest", 0.36f, 0.55f, -0.3f, 0.9f, 0, 0, 0.11f},
    {"behind, at rest, across the scene's edge", 0.5f, 0.5f, 0.0f, 0.9f, 0, 0, 0.11f},
    {"behind at the threshold depth", 0.56f, 0.45f, -0.05f, 0.85f, 0, 0, 0.1f},
    {"behind, moving", 0.52f, 0.5f, 0.02f, 0.8f, 0.9f, -0.6f, 0.1f},
    {"front, moving fast", 0.42f, 0.6f, -0.4f, 0.85f, -1.6f, 1.1f, 0.1f},
    {"near the floor", 0.6f, 0.07f, 0.0f, 0.7f, 0.2f, 0, 0.1f},
    {"front, near the floor", 0.3f, 0.06f, -0.2f, 0.75f, 0, 0, 0.08f},
    {"late in life, swelling and fading", 0.5f, 0.5f, -0.2f, 0.2f, 0.3f, 0.1f, 0.1f},
    {"last moments", 0.55f, 0.5f, 0.1f, 0.12f, 0, 0, 0.12f},
    {"far, hazy", 0.55f, 0.45f, 2.0f, 0.9f, 0.2f, 0.2f, 0.12f},
    {"farthest", 0.6f, 0.55f, 3.0f, 0.9f, 0, 0, 0.15f},
    {"nearest", 0.5f, 0.5f, -1.1f, 0.9f, 0.1f, -0.1f, 0.08f},
    {"flipped over", 0.45f, 0.5f, -0.3f, 0.9f, 0, 0, 0.11f, 2.6f},
    {"edge-on", 0.55f, 0.5f, 0.0f, 0.9f, 0, 0, 0.11f, 1.5f},
};

// The model and the program agree to a few 1e-5 on llvmpipe. Hard-edged
// outlines (the Digital square) may still flip a pixel on an edge whole; the
// smooth ones may only round a little more on a steep slope.
Tolerance TolFor(int row) {
    if (row == kDigital) return {2e-4f, 4, 1.0f, 1e-3};
    return {2e-4f, 2, 0.05f, 1e-6};
}

}  // namespace

// Every material's outline, lighting and layering, for one piece at a time.
TEST_F(DebrisComposite, OnePieceFollowsTheModel) {
    const FieldImage fx = HalfOpaqueScene(), atlas = PatternAtlas();
    const CompositeInputs none = Uniforms(kFragment);
    const auto plain = CpuComposite(fx, atlas, none);
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        int index = 0;
        for (const PieceCase& c : kPieceCases) {
            // Different slots read different atlas tiles; Digital needs one its flicker shows.
            int slot = 7 + 11 * index++ % 89;
            CompositeInputs u = Uniforms(row, 12.34f + 0.37f * static_cast<float>(index));
            if (row == kDigital)
                while (h21(static_cast<float>(slot), std::floor(u.ptime * 15.0f)) < 0.2f) slot = (slot + 1) % 96;
            u.slots[static_cast<size_t>(slot)] =
                LivePiece(c.x, c.y, c.z, c.life, c.size, c.vx, c.vy, 3.3f + 7.9f * static_cast<float>(index));
            u.slots[static_cast<size_t>(slot)].tilt = c.tilt;
            const std::string what = std::string(kRowNames[row]) + ", " + c.what + ", slot " + std::to_string(slot);
            const auto cpu = CpuComposite(fx, atlas, u);
            ExpectVisible(cpu, plain, 4, what);
            ExpectImagesNear(GpuComposite(fx, atlas, u), cpu, kW, TolFor(row), what);
        }
    }
}

// Where pieces overlap on the same side of the scene the higher slot covers
// the lower one; across sides the depth decides.
TEST_F(DebrisComposite, OverlappingPiecesLayerBySlot) {
    const FieldImage fx = HalfOpaqueScene(), atlas = PatternAtlas();
    const struct {
        const char* what;
        int row;
        float zLow, zHigh;
    } cases[] = {
        {"both in front", kFragment, -0.3f, -0.4f},
        {"both behind", kSolid, 0.1f, 0.0f},
        {"low in front, high behind", kFragment, -0.3f, 0.2f},
        {"gas, both in front", kGasFire, -0.3f, -0.2f},
        {"leaves, both behind", kLeafPaper, 0.2f, 0.1f},
    };
    for (const auto& c : cases) {
        CompositeInputs u = Uniforms(c.row);
        const int low = 20, high = 61;
        u.slots[low] = LivePiece(0.55f, 0.5f, c.zLow, 0.9f, 0.12f, 0, 0, 11.0f);
        u.slots[high] = LivePiece(0.6f, 0.55f, c.zHigh, 0.9f, 0.12f, 0, 0, 40.5f);
        u.slots[high].ang = -0.3f;
        CompositeInputs swapped = u;
        std::swap(swapped.slots[low], swapped.slots[high]);
        const auto cpu = CpuComposite(fx, atlas, u), cpuSwapped = CpuComposite(fx, atlas, swapped);
        ExpectImagesNear(GpuComposite(fx, atlas, u), cpu, kW, TolFor(c.row), c.what);
        ExpectImagesNear(GpuComposite(fx, atlas, swapped), cpuSwapped, kW, TolFor(c.row),
                         std::string(c.what) + ", swapped");
        // On one side the order must change the picture, or the case shows nothing.
        if ((c.zLow < -0.05f) == (c.zHigh < -0.05f)) {
            ExpectVisible(cpu, cpuSwapped, 10, std::string(c.what) + " (order)");
        }
    }
}

// Digital blocks snap to a grid of their own size, are not turned, and in
// each 1/15 s slot of the clock some of them vanish.
TEST_F(DebrisComposite, DigitalBlocksSnapAndFlicker) {
    const FieldImage fx = HalfOpaqueScene(), atlas = PatternAtlas();
    Lcg r{21};
    CompositeInputs base = Uniforms(kDigital);
    const int first = 30, count = 24;
    for (int k = 0; k < count; ++k) {
        const float x = 0.08f + 0.14f * static_cast<float>(k % 6) + r.Next(-0.02f, 0.02f);
        const float y = 0.15f + 0.22f * static_cast<float>(k / 6) + r.Next(-0.02f, 0.02f);
        SlotState s = LivePiece(x, y, k % 2 ? -0.3f : 0.1f, r.Next(0.6f, 0.95f), r.Next(0.04f, 0.07f),
                                r.Next(-0.5f, 0.5f), r.Next(-0.5f, 0.5f), r.Next(0, 97));
        s.ang = r.Next(-3, 3), s.tilt = r.Next(-1, 1);
        base.slots[static_cast<size_t>(first + k)] = s;
    }
    // Clock slots whose draws all lie clearly off the 0.18 threshold, so the
    // hash's last-bit rounding cannot decide a block.
    int tried = 0;
    for (float ptime = 3.0f; tried < 3 && ptime < 60.0f; ptime += 1.0f / 15.0f) {
        int skipped = 0;
        bool clear = true;
        for (int k = 0; k < count; ++k) {
            const float h = h21(static_cast<float>(first + k), std::floor((ptime + 0.02f) * 15.0f));
            clear = clear && std::fabs(h - 0.18f) > 0.01f;
            skipped += h < 0.18f;
        }
        if (!clear || skipped == 0 || skipped == count) continue;
        ++tried;
        CompositeInputs u = base;
        u.ptime = ptime + 0.02f;
        const std::string what = "ptime " + std::to_string(u.ptime) + ", " + std::to_string(skipped) + " skipped";
        ExpectImagesNear(GpuComposite(fx, atlas, u), CpuComposite(fx, atlas, u), kW, TolFor(kDigital), what);
    }
    EXPECT_EQ(tried, 3);
}

// Newborn slots capture the scene around their position into their tile; all
// other tiles are copied from the previous atlas.
TEST_F(DebrisComposite, AtlasCapturesNewbornTiles) {
    Lcg r{8};
    const FieldImage fx = Image(kW, kH, [&](int, int, float u, float v) {
        return Rgba{u, v, r.Next(0, 1), u < 0.5f ? 1.0f : r.Next(0, 1)};
    });
    const FieldImage prev = PatternAtlas();
    std::vector<SlotState> slots = DeadSlots();
    for (auto& s : slots) s.spawned = 0;
    const struct {
        int slot;
        float x, y, size, spawned;
    } born[] = {
        {0, 0.5f, 0.5f, 0.05f, 1},       // the first tile
        {13, 0.02f, 0.3f, 0.08f, 1},     // reaching past the left edge
        {50, 0.4f, 0.6f, 0.04f, 0.49f},  // not newborn
        {58, 0.71f, 0.13f, 0.012f, 1},   // a small piece: magnified texels
        {95, 0.97f, 0.98f, 0.03f, 1},    // the last tile, past the top right
    };
    for (const auto& b : born) {
        SlotState& s = slots[static_cast<size_t>(b.slot)];
        s.posX = b.x, s.posY = b.y, s.size = b.size, s.spawned = b.spawned, s.life = 1;
    }
    for (float aspect : {kAspect, 1.0f, 0.75f}) {
        const auto gpu = GpuAtlas(fx, prev, slots, aspect);
        std::vector<Rgba> cpu;
        for (int y = 0; y < kAtlasH; ++y)
            for (int x = 0; x < kAtlasW; ++x)
                cpu.push_back(AtlasTexel(LinearSampler(fx), LinearSampler(prev), slots, aspect, (x + 0.5f) / kAtlasW,
                                         (y + 0.5f) / kAtlasH));
        const std::string what = "aspect " + std::to_string(aspect);
        ExpectImagesNear(gpu, cpu, kAtlasW, {2e-5f, 0, 0, 1e-6}, what);
        ExpectVisible(cpu, prev.texels, 4 * 32 * 32 - 64, what);
    }
}
