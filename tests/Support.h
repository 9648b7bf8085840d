// Shared test fixtures: the built module, a GL context, small helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/GlContext.h"
#include "host/PluginModule.h"

namespace qorfx::test {

// The built plugin module, loaded and initialised; fails the test if it cannot be.
std::unique_ptr<host::PluginModule> LoadModule();
// plugMain of the built module without the host's initialise call.
ffgl::PlugMainFn RawPlugMain(void** library);
void CloseRaw(void* library);
// A current headless GL context; fails the test if none can be made.
std::unique_ptr<host::GlContext> MakeContext();

}  // namespace qorfx::test
