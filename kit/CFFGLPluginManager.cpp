#include "kit/CFFGLPluginManager.h"

#include "kit/FFGL.h"

ffglqs::Param* CFFGLPluginManager::GetParamInfo(uint32_t index) const {
    return index < params.size() ? params[index].get() : nullptr;
}

std::shared_ptr<ffglqs::Param> CFFGLPluginManager::GetParam(const std::string& name) const {
    for (const auto& p : params)
        if (p->GetName() == name) return p;
    return nullptr;
}

uint32_t CFFGLPluginManager::GetCapability(uint32_t cap) const {
    switch (cap) {
        case ffgl::FF_CAP_SET_TIME:
            return timeSupported ? 1 : 0;
        case ffgl::FF_CAP_MIN_INPUT_FRAMES:
            return minInputs;
        case ffgl::FF_CAP_MAX_INPUT_FRAMES:
            return maxInputs;
        case ffgl::FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION:
            return topLeftOrientation ? 1 : 0;
        default:
            return 0;
    }
}

uint32_t CFFGLPluginManager::AddParam(std::shared_ptr<ffglqs::Param> param) {
    params.push_back(std::move(param));
    return static_cast<uint32_t>(params.size() - 1);
}
