// The person key as a host meets it: the built module loaded through our host,
// keying an opaque clip of the demo performer over a lit wall (its matte
// against the performer's own key), a host's manners, and the key stacked in
// front of Qor Vantorel in one context, as a VJ stacks them on a layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/Instance.h"
#include "kit/ffglex/GL.h"
#include "tests/GlState.h"
#include "tests/Images.h"
#include "tests/Support.h"
#include "tools/common/Settings.h"

using namespace ffgl;
using namespace qorfx::test;

namespace {

constexpr int kW = 320, kH = 180;  // the model sees 256x144: a smaller picture loses the performer's limbs

// The opaque clip at time t as a host uploads it: premultiplied (opaque, so
// as it is), rows bottom-up.
std::vector<uint8_t> Camera(int w, int h, double t) {
    std::vector<uint8_t> top = PerformerOnAWall(w, h, t);
    std::vector<uint8_t> rows(top.size());
    const size_t stride = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y) std::copy_n(&top[y * stride], stride, &rows[(h - 1 - y) * stride]);
    return rows;
}

// The demo performer's own key at time t, rows bottom-up, premultiplied: what
// a host's keyer would hand on if it had the performer's alpha.
std::vector<uint8_t> KeyedDemo(int w, int h, double t) {
    const std::vector<uint8_t> top = qorfx::demo::RenderFrame(w, h, t);
    std::vector<uint8_t> rows(top.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &top[(static_cast<size_t>(y) * w + x) * 4];
            uint8_t* d = &rows[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::lround(s[c] * s[3] / 255.0));
            d[3] = s[3];
        }
    return rows;
}

// How well a matte (one value per pixel, 0..255) covers the key: the overlap
// over the union at one half, and the share of the picture taken that is not the performer.
struct Coverage {
    double overlap = 0, strayed = 0;
    long person = 0;
};
Coverage Cover(const std::vector<uint8_t>& key, const std::vector<uint8_t>& matte, int channel) {
    long both = 0, either = 0, person = 0, strayed = 0;
    for (size_t i = 0; i < key.size(); i += 4) {
        const bool is = key[i + 3] >= 128, found = matte[i + channel] >= 128;
        both += is && found;
        either += is || found;
        person += is;
        strayed += found && !is;
    }
    return {either ? double(both) / either : 0, double(strayed) / (key.size() / 4), person};
}

bool ValidPremultiplied(const std::vector<uint8_t>& px) {
    for (size_t i = 0; i < px.size(); i += 4)
        if (px[i] > px[i + 3] || px[i + 1] > px[i + 3] || px[i + 2] > px[i + 3]) return false;
    return true;
}

int Largest(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

std::unique_ptr<host::PluginModule> Load(const char* path) {
    std::string error;
    auto module = host::PluginModule::Load(path, &error);
    EXPECT_TRUE(module) << error;
    return module;
}

class PersonKey : public ::testing::Test {
protected:
    void SetUp() override {
        gl = MakeContext();
        ASSERT_TRUE(gl);
        key = Load(QORFX_KEY_MODULE);
        ASSERT_TRUE(key);
    }
    // An instance on the defaults, with the given settings ("Name", value).
    std::unique_ptr<host::Instance> Make(std::vector<std::pair<const char*, float>> settings = {}, int w = kW,
                                         int h = kH) {
        auto inst = host::Instance::Create(*key, w, h);
        EXPECT_TRUE(inst);
        if (!inst) return nullptr;
        for (const auto& [name, value] : settings) EXPECT_TRUE(inst->SetParam(name, value)) << name;
        return inst;
    }
    // One frame of `rgba` (w x h) through the instance into a fresh output of the same size.
    std::vector<uint8_t> Key(host::Instance& inst, const std::vector<uint8_t>& rgba, int w = kW, int h = kH,
                             double t = 0.0) {
        host::InputTexture in(w, h, rgba);
        host::OutputTarget out(w, h);
        out.Clear(0.3f, 0.2f, 0.1f, 1.0f);  // the key draws every pixel: none of this may show
        inst.SetTime(t);
        EXPECT_EQ(inst.Process(&in, out), FF_SUCCESS);
        return out.Read();
    }
    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<host::PluginModule> key;
};

}  // namespace

// Who the module is, asked before any GL context exists: its queries need
// none, so the network cannot have been built at load.
TEST(PersonKeyModule, IsItsOwnEffectWithTheFamilysParameters) {
    auto key = Load(QORFX_KEY_MODULE);
    ASSERT_TRUE(key);
    auto effect = Load(QORFX_MODULE);
    ASSERT_TRUE(effect);
    EXPECT_EQ(key->Name(), "Qor Person Key");
    EXPECT_EQ(key->UniqueId().size(), 4u);
    EXPECT_NE(key->UniqueId(), effect->UniqueId()) << "two modules of one maker, two identities";
    EXPECT_EQ(key->Info().APIMajorVersion, 2u);
    EXPECT_EQ(key->Info().PluginType, FF_EFFECT);
    ASSERT_NE(key->ExtendedInfo(), nullptr);
    EXPECT_EQ(std::to_string(key->ExtendedInfo()->PluginMajorVersion) + "." +
                  std::to_string(key->ExtendedInfo()->PluginMinorVersion),
              QORFX_KEY_VERSION);
    EXPECT_EQ(key->CallU32(FF_GET_PLUGIN_CAPS, FF_CAP_MIN_INPUT_FRAMES), 1u);
    EXPECT_EQ(key->CallU32(FF_GET_PLUGIN_CAPS, FF_CAP_MAX_INPUT_FRAMES), 1u);

    struct Expected {
        const char *name, *shown;
        uint32_t type;
        float defaultValue, min, max;
        std::vector<std::string> options;
    };
    const Expected table[] = {
        {"Output", "Output", FF_TYPE_OPTION, 0, 0, 1, {"Keyed", "Matte"}},
        {"Edge_Softness", "Edge Softness", FF_TYPE_STANDARD, 1, 0, 1, {}},
        {"Smoothing", "Smoothing", FF_TYPE_STANDARD, 0.65f, 0, 0.95f, {}},
        {"Model", "Model", FF_TYPE_OPTION, 0, 0, 1, {"Body", "Close-Up"}},
        {"People", "People", FF_TYPE_OPTION, 1, 0, 3, {"1", "2", "3", "4"}},
    };
    const auto params = key->Parameters();
    ASSERT_EQ(params.size(), std::size(table));
    for (size_t i = 0; i < params.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(params[i].name, table[i].name);
        EXPECT_EQ(params[i].displayName, table[i].shown);
        EXPECT_EQ(params[i].type, table[i].type);
        EXPECT_FLOAT_EQ(params[i].defaultValue, table[i].defaultValue);
        EXPECT_FLOAT_EQ(params[i].min, table[i].min);
        EXPECT_FLOAT_EQ(params[i].max, table[i].max);
        std::vector<std::string> options;
        for (const auto& e : params[i].elements) options.push_back(e.name);
        EXPECT_EQ(options, table[i].options);
    }
}

// The opaque clip keyed: the alpha covers the performer (its own key says
// where) and little else, the colour is the clip's inside it, premultiplied;
// the matte output shows the same matte opaque.
TEST_F(PersonKey, KeysTheOpaquePerformerWhereItsOwnKeySays) {
    const double t = 1.25;
    const std::vector<uint8_t> camera = Camera(kW, kH, t), own = KeyedDemo(kW, kH, t);
    for (float model : {0.0f, 1.0f}) {
        SCOPED_TRACE(model == 0 ? "Body" : "Close-Up");
        auto keyed = Make({{"Model", model}});
        auto matte = Make({{"Model", model}, {"Output", 1}});
        ASSERT_TRUE(keyed && matte);
        const std::vector<uint8_t> k = Key(*keyed, camera), m = Key(*matte, camera);
        const Coverage c = Cover(own, k, 3);
        ASSERT_GT(c.person, kW * kH / 50) << "the performer is in the picture";
        // The model sees a 256x144 picture: its edge is a few pixels off the key's.
        EXPECT_GT(c.overlap, 0.7);
        EXPECT_LT(c.strayed, 0.05) << "the wall taken for the person";
        EXPECT_TRUE(ValidPremultiplied(k));
        long inside = 0, colourOff = 0, matteOff = 0;
        for (size_t i = 0; i < k.size(); i += 4) {
            matteOff += m[i + 3] != 255 || m[i] != m[i + 1] || m[i] != m[i + 2] || std::abs(m[i] - k[i + 3]) > 1;
            if (k[i + 3] < 250) continue;
            ++inside;
            for (int ch = 0; ch < 3; ++ch)
                colourOff += std::abs(k[i + ch] - std::lround(camera[i + ch] * k[i + 3] / 255.0)) > 1;
        }
        EXPECT_GT(inside, c.person / 2);
        EXPECT_EQ(colourOff, 0) << "inside the body the clip's colour is kept";
        EXPECT_EQ(matteOff, 0) << "the matte output is the keyed output's alpha, opaque grey";
    }
}

// A frame with no one in it is transparent; a cut to it is at once, and a cut
// back to the performer keys it as a fresh instance keys it: no history
// crosses a cut.
TEST_F(PersonKey, AnEmptyFrameIsTransparentAndACutStartsWithoutHistory) {
    const std::vector<uint8_t> wall = EmptyWall(kW, kH);  // rows top-down, but every row is the same
    const std::vector<uint8_t> performer = Camera(kW, kH, 1.25);
    auto inst = Make();
    ASSERT_TRUE(inst);
    for (int f = 0; f < 3; ++f) Key(*inst, Camera(kW, kH, 1.0 + f / 30.0), kW, kH, f / 30.0);
    const std::vector<uint8_t> empty = Key(*inst, wall, kW, kH, 3 / 30.0);
    long seen = 0;
    for (size_t i = 3; i < empty.size(); i += 4) seen += empty[i] > 0;
    EXPECT_EQ(seen, 0) << "an empty wall keys to nothing, on the frame of the cut";

    auto fresh = Make();
    ASSERT_TRUE(fresh);
    const std::vector<uint8_t> first = Key(*fresh, performer);
    // The host's clock jumps at a cue: that is a cut too.
    const std::vector<uint8_t> afterCut = Key(*inst, performer, kW, kH, 20.0);
    EXPECT_EQ(Largest(first, afterCut), 0) << "the frame after a cut is keyed as a fresh instance keys it";
    // Within a shot the history does count: the same frame after a different one keys otherwise.
    const std::vector<uint8_t> shot = Key(*inst, Camera(kW, kH, 1.6), kW, kH, 20.0 + 1 / 30.0);
    const std::vector<uint8_t> next = Key(*inst, performer, kW, kH, 20.0 + 2 / 30.0);
    EXPECT_GT(Largest(first, next), 0) << "the matte is smoothed in time";
    EXPECT_NE(shot, next);

    // Re-instantiated, the key starts again exactly.
    inst.reset();
    auto again = Make();
    ASSERT_TRUE(again);
    EXPECT_EQ(Key(*again, performer), first);
}

// The parameters a VJ reaches for change what they say.
TEST_F(PersonKey, EdgeSoftnessAndSmoothingDoWhatTheySay) {
    const std::vector<uint8_t> performer = Camera(kW, kH, 1.25);
    auto soft = Make({{"Output", 1}});
    auto hard = Make({{"Output", 1}, {"Edge_Softness", 0}});
    ASSERT_TRUE(soft && hard);
    const std::vector<uint8_t> s = Key(*soft, performer), h = Key(*hard, performer);
    long softEdge = 0, hardEdge = 0, flipped = 0;
    for (size_t i = 0; i < s.size(); i += 4) {
        softEdge += s[i] > 16 && s[i] < 240;
        hardEdge += h[i] > 16 && h[i] < 240;
        flipped += (s[i] >= 128) != (h[i] >= 128) && std::abs(s[i] - 128) > 2;
    }
    EXPECT_GT(softEdge, 50) << "the model's own edge is soft";
    EXPECT_LT(hardEdge, softEdge / 5) << "no softness cuts at one half";
    EXPECT_EQ(flipped, 0) << "the cut is where the soft matte crosses one half";

    // Smoothing: after a change of picture, the matte with none is nearer the
    // new frame's own than at the most; with the close-up model, which keeps
    // nothing else from frame to frame, it is the new frame's alone.
    const std::vector<uint8_t> before = Camera(kW, kH, 1.0), after = Camera(kW, kH, 1.1);
    for (float model : {0.0f, 1.0f}) {
        SCOPED_TRACE(model == 0 ? "Body" : "Close-Up");
        auto alone = Make({{"Output", 1}, {"Model", model}});
        ASSERT_TRUE(alone);
        const std::vector<uint8_t> target = Key(*alone, after);
        long distance[2] = {};
        for (int i = 0; i < 2; ++i) {
            auto inst = Make({{"Output", 1}, {"Model", model}, {"Smoothing", i == 0 ? 0.0f : 0.95f}});
            ASSERT_TRUE(inst);
            Key(*inst, before, kW, kH, 0.0);
            const std::vector<uint8_t> m = Key(*inst, after, kW, kH, 1 / 30.0);
            for (size_t p = 0; p < m.size(); p += 4) distance[i] += std::abs(m[p] - target[p]);
        }
        if (model == 1) {
            EXPECT_EQ(distance[0], 0) << "no smoothing: the frame alone";
        }
        EXPECT_GT(distance[1], distance[0]) << "smoothing keeps more of the frame before";
    }
}

// A host's manners: its GL state as it was after every call, the pixel-store
// state included; no GL error; two instances in one context each with its own
// history; resizes and a changing input size; a picture inside a larger
// texture (maxUV); every object freed at de-instantiation.
TEST_F(PersonKey, KeepsTheHostsStateAndFreesEverything) {
    const GlObjectCount objectsBefore = CountGlObjects();
    // Pixel-store values a host may leave set: a plugin that uploads with them
    // reads the wrong bytes, and one that resets them breaks the host's next upload.
    const std::pair<GLenum, GLint> store[] = {{GL_UNPACK_ALIGNMENT, 1}, {GL_UNPACK_ROW_LENGTH, 7},
                                              {GL_UNPACK_SKIP_ROWS, 2}, {GL_PACK_ALIGNMENT, 2},
                                              {GL_PACK_ROW_LENGTH, 5},  {GL_UNPACK_SKIP_PIXELS, 1}};
    for (auto [name, value] : store) glPixelStorei(name, value);
    const auto storeKept = [&] {
        for (auto [name, value] : store) {
            GLint now = -1;
            glGetIntegerv(name, &now);
            if (now != value) return false;
        }
        return true;
    };
    const GlState stateBefore = CaptureGlState();
    const std::vector<uint8_t> performer = Camera(kW, kH, 1.25);
    std::vector<uint8_t> alone;
    {
        auto a = Make();
        auto b = Make({{"Output", 1}});
        ASSERT_TRUE(a && b);
        EXPECT_EQ(stateBefore.Diff(CaptureGlState()), "");
        EXPECT_TRUE(storeKept());
        // Uploads go through the host's own code, under its pixel store: reset
        // it for them, then set it again for the plugin's calls.
        const auto frame = [&](host::Instance& inst, const std::vector<uint8_t>& rgba, int w, int h, int hw, int hh,
                               int ow, int oh) {
            for (auto [name, value] : store)
                glPixelStorei(name, name == GL_UNPACK_ALIGNMENT || name == GL_PACK_ALIGNMENT ? 4 : 0);
            host::InputTexture in(w, h, rgba, hw, hh);
            host::OutputTarget out(ow, oh);
            for (auto [name, value] : store) glPixelStorei(name, value);
            out.Bind();  // as the host binds it for the frame
            const GlState before = CaptureGlState();
            EXPECT_EQ(inst.Process(&in, out), FF_SUCCESS);
            EXPECT_EQ(before.Diff(CaptureGlState()), "");
            EXPECT_TRUE(storeKept());
            EXPECT_EQ(DrainGlErrors(), 0u);
            for (auto [name, value] : store)
                glPixelStorei(name, name == GL_UNPACK_ALIGNMENT || name == GL_PACK_ALIGNMENT ? 4 : 0);
            std::vector<uint8_t> px = out.Read();
            for (auto [name, value] : store) glPixelStorei(name, value);
            return px;
        };
        const std::vector<uint8_t> first = frame(*a, performer, kW, kH, 0, 0, kW, kH);
        const std::vector<uint8_t> matte = frame(*b, performer, kW, kH, 0, 0, kW, kH);
        EXPECT_GT(Cover(KeyedDemo(kW, kH, 1.25), first, 3).overlap, 0.7);
        for (size_t i = 0; i < first.size(); i += 4) ASSERT_LE(std::abs(first[i + 3] - matte[i]), 1);
        // In a padded texture (magenta outside the picture) the picture keys as it does alone.
        auto padded = Make();
        ASSERT_TRUE(padded);
        const std::vector<uint8_t> inPad = frame(*padded, performer, kW, kH, kW + 64, kH + 46, kW, kH);
        EXPECT_LE(Largest(inPad, first), 2) << "maxUV: only the picture is read";
        // A smaller input on a resized instance: output at the host's size, keyed.
        ASSERT_TRUE(a->Resize(160, 90));
        const std::vector<uint8_t> small = frame(*a, Camera(160, 90, 1.25), 160, 90, 0, 0, 160, 90);
        EXPECT_GT(Cover(KeyedDemo(160, 90, 1.25), small, 3).overlap, 0.6);
        // An input smaller than the output: stretched over the host's viewport.
        const std::vector<uint8_t> stretched = frame(*a, Camera(160, 90, 1.25), 160, 90, 0, 0, kW, kH);
        EXPECT_GT(Cover(KeyedDemo(kW, kH, 1.25), stretched, 3).overlap, 0.6);
        // A viewport that is part of the host's framebuffer: drawn there, and
        // nothing around it; inside, the picture a fresh instance draws at the corner.
        {
            auto fresh = Make();
            auto offset = Make();
            ASSERT_TRUE(fresh && offset);
            const std::vector<uint8_t> corner = frame(*fresh, Camera(160, 90, 1.25), 160, 90, 0, 0, 160, 90);
            for (auto [name, value] : store)
                glPixelStorei(name, name == GL_UNPACK_ALIGNMENT || name == GL_PACK_ALIGNMENT ? 4 : 0);
            host::InputTexture in(160, 90, Camera(160, 90, 1.25));
            host::OutputTarget out(kW, kH);
            out.Clear(0, 0, 1, 1);
            out.Bind();
            glViewport(40, 30, 160, 90);
            for (auto [name, value] : store) glPixelStorei(name, value);
            const GlState before = CaptureGlState();
            ffgl::FFGLTextureStruct record = in.Record();
            ffgl::FFGLTextureStruct* inputs[1] = {&record};
            ffgl::ProcessOpenGLStruct call{1, inputs, out.Framebuffer()};
            EXPECT_EQ(key->CallPtr(FF_PROCESS_OPENGL, &call, offset->Handle()).UIntValue, FF_SUCCESS);
            EXPECT_EQ(before.Diff(CaptureGlState()), "");
            for (auto [name, value] : store)
                glPixelStorei(name, name == GL_UNPACK_ALIGNMENT || name == GL_PACK_ALIGNMENT ? 4 : 0);
            const std::vector<uint8_t> px = out.Read();
            for (auto [name, value] : store) glPixelStorei(name, value);
            std::vector<uint8_t> inside;
            long outsideChanged = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
                    if (x >= 40 && x < 200 && y >= 30 && y < 120)
                        inside.insert(inside.end(), p, p + 4);
                    else
                        outsideChanged += p[0] != 0 || p[1] != 0 || p[2] != 255 || p[3] != 255;
                }
            EXPECT_EQ(outsideChanged, 0) << "the host's picture outside its viewport is left alone";
            EXPECT_LE(Largest(inside, corner), 1) << "the viewport holds the picture keyed as at its corner";
        }
    }
    for (auto [name, value] : store)
        glPixelStorei(name, name == GL_UNPACK_ALIGNMENT || name == GL_PACK_ALIGNMENT ? 4 : 0);
    EXPECT_EQ(DrainGlErrors(), 0u);
    EXPECT_EQ(CountGlObjects(), objectsBefore) << CountGlObjects().Describe();
}

// Calls a host should not make are answered with FF_FAIL, and leave the state as it was.
TEST_F(PersonKey, BadFramesFailCleanly) {
    auto inst = Make();
    ASSERT_TRUE(inst);
    host::InputTexture in(64, 36, Camera(64, 36, 1.0));
    host::OutputTarget out(64, 36);
    const FFGLTextureStruct good = in.Record();
    struct Case {
        const char* what;
        uint32_t count;
        FFGLTextureStruct texture;
        bool nullInputs;
    };
    const Case cases[] = {
        {"no input", 0, good, false},
        {"a null input list", 1, good, true},
        {"texture 0", 1, {64, 36, 64, 36, 0}, false},
        {"zero size", 1, {0, 0, 64, 36, good.Handle}, false},
        {"a picture larger than its texture", 1, {128, 36, 64, 36, good.Handle}, false},
    };
    out.Bind();
    const GlState before = CaptureGlState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FFGLTextureStruct texture = c.texture;
        FFGLTextureStruct* inputs[1] = {&texture};
        ProcessOpenGLStruct frame{c.count, c.nullInputs ? nullptr : inputs, out.Framebuffer()};
        EXPECT_EQ(key->CallPtr(FF_PROCESS_OPENGL, &frame, inst->Handle()).UIntValue, FF_FAIL);
        EXPECT_EQ(before.Diff(CaptureGlState()), "");
        EXPECT_EQ(DrainGlErrors(), 0u);
    }
    EXPECT_EQ(key->CallPtr(FF_PROCESS_OPENGL, nullptr, inst->Handle()).UIntValue, FF_FAIL);
    EXPECT_EQ(inst->Process(&in, out), FF_SUCCESS) << "and the next good frame is keyed";
}

// The key stacked before Qor Vantorel in one context, as a VJ stacks them:
// on the opaque clip the sparks look breaks pieces off the body as it does on
// the keyed demo, and nothing off the body without the look's material.
TEST_F(PersonKey, StackedBeforeTheEffectTheSparksBreakOffTheOpaquePerformer) {
    auto effectModule = Load(QORFX_MODULE);
    ASSERT_TRUE(effectModule);
    qorfx::tools::ParamResolver resolver(*effectModule);
    std::vector<qorfx::tools::Setting> look;
    std::string error;
    ASSERT_TRUE(resolver.PresetFile(std::string(QORFX_SOURCE_DIR) + "/looks/sparks.json", &look, &error)) << error;
    ASSERT_TRUE(resolver.Assignment("Mask_Source=Alpha (QorAlpha)", &look, &error)) << error;

    // Pieces off the body: lit pixels of the effect's output well away from
    // the performer's own key (8 pixels around it), summed over the frames.
    const auto offBody = [&](bool opaqueClip, bool withMaterial) {
        auto keyInst = Make();
        auto effect = host::Instance::Create(*effectModule, kW, kH);
        EXPECT_TRUE(keyInst && effect);
        if (!keyInst || !effect) return -1L;
        for (const auto& s : look) EXPECT_TRUE(effect->SetParam(s.index, s.value));
        if (!withMaterial) {
            EXPECT_TRUE(effect->SetParam("Material", 0));
        }
        host::OutputTarget keyed(kW, kH), shown(kW, kH);
        long off = 0;
        for (int f = 0; f < 36; ++f) {
            const double t = 1.0 + f / 30.0;
            keyInst->SetTime(t);
            effect->SetTime(t);
            const std::vector<uint8_t> own = KeyedDemo(kW, kH, t);
            if (opaqueClip) {
                host::InputTexture in(kW, kH, Camera(kW, kH, t));
                EXPECT_EQ(keyInst->Process(&in, keyed), FF_SUCCESS);
                EXPECT_EQ(effect->Process(keyed.AsInput(), shown), FF_SUCCESS);
            } else {
                host::InputTexture in(kW, kH, own);
                EXPECT_EQ(effect->Process(&in, shown), FF_SUCCESS);
            }
            const std::vector<uint8_t> px = shown.Read();
            if (f < 12) continue;  // the pieces take a few frames to break off
            std::vector<uint8_t> near(static_cast<size_t>(kW) * kH, 0);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    if (own[(static_cast<size_t>(y) * kW + x) * 4 + 3] > 8)
                        for (int dy = -8; dy <= 8; ++dy)
                            for (int dx = -8; dx <= 8; ++dx) {
                                const int nx = x + dx, ny = y + dy;
                                if (nx >= 0 && nx < kW && ny >= 0 && ny < kH) near[ny * kW + nx] = 1;
                            }
            for (size_t i = 0; i < near.size(); ++i)
                off += !near[i] && std::max({px[i * 4], px[i * 4 + 1], px[i * 4 + 2]}) > 48;
        }
        EXPECT_EQ(DrainGlErrors(), 0u);
        return off;
    };
    const long demo = offBody(false, true), stacked = offBody(true, true), without = offBody(true, false);
    EXPECT_GT(demo, 100) << "the keyed demo sheds sparks";
    EXPECT_GT(stacked, demo / 4) << "the opaque clip through the key sheds them too (demo: " << demo << ")";
    EXPECT_LT(without, stacked / 10) << "what is counted is the pieces";
}
