// What a host sees of the built module: identity, capabilities, the parameter
// table and the answers to every query, including the malformed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "host/PluginModule.h"
#include "tests/Support.h"

using namespace ffgl;

namespace {

struct ExpectedParam {
    const char* name;
    const char* displayName;
    uint32_t type;
    float defaultValue, min, max;
    std::vector<const char*> options;
};

const std::vector<ExpectedParam>& VantorelTable() {
    static const std::vector<ExpectedParam> table = {
        {"Bg_Hue", "Bg Hue", FF_TYPE_STANDARD, 0.06f, 0, 1, {}},
        {"Grid", "Grid", FF_TYPE_STANDARD, 0.6f, 0, 1, {}},
        {"Horizon", "Horizon", FF_TYPE_STANDARD, 0.4f, 0, 1, {}},
        {"Saturation", "Saturation", FF_TYPE_STANDARD, 1.5f, 0, 3, {}},
        {"Contrast", "Contrast", FF_TYPE_STANDARD, 0.35f, 0, 1, {}},
        {"Background", "Background", FF_TYPE_STANDARD, 0, 0, 1, {}},
        {"Volume_3D", "Volume 3D", FF_TYPE_STANDARD, 0, 0, 1, {}},
        {"Mix", "Mix", FF_TYPE_STANDARD, 1, 0, 1, {}},
        {"Motion_Mode", "Motion Mode", FF_TYPE_OPTION, 0, 0, 1, {"No Motion", "Motion"}},
        {"Motion", "Motion", FF_TYPE_STANDARD, 1, 0, 1, {}},
        {"Motion_Sens", "Motion Sens", FF_TYPE_STANDARD, 0.6f, 0, 1, {}},
        {"Motion_Decay", "Motion Decay", FF_TYPE_STANDARD, 0.92f, 0, 0.99f, {}},
        {"Studio_3D", "Studio 3D", FF_TYPE_STANDARD, 0, 0, 1, {}},
        {"Debris", "Debris", FF_TYPE_STANDARD, 0.35f, 0, 1, {}},
        {"Collide", "Collide", FF_TYPE_STANDARD, 1, 0, 1, {}},
        {"Ground", "Ground", FF_TYPE_STANDARD, 1, 0, 1, {}},
        {"Material",
         "Material",
         FF_TYPE_OPTION,
         0,
         0,
         11,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
          "Sand Dust", "Digital"}},
        {"Edge_Smooth", "Edge Smooth", FF_TYPE_STANDARD, 0.8f, 0, 1, {}},
        {"Inertia", "Inertia", FF_TYPE_STANDARD, 1, 0, 2, {}},
        {"Scope", "Scope", FF_TYPE_OPTION, 0, 0, 1, {"Full Frame", "Person"}},
        {"Mask_Source", "Mask Source", FF_TYPE_OPTION, 0, 0, 1, {"Alpha (QorAlpha)", "Luma Key"}},
        {"Luma_Key", "Luma Key", FF_TYPE_STANDARD, 0.12f, 0, 1, {}},
        {"Render_Scale", "Render Scale", FF_TYPE_OPTION, 0, 0, 3, {"Auto", "Full", "75%", "50%"}},
    };
    return table;
}

class Abi : public ::testing::Test {
protected:
    void SetUp() override { module = qorfx::test::LoadModule(); }
    std::unique_ptr<host::PluginModule> module;
};

}  // namespace

TEST_F(Abi, InformationRecords) {
    const PluginInfoStruct& info = module->Info();
    EXPECT_EQ(info.APIMajorVersion, 2u);
    EXPECT_EQ(info.APIMinorVersion, 1u);
    EXPECT_EQ(0, std::memcmp(info.PluginUniqueID, "RZ38", 4));
    const char expectedName[16] = {'Q', 'o', 'r', ' ', 'V', 'a', 'n', 't', 'o', 'r', 'e', 'l', 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(info.PluginName, expectedName, 16));
    EXPECT_EQ(info.PluginType, FF_EFFECT);

    const PluginExtendedInfoStruct* ext = module->ExtendedInfo();
    ASSERT_NE(ext, nullptr);
    // The effect's own version: it stays while the release (the packages' version) moves on.
    EXPECT_EQ(std::to_string(ext->PluginMajorVersion) + "." + std::to_string(ext->PluginMinorVersion),
              QORFX_EFFECT_VERSION);
    ASSERT_NE(ext->Description, nullptr);
    ASSERT_NE(ext->About, nullptr);
    EXPECT_STREQ(ext->Description, "");
    EXPECT_STREQ(ext->About, "");
    EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);
    EXPECT_TRUE(module->HasSetLogCallback());
}

TEST_F(Abi, Capabilities) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},
        {1, 0},
        {2, 0},
        {3, 0},
        {4, 0},                // legacy CPU video and process-frame-copy
        {FF_CAP_SET_TIME, 1},  //
        {FF_CAP_MIN_INPUT_FRAMES, 1},
        {FF_CAP_MAX_INPUT_FRAMES, 1},  //
        {15, 0},
        {FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, 0},  //
        {17, 0},
        {12345, 0},
        {0xFFFFFFFFu, 0},
    };
    for (auto [cap, answer] : cases) EXPECT_EQ(module->Capability(cap), answer) << "capability " << cap;
}

TEST_F(Abi, ParameterTableInOrder) {
    const auto& table = VantorelTable();
    const auto params = module->Parameters();
    ASSERT_EQ(params.size(), table.size());
    ASSERT_EQ(module->ParamCount(), 23u);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        const auto& p = params[i];
        EXPECT_EQ(p.name, table[i].name);
        EXPECT_EQ(p.displayName, table[i].displayName);
        EXPECT_EQ(p.type, table[i].type);
        EXPECT_FLOAT_EQ(p.defaultValue, table[i].defaultValue);
        EXPECT_FLOAT_EQ(p.min, table[i].min);
        EXPECT_FLOAT_EQ(p.max, table[i].max);
        EXPECT_EQ(p.group, "");
        EXPECT_TRUE(p.visible);
        EXPECT_EQ(p.usage, FF_USAGE_STANDARD);
        ASSERT_EQ(p.elements.size(), table[i].options.size());
        for (size_t e = 0; e < p.elements.size(); ++e) {
            EXPECT_EQ(p.elements[e].name, table[i].options[e]);
            EXPECT_EQ(p.elements[e].value, float(e));
        }
        EXPECT_EQ(module->CallU32(FF_GET_NUM_FILE_EXTENSIONS, uint32_t(i)), 0u);
        EXPECT_EQ(module->CallU32(FF_GET_NUM_SEPARATORS, uint32_t(i)), 0u);
    }
}

TEST_F(Abi, GlobalAnswersWithoutAnInstance) {
    EXPECT_EQ(module->Call(FF_GET_SHORT_NAME, MixedU32(0)).PointerValue, nullptr);

    GetThumbnailStruct thumb{7, 7, nullptr};
    EXPECT_EQ(module->CallPtr(FF_GET_THUMBNAIL, &thumb).UIntValue, FF_FAIL);
    EXPECT_EQ(thumb.width, 0u);
    EXPECT_EQ(thumb.height, 0u);

    GetFileExtensionStruct ext{0, 0};
    EXPECT_EQ(module->CallPtr(FF_GET_FILE_EXTENSION, &ext).PointerValue, nullptr);
    GetSeparatorStruct sep{16, 0};
    EXPECT_EQ(module->CallPtr(FF_GET_SEPARATOR_ELEMENT, &sep).UIntValue, 0xFFFFFFFFu);
}

TEST_F(Abi, UnhandledCodesFail) {
    for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 25u, 26u, 27u, 28u, 29u, 30u, 52u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(module->CallU32(code), FF_FAIL) << "code " << code;
}

TEST_F(Abi, OutOfRangeIndicesFail) {
    for (uint32_t idx : {23u, 24u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(idx);
        EXPECT_EQ(module->Call(FF_GET_PARAMETER_NAME, MixedU32(idx)).PointerValue, nullptr);
        EXPECT_EQ(module->CallU32(FF_GET_PARAMETER_DEFAULT, idx), FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_GET_PARAMETER_TYPE, idx), FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_GET_PARAMETER_USAGE, idx), FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_GET_PARAMETER_VISIBILITY, idx), FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_GET_NUM_ELEMENTS, idx), FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_GET_NUM_FILE_EXTENSIONS, idx), 0u);
        GetElementStruct el{idx, 0};
        EXPECT_EQ(module->CallPtr(FF_GET_ELEMENT_NAME, &el).PointerValue, nullptr);
        EXPECT_EQ(module->CallPtr(FF_GET_ELEMENT_DEFAULT, &el).UIntValue, FF_FAIL);
        GetRangeStruct range{idx, {5, 6}};
        EXPECT_EQ(module->CallPtr(FF_GET_RANGE, &range).UIntValue, FF_SUCCESS);
        EXPECT_EQ(range.range.min, 0.0f);
        EXPECT_EQ(range.range.max, 1.0f);
        char buf[8] = {};
        GetStringStruct q{idx, {buf, 8}};
        EXPECT_EQ(module->CallPtr(FF_GET_PARAMETER_GROUP, &q).UIntValue, FF_FAIL);
        EXPECT_EQ(module->CallPtr(FF_GET_PARAMETER_DISPLAY_NAME, &q).UIntValue, FF_FAIL);
    }
    // An element past an option's count.
    GetElementStruct el{16, 12};
    EXPECT_EQ(module->CallPtr(FF_GET_ELEMENT_NAME, &el).PointerValue, nullptr);
    EXPECT_EQ(module->CallPtr(FF_GET_ELEMENT_DEFAULT, &el).UIntValue, FF_FAIL);
}

TEST_F(Abi, NullRecordsFail) {
    for (uint32_t code : {FF_GET_ELEMENT_DEFAULT, FF_GET_RANGE, FF_GET_PARAMETER_GROUP, FF_GET_PARAMETER_DISPLAY_NAME,
                          FF_GET_THUMBNAIL})
        EXPECT_EQ(module->CallPtr(code, nullptr).UIntValue, FF_FAIL) << "code " << code;
    EXPECT_EQ(module->CallPtr(FF_GET_ELEMENT_NAME, nullptr).PointerValue, nullptr);
    EXPECT_EQ(module->CallPtr(FF_GET_FILE_EXTENSION, nullptr).PointerValue, nullptr);
    void* inst = module->CallPtr(FF_INSTANTIATE_GL, nullptr).PointerValue;
    EXPECT_EQ(inst, FailPointer());
}

TEST_F(Abi, StringQueriesRespectTheHostBuffer) {
    // "Render Scale" into a 6-byte buffer: six characters, no terminator, nothing past the end.
    char buf[10];
    std::memset(buf, '#', sizeof buf);
    GetStringStruct q{22, {buf, 6}};
    ASSERT_EQ(module->CallPtr(FF_GET_PARAMETER_DISPLAY_NAME, &q).UIntValue, FF_SUCCESS);
    EXPECT_EQ(std::string(buf, 10), "Render####");

    GetStringStruct zero{22, {buf, 0}};
    EXPECT_EQ(module->CallPtr(FF_GET_PARAMETER_DISPLAY_NAME, &zero).UIntValue, FF_FAIL);
    GetStringStruct nullBuf{22, {nullptr, 16}};
    EXPECT_EQ(module->CallPtr(FF_GET_PARAMETER_GROUP, &nullBuf).UIntValue, FF_FAIL);
}

TEST_F(Abi, InstanceCallsWithoutALiveInstanceFail) {
    int notAnInstance = 0;
    void* bogus[] = {nullptr, &notAnInstance, FailPointer()};
    double t = 1.0;
    SetBeatInfoStruct beat{120, 0};
    SetParameterStruct set{0, MixedU32(FloatBits(0.5f))};
    FFGLViewportStruct vp{0, 0, 64, 64};
    ProcessOpenGLStruct frame{0, nullptr, 0};
    for (void* h : bogus) {
        EXPECT_EQ(module->Call(FF_GET_PARAMETER_DISPLAY, MixedU32(0), h).PointerValue, nullptr);
        EXPECT_EQ(module->CallPtr(FF_SET_PARAMETER, &set, h).UIntValue, FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_GET_PARAMETER, 0, h), FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_GET_INPUT_STATUS, 0, h), FF_FAIL);
        EXPECT_EQ(module->CallPtr(FF_PROCESS_OPENGL, &frame, h).UIntValue, FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_DEINSTANTIATE_GL, 0, h), FF_FAIL);
        EXPECT_EQ(module->CallPtr(FF_SET_TIME, &t, h).UIntValue, FF_FAIL);
        EXPECT_EQ(module->CallPtr(FF_RESIZE, &vp, h).UIntValue, FF_FAIL);
        EXPECT_EQ(module->CallPtr(FF_SET_BEAT_INFO, &beat, h).UIntValue, FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_CONNECT, 0, h), FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_ENABLE_PLUGIN_CAP, 16, h), FF_FAIL);
    }
    // Instance-optional queries with an unknown instance fail instead of reading it.
    EXPECT_EQ(module->CallU32(FF_GET_NUM_ELEMENTS, 16, &notAnInstance), FF_FAIL);
    EXPECT_EQ(module->CallU32(FF_GET_PARAMETER_VISIBILITY, 0, &notAnInstance), FF_FAIL);
}

TEST(AbiLifecycle, ParameterQueriesBeforeInitialiseAndAfterDeinitialise) {
    std::string error;
    void* lib = nullptr;
    auto plugMain = qorfx::test::RawPlugMain(&lib);
    ASSERT_NE(plugMain, nullptr);
    // No initialise call yet: the prototype is made on demand.
    EXPECT_EQ(plugMain(FF_GET_NUM_PARAMETERS, MixedU32(0), nullptr).UIntValue, 23u);
    EXPECT_STREQ(static_cast<const char*>(plugMain(FF_GET_PARAMETER_NAME, MixedU32(3), nullptr).PointerValue),
                 "Saturation");
    EXPECT_EQ(plugMain(FF_DEINITIALISE, MixedU32(0), nullptr).UIntValue, FF_SUCCESS);
    // And again after de-initialise.
    EXPECT_EQ(plugMain(FF_GET_PARAMETER_TYPE, MixedU32(8), nullptr).UIntValue, FF_TYPE_OPTION);
    EXPECT_EQ(plugMain(FF_INITIALISE_V2, MixedU32(0), nullptr).UIntValue, FF_SUCCESS);
    EXPECT_EQ(plugMain(FF_INITIALISE_V2, MixedU32(0), nullptr).UIntValue, FF_SUCCESS);
    EXPECT_EQ(plugMain(FF_DEINITIALISE, MixedU32(0), nullptr).UIntValue, FF_SUCCESS);
    qorfx::test::CloseRaw(lib);
}

#ifndef _WIN32  // nm reads ELF; scripts/windows.sh checks the DLL's export table with objdump
TEST(AbiExports, OnlyTheTwoEntryPoints) {
    // Plugins share the host's process: any other visible symbol can clash with another plugin's.
    FILE* pipe = popen("nm -D --defined-only '" QORFX_MODULE "' 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const size_t space = s.rfind(' ');
        names.push_back(space == std::string::npos ? s : s.substr(space + 1));
    }
    ASSERT_EQ(pclose(pipe), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SetLogCallback", "plugMain"}));
}
#endif
