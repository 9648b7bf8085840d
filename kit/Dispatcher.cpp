// plugMain's dispatch: every FFGL 2.x code this plugin handles, with each
// pointer and index from the host checked before use. Unknown codes, the
// pre-2.0 CPU codes, unknown instance handles and out-of-range indices answer
// FF_FAIL (or null for string results) instead of touching memory.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "kit/PluginRegistry.h"
#include "kit/ffglex/GL.h"

namespace kit {

using namespace ffgl;

namespace {

const CFFGLPluginInfo* gRegistered = nullptr;
LogCallbackFn gLogCallback = nullptr;

std::unique_ptr<CFFGLPlugin>& Prototype() {
    static std::unique_ptr<CFFGLPlugin> prototype;
    return prototype;
}

std::unordered_set<CFFGLPlugin*>& LiveInstances() {
    static std::unordered_set<CFFGLPlugin*> live;
    return live;
}

FFMixed Fail() { return MixedU32(FF_FAIL); }
FFMixed Ok() { return MixedU32(FF_SUCCESS); }
FFMixed Result(bool ok) { return ok ? Ok() : Fail(); }
FFMixed FailPtr() { return MixedPtr(FailPointer()); }

std::unique_ptr<CFFGLPlugin> MakeInstance() {
    if (!gRegistered || !gRegistered->GetFactory()) return nullptr;
    CFFGLPlugin* made = nullptr;
    if (gRegistered->GetFactory()(&made) != FF_SUCCESS) {
        delete made;
        return nullptr;
    }
    return std::unique_ptr<CFFGLPlugin>(made);
}

CFFGLPlugin* EnsurePrototype() {
    auto& proto = Prototype();
    if (!proto) proto = MakeInstance();
    return proto.get();
}

CFFGLPlugin* LiveInstance(void* handle) {
    auto* p = static_cast<CFFGLPlugin*>(handle);
    return handle && LiveInstances().count(p) ? p : nullptr;
}

// Instance answer when the host names one, else the prototype's.
CFFGLPlugin* InstanceOrPrototype(void* handle) {
    if (handle) return LiveInstance(handle);
    return EnsurePrototype();
}

// Copies text into a host buffer without a terminator, as the string queries expect.
FFMixed WriteHostString(GetStringStruct* query, const std::string& text) {
    if (!query || !query->stringBuffer.address || query->stringBuffer.maxToWrite == 0) return Fail();
    const size_t n = std::min<size_t>(text.size(), query->stringBuffer.maxToWrite);
    std::memcpy(query->stringBuffer.address, text.data(), n);
    return Ok();
}

FFMixed InstantiateGL(const FFGLViewportStruct* viewport) {
    CFFGLPlugin* proto = EnsurePrototype();
    if (!proto || !viewport) return FailPtr();
    std::unique_ptr<CFFGLPlugin> inst = MakeInstance();
    if (!inst) return FailPtr();
    for (uint32_t i = 0; i < proto->GetNumParams(); ++i)
        if (inst->SetFloatParameter(i, proto->GetParamInfo(i)->GetDefault()) != FF_SUCCESS) return FailPtr();
    if (!LoadGLOnce()) return FailPtr();
    const FFGLViewportStruct copy = *viewport;
    if (inst->InitGL(&copy) != FF_SUCCESS) {
        inst->DeInitGL();
        return FailPtr();
    }
    CFFGLPlugin* handle = inst.release();
    LiveInstances().insert(handle);
    return MixedPtr(handle);
}

FFMixed DeInstantiateGL(CFFGLPlugin* inst) {
    if (inst->IsConnected()) inst->Disconnect();
    inst->DeInitGL();
    LiveInstances().erase(inst);
    delete inst;
    return Ok();
}

FFMixed ProcessGL(CFFGLPlugin* inst, ProcessOpenGLStruct* frame) {
    if (!frame) return Fail();
    if (!inst->IsConnected()) {
        inst->Connect();
        inst->MarkConnected(true);
    }
    return MixedU32(inst->ProcessOpenGL(frame));
}

// Codes answered without an instance, from the parameter prototype.
FFMixed ParamQuery(uint32_t code, FFMixed input, void* handle) {
    CFFGLPlugin* src =
        (code == FF_GET_NUM_ELEMENTS || code == FF_GET_PARAMETER_VISIBILITY || code == FF_GET_PARAMETER_DISPLAY_NAME ||
         code == FF_GET_ELEMENT_NAME || code == FF_GET_ELEMENT_DEFAULT)
            ? InstanceOrPrototype(handle)
            : EnsurePrototype();
    if (!src) return code == FF_GET_PARAMETER_NAME || code == FF_GET_ELEMENT_NAME ? MixedPtr(nullptr) : Fail();

    switch (code) {
        case FF_GET_NUM_PARAMETERS:
            return MixedU32(src->GetNumParams());
        case FF_GET_PARAMETER_NAME: {
            const ffglqs::Param* p = src->GetParamInfo(input.UIntValue);
            return MixedPtr(p ? p->GetName().c_str() : nullptr);
        }
        case FF_GET_PARAMETER_DEFAULT: {
            const ffglqs::Param* p = src->GetParamInfo(input.UIntValue);
            return p ? MixedU32(FloatBits(p->GetDefault())) : Fail();
        }
        case FF_GET_PARAMETER_TYPE: {
            const ffglqs::Param* p = src->GetParamInfo(input.UIntValue);
            return p ? MixedU32(p->GetType()) : Fail();
        }
        case FF_GET_PARAMETER_USAGE: {
            const ffglqs::Param* p = src->GetParamInfo(input.UIntValue);
            return p ? MixedU32(p->GetUsage()) : Fail();
        }
        case FF_GET_PARAMETER_VISIBILITY: {
            const ffglqs::Param* p = src->GetParamInfo(input.UIntValue);
            return p ? MixedU32(p->IsVisible() ? 1 : 0) : Fail();
        }
        case FF_GET_NUM_ELEMENTS: {
            const ffglqs::Param* p = src->GetParamInfo(input.UIntValue);
            return p ? MixedU32(p->GetNumElements()) : Fail();
        }
        case FF_GET_ELEMENT_NAME: {
            auto* q = static_cast<const GetElementStruct*>(input.PointerValue);
            const ffglqs::Param* p = q ? src->GetParamInfo(q->parameterNumber) : nullptr;
            const std::string* name = p ? p->GetElementName(q->elementNumber) : nullptr;
            return MixedPtr(name ? name->c_str() : nullptr);
        }
        case FF_GET_ELEMENT_DEFAULT: {
            auto* q = static_cast<const GetElementStruct*>(input.PointerValue);
            const ffglqs::Param* p = q ? src->GetParamInfo(q->parameterNumber) : nullptr;
            float v = 0;
            return p && p->GetElementValue(q->elementNumber, v) ? MixedU32(FloatBits(v)) : Fail();
        }
        case FF_GET_RANGE: {
            auto* q = static_cast<GetRangeStruct*>(input.PointerValue);
            if (!q) return Fail();
            const ffglqs::Param* p = src->GetParamInfo(q->parameterNumber);
            q->range = p ? RangeStruct{p->GetMin(), p->GetMax()} : RangeStruct{0.0f, 1.0f};
            return Ok();
        }
        case FF_GET_PARAMETER_GROUP: {
            auto* q = static_cast<GetStringStruct*>(input.PointerValue);
            const ffglqs::Param* p = q ? src->GetParamInfo(q->parameterNumber) : nullptr;
            return p ? WriteHostString(q, p->GetGroup()) : Fail();
        }
        case FF_GET_PARAMETER_DISPLAY_NAME: {
            auto* q = static_cast<GetStringStruct*>(input.PointerValue);
            const ffglqs::Param* p = q ? src->GetParamInfo(q->parameterNumber) : nullptr;
            return p ? WriteHostString(q, p->GetDisplayName()) : Fail();
        }
        case FF_GET_PLUGIN_CAPS:
            return MixedU32(src->GetCapability(input.UIntValue));
        default:
            return Fail();
    }
}

// Codes that need a live instance.
FFMixed InstanceCall(uint32_t code, FFMixed input, CFFGLPlugin* inst) {
    switch (code) {
        case FF_GET_PARAMETER_DISPLAY:
            return MixedPtr(inst->GetParameterDisplay(input.UIntValue));
        case FF_SET_PARAMETER: {
            auto* rec = static_cast<const SetParameterStruct*>(input.PointerValue);
            if (!rec) return Fail();
            return MixedU32(inst->SetFloatParameter(rec->ParameterNumber, BitsFloat(rec->NewParameterValue.UIntValue)));
        }
        case FF_GET_PARAMETER:
            return MixedU32(inst->GetFloatParameterBits(input.UIntValue));
        case FF_GET_INPUT_STATUS:
            return MixedU32(inst->GetInputStatus(input.UIntValue));
        case FF_PROCESS_OPENGL:
            return ProcessGL(inst, static_cast<ProcessOpenGLStruct*>(input.PointerValue));
        case FF_DEINSTANTIATE_GL:
            return DeInstantiateGL(inst);
        case FF_SET_TIME: {
            auto* t = static_cast<const double*>(input.PointerValue);
            return t ? MixedU32(inst->SetTime(*t)) : Fail();
        }
        case FF_CONNECT:
            inst->MarkConnected(true);
            return MixedU32(inst->Connect());
        case FF_DISCONNECT:
            inst->MarkConnected(false);
            return MixedU32(inst->Disconnect());
        case FF_RESIZE: {
            auto* vp = static_cast<const FFGLViewportStruct*>(input.PointerValue);
            return vp ? MixedU32(inst->Resize(*vp)) : Fail();
        }
        case FF_SET_ELEMENT_VALUE:
            return Fail();  // no buffer parameters
        case FF_SET_BEAT_INFO: {
            auto* b = static_cast<const SetBeatInfoStruct*>(input.PointerValue);
            return b ? MixedU32(inst->SetBeatInfo(b->bpm, b->barPhase)) : Fail();
        }
        case FF_SET_HOST_INFO: {
            auto* h = static_cast<const SetHostInfoStruct*>(input.PointerValue);
            if (!h) return Fail();
            inst->SetHostInfo(h->name, h->version);
            return Ok();
        }
        case FF_SET_SAMPLE_RATE:
            return Ok();
        case FF_GET_PARAMETER_EVENTS: {
            auto* q = static_cast<GetParamEventsStruct*>(input.PointerValue);
            if (!q) return Fail();
            q->numEvents = 0;  // nothing changes behind the host's back
            return Ok();
        }
        case FF_ENABLE_PLUGIN_CAP:
            // Only top-left orientation can be enabled, and this plugin does not support it.
            return Fail();
        default:
            return Fail();
    }
}

bool NeedsInstance(uint32_t code) {
    switch (code) {
        case FF_GET_PARAMETER_DISPLAY:
        case FF_SET_PARAMETER:
        case FF_GET_PARAMETER:
        case FF_GET_INPUT_STATUS:
        case FF_PROCESS_OPENGL:
        case FF_DEINSTANTIATE_GL:
        case FF_SET_TIME:
        case FF_CONNECT:
        case FF_DISCONNECT:
        case FF_RESIZE:
        case FF_SET_ELEMENT_VALUE:
        case FF_SET_BEAT_INFO:
        case FF_SET_HOST_INFO:
        case FF_SET_SAMPLE_RATE:
        case FF_GET_PARAMETER_EVENTS:
        case FF_ENABLE_PLUGIN_CAP:
            return true;
        default:
            return false;
    }
}

}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(PluginFactory f, const char* uniqueId, const char* name, uint32_t apiMajor,
                                 uint32_t apiMinor, uint32_t pluginMajor, uint32_t pluginMinor, uint32_t type,
                                 const char* description, const char* about)
    : factory(f) {
    info.APIMajorVersion = apiMajor;
    info.APIMinorVersion = apiMinor;
    // Fixed-size fields: zero-padded, no terminator when full.
    std::memcpy(info.PluginUniqueID, uniqueId, std::min(std::strlen(uniqueId), sizeof info.PluginUniqueID));
    std::memcpy(info.PluginName, name, std::min(std::strlen(name), sizeof info.PluginName));
    info.PluginType = type;
    extended.PluginMajorVersion = pluginMajor;
    extended.PluginMinorVersion = pluginMinor;
    extended.Description = description;
    extended.About = about;
    extended.FreeFrameExtendedDataSize = 0;
    extended.FreeFrameExtendedDataBlock = nullptr;
    gRegistered = this;
}

const CFFGLPluginInfo* RegisteredPlugin() { return gRegistered; }

void StoreLogCallback(LogCallbackFn fn) { gLogCallback = fn; }
LogCallbackFn StoredLogCallback() { return gLogCallback; }

FFMixed Dispatch(uint32_t code, FFMixed input, void* instance) {
    try {
        switch (code) {
            case FF_GET_INFO:
                return MixedPtr(gRegistered ? gRegistered->GetPluginInfo() : nullptr);
            case FF_GET_EXTENDED_INFO:
                return MixedPtr(gRegistered ? gRegistered->GetExtendedInfo() : nullptr);
            case FF_INITIALISE_V2:
                return Result(EnsurePrototype() != nullptr);
            case FF_DEINITIALISE:
                Prototype().reset();
                return Ok();
            case FF_INSTANTIATE_GL:
                return InstantiateGL(static_cast<const FFGLViewportStruct*>(input.PointerValue));
            case FF_GET_SHORT_NAME:
                return MixedPtr(nullptr);
            case FF_GET_THUMBNAIL: {
                if (auto* t = static_cast<GetThumbnailStruct*>(input.PointerValue)) t->width = t->height = 0;
                return Fail();
            }
            case FF_GET_NUM_FILE_EXTENSIONS:
            case FF_GET_NUM_SEPARATORS:
                return MixedU32(0);
            case FF_GET_FILE_EXTENSION:
                return MixedPtr(nullptr);
            case FF_GET_SEPARATOR_ELEMENT:
                return MixedU32(0xFFFFFFFFu);
            case FF_GET_NUM_PARAMETERS:
            case FF_GET_PARAMETER_NAME:
            case FF_GET_PARAMETER_DEFAULT:
            case FF_GET_PARAMETER_TYPE:
            case FF_GET_PARAMETER_USAGE:
            case FF_GET_PARAMETER_VISIBILITY:
            case FF_GET_NUM_ELEMENTS:
            case FF_GET_ELEMENT_NAME:
            case FF_GET_ELEMENT_DEFAULT:
            case FF_GET_RANGE:
            case FF_GET_PARAMETER_GROUP:
            case FF_GET_PARAMETER_DISPLAY_NAME:
            case FF_GET_PLUGIN_CAPS:
                return ParamQuery(code, input, instance);
            default:
                break;
        }
        if (!NeedsInstance(code)) return Fail();
        CFFGLPlugin* inst = LiveInstance(instance);
        if (!inst) return code == FF_GET_PARAMETER_DISPLAY ? MixedPtr(nullptr) : Fail();
        return InstanceCall(code, input, inst);
    } catch (...) {
        // Nothing may unwind into the host; an allocation failure is a failed call.
        return code == FF_INSTANTIATE_GL ? FailPtr() : Fail();
    }
}

}  // namespace kit
