// The fixed GLSL texts, embedded from framework/glsl/ by the build.
#pragma once

#include <string>

namespace qorfx::glsl {

// The effect shader library, its pieces in the order they are composed.
const std::string& Library();
const std::string& GuardedMaths();
const std::string& MainWrapper();
const std::string& PreHead();
const std::string& PreMain();
const std::string& StateHead();
const std::string& StateMain();

}  // namespace qorfx::glsl
