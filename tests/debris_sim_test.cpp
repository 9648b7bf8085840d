// The debris simulation program on llvmpipe, fed synthetic state and fields,
// against the CPU model in DebrisReference.h; plus relations between GPU runs
// (floor against no floor, body against no body, one long step against two
// short ones) that hold whatever the model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "debris/DebrisMaterials.h"
#include "debris/DebrisTexts.h"
#include "framework/ShaderTexts.h"
#include "kit/ffglex/Pass.h"
#include "tests/DebrisReference.h"
#include "tests/LiveEffect.h"
#include "tests/Support.h"

using namespace qorfx;
using namespace qorfx::test;

namespace {

constexpr int kSlots = 96;
constexpr int kFieldW = 64, kFieldH = 36;
constexpr float kAspect = 16.0f / 9.0f;

enum Row { kFragment, kSolid, kLeafPaper, kWater, kViscous, kGasFire, kLight, kSparks, kSandDust, kDigital };
constexpr const char* kRowNames[] = {"Fragment", "Solid", "Leaf Paper", "Water",     "Viscous",
                                     "Gas Fire", "Light", "Sparks",     "Sand Dust", "Digital"};

float SeedFor(int n) { return 1.0f + 0.61803f * static_cast<float>(n); }

// The four textures besides the state, with neutral content: an opaque effect
// output, a still body, no mask, full motion.
struct Fields {
    FieldImage fx{kFieldW, kFieldH, {0, 0, 0, 1}};
    FieldImage phys{kFieldW, kFieldH, {0, 0, 0, 0}};
    FieldImage field{kFieldW, kFieldH, {0, 0, 0, 0}};
    FieldImage motion{kFieldW, kFieldH, {1, 0, 0, 0}};

    template <class F>
    static void Fill(FieldImage& img, F&& texel) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) img.At(x, y) = texel((x + 0.5f) / img.width, (y + 0.5f) / img.height);
    }
};

SimInputs Uniforms(int row, float collide = 1, float ground = 1) {
    SimInputs u;
    u.SetMaterial(kDebrisMaterials[static_cast<size_t>(row)], collide, ground);
    u.aspect = kAspect;
    u.amount = 0;
    return u;
}

// A small deterministic generator for filling slots.
struct Lcg {
    uint32_t s;
    float Next(float lo, float hi) {
        s = s * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(s >> 8) / 16777216.0f;
    }
};

const char* kFieldNames[16] = {"pos.x", "pos.y", "vel.x",   "vel.y", "life", "grav", "ang",  "spin",
                               "size",  "sd",    "spawned", "lifeS", "z",    "vz",   "tilt", "tspd"};

std::array<float, 16> Values(const SlotState& s) {
    return {s.posX, s.posY, s.velX,    s.velY,  s.life, s.grav, s.ang,  s.spin,
            s.size, s.sd,   s.spawned, s.lifeS, s.z,    s.vz,   s.tilt, s.tspd};
}

std::string Describe(const SlotState& s) {
    std::ostringstream o;
    const auto v = Values(s);
    for (int i = 0; i < 16; ++i) o << (i ? " " : "") << kFieldNames[i] << "=" << v[static_cast<size_t>(i)];
    return o.str();
}

// Element-wise closeness: absolute plus relative to the expected magnitude.
struct Tolerance {
    float abs = 2e-5f, rel = 2e-5f;
};

bool SlotNear(const SlotState& gpu, const SlotState& expected, Tolerance tol) {
    const auto g = Values(gpu), e = Values(expected);
    for (size_t f = 0; f < 16; ++f)
        if (!(std::fabs(g[f] - e[f]) <= tol.abs + tol.rel * std::fabs(e[f]))) return false;
    return true;
}

// Reports every slot whose GPU state is near none of the expected ones, with the input.
void ExpectSlotsNear(const std::vector<SlotState>& input, const std::vector<SlotState>& gpu,
                     const std::vector<std::vector<SlotState>>& expected, Tolerance tol, const std::string& what) {
    int reported = 0;
    for (size_t i = 0; i < gpu.size(); ++i) {
        if (std::any_of(expected.begin(), expected.end(), [&](const auto& e) { return SlotNear(gpu[i], e[i], tol); }))
            continue;
        if (reported++ >= 8) continue;
        const auto g = Values(gpu[i]), e = Values(expected[0][i]);
        size_t f = 0;
        while (f < 15 && std::fabs(g[f] - e[f]) <= tol.abs + tol.rel * std::fabs(e[f])) ++f;
        ADD_FAILURE() << what << ": slot " << i << " " << kFieldNames[f] << " gpu " << g[f] << " expected " << e[f]
                      << "\n  input " << Describe(input[i]) << "\n  gpu   " << Describe(gpu[i]) << "\n  want  "
                      << Describe(expected[0][i]);
    }
    EXPECT_EQ(reported, 0) << what << ": slots that differ";
}

class DebrisSim : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        ASSERT_TRUE(program.Compile(glsl::InternalVertex(), debris::SimulationFragment()));
        ASSERT_TRUE(quad.Initialise());
        for (auto& t : targets) ASSERT_TRUE(t.Create(kSlots, 1, GL_RGBA32F));
    }
    void TearDown() override {
        for (auto& t : targets) t.Release();
        quad.Release();
        program.FreeGLResources();
    }

    // The four stage passes over one current state, read back slot by slot.
    std::vector<SlotState> Gpu(const std::vector<SlotState>& state, const Fields& f, const SimInputs& u) {
        std::vector<Rgba> stages[4];
        for (const SlotState& s : state)
            for (int k = 0; k < 4; ++k) stages[k].push_back(s.Stage(k));
        Float32Texture s0(kSlots, 1, stages[0]), s1(kSlots, 1, stages[1]), s2(kSlots, 1, stages[2]),
            s3(kSlots, 1, stages[3]);
        Float32Texture fx(f.fx.width, f.fx.height, f.fx.texels), phys(f.phys.width, f.phys.height, f.phys.texels),
            field(f.field.width, f.field.height, f.field.texels),
            motion(f.motion.width, f.motion.height, f.motion.texels);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        for (int stage = 0; stage < 4; ++stage)
            DrawPass(quad, program, targets[stage],
                     {{"fxTex", fx.id},
                      {"s0Tex", s0.id},
                      {"s1Tex", s1.id},
                      {"s2Tex", s2.id},
                      {"physTex", phys.id},
                      {"fieldTex", field.id},
                      {"motionTex", motion.id},
                      {"s3Tex", s3.id}},
                     [&](ffglex::FFGLShader& p) {
                         p.Set("useMotion", u.useMotion);
                         p.Set("dt", u.dt);
                         p.Set("amount", u.amount);
                         p.Set("inertia", u.inertia);
                         p.Set("seed", u.seed);
                         p.Set("stage", static_cast<float>(stage));
                         p.Set("aspect", u.aspect);
                         p.Set("mG", u.mG);
                         p.Set("mTau", u.mTau);
                         p.Set("mInherit", u.mInherit);
                         p.Set("mPop", u.mPop);
                         p.Set("mSpin", u.mSpin);
                         p.Set("mLife", u.mLife);
                         p.Set("mSizeMin", u.mSizeMin);
                         p.Set("mSizeMax", u.mSizeMax);
                         p.Set("mSpawn", u.mSpawn);
                         p.Set("mDrip", u.mDrip);
                         p.Set("mTurb", u.mTurb);
                         p.Set("mSizeBy", u.mSizeBy);
                         p.Set("mRest", u.mRest);
                         p.Set("mFric", u.mFric);
                         p.Set("mCollide", u.mCollide);
                         p.Set("mFloor", u.mFloor);
                     });
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        std::vector<Rgba> out[4];
        for (int k = 0; k < 4; ++k) out[k] = ReadTarget(targets[k]);
        std::vector<SlotState> result;
        for (int i = 0; i < kSlots; ++i) {
            const auto n = static_cast<size_t>(i);
            result.push_back(SlotState::FromStages(out[0][n], out[1][n], out[2][n], out[3][n]));
        }
        return result;
    }

    // The model's step, once for each way the hash arguments may be rounded.
    static std::vector<std::vector<SlotState>> Cpu(const std::vector<SlotState>& state, const Fields& f, SimInputs u) {
        u.fx = LinearSampler(f.fx);
        u.phys = LinearSampler(f.phys);
        u.field = LinearSampler(f.field);
        u.motion = LinearSampler(f.motion);
        std::vector<std::vector<SlotState>> result;
        for (HashRounding r : {HashRounding::AsWritten, HashRounding::Folded}) {
            u.rounding = r;
            result.emplace_back();
            for (int i = 0; i < kSlots; ++i) result.back().push_back(Step(state[static_cast<size_t>(i)], i, u));
        }
        return result;
    }

    std::unique_ptr<host::GlContext> gl;
    ffglex::FFGLShader program;
    ffglex::FFGLScreenQuad quad;
    std::array<ffglex::Target, 4> targets;
};

// A live piece in the air with the material's own range of values.
SlotState AirPiece(Lcg& r, const SimInputs& u, float z = 0) {
    SlotState s;
    s.posX = r.Next(0.15f, 0.85f), s.posY = r.Next(0.35f, 0.9f);
    s.velX = r.Next(-0.8f, 0.8f), s.velY = r.Next(-1.0f, 1.5f);
    s.life = r.Next(0.1f, 0.98f);
    s.grav = (u.mG >= 0 && u.mG < 0.5f) ? r.Next(0.02f, 0.14f) : u.mG * r.Next(0.8f, 1.2f);
    s.ang = r.Next(-3, 3), s.spin = r.Next(-6, 6);
    s.size = r.Next(u.mSizeMin * 0.4f, u.mSizeMax * 2.0f);
    s.sd = r.Next(0, 97);
    s.lifeS = r.Next(0.6f, 1.4f);
    s.z = z, s.vz = r.Next(-0.5f, 0.5f), s.tilt = r.Next(-3, 3), s.tspd = r.Next(-4, 4);
    return s;
}

// 96 live slots: pieces landing on, resting on and sinking below the floor,
// at and past the side walls, near the top and the bottom margins, at the
// end of their life, at the clamps of depth and the size ratio; the rest in the air.
std::vector<SlotState> MixedLiveSlots(const SimInputs& u, uint32_t seed) {
    Lcg r{seed};
    std::vector<SlotState> slots;
    const float size = (u.mSizeMin + u.mSizeMax) / 2.0f;
    const float fy = 0.03f + size * 0.5f;
    auto with = [&](auto change) {
        SlotState s = AirPiece(r, u);
        s.size = size;
        change(s);
        slots.push_back(s);
    };
    with([&](SlotState& s) { s.posY = fy - 0.01f, s.velY = -2.0f; });                            // hard landing
    with([&](SlotState& s) { s.posY = fy - 0.002f, s.velY = -0.5f, s.tilt = 2.9f; });            // soft landing, tilted
    with([&](SlotState& s) { s.posY = fy - 0.0005f, s.velY = -0.05f, s.tilt = -0.4f; });         // gentle landing
    with([&](SlotState& s) { s.posY = fy - 0.01f, s.velY = 0.3f, s.velX = 0.3f, s.tspd = 0; });  // sliding, rising
    with([&](SlotState& s) { s.posY = fy + 0.3f, s.velY = -3.0f; });            // falling, not yet down
    with([&](SlotState& s) { s.posY = 0.01f, s.velY = 0.4f, s.tilt = 6.0f; });  // under the floor, rising
    with([&](SlotState& s) { s.posX = -0.01f, s.velX = -1.0f; });               // through the left wall
    with([&](SlotState& s) { s.posX = 1.02f, s.velX = 0.7f; });                 // through the right wall
    with([&](SlotState& s) { s.posX = -0.05f, s.velX = 0.5f; });                // outside, coming back
    with([&](SlotState& s) { s.posX = -0.19f, s.velX = -3.0f; });               // leaving left
    with([&](SlotState& s) { s.posX = 1.19f, s.velX = 3.0f; });                 // leaving right
    with([&](SlotState& s) { s.posY = 1.30f, s.velY = 1.0f; });                 // above the top, alive
    with([&](SlotState& s) { s.posY = 1.345f, s.velY = 2.0f; });                // leaving through the top
    with([&](SlotState& s) { s.posY = -0.15f, s.velY = -1.0f; });               // below the frame
    with([&](SlotState& s) { s.posY = -0.199f, s.velY = -3.0f; });              // leaving through the bottom
    with([&](SlotState& s) { s.life = 0.002f; });                               // ageing out
    with([&](SlotState& s) { s.lifeS = 0.0f; });                                // cleared scale reads as 1
    with([&](SlotState& s) { s.lifeS = 0.1f; });
    with([&](SlotState& s) { s.z = 2.99f, s.vz = 5.0f; });    // depth clamp, far
    with([&](SlotState& s) { s.z = -1.09f, s.vz = -5.0f; });  // depth clamp, near
    with([&](SlotState& s) { s.size = u.mSizeMin * 0.1f; });  // size ratio clamps
    with([&](SlotState& s) { s.size = u.mSizeMax * 4.0f; });
    with([&](SlotState& s) { s.grav = 0.04f, s.posY = fy - 0.01f, s.velY = -1.0f; });  // too light for the floor
    with([&](SlotState& s) { s.grav = -0.9f, s.posY = fy - 0.01f, s.velY = -1.0f; });  // rising, never floored
    while (slots.size() < kSlots) slots.push_back(AirPiece(r, u, r.Next(-0.6f, 0.6f)));
    return slots;
}

}  // namespace

// Every material, with the floor, with "Ground" at 0.5 (no floor) and with
// "Collide" at 0 (no floor, no sides), at the usual and the longest frame.
TEST_F(DebrisSim, LivePiecesFollowTheModel) {
    const Fields fields;
    const struct {
        float collide, ground, dt;
    } settings[] = {
        {1, 1, 1.0f / 60}, {1, 0.5f, 1.0f / 60}, {0, 1, 1.0f / 60}, {1, 1, 1.0f / 15}, {0.5f, 1, 1.0f / 30}};
    for (int row = 0; row < kDebrisMaterialCount; ++row)
        for (const auto& set : settings) {
            SimInputs u = Uniforms(row, set.collide, set.ground);
            u.dt = set.dt;
            u.seed = SeedFor(row + 1);
            const auto in = MixedLiveSlots(u, 7u + static_cast<uint32_t>(row));
            std::ostringstream what;
            what << kRowNames[row] << " collide " << set.collide << " ground " << set.ground << " dt " << set.dt;
            ExpectSlotsNear(in, Gpu(in, fields, u), Cpu(in, fields, u), {}, what.str());
        }
}

// Relations between two GPU runs that differ in one thing: the floor, the
// walls and the frame margins act as they should whatever the drag did.
TEST_F(DebrisSim, FloorWallsAndMargins) {
    const Fields fields;
    const int row = kSolid;  // bouncy, with friction; no turbulence
    SimInputs u = Uniforms(row);
    u.seed = SeedFor(2);
    const float size = 0.02f, fy = 0.03f + size * 0.5f;
    Lcg r{3};
    std::vector<SlotState> in(kSlots);
    for (auto& s : in) s = AirPiece(r, u), s.size = size;
    enum { kHard, kSettle, kSlide, kTilted, kLight, kLeft, kRight, kTop, kPastTop, kBottom, kBack };
    in[kHard].posY = fy - 0.01f, in[kHard].velY = -2.0f, in[kHard].velX = 0.5f;
    in[kSettle].posY = fy - 0.001f, in[kSettle].velY = -0.02f;
    in[kSlide].posY = fy - 0.01f, in[kSlide].velY = 0.2f, in[kSlide].velX = 0.4f;  // rising: no landing
    in[kTilted].posY = fy - 0.001f, in[kTilted].tilt = 2.8f, in[kTilted].tspd = 0;
    in[kLight].posY = fy - 0.01f, in[kLight].grav = 0.04f;
    in[kLeft].posX = -0.01f, in[kLeft].velX = -1.0f;
    in[kRight].posX = 1.01f, in[kRight].velX = 1.0f;
    in[kTop].posY = 1.30f, in[kTop].velY = 1.0f;
    in[kPastTop].posY = 1.349f, in[kPastTop].velY = 1.0f;
    in[kBottom].posY = -0.199f, in[kBottom].velY = -1.0f;
    in[kBack].posX = -0.05f, in[kBack].velX = 0.5f;

    const auto floor = Gpu(in, fields, u);
    SimInputs noFloorU = u;
    noFloorU.mFloor = 0.5f;  // strictly above 0.5 turns it on
    const auto noFloor = Gpu(in, fields, noFloorU);
    SimInputs noCollideU = u;
    noCollideU.mCollide = 0;
    const auto noCollide = Gpu(in, fields, noCollideU);
    const float rest = u.mRest, fric = u.mFric, dt = u.dt;

    EXPECT_LT(noFloor[kHard].posY, fy) << "ground 0.5: no floor";
    EXPECT_EQ(floor[kHard].posY, fy) << "put on the floor";
    EXPECT_NEAR(floor[kHard].velY, -noFloor[kHard].velY * rest, 1e-5f) << "bounce";
    EXPECT_GT(floor[kHard].velY, 0.06f);
    EXPECT_NEAR(floor[kHard].velX, noFloor[kHard].velX * (1 - fric * 0.7f) * std::exp(-dt * 6 * fric), 1e-5f);
    EXPECT_NEAR(floor[kHard].spin, noFloor[kHard].spin * 0.4f, 1e-4f);
    EXPECT_NEAR(floor[kHard].tspd, noFloor[kHard].tspd * 0.3f, 1e-4f);
    EXPECT_EQ(floor[kSettle].velY, 0.0f) << "a rebound below 0.06 stops";
    EXPECT_EQ(floor[kSettle].posY, fy);
    EXPECT_NEAR(floor[kSlide].velX, noFloor[kSlide].velX * std::exp(-dt * 6 * fric), 1e-5f) << "sliding friction only";
    EXPECT_NEAR(floor[kTilted].tilt, 2.8f + (3.14159f - 2.8f) * 0.25f, 1e-5f) << "lies down towards pi";
    EXPECT_NEAR(noFloor[kTilted].tilt, 2.8f, 1e-6f);
    EXPECT_LT(floor[kLight].posY, fy) << "gravity 0.05 or less never meets the floor";

    EXPECT_EQ(floor[kLeft].posX, 0.0f);
    EXPECT_NEAR(floor[kLeft].velX, -noCollide[kLeft].velX * rest, 1e-5f);
    EXPECT_EQ(floor[kRight].posX, 1.0f);
    EXPECT_NEAR(floor[kRight].velX, -noCollide[kRight].velX * rest, 1e-5f);
    EXPECT_EQ(floor[kBack].velX, noCollide[kBack].velX) << "outside but coming back: no bounce";
    EXPECT_LT(floor[kBack].posX, 0.0f);
    EXPECT_LT(noCollide[kLeft].posX, 0.0f) << "collide 0: no walls";
    EXPECT_GT(noCollide[kRight].posX, 1.0f);
    EXPECT_LT(noCollide[kHard].posY, fy) << "collide 0: no floor";

    EXPECT_GT(floor[kTop].life, 0.0f) << "alive above the top edge";
    EXPECT_GT(floor[kTop].posY, 1.3f);
    EXPECT_EQ(floor[kPastTop].life, 0.0f) << "dies above 1.35";
    EXPECT_GT(floor[kBottom].life, 0.0f) << "held up by the floor";
    EXPECT_EQ(noCollide[kBottom].life, 0.0f) << "collide 0: falls out and dies below -0.2";
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_GE(noCollide[i].life, 0.0f);
        if (noCollide[i].life > 0) {
            EXPECT_GE(noCollide[i].posY, -0.2f) << i;
        }
    }
}

// The drag is solved exactly, so one step of 1/30 s lands where two of 1/60 s
// do, on a path that meets nothing. (Explicit Euler would differ by about
// g dt^2 / 4, over 1e-3 here.)
TEST_F(DebrisSim, DragDoesNotDependOnTheFrameRate) {
    const Fields fields;
    for (int row : {kSolid, kLeafPaper, kWater, kSparks, kDigital}) {
        SimInputs u = Uniforms(row, 0, 0);  // nothing to hit
        const float sizeMid = (u.mSizeMin + u.mSizeMax) / 2;
        Lcg r{11u + static_cast<uint32_t>(row)};
        std::vector<SlotState> in(kSlots);
        for (auto& s : in) {
            s = AirPiece(r, u);
            s.posY = r.Next(0.6f, 0.8f), s.posX = r.Next(0.4f, 0.6f);
            s.velX = r.Next(-0.3f, 0.3f), s.velY = r.Next(-0.3f, 0.3f);
            s.size = sizeMid * r.Next(0.5f, 1.0f);
        }
        u.dt = 1.0f / 30;
        const auto once = Gpu(in, fields, u);
        u.dt = 1.0f / 60;
        const auto twice = Gpu(Gpu(in, fields, u), fields, u);
        float moved = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            // The solution subtracts two nearly equal terms of size |v - gv| tau;
            // in float32 it is good to a few ulps of k = exp(-dt / tau) times that.
            const float tau = u.mTau * std::clamp(in[i].size / sizeMid, 0.35f, 2.8f);
            const float scale = (std::fabs(in[i].velY) + in[i].grav * tau) * 6 * 1.2e-7f;
            const std::string what = std::string(kRowNames[row]) + " slot " + std::to_string(i);
            moved = std::max(moved, std::fabs(once[i].posY - in[i].posY));
            EXPECT_NEAR(once[i].posX, twice[i].posX, 2e-6f) << what;
            EXPECT_NEAR(once[i].posY, twice[i].posY, 2e-6f + scale * tau) << what;
            EXPECT_NEAR(once[i].velX, twice[i].velX, 2e-6f) << what;
            EXPECT_NEAR(once[i].velY, twice[i].velY, 2e-6f + scale) << what;
            EXPECT_NEAR(once[i].life, twice[i].life, 2e-6f) << what;
        }
        EXPECT_GT(moved, 0.002f) << kRowNames[row] << ": the pieces did move";
    }
}

namespace {

// A body filling the left half of the frame (mask .r), its soft mask rising
// inwards (.g), a wide mask falling from left to right across the frame (.b,
// so its gradient points into the body everywhere), moving at (0.2, 0.05).
Fields BodyOnTheLeft() {
    Fields f;
    Fields::Fill(f.field, [](float x, float) {
        return Rgba{x < 0.5f ? 1.0f : 0.0f, std::clamp(0.5f + (0.5f - x) * 8.0f, 0.0f, 1.0f),
                    std::clamp(0.5f + (0.5f - x) * 2.0f, 0.0f, 1.0f), 1.0f};
    });
    Fields::Fill(f.phys, [](float, float) { return Rgba{0.2f, 0.05f, 0, 0}; });
    return f;
}

}  // namespace

// Pieces inside the moving body bounce off it and are pushed out along the
// outward normal; pieces off the body's depth or too young pass through.
TEST_F(DebrisSim, BodyCollision) {
    const Fields body = BodyOnTheLeft(), empty;
    enum Kind { kInto, kAway, kGrazing, kDeep, kYoung, kCount };
    const struct {
        int row;
        float collide;
    } cases[] = {{kSolid, 1}, {kViscous, 1}, {kSparks, 0.5f}, {kFragment, 1}, {kLight, 1}};
    for (const auto& c : cases) {
        SimInputs u = Uniforms(c.row, c.collide, 0);  // no floor: only the body acts
        u.seed = SeedFor(4);
        Lcg r{5u + static_cast<uint32_t>(c.row)};
        std::vector<SlotState> in(kSlots);
        const float youngLife = 1.0f - 0.05f / u.mLife;  // age 0.05 s
        for (int i = 0; i < kSlots; ++i) {
            SlotState& s = in[static_cast<size_t>(i)];
            s = AirPiece(r, u);
            s.posX = r.Next(0.3f, 0.45f), s.posY = r.Next(0.3f, 0.7f);
            s.life = r.Next(0.2f, 0.9f), s.z = r.Next(-0.2f, 0.2f), s.vz = 0;
            switch (i % kCount) {
                case kInto:
                    s.velX = r.Next(-2.0f, -0.5f), s.velY = r.Next(-0.5f, 0.5f);
                    break;
                case kAway:
                    s.velX = r.Next(0.6f, 1.5f), s.velY = r.Next(-0.5f, 0.5f);
                    break;
                case kGrazing:
                    s.velX = 0.15f, s.velY = r.Next(-2.0f, 2.0f);
                    break;
                case kDeep:
                    s.velX = -1.0f, s.z = i % 2 ? 0.3f : -0.3f;
                    break;
                default:
                    s.velX = -1.0f, s.life = youngLife;
                    break;
            }
        }
        const std::string what = std::string(kRowNames[c.row]) + " collide " + std::to_string(c.collide);
        const auto hit = Gpu(in, body, u), free = Gpu(in, empty, u);
        // Slow drag leaves float32 velocities good to a few 1e-6 (see the drag
        // test); a hit multiplies them by up to 40 x friction into the spin.
        ExpectSlotsNear(in, hit, Cpu(in, body, u), {1e-4f, 2e-5f}, what);

        const bool collides = u.mCollide > 0;
        int bounced = 0;
        for (int i = 0; i < kSlots; ++i) {
            const auto n = static_cast<size_t>(i);
            const float push = hit[n].posX - free[n].posX;
            const int kind = i % kCount;
            if (!collides || kind == kDeep || kind == kYoung) {
                EXPECT_EQ(push, 0.0f) << what << " slot " << i << " kind " << kind;
                EXPECT_EQ(hit[n].velX, free[n].velX) << what << " slot " << i;
                continue;
            }
            // Outward is +x: at least the minimum push, scaled by the collide factor.
            EXPECT_GE(push, 0.004f / kAspect * u.mCollide * 0.999f) << what << " slot " << i;
            EXPECT_EQ(hit[n].posY, free[n].posY) << what << " slot " << i;
            if (kind == kInto) {
                // Relative to the body's 1.6 x 0.2 the piece now moves outwards or with it.
                EXPECT_GE(hit[n].velX, 1.6f * 0.2f - 1e-4f) << what << " slot " << i;
                EXPECT_GT(hit[n].tspd, free[n].tspd - 1e-6f) << what << " slot " << i;
                ++bounced;
            }
            if (kind == kAway) {
                EXPECT_EQ(hit[n].velX, free[n].velX) << what << " slot " << i;
            }
        }
        if (collides) {
            EXPECT_GT(bounced, 0) << what;
        }
    }
}

namespace {

// Dead slots with stale values that must survive a frame without a birth.
std::vector<SlotState> DeadSlots() {
    Lcg r{17};
    std::vector<SlotState> slots(kSlots);
    for (int i = 0; i < kSlots; ++i) {
        SlotState& s = slots[static_cast<size_t>(i)];
        s.posX = r.Next(0, 1), s.posY = r.Next(0, 1), s.velX = r.Next(-1, 1), s.velY = r.Next(-1, 1);
        s.life = i % 3 == 0 ? -0.02f : 0.0f;
        s.grav = r.Next(0, 5), s.ang = r.Next(-3, 3), s.spin = r.Next(-3, 3);
        s.size = r.Next(0, 0.05f), s.sd = r.Next(0, 97), s.spawned = i % 5 == 0 ? 1.0f : 0.0f;
        s.lifeS = i % 2 ? 0.0f : r.Next(0.6f, 1.4f);
        s.z = r.Next(-1, 1), s.vz = r.Next(-1, 1), s.tilt = r.Next(-3, 3), s.tspd = r.Next(-3, 3);
    }
    return slots;
}

enum class Births { None, Some, DripsOnly };

struct BirthCase {
    const char* what;
    int row;
    float amount;
    float bodyX, bodyY;  // physTex .rg everywhere
    float alpha;         // fxTex alpha on the right 60% of the frame (0 elsewhere)
    int wide;            // fieldTex .b: 0 a ramp rising upwards, 1 a flat 0.5, 2 a flat 1 (no edge)
    float useMotion, motion;
    float inertia;
    Births expect;
};

Fields BirthFields(const BirthCase& c) {
    Fields f;
    Fields::Fill(f.phys, [&](float, float) { return Rgba{c.bodyX, c.bodyY, 0, 0}; });
    Fields::Fill(f.fx, [&](float x, float) { return Rgba{0.5f, 0.4f, 0.3f, x > 0.4f ? c.alpha : 0.0f}; });
    Fields::Fill(f.field, [&](float, float y) {
        const float b = c.wide == 0 ? 0.1f + 0.8f * y : c.wide == 1 ? 0.5f : 1.0f;
        return Rgba{1, 1, b, 1};
    });
    Fields::Fill(f.motion, [&](float, float) { return Rgba{c.motion, 0, 0, 0}; });
    return f;
}

}  // namespace

// Dead slots are reborn on the moving, solid silhouette edge, and only there;
// those that are not keep every value with life 0.
TEST_F(DebrisSim, Births) {
    const BirthCase cases[] = {
        {"moving edge", kFragment, 0.35f, 0.3f, 0.1f, 1, 0, 0, 1, 1, Births::Some},
        {"moving edge, motion field", kSolid, 0.8f, -0.2f, 0.3f, 1, 0, 1, 1, 1, Births::Some},
        {"moving edge, flat wide mask", kSparks, 0.6f, 0.25f, -0.1f, 1, 1, 0, 1, 1, Births::Some},
        {"violent move, drops", kWater, 0.5f, 0.8f, 0.4f, 1, 0, 0, 1, 1, Births::Some},
        {"gas", kGasFire, 0.7f, 0.1f, 0.2f, 1, 0, 0, 1, 1, Births::Some},
        {"half inertia", kDigital, 0.7f, 0.1f, 0.2f, 1, 0, 0, 1, 0.5f, Births::Some},
        {"gate capped at 0.95", kSandDust, 1.0f, 0.3f, 0.0f, 1, 0, 0, 1, 1, Births::Some},
        {"output alpha below 0.6", kSolid, 1.0f, 0.3f, 0.1f, 0.55f, 0, 0, 1, 1, Births::None},
        {"no edge", kSolid, 1.0f, 0.3f, 0.1f, 1, 2, 0, 1, 1, Births::None},
        {"no motion", kSolid, 1.0f, 0.3f, 0.1f, 1, 0, 1, 0.2f, 1, Births::None},
        {"still body", kSolid, 1.0f, 0.02f, 0.0f, 1, 0, 0, 1, 1, Births::None},
        {"still body, drips", kWater, 0.7f, 0.02f, 0.0f, 1, 0, 0, 1, 1, Births::DripsOnly},
        {"still body, flat mask: no underside", kViscous, 1.0f, 0.02f, 0.0f, 1, 1, 0, 1, 1, Births::None},
        {"no amount", kSolid, 0.0f, 0.3f, 0.1f, 1, 0, 0, 1, 1, Births::None},
    };
    const auto in = DeadSlots();
    for (const BirthCase& c : cases)
        for (int n : {1, 2, 3}) {
            SimInputs u = Uniforms(c.row);
            u.amount = c.amount;
            u.useMotion = c.useMotion;
            u.seed = SeedFor(n);
            u.inertia = c.inertia;
            const Fields f = BirthFields(c);
            const std::string what = std::string(c.what) + " seed " + std::to_string(n);
            const auto gpu = Gpu(in, f, u);
            ExpectSlotsNear(in, gpu, Cpu(in, f, u), {2e-5f, 1e-4f}, what);

            int born = 0;
            for (size_t i = 0; i < gpu.size(); ++i) {
                const SlotState& g = gpu[i];
                if (g.spawned == 1.0f) {
                    ++born;
                    EXPECT_EQ(g.life, 1.0f) << what;
                    EXPECT_EQ(g.z, 0.0f) << what;
                    EXPECT_EQ(g.ang, 0.0f) << what;
                    EXPECT_EQ(g.tilt, 0.0f) << what;
                    EXPECT_GT(g.posX, 0.4f) << what << ": born only where the output is solid";
                    EXPECT_GE(g.lifeS, 0.6f) << what;
                    EXPECT_LE(g.lifeS, 1.4f) << what;
                    EXPECT_GE(g.size, u.mSizeMin * 0.4f) << what;
                    EXPECT_LE(g.size, u.mSizeMax * 2.0f * 1.0001f) << what;
                    if (c.expect == Births::DripsOnly) {
                        EXPECT_EQ(g.velX, 0.0f) << what;
                        EXPECT_EQ(g.velY, -0.05f) << what;
                        EXPECT_EQ(g.vz, 0.0f) << what;
                    }
                    continue;
                }
                // Not born: everything kept, life written as 0, the scale as read.
                SlotState kept = in[i];
                kept.life = 0;
                kept.spawned = 0;
                kept.lifeS = in[i].lifeS > 0.1f ? in[i].lifeS : 1.0f;
                EXPECT_EQ(Values(g), Values(kept)) << what << " slot " << i;
            }
            if (c.expect == Births::None) {
                EXPECT_EQ(born, 0) << what;
            }
            if (c.expect != Births::None) {
                EXPECT_GT(born, 0) << what;
            }
            if (c.expect == Births::DripsOnly) {
                EXPECT_LT(born, kSlots / 2) << what << ": a quarter of the drips pass";
            }
            if (c.amount * 0.6f * u.mSpawn >= 0.95f) {
                EXPECT_LT(born, kSlots) << what << ": the gate is capped";
            }
        }
}
