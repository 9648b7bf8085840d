// What the kit needs from the operating system, kept in one file per platform
// so a port is one file: the current GL context handle, the debugger output,
// and the few file-system services the diagnostics use.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace kit {

// Handle of the GL context current on this thread, or null when none is.
// Keys the process-wide registries that share GL objects per context.
void* CurrentGLContext();

// Text for a debugger attached to the host (nothing where the platform has no such channel).
void DebugOutput(const char* text);

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The user's documents folder without a trailing separator, UTF-8 on
// Windows; empty when the platform cannot tell.
std::string DocumentsFolder();

// File names are byte strings: UTF-8, or on Windows the ANSI code page when
// they are not valid UTF-8 (environment values come that way).
bool FileExists(const std::string& path);
// Opened for appending without newline translation; null when it cannot be.
std::FILE* OpenForAppend(const std::string& path);

std::tm LocalTime(std::time_t t);

}  // namespace kit
