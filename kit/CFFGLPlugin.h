// One plugin instance as the entry point sees it: host-supplied state (viewport,
// time, beat, host identity) and the GL lifecycle the host drives.
#pragma once

#include <array>
#include <string>

#include "kit/CFFGLPluginManager.h"
#include "kit/FFGL.h"

using FFResult = uint32_t;

class CFFGLPlugin : public CFFGLPluginManager {
public:
    ~CFFGLPlugin() override = default;

    // GL lifecycle, with the host's context current.
    virtual FFResult InitGL(const ffgl::FFGLViewportStruct* viewport);
    virtual FFResult DeInitGL() { return ffgl::FF_SUCCESS; }
    virtual FFResult ProcessOpenGL(ffgl::ProcessOpenGLStruct* frame) = 0;
    virtual FFResult Connect() { return ffgl::FF_SUCCESS; }
    virtual FFResult Disconnect() { return ffgl::FF_SUCCESS; }

    virtual FFResult SetFloatParameter(uint32_t index, float value);
    // FF_FAIL's bit pattern (a NaN) for a bad index.
    virtual uint32_t GetFloatParameterBits(uint32_t index) const;
    // Plugin-owned text of at most 16 characters; null for a bad index.
    const char* GetParameterDisplay(uint32_t index);

    FFResult SetTime(double seconds);
    FFResult SetBeatInfo(float bpm, float barPhase);
    void SetHostInfo(const char* name, const char* version);
    FFResult Resize(const ffgl::FFGLViewportStruct& viewport);
    // 1 when the input is in use; FF_FAIL past the inputs this plugin takes.
    uint32_t GetInputStatus(uint32_t input) const;

    bool IsConnected() const { return connected; }
    void MarkConnected(bool on) { connected = on; }

    const ffgl::FFGLViewportStruct& GetViewport() const { return currentViewport; }
    double GetHostTime() const { return hostTime; }
    float GetBpm() const { return bpm; }
    float GetBarPhase() const { return barPhase; }
    const std::string& GetHostName() const { return hostName; }

protected:
    ffgl::FFGLViewportStruct currentViewport{0, 0, 0, 0};

private:
    double hostTime = 0.0;
    float bpm = 120.0f;
    float barPhase = 0.0f;
    std::string hostName, hostVersion;
    bool connected = false;
    std::array<char, 17> displayText{};
};

// The "%f" text of a value cut to 16 characters, as hosts read the display text.
void FormatParameterDisplay(float value, char (&out)[17]);
