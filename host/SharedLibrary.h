// Loading a shared library by path: the one place the host touches the OS loader.
#pragma once

#include <string>

namespace host {

// A path without a directory means the file in the working folder, as users
// expect from a command line (the OS loader would search its library path).
void* OpenLibrary(const std::string& path, std::string* error);
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);

// Why the file at path cannot be a library, without loading it: "PATH: no such
// file" or "PATH: not a shared library"; empty when it may be one.
std::string LibraryFileProblem(const std::string& path);

}  // namespace host
