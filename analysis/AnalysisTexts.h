// Fragment texts of the analysis programs, embedded from analysis/glsl/.
#pragma once

#include <string>
#include <vector>

namespace qorfx::analysis {

const std::string& StabFragment();
const std::string& MaskFieldFragment();
// The mask field with the motion field as a second output.
const std::string& MaskMotionFieldFragment();
const std::string& BlurFragment();
const std::string& FieldStabFragment();
const std::string& TrailFragment();
const std::string& PhysicsPrepFragment();
const std::string& PhysicsFragment();
const std::string& InertiaLowPassFragment();

struct NamedText {
    const char* name;
    const std::string& text;
};
// Every analysis program's fragment text, for checks that must see them all.
std::vector<NamedText> AllFragments();

}  // namespace qorfx::analysis
