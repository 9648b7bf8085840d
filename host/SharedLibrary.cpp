#include "host/SharedLibrary.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

std::string LibraryFileProblem(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (path.empty() || status.type() == std::filesystem::file_type::not_found)
        return (path.empty() ? "\"\"" : path) + ": no such file";
    // A folder or a file we may not read: the loader's own words say it best.
    if (status.type() != std::filesystem::file_type::regular) return "";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    // Both formats a loader takes start with a fixed magic: ELF's, and the "MZ" of a PE image.
    char magic[4] = {};
    if (!in.read(magic, sizeof magic)) return path + ": not a shared library";
#if defined(_WIN32)
    const bool library = magic[0] == 'M' && magic[1] == 'Z';
#else
    const char elf[4] = {0x7f, 'E', 'L', 'F'};
    const bool library = std::memcmp(magic, elf, sizeof elf) == 0;
#endif
    return library ? "" : path + ": not a shared library";
}

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* error) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h && error) {
        const DWORD code = GetLastError();
        const std::string problem = LibraryFileProblem(path);
        *error = !problem.empty() ? problem : path + ": LoadLibrary failed with error " + std::to_string(code);
    }
    return reinterpret_cast<void*>(h);
}
void* LibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* OpenLibrary(const std::string& path, std::string* error) {
    // dlopen searches the library path for a name without a slash; "./" makes it the file here.
    const std::string file = path.find('/') == std::string::npos && !path.empty() ? "./" + path : path;
    // RTLD_LOCAL: plugins share the host process and must not see each other's symbols.
    void* h = file.empty() ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        const char* why = file.empty() ? nullptr : dlerror();
        // The loader's text for a missing file or a text file is puzzling; for a real
        // library that fails (a missing dependency, say) its text is the useful one.
        const std::string problem = LibraryFileProblem(path);
        *error = !problem.empty() ? problem : why ? why : path + ": cannot be loaded";
    }
    return h;
}
void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }
void CloseLibrary(void* library) { dlclose(library); }
#endif

}  // namespace host
