// The named looks in looks/ (the main command renders them) through the built
// renderer on the demo performer: every feature a look switches on must show.
// A debris look over an opaque stage once drew byte for byte what the same
// look without debris drew, because its pieces stayed behind the stage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tools/media/Png.h"
#include "tools/media/Subprocess.h"

namespace fs = std::filesystem;
using namespace qorfx::media;

namespace {

// The setting that switches a feature of a look off, when the look has it on.
struct Feature {
    const char* name;
    bool (*on)(const nlohmann::json& value);
    const char* off;
};

const Feature kFeatures[] = {
    {"Material", [](const nlohmann::json& v) { return !(v.is_string() ? v == "None" : v == 0); }, "Material=None"},
    {"Studio_3D", [](const nlohmann::json& v) { return v.is_number() && v.get<double>() > 0; }, "Studio_3D=0"},
    {"Motion_Mode", [](const nlohmann::json& v) { return v == "Motion" || v == 1; }, "Motion_Mode=No Motion"},
    {"Background", [](const nlohmann::json& v) { return v.is_number() && v.get<double>() > 0; }, "Background=0"},
};

class Looks : public ::testing::TestWithParam<fs::path> {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qorfx-looks-test-" + std::to_string(getpid()) + "-" + GetParam().stem().string());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A contact sheet of the demo performer with the look and extra settings.
    std::vector<uint8_t> Sheet(const fs::path& look, const std::vector<std::string>& sets) {
        const std::string sheet = (dir / "sheet.png").string();
        std::vector<std::string> argv = {QORFX_RENDER,      "--quiet", "--size",        "320x180",
                                         "--frames",        "40",      "--preset",      look.string(),
                                         "--contact-sheet", sheet,     "--sheet-width", "320"};
        for (const auto& s : sets) argv.insert(argv.end(), {"--set", s});
        Subprocess p;
        std::string error;
        EXPECT_TRUE(p.Start(argv, Subprocess::Pipe::FromChild, &error)) << error;
        p.ReadToEnd();
        EXPECT_EQ(p.Finish(), 0) << p.ErrorOutput();
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(ReadPng(sheet, &w, &h, &rgba, &error)) << error;
        fs::remove(sheet);
        return rgba;
    }
    fs::path dir;
};

// Pixels that differ by more than a rounding step in any channel.
long VisiblyDifferent(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return -1;
    long n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        int worst = 0;
        for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
        n += worst > 8;
    }
    return n;
}

std::vector<fs::path> LookFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(QORFX_SOURCE_DIR) / "looks"))
        if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST_P(Looks, EveryFeatureTheLookSwitchesOnShowsOnTheDemoPerformer) {
    std::ifstream in(GetParam());
    const nlohmann::json look = nlohmann::json::parse(in);
    ASSERT_TRUE(look.is_object());
    std::vector<uint8_t> with;
    for (const Feature& f : kFeatures) {
        if (!look.contains(f.name) || !f.on(look[f.name])) continue;
        SCOPED_TRACE(std::string("without its ") + f.name);
        if (with.empty()) with = Sheet(GetParam(), {});
        // A few hundred pixels of a 1280 x 540 sheet: pieces, a rim or a stage, not rounding.
        EXPECT_GT(VisiblyDifferent(with, Sheet(GetParam(), {f.off})), 300);
    }
}

INSTANTIATE_TEST_SUITE_P(Folder, Looks, ::testing::ValuesIn(LookFiles()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             std::string name = info.param.stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');  // gas-fire: no '-' in a test name
                             return name;
                         });

}  // namespace
