// The FFGL 2.x binary interface: function codes, result values and the records
// that cross the host boundary. Layouts are checked below for x86-64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define FF_CALL __stdcall
#define FF_EXPORT extern "C" __declspec(dllexport)
#else
#define FF_CALL
#define FF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ffgl {

// A value passed to and returned from plugMain: 32-bit values use the low half.
union FFMixed {
    uint32_t UIntValue;
    void* PointerValue;
};
static_assert(sizeof(FFMixed) == sizeof(void*));

inline FFMixed MixedU32(uint32_t v) {
    FFMixed m;
    m.PointerValue = nullptr;  // zero all bits before setting the low half
    m.UIntValue = v;
    return m;
}
inline FFMixed MixedPtr(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}
inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float BitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

using PlugMainFn = FFMixed(FF_CALL*)(uint32_t code, FFMixed input, void* instance);
using LogCallbackFn = void(FF_CALL*)(const char* msg);
using SetLogCallbackFn = void(FF_CALL*)(LogCallbackFn);

constexpr uint32_t FF_SUCCESS = 0;
constexpr uint32_t FF_FAIL = 0xFFFFFFFFu;
constexpr uint32_t FF_TRUE = 1;
constexpr uint32_t FF_FALSE = 0;
// FF_FAIL as a pointer result on 64-bit.
inline void* FailPointer() { return reinterpret_cast<void*>(static_cast<uintptr_t>(FF_FAIL)); }

enum Code : uint32_t {
    FF_GET_INFO = 0,
    FF_INITIALISE_V1 = 1,
    FF_DEINITIALISE = 2,
    FF_PROCESS_FRAME = 3,
    FF_GET_NUM_PARAMETERS = 4,
    FF_GET_PARAMETER_NAME = 5,
    FF_GET_PARAMETER_DEFAULT = 6,
    FF_GET_PARAMETER_DISPLAY = 7,
    FF_SET_PARAMETER = 8,
    FF_GET_PARAMETER = 9,
    FF_GET_PLUGIN_CAPS = 10,
    FF_INSTANTIATE_V1 = 11,
    FF_DEINSTANTIATE_V1 = 12,
    FF_GET_EXTENDED_INFO = 13,
    FF_PROCESS_FRAME_COPY = 14,
    FF_GET_PARAMETER_TYPE = 15,
    FF_GET_INPUT_STATUS = 16,
    FF_PROCESS_OPENGL = 17,
    FF_INSTANTIATE_GL = 18,
    FF_DEINSTANTIATE_GL = 19,
    FF_SET_TIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    FF_GET_NUM_ELEMENTS = 31,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_SHORT_NAME = 33,
    FF_INITIALISE_V2 = 34,
    FF_GET_ELEMENT_NAME = 35,
    FF_GET_ELEMENT_DEFAULT = 36,
    FF_SET_ELEMENT_VALUE = 37,
    FF_SET_BEAT_INFO = 38,
    FF_SET_HOST_INFO = 39,
    FF_SET_SAMPLE_RATE = 40,
    FF_GET_RANGE = 41,
    FF_GET_THUMBNAIL = 42,
    FF_GET_NUM_FILE_EXTENSIONS = 43,
    FF_GET_FILE_EXTENSION = 44,
    FF_GET_PARAMETER_VISIBILITY = 45,
    FF_GET_PARAMETER_EVENTS = 46,
    FF_GET_NUM_SEPARATORS = 47,
    FF_GET_SEPARATOR_ELEMENT = 48,
    FF_ENABLE_PLUGIN_CAP = 49,
    FF_GET_PARAMETER_GROUP = 50,
    FF_GET_PARAMETER_DISPLAY_NAME = 51,
};

enum Capability : uint32_t {
    FF_CAP_SET_TIME = 5,
    FF_CAP_MIN_INPUT_FRAMES = 10,
    FF_CAP_MAX_INPUT_FRAMES = 11,
    FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

enum PluginType : uint32_t { FF_EFFECT = 0, FF_SOURCE = 1, FF_MIXER = 2 };

enum ParamType : uint32_t {
    FF_TYPE_BOOLEAN = 0,
    FF_TYPE_EVENT = 1,
    FF_TYPE_STANDARD = 10,
    FF_TYPE_OPTION = 11,
    FF_TYPE_INTEGER = 13,
    FF_TYPE_FILE = 14,
    FF_TYPE_TEXT = 100,
};

enum ParamUsage : uint32_t { FF_USAGE_STANDARD = 0, FF_USAGE_FFT = 1 };

struct PluginInfoStruct {
    uint32_t APIMajorVersion;
    uint32_t APIMinorVersion;
    char PluginUniqueID[4];
    char PluginName[16];
    uint32_t PluginType;
};

struct PluginExtendedInfoStruct {
    uint32_t PluginMajorVersion;
    uint32_t PluginMinorVersion;
    const char* Description;
    const char* About;
    uint32_t FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
    uint32_t x, y, width, height;
};

struct FFGLTextureStruct {
    uint32_t Width, Height;
    uint32_t HardwareWidth, HardwareHeight;
    uint32_t Handle;
};

struct ProcessOpenGLStruct {
    uint32_t numInputTextures;
    FFGLTextureStruct** inputTextures;
    uint32_t HostFBO;
};

struct SetParameterStruct {
    uint32_t ParameterNumber;
    FFMixed NewParameterValue;
};

struct SetBeatInfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostInfoStruct {
    const char* name;
    const char* version;
};

struct RangeStruct {
    float min, max;
};
struct GetRangeStruct {
    uint32_t parameterNumber;
    RangeStruct range;
};

struct StringBufferStruct {
    char* address;
    uint32_t maxToWrite;
};
struct GetStringStruct {
    uint32_t parameterNumber;
    StringBufferStruct stringBuffer;
};

struct GetThumbnailStruct {
    uint32_t width, height;
    void* rgbaPixelBuffer;
};

struct GetElementStruct {
    uint32_t parameterNumber;
    uint32_t elementNumber;
};

struct SetElementValueStruct {
    uint32_t ParameterNumber;
    uint32_t ElementNumber;
    FFMixed NewParameterValue;
};

struct GetSeparatorStruct {
    uint32_t parameterNumber;
    uint32_t separatorIndex;
};

struct GetFileExtensionStruct {
    uint32_t parameterNumber;
    uint32_t extensionIndex;
};

struct ParamEventStruct {
    uint32_t ParameterNumber;
    uint64_t eventFlags;
};

struct GetParamEventsStruct {
    uint32_t numEvents;
    ParamEventStruct* events;
};

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(PluginInfoStruct) == 32 && offsetof(PluginInfoStruct, PluginType) == 28);
static_assert(sizeof(PluginExtendedInfoStruct) == 40 &&
              offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32);
static_assert(sizeof(FFGLTextureStruct) == 20);
static_assert(sizeof(ProcessOpenGLStruct) == 24 && offsetof(ProcessOpenGLStruct, HostFBO) == 16);
static_assert(sizeof(SetParameterStruct) == 16 && offsetof(SetParameterStruct, NewParameterValue) == 8);
static_assert(sizeof(SetHostInfoStruct) == 16);
static_assert(sizeof(GetRangeStruct) == 12);
static_assert(sizeof(GetStringStruct) == 24 && offsetof(GetStringStruct, stringBuffer) == 8);
static_assert(sizeof(GetThumbnailStruct) == 16);
static_assert(sizeof(SetElementValueStruct) == 16);
static_assert(sizeof(ParamEventStruct) == 16);
static_assert(sizeof(GetParamEventsStruct) == 16);
#endif

}  // namespace ffgl
