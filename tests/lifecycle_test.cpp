// Instances of the built module on a headless GL context: creation compiles the
// composed program, destruction releases every GL object, the host's GL state
// is handed back as it was, and malformed calls on a live instance fail cleanly.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/FXBase.h"
#include "host/Instance.h"
#include "kit/PluginRegistry.h"
#include "tests/GlState.h"
#include "tests/Support.h"

using namespace ffgl;
using qorfx::test::CaptureGlState;
using qorfx::test::CountGlObjects;
using qorfx::test::DrainGlErrors;

namespace {

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        gl = qorfx::test::MakeContext();
        ASSERT_TRUE(gl);
        module = qorfx::test::LoadModule();
        ASSERT_TRUE(module);
    }
    std::unique_ptr<host::GlContext> gl;
    std::unique_ptr<host::PluginModule> module;
};

}  // namespace

TEST_F(Lifecycle, InstantiateCompilesAndDeinstantiateReleasesEverything) {
    const auto objectsBefore = CountGlObjects();
    const auto stateBefore = CaptureGlState();
    {
        auto inst = host::Instance::Create(*module, 320, 180);
        ASSERT_TRUE(inst) << "the composed program must compile";
        EXPECT_EQ(stateBefore.Diff(CaptureGlState()), "");
        EXPECT_EQ(DrainGlErrors(), 0u);
        const auto objectsLive = CountGlObjects();
        EXPECT_GE(objectsLive.programs, objectsBefore.programs + 1);
        EXPECT_GE(objectsLive.vertexArrays, objectsBefore.vertexArrays + 1);
    }
    EXPECT_EQ(stateBefore.Diff(CaptureGlState()), "");
    EXPECT_EQ(DrainGlErrors(), 0u);
    EXPECT_EQ(CountGlObjects(), objectsBefore) << CountGlObjects().Describe();
}

TEST_F(Lifecycle, InstancesStartAtTheDefaultsAndAreIndependent) {
    auto a = host::Instance::Create(*module, 64, 64);
    auto b = host::Instance::Create(*module, 64, 64);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->Handle(), b->Handle());
    for (uint32_t i = 0; i < module->ParamCount(); ++i) EXPECT_EQ(*a->GetParam(i), module->Describe(i)->defaultValue);
    ASSERT_TRUE(a->SetParam("Saturation", 2.0f));
    EXPECT_EQ(*a->GetParam(3), 2.0f);
    EXPECT_EQ(*b->GetParam(3), 1.5f);
    ASSERT_TRUE(a->SetParam("Render Scale", 3.0f));  // by display name
    EXPECT_EQ(*a->GetParam(22), 3.0f);
}

TEST_F(Lifecycle, DisplayText) {
    auto inst = host::Instance::Create(*module, 64, 64);
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->DisplayText(4), "0.350000");  // Contrast's default
    inst->SetParam(3, 3.0f);
    EXPECT_EQ(inst->DisplayText(3), "3.000000");
    EXPECT_EQ(module->Call(FF_GET_PARAMETER_DISPLAY, MixedU32(23), inst->Handle()).PointerValue, nullptr);
}

TEST(DisplayText, StaysWithinSixteenCharacters) {
    const std::pair<float, const char*> cases[] = {
        {0.35f, "0.350000"}, {1e30f, "1000000015047466"}, {-1e30f, "-100000001504746"},
        {NAN, "nan"},        {-INFINITY, "-inf"},
    };
    for (auto [value, text] : cases) {
        char out[17];
        std::memset(out, '#', sizeof out);
        FormatParameterDisplay(value, out);
        EXPECT_EQ(std::string(out, strnlen(out, 16)), text);
        EXPECT_EQ(out[16], '\0');
    }
}

TEST_F(Lifecycle, MalformedCallsOnALiveInstanceFail) {
    auto inst = host::Instance::Create(*module, 64, 64);
    ASSERT_TRUE(inst);
    void* h = inst->Handle();

    // Parameters: bad indices and NaN are refused, the value kept.
    SetParameterStruct nanSet{3, MixedU32(FloatBits(NAN))};
    EXPECT_EQ(module->CallPtr(FF_SET_PARAMETER, &nanSet, h).UIntValue, FF_FAIL);
    EXPECT_EQ(*inst->GetParam(3), 1.5f);
    for (uint32_t idx : {23u, 0xFFFFFFFFu}) {
        SetParameterStruct bad{idx, MixedU32(FloatBits(0.5f))};
        EXPECT_EQ(module->CallPtr(FF_SET_PARAMETER, &bad, h).UIntValue, FF_FAIL);
        EXPECT_EQ(module->CallU32(FF_GET_PARAMETER, idx, h), FF_FAIL);
    }
    EXPECT_EQ(module->CallPtr(FF_SET_PARAMETER, nullptr, h).UIntValue, FF_FAIL);
    EXPECT_TRUE(inst->SetParam(16, 12.0f));  // Material past its options selects "None"
    EXPECT_EQ(*inst->GetParam(16), 0.0f);
    EXPECT_TRUE(inst->SetParam(3, 1e30f));
    EXPECT_EQ(*inst->GetParam(3), 3.0f);

    // Records the host passes by pointer.
    for (uint32_t code : {FF_SET_TIME, FF_RESIZE, FF_SET_BEAT_INFO, FF_SET_HOST_INFO, FF_GET_PARAMETER_EVENTS,
                          FF_PROCESS_OPENGL, FF_SET_ELEMENT_VALUE})
        EXPECT_EQ(module->CallPtr(code, nullptr, h).UIntValue, FF_FAIL) << "code " << code;
    EXPECT_FALSE(inst->SetTime(NAN));
    EXPECT_FALSE(inst->SetTime(INFINITY));
    EXPECT_TRUE(inst->SetTime(12.5));
    EXPECT_FALSE(inst->SetBeat(NAN, 0));
    EXPECT_TRUE(inst->SetBeat(128, 0.25f));

    // Inputs: one.
    EXPECT_EQ(module->CallU32(FF_GET_INPUT_STATUS, 0, h), 1u);
    EXPECT_EQ(module->CallU32(FF_GET_INPUT_STATUS, 1, h), FF_FAIL);
    EXPECT_EQ(module->CallU32(FF_GET_INPUT_STATUS, 0xFFFFFFFFu, h), FF_FAIL);

    // Top-left orientation is not supported, so enabling it is refused.
    EXPECT_EQ(module->CallU32(FF_ENABLE_PLUGIN_CAP, FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, h), FF_FAIL);
    EXPECT_EQ(module->CallU32(FF_ENABLE_PLUGIN_CAP, 5, h), FF_FAIL);

    // Host info: null strings are empty, not dereferenced.
    SetHostInfoStruct hostInfo{nullptr, nullptr};
    EXPECT_EQ(module->CallPtr(FF_SET_HOST_INFO, &hostInfo, h).UIntValue, FF_SUCCESS);
    EXPECT_EQ(module->CallU32(FF_SET_SAMPLE_RATE, 48000, h), FF_SUCCESS);
    EXPECT_EQ(module->CallU32(FF_CONNECT, 0, h), FF_SUCCESS);
    EXPECT_EQ(module->CallU32(FF_DISCONNECT, 0, h), FF_SUCCESS);

    // Events: nothing pending, in either form of the query.
    GetParamEventsStruct events{5, nullptr};
    EXPECT_EQ(module->CallPtr(FF_GET_PARAMETER_EVENTS, &events, h).UIntValue, FF_SUCCESS);
    EXPECT_EQ(events.numEvents, 0u);

    // Frames without a usable input fail without drawing.
    ProcessOpenGLStruct noInputs{0, nullptr, 0};
    EXPECT_EQ(module->CallPtr(FF_PROCESS_OPENGL, &noInputs, h).UIntValue, FF_FAIL);
    FFGLTextureStruct* nullEntry = nullptr;
    ProcessOpenGLStruct nullInput{1, &nullEntry, 0};
    EXPECT_EQ(module->CallPtr(FF_PROCESS_OPENGL, &nullInput, h).UIntValue, FF_FAIL);
    FFGLTextureStruct empty{0, 0, 0, 0, 0};
    FFGLTextureStruct* emptyEntry = &empty;
    ProcessOpenGLStruct emptyInput{1, &emptyEntry, 0};
    EXPECT_EQ(module->CallPtr(FF_PROCESS_OPENGL, &emptyInput, h).UIntValue, FF_FAIL);
    EXPECT_EQ(DrainGlErrors(), 0u);
}

TEST_F(Lifecycle, DeinstantiatedHandleIsUnknown) {
    auto inst = host::Instance::Create(*module, 64, 64);
    ASSERT_TRUE(inst);
    void* h = inst->Handle();
    inst.reset();
    EXPECT_EQ(module->CallU32(FF_GET_PARAMETER, 0, h), FF_FAIL);
    EXPECT_EQ(module->CallU32(FF_DEINSTANTIATE_GL, 0, h), FF_FAIL);
}

// An effect whose body does not compile, registered in place of the real one.
namespace {
class BrokenEffect : public qorfx::FXBase {
public:
    BrokenEffect() { SetupEffect("void main() { fragColor = vec4(undeclared); }", true, 0, 2); }
};
FFResult MakeBroken(CFFGLPlugin** out) {
    *out = new BrokenEffect();
    return FF_SUCCESS;
}
}  // namespace

TEST(LifecycleFailure, BodyThatFailsToCompileFailsInstantiation) {
    auto gl = qorfx::test::MakeContext();
    ASSERT_TRUE(gl);
    static const kit::CFFGLPluginInfo broken(MakeBroken, "TST0", "Broken", 2, 1, 1, 0, FF_EFFECT, "", "");
    ASSERT_EQ(kit::RegisteredPlugin(), &broken);

    const auto objectsBefore = CountGlObjects();
    const auto stateBefore = CaptureGlState();
    FFGLViewportStruct vp{0, 0, 64, 64};
    testing::internal::CaptureStdout();
    const FFMixed r = kit::Dispatch(FF_INSTANTIATE_GL, MixedPtr(&vp), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.PointerValue, FailPointer());
    EXPECT_EQ(out.rfind("Fragment Shader error: ", 0), 0u) << out;
    EXPECT_NE(out.find("undeclared"), std::string::npos) << out;
    EXPECT_EQ(CountGlObjects(), objectsBefore) << CountGlObjects().Describe();
    EXPECT_EQ(stateBefore.Diff(CaptureGlState()), "");
    EXPECT_EQ(DrainGlErrors(), 0u);
    kit::Dispatch(FF_DEINITIALISE, MixedU32(0), nullptr);
}
