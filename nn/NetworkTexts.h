// The engine's GLSL, embedded from nn/glsl/ by the build. Each pass
// is its file with common.glsl (the tensor layout, activations) after the
// #version line, so one layout is written once.
#pragma once

#include <string>
#include <vector>

namespace qorfx::nn {

enum class Pass { FrameIn, Conv, Depthwise, TransposeConv, Elementwise, Resize, Mean, Pool, Gather, Count };

const std::string& PassVertex();
const std::string& PassFragment(Pass pass);

// The mattes' own passes (over PassVertex), standalone texts.
enum class MattePass { Smooth, Apply, PoseWarp, PoseMasks, PoseGather, Count };
const std::string& MatteFragment(MattePass pass);

struct NamedText {
    const char* name;
    const std::string& text;
};
// Every program's text, for checks that must see them all.
std::vector<NamedText> AllTexts();

}  // namespace qorfx::nn
