// The native file layer's seams, for tests. A setter installs its function
// and returns the one it replaces; null calls nothing.
#pragma once
#include <windows.h>

#include <string>

namespace ntfile {
namespace seams {

// Called with the folder at the start of every listing, for tests that count
// how often a folder is listed.
using list_fn = void (*)(HANDLE folder);
list_fn set_list(list_fn fn);

// Stands in for GetFinalPathNameByHandleW in final_path (its form and
// result), for tests of the forms Wine never gives; null calls the system.
using final_path_fn = DWORD(WINAPI*)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
final_path_fn set_final_path(final_path_fn fn);

// Called with the name (relative to its folder, or a native path) and the
// native create options of every open, before it is made: Wine has no
// oplocks, so tests read there how each open would meet one.
using open_fn = void (*)(const std::wstring& name, ULONG options);
open_fn set_open(open_fn fn);

}  // namespace seams
}  // namespace ntfile
