// Every shader text the system can compile also passes the reference GLSL
// compiler as 4.10 core: vendors' drivers are stricter than Mesa.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "analysis/AnalysisTexts.h"
#include "debris/DebrisTexts.h"
#include "effects/vantorel/TEVI_Vantorel.h"
#include "framework/FXBase.h"
#include "framework/ShaderTexts.h"
#include "nn/NetworkTexts.h"

namespace fs = std::filesystem;

namespace {

struct Source {
    std::string name;  // file name; the extension tells the stage
    std::string text;
};

class Variant : public qorfx::FXBase {
public:
    Variant(bool make3D, bool ownMotionSens, bool prePass, bool statePass, const std::string& body) {
        if (ownMotionSens) AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.5f, 0, 1));
        AddParam(ffglqs::ParamOption::Create("Toggle", {"Off", "On"}, 0));
        preEnabled = prePass;
        stateEnabled = statePass;
        SetupEffect(body, make3D, 0, 0);
    }
};

std::vector<Source> AllSources() {
    std::vector<Source> out;
    out.push_back({"effect.vert", ffglqs::Plugin::EffectVertexStage()});
    TEVI_Vantorel vantorel;
    out.push_back({"vantorel.frag", vantorel.GetFullFragmentText()});

    // The framework's other switch combinations, with a body that reads the physics itself.
    const std::string body =
        "vec4 fxPre(vec2 p) { return srcPM(p); }\n"
        "vec4 fxState(vec2 p) { return stateAt(p) * 0.9 + vec4(bodyVel(p), inertiaD(p)); }\n"
        "void main() { fragColor = safePM(vec4(fbm3(vec3(fxUV, time)), preCell(fxUV0).r, stateCell(fxUV).g, 1.0)); }\n";
    Variant plain(false, true, false, false, body);
    out.push_back({"plain.frag", plain.GetFullFragmentText()});
    Variant passes(true, false, true, true, body);
    out.push_back({"passes.frag", passes.GetFullFragmentText()});
    out.push_back({"passes_pre.frag", passes.BuildFragmentHeader() + passes.PreFragmentText()});
    out.push_back({"passes_state.frag", passes.BuildFragmentHeader() + passes.StateFragmentText()});
    out.push_back({"internal.vert", qorfx::glsl::InternalVertex()});
    out.push_back({"blit.frag", qorfx::glsl::BlitFragment()});
    out.push_back({"echo_copy.frag", qorfx::glsl::EchoCopyFragment()});
    out.push_back({"debris_tile_quads.vert", qorfx::debris::TileQuadsVertex()});
    for (const auto& f : qorfx::debris::AllFragments())
        out.push_back({"debris_" + std::string(f.name) + ".frag", f.text});
    for (const auto& f : qorfx::analysis::AllFragments()) out.push_back({std::string(f.name) + ".frag", f.text});
    for (const auto& t : qorfx::nn::AllTexts()) out.push_back({t.name, t.text});
    return out;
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
