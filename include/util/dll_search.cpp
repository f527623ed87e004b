#include "util/dll_search.h"

#include <delayimp.h>

namespace util {
namespace {

bool g_restricted = false;

// The toolchain's delay-load helper asks this hook before it loads a DLL by
// its bare name; an answer means it does not. A DLL that cannot be loaded
// from the system folder fails as a missing one does, never falling back to
// the name.
FARPROC WINAPI delay_load_hook(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary)
        return nullptr;
    restrict_dll_search();
    HMODULE module = load_system_dll(info->szDll);
    if (!module) {
        info->dwLastError = ::GetLastError();
        ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(&info);
        ::RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
    }
    return reinterpret_cast<FARPROC>(module);
}

}  // namespace

void restrict_dll_search() {
    if (g_restricted)
        return;
    g_restricted = true;
    typedef BOOL(WINAPI * set_default_fn)(DWORD);
    if (auto set_default = reinterpret_cast<set_default_fn>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories"))))
        set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::wstring system_dll_path(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    std::wstring path(folder, n);
    if (path.back() != L'\\')
        path += L'\\';
    return path + name;
}

HMODULE load_system_dll(const char* name) {
    // The names are the program's own import names: plain ASCII.
    std::wstring wide;
    for (const char* c = name; *c; ++c)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    const std::wstring path = system_dll_path(wide.c_str());
    if (path.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace util

// What the delay-load helper reads, set before any code runs: also the
// delay loads of static initialisers go through the hook.
extern "C" {
[[gnu::used]] PfnDliHook __pfnDliNotifyHook2 = &util::delay_load_hook;
}
