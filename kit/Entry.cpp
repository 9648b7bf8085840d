// The module's only exports.
#include "kit/PluginRegistry.h"

FF_EXPORT ffgl::FFMixed FF_CALL plugMain(uint32_t code, ffgl::FFMixed input, void* instance) {
    return kit::Dispatch(code, input, instance);
}

FF_EXPORT void FF_CALL SetLogCallback(ffgl::LogCallbackFn callback) { kit::StoreLogCallback(callback); }
