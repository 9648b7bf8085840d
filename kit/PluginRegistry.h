// The module's one plugin: its identity records and the factory that makes
// instances. The plugin's registration unit fills it in from a static
// initialiser, before the host's first call.
#pragma once

#include "kit/CFFGLPlugin.h"
#include "kit/FFGL.h"

namespace kit {

using PluginFactory = FFResult (*)(CFFGLPlugin** out);

class CFFGLPluginInfo {
public:
    CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name, uint32_t apiMajor, uint32_t apiMinor,
                    uint32_t pluginMajor, uint32_t pluginMinor, uint32_t type, const char* description,
                    const char* about);

    const ffgl::PluginInfoStruct* GetPluginInfo() const { return &info; }
    const ffgl::PluginExtendedInfoStruct* GetExtendedInfo() const { return &extended; }
    PluginFactory GetFactory() const { return factory; }

private:
    ffgl::PluginInfoStruct info{};
    ffgl::PluginExtendedInfoStruct extended{};
    PluginFactory factory;
};

// The registered plugin, or null before registration.
const CFFGLPluginInfo* RegisteredPlugin();

// Process-wide slot for the host's log function: stored, never called.
void StoreLogCallback(ffgl::LogCallbackFn fn);
ffgl::LogCallbackFn StoredLogCallback();

// The entry-point dispatch behind plugMain.
ffgl::FFMixed Dispatch(uint32_t code, ffgl::FFMixed input, void* instance);

}  // namespace kit
