// Shader composition as text: the body adaptation, the safe-maths rewrite and
// the order of the pieces. No GL.
#include "framework/Composition.h"

#include <gtest/gtest.h>

#include "framework/ShaderTexts.h"

using namespace qorfx;

TEST(Composition, AdaptBodyRenamesFirstMainAndEveryIUv) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"void main() { fragColor = texture(inputTexture, i_uv); }",
         "void fxMainQor() { fragColor = texture(inputTexture, fxUV); }"},
        // Only the first main; a second one stays and will not compile.
        {"void main() {}\nvoid main() {}", "void fxMainQor() {}\nvoid main() {}"},
        // Other spellings are not recognised.
        {"void main( ) {}", "void main( ) {}"},
        // Plain substring replacement: inside identifiers and comments too.
        {"float pi_uvx; // i_uv", "float pfxUVx; // fxUV"},
        {"i_uvi_uv", "fxUVfxUV"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AdaptBody(c.in), c.out) << c.in;
}

TEST(Composition, SafeMathsRewriteOnlyTouchesCalls) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"sqrt(x)", "fxSqrt(x)"},
        {"sqrt (x)", "fxSqrt (x)"},
        {"sqrt\t(x)", "fxSqrt\t(x)"},
        {"sqrt\n(x)", "sqrt\n(x)"},  // a line break ends the look-ahead
        {"pow (x, y)", "fxPow (x, y)"},
        {"v.normalize(a)", "v.normalize(a)"},
        {"my_pow(a, b)", "my_pow(a, b)"},
        {"mysqrt(a)", "mysqrt(a)"},
        {"inversesqrt(a)", "inversesqrt(a)"},
        {"fxSqrt(a)", "fxSqrt(a)"},
        {"float sqrt2 = 1.0;", "float sqrt2 = 1.0;"},
        {"float pow;", "float pow;"},
        {"log2(x) + log(y)", "fxLog2(x) + fxLog(y)"},
        {"atan(y, x) + atan(t)", "fxAtan(y, x) + fxAtan(t)"},
        {"smoothstep(a,b,x)*normalize(v)", "fxSmoothstep(a,b,x)*fxNormalize(v)"},
        {"(sqrt(sqrt(x)))", "(fxSqrt(fxSqrt(x)))"},
        {"2.0*pow(a,b)", "2.0*fxPow(a,b)"},
        {"sqrt", "sqrt"},
        {"sqrt   ", "sqrt   "},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeMathsRewrite(c.in), c.out) << c.in;
}

TEST(Composition, DefinitionBlockFollowsTheSwitches) {
    CompositionSwitches sw;
    sw.genericInertia = true;
    sw.motionReveal = true;
    EXPECT_EQ(DefinitionBlock(sw),
              "#define FX_GENERIC_INERTIA 1\n"
              "#define FX_MAKE_3D 0\n"
              "#define FX_MOTION_REVEAL 1\n"
              "#define FX_INERTIA_SOURCE 0\n"
              "vec2 fxUV;\n"
              "vec2 fxUV0;\n"
              "uniform sampler2D revealField;\n"
              "uniform sampler2D inertiaField;\n"
              "uniform float fxInertiaPre;\n");
}

TEST(Composition, EffectTextIsAssembledInOrder) {
    CompositionSwitches sw;
    sw.make3D = true;
    const std::string body = "void main() { fragColor = vec4(sqrt(i_uv.x)); }\n";
    const ComposedTexts t = Compose(body, sw);

    const std::string defs = DefinitionBlock(sw);
    ASSERT_EQ(t.effect.rfind(defs, 0), 0u) << "definition block first";
    const size_t guarded = t.effect.find(glsl::GuardedMaths());
    ASSERT_EQ(guarded, defs.size()) << "guarded maths block next, not rewritten";
    const size_t library =
        t.effect.find("// ---------------------------------------------------------------- QorFX common");
    ASSERT_EQ(library, defs.size() + glsl::GuardedMaths().size());
    const size_t adapted = t.effect.find("void fxMainQor() { fragColor = vec4(fxSqrt(fxUV.x)); }");
    ASSERT_NE(adapted, std::string::npos) << "body adapted and rewritten";
    const std::string wrapperText = SafeMathsRewrite(glsl::MainWrapper());
    ASSERT_GT(t.effect.size(), wrapperText.size());
    EXPECT_EQ(t.effect.substr(t.effect.size() - wrapperText.size()), wrapperText) << "main wrapper last";
    EXPECT_EQ(t.effect.find("void main()"), t.effect.size() - wrapperText.size() + wrapperText.find("void main()"))
        << "the wrapper's is the only main";
    // The library's own calls run guarded too.
    EXPECT_EQ(t.effect.find("smoothstep(", library), std::string::npos);
    EXPECT_NE(t.effect.find("fxSmoothstep(", library), std::string::npos);
    EXPECT_TRUE(t.pre.empty());
    EXPECT_TRUE(t.state.empty());
}

TEST(Composition, VariantsKeepIUvAndNameTheirHooks) {
    CompositionSwitches sw;
    sw.preEnabled = true;
    sw.stateEnabled = true;
    const std::string body = "vec4 fxPre(vec2 p) { return texture(inputTexture, i_uv); }\nvoid main() {}\n";
    const ComposedTexts t = Compose(body, sw);
    for (const auto* text : {&t.pre, &t.state}) {
        EXPECT_NE(text->find("void fxUnusedMainQor()"), std::string::npos);
        EXPECT_NE(text->find("texture(inputTexture, i_uv)"), std::string::npos);
        EXPECT_EQ(text->find("FX_GENERIC_INERTIA"), std::string::npos);
        EXPECT_EQ(text->find("inertiaField"), std::string::npos);
    }
    EXPECT_EQ(t.pre.rfind("#define FX_PRE 1\n", 0), 0u);
    EXPECT_EQ(t.state.rfind("#define FX_STATE 1\n", 0), 0u);
    EXPECT_NE(t.pre.find("fxPre(i_uv / maxUV)"), std::string::npos);
    EXPECT_NE(t.state.find("fxState(i_uv / maxUV)"), std::string::npos);
}

TEST(Composition, PinUniformsAtZeroReplacesOnlyExactFloatDeclarations) {
    const std::string header =
        "#version 410 core\n"
        "uniform float Mix_2;\n"
        "uniform float Mix;\n"
        "uniform bool Flag;\n";
    const struct {
        std::vector<std::string> names;
        const char* out;
    } cases[] = {
        {{"Mix"}, "#version 410 core\nuniform float Mix_2;\nconst float Mix = 0.0;\nuniform bool Flag;\n"},
        {{"Mix_2", "Mix"}, "#version 410 core\nconst float Mix_2 = 0.0;\nconst float Mix = 0.0;\nuniform bool Flag;\n"},
        {{"Mi", "Flag", "Nope"}, "#version 410 core\nuniform float Mix_2;\nuniform float Mix;\nuniform bool Flag;\n"},
        {{}, "#version 410 core\nuniform float Mix_2;\nuniform float Mix;\nuniform bool Flag;\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(PinUniformsAtZero(header, c.names), c.out) << c.names.size();
}
