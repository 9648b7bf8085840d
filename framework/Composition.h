// Turns an effect's GLSL body into the fragment text of its program: the
// framework's defines, guarded maths, the shader library, the adapted body and
// a generated main that adds inertia, relief and motion reveal around it.
// Pure text work: no GL, run once at construction.
#pragma once

#include <string>
#include <vector>

namespace qorfx {

struct CompositionSwitches {
    bool genericInertia = false;
    bool make3D = false;
    bool motionReveal = false;
    bool preEnabled = false;
    bool stateEnabled = false;
    // Where the generic inertia reads the displacement: 0 chosen per frame,
    // 1 the spiral at every pixel, 2 the field low-passed once.
    int inertiaSource = 0;
};

struct ComposedTexts {
    std::string effect;  // fragment text after the kit's header
    std::string pre;     // empty unless preEnabled
    std::string state;   // empty unless stateEnabled
};

// First "void main()" becomes "void fxMainQor()"; every "i_uv" becomes "fxUV".
std::string AdaptBody(const std::string& body);
// Routes calls of the NaN-prone built-ins to the guarded fx versions.
std::string SafeMathsRewrite(std::string text);
std::string DefinitionBlock(const CompositionSwitches& sw);
ComposedTexts Compose(const std::string& body, const CompositionSwitches& sw);

// Declares each named float uniform of a fragment header as the constant 0
// instead, so the compiler drops the work that parameter switches off. A name
// without its exact declaration line is left alone.
std::string PinUniformsAtZero(std::string header, const std::vector<std::string>& names);

// Replaces every occurrence left to right, resuming after each replacement.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

}  // namespace qorfx
