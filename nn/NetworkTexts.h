// The engine's GLSL, embedded from nn/glsl/ by the build. Each pass
// is its file with common.glsl (the tensor layout, activations) after the
// #version line, so one layout is written once.
#pragma once

#include <string>

#include "kit/ffglex/ShaderTable.h"

namespace qorfx::nn {

enum class Pass { FrameIn, Conv, Depthwise, TransposeConv, Elementwise, Resize, Mean, Pool, Gather, Count };

const std::string& PassVertex();
const std::string& PassFragment(Pass pass);
// The person matte's passes: the mask smoothed in time, the frame keyed by it.
const std::string& MatteSmoothFragment();
const std::string& MatteApplyFragment();

// Every program's text, for the checks that must see them all.
ffglex::ShaderTable AllTexts();

}  // namespace qorfx::nn
