#include "util/folder.h"

#include <aclapi.h>
#include <shlobj.h>

#include <algorithm>

#include "util/file.h"
#include "util/path.h"
#include "util/string_conv.h"
#include "util/unique_handle.h"

namespace util {
namespace {

const wchar_t kCreateFailed[] = L"Can't create directories";
const wchar_t kRemoveFailed[] = L"Can't remove the directories";
const wchar_t kOpenFailed[] = L"Can't open file";

// The longest path the wide file functions take, in units.
const DWORD kLongestPath = 32768;

void remove_link(const std::wstring& path, ferror& err) {
    err.clear();
    if (!RemoveDirectoryW(path.c_str())) err = last_error(kRemoveFailed);
}

DWORD query_module(void* module, wchar_t* buffer, DWORD size) {
    return GetModuleFileNameW(static_cast<HMODULE>(module), buffer, size);
}

DWORD query_temp(void*, wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); }

}  // namespace

const wchar_t detail::kWritableProbeName[] = L"FD54EB5F-991C-403B-A57F-176448913B81";

void create_dirs(const std::wstring& folder, ferror& err) {
    err.clear();
    ferror ignored;
    if (exists(folder, ignored) || is_root(folder)) return;
    const std::wstring parent = parent_path(folder);
    // "Z:foo" or a bare name: nothing above it to create first.
    if (parent == folder) {
        err = ferror(ERROR_PATH_NOT_FOUND, kCreateFailed);
        return;
    }
    if (!exists(parent, ignored)) {
        create_dirs(parent, err);
        if (err) return;
    }
    // 183: made meanwhile by someone else, which is just as good.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        err = last_error(kCreateFailed);
}

detail::tree_entry detail::classify_tree_entry(const wchar_t* name, DWORD attributes) {
    if (name && name[0] == L'.') return tree_entry::skip;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return tree_entry::remove_file;
    // A junction or directory link points elsewhere: remove the link, never
    // what lies behind it (the caller may run elevated).
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tree_entry::remove_link : tree_entry::descend;
}

void remove_tree(const std::wstring& folder, ferror& err) {
    err.clear();
    const DWORD self = GetFileAttributesW(folder.c_str());
    if (self != INVALID_FILE_ATTRIBUTES &&
        detail::classify_tree_entry(nullptr, self) == detail::tree_entry::remove_link) {
        remove_link(folder, err);
        return;
    }
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(concat(folder, L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        err = last_error(kRemoveFailed);
        return;
    }
    // Each removal clears err first: afterwards it holds the last entry's outcome.
    do {
        const std::wstring child = concat(concat(folder, L"\\"), entry.cFileName);
        switch (detail::classify_tree_entry(entry.cFileName, entry.dwFileAttributes)) {
        case detail::tree_entry::skip: break;
        case detail::tree_entry::descend: remove_tree(child, err); break;
        case detail::tree_entry::remove_link: remove_link(child, err); break;
        case detail::tree_entry::remove_file: remove_file(child, err); break;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    if (!err && !RemoveDirectoryW(folder.c_str())) err = last_error(kRemoveFailed);
}

std::wstring special_folder(int csidl, ferror& err) {
    err.clear();
    wchar_t buffer[MAX_PATH] = {};
    SetLastError(0);
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, TRUE)) {
        err = last_error(L"Can't get special folder path");
        return std::wstring();
    }
    return std::wstring(buffer, std::find(buffer, buffer + MAX_PATH, L'\0'));
}

std::wstring special_folder(int csidl) {
    ferror err;
    std::wstring path = special_folder(csidl, err);
    throw_if(err);
    return path;
}

std::wstring common_data_path(const std::wstring& sub_path) {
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
        size = std::min(kLongestPath, std::max(size * 2, n + 1));
    }
}

std::wstring module_path(HMODULE module, ferror& err) {
    return detail::query_growing_path(&query_module, module, L"Can't get module path", err);
}

std::wstring module_folder(HMODULE module, ferror& err) {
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

detail::acl_ptr detail::shared_access_list(DWORD& result) {
    result = 0;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    sid_handle guests, anonymous, users, admins;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS, 0,
                                  0, 0, 0, 0, 0, guests.put()) ||
        !AllocateAndInitializeSid(&nt, 1, SECURITY_ANONYMOUS_LOGON_RID, 0, 0, 0, 0, 0, 0, 0,
                                  anonymous.put()) ||
        !AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0,
                                  users.put()) ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, admins.put())) {
        result = GetLastError();
        if (!result) result = ERROR_INVALID_SID;
        return acl_ptr();
    }
    const struct {
        PSID sid;
        ACCESS_MODE mode;
        DWORD rights;
    } rows[] = {
        {guests.get(), DENY_ACCESS, GENERIC_ALL},
        {anonymous.get(), DENY_ACCESS, GENERIC_ALL},
        {users.get(), GRANT_ACCESS, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE},
        {admins.get(), GRANT_ACCESS, GENERIC_ALL},
    };
    EXPLICIT_ACCESS_A entries[4] = {};
    for (int i = 0; i < 4; ++i) {
        entries[i].grfAccessPermissions = rows[i].rights;
        entries[i].grfAccessMode = rows[i].mode;
        entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_GROUP;
        entries[i].Trustee.ptstrName = static_cast<LPSTR>(rows[i].sid);
    }
    PACL acl = nullptr;
    result = SetEntriesInAclA(4, entries, nullptr, &acl);
    acl_ptr owned(acl);
    if (result) owned.reset();
    return owned;
}

void grant_user_access(const std::wstring& path, ferror& err) {
    err.clear();
    DWORD result = 0;
    const detail::acl_ptr acl = detail::shared_access_list(result);
    if (result) {
        err = ferror(static_cast<std::int32_t>(result), L"Can't set access control entries into ACL");
        return;
    }
    std::wstring name = path;  // the call takes a writable text
    result = SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, acl.get(), nullptr);
    if (result)
        err = ferror(static_cast<std::int32_t>(result),
                     L"Can't set security information into named object");
}

bool is_writable(const std::wstring& folder, ferror& err) {
    err.clear();
    const std::wstring root = root_path(folder);
    // "Z:foo" or a bare name has no root to stop the walk below.
    if (root.empty()) {
        err = ferror(ERROR_PATH_NOT_FOUND, kOpenFailed);
        return false;
    }
    if (!exists(root, err)) return false;
    std::wstring at = folder;
    ferror ignored;
    while (!exists(at, ignored)) {
        const std::wstring up = parent_path(at);
        if (up == at) {  // the root went away meanwhile
            err = ferror(ERROR_PATH_NOT_FOUND, kOpenFailed);
            return false;
        }
        at = up;
    }
    const std::wstring probe = path_combine(at, detail::kWritableProbeName);
    // The "a" disposition: an existing file is opened unchanged, never truncated.
    file_handle h(
        CreateFileW(probe.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
    if (!h) {
        err = last_error(kOpenFailed);
        if (err.code() == static_cast<std::int32_t>(ERROR_ACCESS_DENIED)) err.clear();
        return false;
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    h.close();
    if (existed) return true;
    remove_file(probe, err);
    return !err;
}

void detail::grant_shared_access(const std::wstring& common_app_data, const std::wstring& path) {
    ferror ignored;
    const std::wstring folder = util::path_combine(common_app_data, kSharedFolderName);
    if (!exists(folder, ignored)) create_dirs(folder, ignored);
    grant_user_access(folder, ignored);
    if (exists(path, ignored)) grant_user_access(path, ignored);
}

void grant_shared_access(const std::wstring& path) {
    detail::grant_shared_access(special_folder(CSIDL_COMMON_APPDATA), path);
}

}  // namespace util

void util_grant_shared_access_a(const char* path) {
    util::grant_shared_access(path ? util::ansi_to_wide(std::string(path)) : std::wstring());
}

void util_grant_shared_access_w(const wchar_t* path) {
    util::grant_shared_access(path ? std::wstring(path) : std::wstring());
}
