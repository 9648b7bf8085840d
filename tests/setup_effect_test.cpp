// SetupEffect with small test effects: which common parameters appear, the
// switches, display names; and the parameter value rules.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/vantorel/TEVI_Vantorel.h"
#include "framework/FXBase.h"
#include "kit/FFGL.h"

namespace {

class TestEffect : public qorfx::FXBase {
public:
    struct Options {
        std::string body = "void main() { fragColor = vec4(1.0); }";
        bool make3D = true;
        int autoMaterial = 0;
        int maskDefault = 2;
        bool declareMotionSens = false;
        bool pre = false, state = false;
    };
    explicit TestEffect(const Options& o) {
        AddParam(ffglqs::ParamRange::Create("My_Own_Param", 0.5f, 0, 1));
        if (o.declareMotionSens) AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.3f, 0, 1));
        preEnabled = o.pre;
        stateEnabled = o.state;
        SetupEffect(o.body, o.make3D, o.autoMaterial, o.maskDefault);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (uint32_t i = 0; i < GetNumParams(); ++i) n.push_back(GetParamInfo(i)->GetName());
        return n;
    }
};

using Names = std::vector<std::string>;
const Names kCommonTail = {"Debris",  "Collide", "Ground",      "Material", "Edge_Smooth",
                           "Inertia", "Scope",   "Mask_Source", "Luma_Key", "Render_Scale"};

Names Concat(Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(SetupEffect, ParameterListFollowsTheSwitches) {
    TestEffect::Options o;
    TestEffect full(o);
    EXPECT_EQ(
        full.Names(),
        Concat({"My_Own_Param", "Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay", "Studio_3D"}, kCommonTail));
    EXPECT_TRUE(full.MotionFieldEnabled());
    EXPECT_TRUE(full.MotionRevealEnabled());
    EXPECT_TRUE(full.Make3D());

    o.make3D = false;
    TestEffect flat(o);
    EXPECT_EQ(flat.Names(),
              Concat({"My_Own_Param", "Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay"}, kCommonTail));
    EXPECT_FALSE(flat.Make3D());
    EXPECT_NE(flat.GetFragmentShaderText().find("#define FX_MAKE_3D 0\n"), std::string::npos);

    o.declareMotionSens = true;
    TestEffect ownMotion(o);
    EXPECT_EQ(ownMotion.Names(), Concat({"My_Own_Param", "Motion_Sens"}, kCommonTail));
    EXPECT_FALSE(ownMotion.MotionFieldEnabled());
    EXPECT_FALSE(ownMotion.MotionRevealEnabled());
    EXPECT_NE(ownMotion.GetFragmentShaderText().find("#define FX_MOTION_REVEAL 0\n"), std::string::npos);
}

TEST(SetupEffect, GenericInertiaIsAPlainSubstringTest) {
    const std::pair<const char*, bool> cases[] = {
        {"void main() { fragColor = vec4(1.0); }", true},
        {"void main() { fragColor = vec4(bodyVel(fxUV), 0.0, 1.0); }", false},
        {"// no inertia here\nvoid main() {}", false},
        {"float myinertiaX; void main() {}", false},
        {"// Inertia with a capital\nvoid main() {}", true},
        {"float bodyvel; void main() {}", true},
    };
    for (auto [body, expected] : cases) {
        TestEffect::Options o;
        o.body = body;
        EXPECT_EQ(TestEffect(o).GenericInertia(), expected) << body;
    }
}

TEST(SetupEffect, AutoMaterialIsClamped) {
    for (auto [in, stored] : std::vector<std::pair<int, int>>{{-3, 0}, {0, 0}, {6, 6}, {9, 9}, {12, 9}}) {
        TestEffect::Options o;
        o.autoMaterial = in;
        EXPECT_EQ(TestEffect(o).AutoMaterial(), stored) << in;
    }
}

TEST(SetupEffect, MaskDefaultChoosesScopeAndMaskSource) {
    const struct {
        int maskDefault;
        float scope, source;
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 0}, {3, 1, 0}, {-1, 1, 0}};
    for (const auto& c : cases) {
        TestEffect::Options o;
        o.maskDefault = c.maskDefault;
        TestEffect e(o);
        EXPECT_EQ(e.GetParam("Scope")->GetDefault(), c.scope) << c.maskDefault;
        EXPECT_EQ(e.GetParam("Mask_Source")->GetDefault(), c.source) << c.maskDefault;
        EXPECT_EQ(e.GetParam("Scope")->GetValue(), c.scope);
    }
}

TEST(SetupEffect, DisplayNamesReplaceEveryUnderscore) {
    TestEffect e(TestEffect::Options{});
    EXPECT_EQ(e.GetParam("My_Own_Param")->GetDisplayName(), "My Own Param");
    EXPECT_EQ(e.GetParam("Render_Scale")->GetDisplayName(), "Render Scale");
    TEVI_Vantorel v;
    EXPECT_EQ(v.GetParam("Volume_3D")->GetDisplayName(), "Volume 3D");
}

TEST(SetupEffect, VariantTextsOnlyWhenEnabled) {
    TestEffect::Options o;
    o.body =
        "vec4 fxPre(vec2 p) { return vec4(p, 0, 1); }\nvec4 fxState(vec2 p) { return vec4(p, 0, 1); }\nvoid main() {}";
    EXPECT_TRUE(TestEffect(o).PreFragmentText().empty());
    EXPECT_TRUE(TestEffect(o).StateFragmentText().empty());
    o.pre = o.state = true;
    TestEffect v(o);
    EXPECT_EQ(v.PreFragmentText().rfind("#define FX_PRE 1", 0), 0u);
    EXPECT_EQ(v.StateFragmentText().rfind("#define FX_STATE 1", 0), 0u);
}

TEST(SetupEffect, VantorelSwitches) {
    TEVI_Vantorel v;
    EXPECT_EQ(v.GetNumParams(), 23u);
    EXPECT_EQ(v.AutoMaterial(), 6);
    EXPECT_TRUE(v.GenericInertia());
    EXPECT_TRUE(v.Make3D());
    EXPECT_TRUE(v.MotionFieldEnabled());
    EXPECT_TRUE(v.MotionRevealEnabled());
    EXPECT_FALSE(v.PreEnabled());
    EXPECT_FALSE(v.StateEnabled());
    EXPECT_EQ(v.GetFragmentShaderText().rfind(
                  "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1\n", 0),
              0u);
    EXPECT_EQ(v.GetMinInputs(), 1u);
    EXPECT_EQ(v.GetMaxInputs(), 1u);
}

TEST(Params, OptionIndexRules) {
    TEVI_Vantorel v;
    auto material = v.GetParam("Material");
    const std::pair<float, float> cases[] = {
        {9, 9}, {11, 11}, {12, 0}, {100, 0}, {-1, 0}, {2.4f, 2}, {2.6f, 3}, {INFINITY, 0}, {-INFINITY, 0},
    };
    for (auto [in, selected] : cases) {
        material->SetValue(5);
        EXPECT_TRUE(material->SetValue(in));
        EXPECT_EQ(material->GetValue(), selected) << in;
    }
    material->SetValue(5);
    EXPECT_FALSE(material->SetValue(NAN));
    EXPECT_EQ(material->GetValue(), 5);
}

TEST(Params, RangeValuesStayInRange) {
    TEVI_Vantorel v;
    auto sat = v.GetParam("Saturation");  // 0..3
    const std::pair<float, float> cases[] = {{2.5f, 2.5f},  {3.5f, 3},      {-1, 0},
                                             {INFINITY, 3}, {-INFINITY, 0}, {1e30f, 3}};
    for (auto [in, stored] : cases) {
        EXPECT_TRUE(sat->SetValue(in));
        EXPECT_EQ(sat->GetValue(), stored) << in;
    }
    EXPECT_TRUE(sat->SetValue(1.25f));
    EXPECT_FALSE(sat->SetValue(NAN));
    EXPECT_EQ(sat->GetValue(), 1.25f);
}
