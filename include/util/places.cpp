/*
 * Locates and creates folders: create_dirs builds missing ancestors from the top down, and
 * special_folder, module_path and temp_path read system paths. query_module and query_temp adapt
 * two system calls to one path_query shape, so that query_growing_path can retry both with larger
 * buffers. Each lookup sets an ferror; the forms without one call throw_if on it.
 */
#include "util/folder.h"

#include <shlobj.h>

#include <algorithm>

#include "util/file.h"
#include "util/path.h"

namespace util {
namespace {

const wchar_t kCreateFailed[] = L"Can't create directories";

// The longest path the wide file functions take, in units.
const DWORD kLongestPath = 32768;

// The context carries the module; a null module asks for the running program's own file.
DWORD query_module(void* module, wchar_t* buffer, DWORD size) {
    return GetModuleFileNameW(static_cast<HMODULE>(module), buffer, size);
}

// GetTempPathW takes the size first and no context, so the context is dropped.
DWORD query_temp(void*, wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); }

}  // namespace

void create_dirs(const std::wstring& folder, ferror& err) {
    err.clear();
    ferror ignored;
    // A root is never created; a failed existence check only means that the folder is made.
    if (exists(folder, ignored) || is_root(folder)) return;
    const std::wstring parent = parent_path(folder);
    // "Z:foo" or a bare name: nothing above it to create first.
    if (parent == folder) {
        err = ferror(ERROR_PATH_NOT_FOUND, kCreateFailed);
        return;
    }
    // Each missing parent is created first: for "C:\a\b\c" with only "C:\a" present, b is made,
    // then c.
    if (!exists(parent, ignored)) {
        create_dirs(parent, err);
        if (err) return;
    }
    // 183: made meanwhile by someone else, which is just as good.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        err = last_error(kCreateFailed);
}

std::wstring special_folder(int csidl, ferror& err) {
    err.clear();
    wchar_t buffer[MAX_PATH] = {};
    SetLastError(0);
    // TRUE asks the shell to create the folder when it is missing.
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, TRUE)) {
        err = last_error(L"Can't get special folder path");
        return std::wstring();
    }
    // The buffer starts zero-filled, so the text ends at the first NUL.
    return std::wstring(buffer, std::find(buffer, buffer + MAX_PATH, L'\0'));
}

std::wstring special_folder(int csidl) {
    ferror err;
    std::wstring path = special_folder(csidl, err);
    throw_if(err);
    return path;
}

std::wstring common_data_path(const std::wstring& sub_path) {
    // With an empty sub_path the result is the shared folder itself.
    return path_combine(special_folder(CSIDL_COMMON_APPDATA), kSharedFolderName, sub_path);
}

std::wstring detail::query_growing_path(path_query query, void* context,
                                        const std::wstring& message, ferror& err) {
    err.clear();
    DWORD size = MAX_PATH;
    for (;;) {
        std::wstring buffer(size, L'\0');
        SetLastError(0);
        const DWORD n = query(context, &buffer[0], size);
        if (n == 0) {
            err = last_error(message);
            return std::wstring();
        }
        // Only a result shorter than the buffer is whole; the system may
        // leave a cut one without its NUL.
        if (n < size) {
            buffer.resize(n);
            return buffer;
        }
        if (size >= kLongestPath) {
            err = ferror(ERROR_INSUFFICIENT_BUFFER, message);
            return std::wstring();
        }
        // Doubling from 260 reaches 16640 and then the 32768 cap; n + 1 covers a query that
        // reports the size it needs instead.
        size = std::min(kLongestPath, std::max(size * 2, n + 1));
    }
}

std::wstring module_path(HMODULE module, ferror& err) {
    return detail::query_growing_path(&query_module, module, L"Can't get module path", err);
}

std::wstring module_folder(HMODULE module, ferror& err) {
    // A failed lookup gives an empty path, whose parent is empty too.
    return parent_path(module_path(module, err));
}

std::wstring temp_path(ferror& err) {
    return detail::query_growing_path(&query_temp, nullptr, L"Can't get the temporary folder path", err);
}

std::wstring temp_path() {
    ferror err;
    std::wstring path = temp_path(err);
    throw_if(err);
    return path;
}

}  // namespace util
