// Parameter values through every place the tools take them: the same value is
// accepted as the same float, or refused with the same words, whether it comes
// from --set, a preset file, JSON or the renderer's command line (the studio's
// routes take the same table in studio_test.cpp).
#include "tools/common/Settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/PluginModule.h"
#include "tests/RunTool.h"
#include "tests/ValueCases.h"

namespace fs = std::filesystem;
using nlohmann::json;
using qorfx::test::kValueCases;
using qorfx::test::RunTool;
using qorfx::test::ValueCase;
using qorfx::tools::ParamResolver;
using qorfx::tools::Setting;

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = host::PluginModule::Load(QORFX_MODULE, &error);
        ASSERT_TRUE(module) << error;
        dir = fs::temp_directory_path() / ("qorfx-settings-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Preset(const json& object) {
        const std::string path = (dir / ("preset-" + std::to_string(++presets) + ".json")).string();
        std::ofstream(path) << object.dump();
        return path;
    }
    std::unique_ptr<host::PluginModule> module;
    fs::path dir;
    int presets = 0;
};

class EveryEntryPoint : public Settings, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(EveryEntryPoint, TakesOrRefusesTheValueAlike) {
    const ParamResolver resolver(*module);
    const ValueCase& c = GetParam();
    const json object = {{c.name, c.value}};
    const std::string preset = Preset(object);
    struct Entry {
        const char* what;
        bool ok;
        std::vector<Setting> settings;
        std::string error;
    };
    std::vector<Entry> entries(3);
    entries[0].what = "--set";
    entries[0].ok = resolver.Assignment(std::string(c.name) + "=" + c.text, &entries[0].settings, &entries[0].error);
    entries[1].what = "JSON";
    entries[1].ok = resolver.Object(object, &entries[1].settings, &entries[1].error);
    entries[2].what = "preset file";
    entries[2].ok = resolver.PresetFile(preset, &entries[2].settings, &entries[2].error);
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.what);
        if (c.param) {
            ASSERT_TRUE(e.ok) << e.error;
            ASSERT_EQ(e.settings.size(), 1u);
            EXPECT_EQ(e.settings[0].index, resolver.Find(c.param)->index);
            // Bit for bit: the renderer and the studio draw the same frames from it.
            EXPECT_EQ(std::memcmp(&e.settings[0].value, &c.expected, sizeof(float)), 0)
                << e.settings[0].value << " vs " << c.expected;
        } else {
            EXPECT_FALSE(e.ok);
            EXPECT_TRUE(e.settings.empty());
            EXPECT_NE(e.error.find(c.refusal), std::string::npos) << e.error;
        }
    }
    // The renderer's command line, both ways in: it renders, or refuses with usage status and the same words.
    for (const std::vector<std::string>& way : {std::vector<std::string>{"--set", std::string(c.name) + "=" + c.text},
                                                std::vector<std::string>{"--preset", preset}}) {
        std::vector<std::string> argv = {
            QORFX_RENDER, "--module", QORFX_MODULE, "--size", "32x32",
            "--frames",   "1",        "-q",         "-o",     (dir / "out_%02d.png").string()};
        argv.insert(argv.end(), way.begin(), way.end());
        const auto run = RunTool(argv, "", 120);
        if (c.param) {
            EXPECT_EQ(run.status, 0) << way[0] << ": " << run.errors;
        } else {
            EXPECT_EQ(run.status, 2) << way[0];
            EXPECT_NE(run.errors.find(c.refusal), std::string::npos) << way[0] << ": " << run.errors;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, EveryEntryPoint, ::testing::ValuesIn(kValueCases));

TEST_F(Settings, AJsonObjectAppliesAllOrNothing) {
    const ParamResolver resolver(*module);
    std::vector<Setting> settings = {{0, 0.5f}};
    std::string error;
    for (const char* text : {R"({"Grid": 0.25, "Horizon": 5})", R"({"Grid": 0.25, "Scope": null})", R"([0.25])",
                             R"({"Grid": 0.25, "Mix": 1e39})"}) {
        const json object = json::parse(text);
        EXPECT_FALSE(resolver.Object(object, &settings, &error)) << text;
        ASSERT_EQ(settings.size(), 1u) << text;
        EXPECT_EQ(settings[0].value, 0.5f) << text;
    }
    // A later value replaces an earlier one of the same parameter, by whichever name.
    ASSERT_EQ(settings[0].index, resolver.Find("Bg_Hue")->index);
    ASSERT_TRUE(resolver.Object(json::parse(R"({"Bg Hue": 0.75})"), &settings, &error)) << error;
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].value, 0.75f);
}

// What a look sets, as a host shows it: host order, display names, option
// labels, a range's value with its place on the slider; --set wins as in a render.
TEST_F(Settings, ListedAsAHostShowsThem) {
    const std::string look = Preset({{"Scope", "Person"},
                                     {"Render_Scale", 2},
                                     {"Saturation", 0.75},
                                     {"Motion Decay", 0.495},
                                     {"Bg_Hue", 0.25},
                                     {"Material", "Gas Fire"}});
    const struct {
        std::vector<std::string> args;
        int status;
        std::string output;
    } cases[] = {
        {{"--preset", look},
         0,
         "  Bg Hue: 0.25 (25 %)\n  Saturation: 0.75 (25 % of 0..3)\n  Motion Decay: 0.495 (50 % of 0..0.99)\n"
         "  Material: Gas Fire\n  Scope: Person\n  Render Scale: 75%\n"},
        {{"--preset", look, "--set", "Scope=0", "--set", "Bg Hue=1"},
         0,
         "  Bg Hue: 1 (100 %)\n  Saturation: 0.75 (25 % of 0..3)\n  Motion Decay: 0.495 (50 % of 0..0.99)\n"
         "  Material: Gas Fire\n  Scope: Full Frame\n  Render Scale: 75%\n"},
        {{"--set", "Volume_3D=0.125"}, 0, "  Volume 3D: 0.125 (12.5 %)\n"},
        {{}, 0, ""},
        {{"--set", "Sparkle=1"}, 2, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {QORFX_RENDER, "--module", QORFX_MODULE, "--list-settings"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = RunTool(argv, "", 60);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_EQ(run.output, c.output);
    }
}

TEST(SettingsShown, WritesTheFewestDigitsThatReadBackAsTheSameFloat) {
    for (const float v : {0.06f, 0.92f, 0.123456789f, 1.0f / 3.0f, 0.0f, 3.0f, 1e-7f}) {
        const double shown = qorfx::tools::Shown(v);
        EXPECT_EQ(static_cast<float>(shown), v);
        // What a preset file holds, read back through the resolver's path for JSON numbers.
        const std::string text = json(shown).dump();
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
        EXPECT_LE(text.size(), 12u) << text;
    }
    EXPECT_EQ(json(qorfx::tools::Shown(0.06f)).dump(), "0.06");
}

}  // namespace
