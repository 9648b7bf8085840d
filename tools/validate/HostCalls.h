// Host-side steps every group takes through its Session, so each call is
// named in the watch and its GL effects are checked the same way everywhere.
#pragma once

#include <string>

#include "host/Frames.h"
#include "host/GlState.h"
#include "tools/validate/Session.h"

namespace qorfx::validate {

bool IsFail(ffgl::FFMixed result);     // FF_FAIL in the low 32 bits
bool IsFailPtr(ffgl::FFMixed result);  // null or the FF_FAIL pointer

// Instantiate-GL with a viewport; null when the plugin refuses.
void* Instantiate(Session& s, uint32_t width, uint32_t height);
uint32_t Deinstantiate(Session& s, void* instance);
// As a host draws: the output bound with the viewport set, then process
// with one input (or none).
uint32_t Process(Session& s, void* instance, const host::InputTexture* input, const host::OutputTarget& output);
uint32_t SetParam(Session& s, void* instance, uint32_t index, float value);
uint32_t SetTime(Session& s, void* instance, double seconds);

// Compares the state with the one handed over and drains the error queue;
// reports what differs or is pending, blamed on the last call.
bool CheckGlAfterCall(Session& s, const host::GlState& handedOver);
// A "gl-leak" finding for `call` when the GL objects counted now are not those of `before`;
// returns the count now.
host::GlObjectCount CheckNoObjectsLeft(Session& s, const host::GlObjectCount& before, const std::string& call);

// Every parameter, as the plugin's prototype describes it.
struct ParamInfo {
    uint32_t type = 0;
    float min = 0, max = 1, def = 0;
    uint32_t elements = 0;  // option parameters
    std::string name;
};
std::vector<ParamInfo> DescribeParams(Session& s);

// The values a parameter's ends are, besides its default: both ends of its
// range, or each of its elements (the first 16).
std::vector<float> OtherEnds(const ParamInfo& p);

// Defaults, then each parameter alone at its ends or on each of its elements,
// then random mixes: a fault that shows in one mode only still shows.
using Config = std::vector<float>;
std::vector<std::pair<std::string, Config>> Configurations(const std::vector<ParamInfo>& params, int randomCount,
                                                           uint64_t seed);
void Apply(Session& s, void* instance, const Config& config);

// One frame in each configuration (defaults, each parameter alone at its
// ends and on each element), leaving the defaults set: whatever programs and
// targets the plugin makes lazily exist afterwards. GL checked after each.
void DrawEveryConfiguration(Session& s, void* instance, const std::vector<ParamInfo>& params,
                            const host::InputTexture& input, const host::OutputTarget& output);

// One frame for each pair of parameters at each pair of their other ends, the
// rest at their defaults (which are set again afterwards): variants a plugin
// builds for combinations of switches exist afterwards. More pairs than `limit`
// are thinned to a fixed sample of about that many. Returns the frames drawn.
long DrawEveryPair(Session& s, void* instance, const std::vector<ParamInfo>& params, const host::InputTexture& input,
                   const host::OutputTarget& output, long limit);

// The sizes the soak and the poison check draw at: the picture, and the
// texture it comes in (larger where hosts round sizes up).
struct ShowSize {
    int w, h, hw, hh;
};
const std::vector<ShowSize>& ShowSizes();

// Hostile float values a host may send: NaN, infinities, huge, negative, tiny.
float HostileValue(Rng& rng);
std::string FloatText(float v);

}  // namespace qorfx::validate
