// Every shader text the system can compile also passes the reference GLSL
// compiler as 4.10 core: vendors' drivers are stricter than Mesa.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "analysis/AnalysisTexts.h"
#include "debris/DebrisTexts.h"
#include "effects/vantorel/TEVI_Vantorel.h"
#include "framework/FXBase.h"
#include "framework/ShaderTexts.h"
#include "framework/shared/ProgramCache.h"
#include "host/Frames.h"
#include "kit/ffglex/ShaderTable.h"
#include "nn/NetworkTexts.h"
#include "nn/PersonMatte.h"
#include "tests/Support.h"

namespace fs = std::filesystem;

namespace {

struct Source {
    std::string name;  // file name; the extension tells the stage
    std::string text;
};

class Variant : public qorfx::FXBase {
public:
    Variant(bool make3D, bool ownMotionSens, bool prePass, bool statePass, const std::string& body,
            int historyFrames = 0) {
        if (historyFrames > 0) EnableHistory(historyFrames);
        if (ownMotionSens) AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.5f, 0, 1));
        AddParam(ffglqs::ParamOption::Create("Toggle", {"Off", "On"}, 0));
        preEnabled = prePass;
        stateEnabled = statePass;
        SetupEffect(body, make3D, 0, 0);
    }
};

// Every library's table of embedded texts: what the reference compiler checks.
std::vector<ffglex::ShaderTable> AllTables() {
    return {ffglqs::Plugin::AllTexts(), qorfx::glsl::AllTexts(), qorfx::analysis::AllTexts(), qorfx::debris::AllTexts(),
            qorfx::nn::AllTexts()};
}

// A body that reads the physics itself and has a pre and a state function.
const char* const kPassesBody =
    "vec4 fxPre(vec2 p) { return srcPM(p); }\n"
    "vec4 fxState(vec2 p) { return stateAt(p) * 0.9 + vec4(bodyVel(p), inertiaD(p)); }\n"
    "void main() { fragColor = safePM(vec4(fbm3(vec3(fxUV, time)), preCell(fxUV0).r, stateCell(fxUV).g, 1.0)); }\n";

// The effect's program and the framework's other switch combinations: composed, so in no table.
std::vector<Source> ComposedSources() {
    std::vector<Source> out;
    TEVI_Vantorel vantorel;
    out.push_back({"vantorel.frag", vantorel.GetFullFragmentText()});
    Variant plain(false, true, false, false, kPassesBody);
    out.push_back({"plain.frag", plain.GetFullFragmentText()});
    Variant passes(true, false, true, true, kPassesBody);
    out.push_back({"passes.frag", passes.GetFullFragmentText()});
    out.push_back({"passes_pre.frag", passes.BuildFragmentHeader() + passes.PreFragmentText()});
    out.push_back({"passes_state.frag", passes.BuildFragmentHeader() + passes.StateFragmentText()});
    return out;
}

std::vector<Source> AllSources() {
    std::vector<Source> out = ComposedSources();
    for (const ffglex::ShaderTable& table : AllTables())
        for (const ffglex::ShaderText& t : table) out.push_back({t.name, t.text});
    return out;
}

// Builds every program the way the code builds it, through the linker of the
// kit, and keeps each program's texts.
class Recorder final : public ffglex::ProgramSource {
public:
    struct Built {
        std::string vertex, fragment;
    };
    GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                   void** token) override {
        built.push_back({vertex, fragment});
        const GLuint program = ffglex::LinkProgram(vertex, geometry, fragment);
        *token = reinterpret_cast<void*>(static_cast<uintptr_t>(program));
        return program;
    }
    void Release(void* token) override {
        const GLuint program = static_cast<GLuint>(reinterpret_cast<uintptr_t>(token));
        if (program && glIsProgram(program)) glDeleteProgram(program);
    }
    std::vector<Built> built;
};

std::string FirstLines(const std::string& text) {
    size_t end = 0;
    for (int line = 0; line < 4 && end != std::string::npos; ++line) end = text.find('\n', end + 1);
    return text.substr(0, end);
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Portability, ReferenceCompilerAcceptsEveryShader) {
    std::string found;
    ASSERT_EQ(RunCommand("command -v glslangValidator", &found), 0) << "glslangValidator is missing (scripts/deps.sh)";
    const fs::path dir = fs::temp_directory_path() / ("qorfx-glslang-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const auto& src : AllSources()) {
        ASSERT_EQ(src.text.rfind("#version 410 core\n", 0), 0u) << src.name;
        const fs::path file = dir / src.name;
        std::ofstream(file) << src.text;
        std::string output;
        EXPECT_EQ(RunCommand("glslangValidator '" + file.string() + "'", &output), 0) << src.name << ":\n" << output;
    }
    fs::remove_all(dir);
}

TEST(Portability, EachShaderTextHasOneNameAcrossTheTables) {
    std::set<std::string> names;
    for (const auto& src : AllSources()) EXPECT_TRUE(names.insert(src.name).second) << src.name << " twice";
}

// A shader the code builds but no table lists would never meet the reference
// compiler. Programs on the kit's effect stage are composed from the
// framework's library (the check above composes their kinds); every other
// program's stages must each be in a table.
TEST(Portability, EveryProgramTheCodeBuildsIsInATable) {
    auto gl = qorfx::test::MakeContext();
    ASSERT_TRUE(gl && kit::LoadGLOnce());
    std::set<std::string> listed;
    for (const ffglex::ShaderTable& table : AllTables())
        for (const ffglex::ShaderText& t : table) listed.insert(t.text);

    Recorder recorder;
    // The cache back however the test ends: a later shader must not reach a recorder that is gone.
    struct Restore {
        ~Restore() { ffglex::SetProgramSource(&qorfx::ProgramCache::Instance()); }
    } restore;
    {
        TEVI_Vantorel vantorel;
        Variant optional(false, false, true, true, kPassesBody, 2);
        ffglex::SetProgramSource(&recorder);  // after the effects' constructors, which install the cache
        ffgl::FFGLViewportStruct vp{0, 0, 64, 36};
        ASSERT_EQ(vantorel.InitGL(&vp), ffgl::FF_SUCCESS);
        ASSERT_EQ(optional.InitGL(&vp), ffgl::FF_SUCCESS);
        host::InputTexture in(64, 36, std::vector<uint8_t>(64 * 36 * 4, 200));
        host::OutputTarget out(64, 36);
        const auto frame = [&](qorfx::FXBase& fx, std::initializer_list<std::pair<const char*, float>> params) {
            for (const auto& [name, value] : params)
                for (uint32_t i = 0; i < fx.GetNumParams(); ++i)
                    if (fx.GetParamInfo(i)->GetName() == name) fx.SetFloatParameter(i, value);
            out.Bind();
            ffgl::FFGLTextureStruct record = in.Record();
            ffgl::FFGLTextureStruct* inputs[1] = {&record};
            ffgl::ProcessOpenGLStruct p{1, inputs, out.Framebuffer()};
            EXPECT_EQ(fx.ProcessOpenGL(&p), ffgl::FF_SUCCESS);
        };
        // The stab path with the trail, the scaled path's blit, every material's debris.
        frame(vantorel, {{"Scope", 1}, {"Motion_Mode", 1}, {"Studio_3D", 1}});
        frame(vantorel, {{"Render_Scale", 3}});
        for (int material = 1; material < 12; ++material)
            frame(vantorel, {{"Render_Scale", 1}, {"Debris", 1}, {"Material", static_cast<float>(material)}});
        frame(optional, {});
        vantorel.DeInitGL();
        optional.DeInitGL();
    }
    {
        qorfx::nn::PersonMatte matte;
        std::string error;
        ffglex::SetProgramSource(&recorder);
        ASSERT_TRUE(matte.Init(QORFX_PERSON_MODEL, &error)) << error;
        matte.ReleaseGL();
    }

    const std::string& effectStage = ffglqs::Plugin::EffectVertexStage();
    std::set<std::string> seen;
    for (const Recorder::Built& b : recorder.built) {
        EXPECT_TRUE(listed.count(b.vertex)) << "a vertex stage in no table:\n" << FirstLines(b.vertex);
        if (b.vertex == effectStage) continue;
        EXPECT_TRUE(listed.count(b.fragment)) << "a fragment stage in no table:\n" << FirstLines(b.fragment);
        seen.insert(b.fragment);
    }
    // The frames above reach the debris (all nine outlines), the trail, the blit and the echo copy.
    EXPECT_TRUE(seen.count(qorfx::analysis::TrailFragment()));
    EXPECT_TRUE(seen.count(qorfx::glsl::BlitFragment()));
    EXPECT_TRUE(seen.count(qorfx::glsl::EchoCopyFragment()));
    for (int shape = 0; shape < qorfx::debris::kDebrisShapes; ++shape)
        EXPECT_TRUE(seen.count(qorfx::debris::CompositeFragment(shape))) << "outline " << shape;
    EXPECT_TRUE(seen.count(qorfx::nn::MatteApplyFragment()));
}
