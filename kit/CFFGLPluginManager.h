// Parameter bookkeeping and the capability answers of a plugin: everything a
// host can ask before an instance has a GL context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/ffglqs/Param.h"

class CFFGLPluginManager {
public:
    virtual ~CFFGLPluginManager() = default;

    uint32_t GetNumParams() const { return static_cast<uint32_t>(params.size()); }
    // Null for an index out of range.
    ffglqs::Param* GetParamInfo(uint32_t index) const;
    // Exact name match, or null.
    std::shared_ptr<ffglqs::Param> GetParam(const std::string& name) const;

    uint32_t GetMinInputs() const { return minInputs; }
    uint32_t GetMaxInputs() const { return maxInputs; }
    bool SupportsTime() const { return timeSupported; }
    bool SupportsTopLeftTextureOrientation() const { return topLeftOrientation; }
    // Answer to the capability query; unknown codes are unsupported (0).
    uint32_t GetCapability(uint32_t cap) const;

protected:
    void SetMinInputs(uint32_t n) { minInputs = n; }
    void SetMaxInputs(uint32_t n) { maxInputs = n; }
    void SetTimeSupported(bool on) { timeSupported = on; }
    void SetTopLeftTextureOrientation(bool on) { topLeftOrientation = on; }
    // Appends to the host-visible list; returns the new index.
    uint32_t AddParam(std::shared_ptr<ffglqs::Param> param);

    std::vector<std::shared_ptr<ffglqs::Param>> params;

private:
    uint32_t minInputs = 0;
    uint32_t maxInputs = 0;
    bool timeSupported = true;
    bool topLeftOrientation = false;
};
