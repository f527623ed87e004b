// The Unix side of a Wine run, for tests that need what Windows cannot make
// here: Unix paths for Windows ones and back, and Unix commands.
#pragma once
#include <windows.h>

#include <string>

#include "util/string_conv.h"

namespace dltest {

typedef char* (__cdecl* unix_name_fn)(const wchar_t*);
typedef wchar_t* (__cdecl* dos_name_fn)(const char*);

inline std::string unix_path(const std::wstring& dos) {
    auto fn = reinterpret_cast<unix_name_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* p = fn ? fn(dos.c_str()) : nullptr;
    if (!p) return std::string();
    std::string out = p;
    HeapFree(GetProcessHeap(), 0, p);
    return out;
}

inline std::wstring dos_path(const char* unix) {
    auto fn = reinterpret_cast<dos_name_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    wchar_t* p = fn ? fn(unix) : nullptr;
    if (!p) return std::wstring();
    std::wstring out = p;
    HeapFree(GetProcessHeap(), 0, p);
    return out;
}

// Runs a shell command line as a Unix process (Wine starts it; its handle
// cannot be waited on, so callers poll for what it does).
inline bool shell(const std::string& command) {
    std::wstring line = L"/bin/sh -c \"" + util::utf8_to_wide(command) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace dltest
