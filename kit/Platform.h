// What the kit needs from the operating system, kept in one file per platform
// so a port is one file: the current GL context handle and the debugger output.
#pragma once

namespace kit {

// Handle of the GL context current on this thread, or null when none is.
// Keys the process-wide registries that share GL objects per context.
void* CurrentGLContext();

// Text for a debugger attached to the host (nothing where the platform has no such channel).
void DebugOutput(const char* text);

}  // namespace kit
