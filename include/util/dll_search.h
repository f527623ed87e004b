// Where the installer's DLLs come from. It runs elevated from wherever the
// user saved it, a folder any web page can leave a file in, and Windows looks
// for a DLL named without a path in the program's folder first: every DLL
// that is not a known system DLL is loaded by its full path in the system
// folder instead.
#pragma once
#include <windows.h>

#include <string>

namespace util {

// Leaves the system folder as the only place DLLs named without a path are
// looked for, where the system can (SetDefaultDllDirectories: Windows 8, and
// Windows Vista and 7 with the update that adds it); elsewhere nothing
// changes. The program calls it first; the delay-load hook calls it too, in
// case a static initialiser loads a DLL earlier. Also links the hook in.
void restrict_dll_search();

// The system folder's file of that name ("C:\Windows\system32\name"); empty
// when the folder is not known.
std::wstring system_dll_path(const wchar_t* name);

// The DLL of that name from the system folder, its own imports resolved from
// there too; null when it cannot be loaded from there (never from elsewhere).
HMODULE load_system_dll(const char* name);

}  // namespace util
