// Loading a shared library by path: the one place the host touches the OS loader.
#pragma once

#include <string>

namespace host {

void* OpenLibrary(const std::string& path, std::string* error);
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace host
