#include <windows.h>

#include "kit/ffglex/Platform.h"

namespace kit {

void* CurrentGLContext() { return reinterpret_cast<void*>(wglGetCurrentContext()); }

void DebugOutput(const char* text) { OutputDebugStringA(text); }

namespace {

std::wstring Widen(const std::string& s, UINT codePage, DWORD flags) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(codePage, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, flags, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Strict UTF-8 first; environment values that are not UTF-8 are in the ANSI code page.
std::wstring WidePath(const std::string& path) {
    std::wstring w = Widen(path, CP_UTF8, MB_ERR_INVALID_CHARS);
    return w.empty() ? Widen(path, CP_ACP, 0) : w;
}

std::string Utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

// Looked up at run time: importing the shell would add a DLL to the plugin's import table.
std::string ShellDocumentsFolder() {
    using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    constexpr int kPersonal = 0x0005;  // the documents folder
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell) return {};
    std::string folder;
    if (auto fn =
            reinterpret_cast<GetFolderPathFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")))) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(fn(nullptr, kPersonal, nullptr, 0, path))) folder = Utf8(path);
    }
    FreeLibrary(shell);
    return folder;
}

}  // namespace

std::string DocumentsFolder() {
    static const std::string folder = ShellDocumentsFolder();  // asked once per process
    return folder;
}

bool FileExists(const std::string& path) {
    const std::wstring w = WidePath(path);
    return !w.empty() && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::FILE* OpenForAppend(const std::string& path) {
    const std::wstring w = WidePath(path);
    return w.empty() ? nullptr : _wfopen(w.c_str(), L"ab");
}

std::tm LocalTime(std::time_t t) {
    std::tm out{};
    localtime_s(&out, &t);
    return out;
}

}  // namespace kit
