// The fixed GLSL texts, embedded from framework/glsl/ by the build.
#pragma once

#include <string>

#include "kit/ffglex/ShaderTable.h"

namespace qorfx::glsl {

// The effect shader library, its pieces in the order they are composed.
const std::string& Library();
const std::string& GuardedMaths();
const std::string& MainWrapper();
const std::string& PreHead();
const std::string& PreMain();
const std::string& StateHead();
const std::string& StateMain();
// The vertex stage of every internal pass, and the passes' fragment texts.
const std::string& InternalVertex();
const std::string& BlitFragment();
const std::string& EchoCopyFragment();

// The texts above that are programs' stages of their own (the library's
// pieces are checked in the programs composed from them).
ffglex::ShaderTable AllTexts();

}  // namespace qorfx::glsl
