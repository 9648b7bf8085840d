// The tests' names for the host's GL state checks (host/GlState.h).
#pragma once

#include "host/GlState.h"

namespace qorfx::test {

using host::CaptureGlState;
using host::CountGlObjects;
using host::DrainGlErrors;
using host::GlObjectCount;
using host::GlState;

}  // namespace qorfx::test
