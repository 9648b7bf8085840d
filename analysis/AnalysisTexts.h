// Fragment texts of the analysis programs, embedded from analysis/glsl/.
#pragma once

#include <string>

namespace qorfx::analysis {

const std::string& StabFragment();
const std::string& MaskFieldFragment();
const std::string& BlurFragment();
const std::string& FieldStabFragment();
const std::string& MotionFragment();
const std::string& TrailFragment();
const std::string& PhysicsFragment();
const std::string& InertiaLowPassFragment();

}  // namespace qorfx::analysis
