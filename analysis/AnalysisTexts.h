// Fragment texts of the analysis programs, embedded from analysis/glsl/. Their
// vertex stage is the one the framework hands in.
#pragma once

#include <string>

#include "kit/ffglex/ShaderTable.h"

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

// Every text above, for the checks that must see them all.
ffglex::ShaderTable AllTexts();

}  // namespace qorfx::analysis
