#include "util/private_folder.h"

#include <sddl.h>
#include <wincrypt.h>

#include <utility>

#include "util/folder.h"
#include "util/path.h"

namespace util {
namespace {

const wchar_t kMakeFailed[] = L"Can't make a private folder";

// Administrators and SYSTEM, full control, inherited by everything made
// inside; protected, so nothing of the parent's list applies. The owner is
// Administrators, so that the account's unelevated side cannot rewrite it.
const wchar_t kPrivateAccess[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

std::wstring windows_temp(ferror& err) {
    err.clear();
    wchar_t buffer[MAX_PATH + 1] = {};
    // The system's own Windows folder: on a terminal server the plain
    // Windows folder may be a per-user one.
    const UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) {
        err = n ? ferror(ERROR_INSUFFICIENT_BUFFER, kMakeFailed) : last_error(kMakeFailed);
        return std::wstring();
    }
    return path_combine(std::wstring(buffer, n), L"Temp");
}

// 16 random bytes as hex, or empty.
std::wstring random_name() {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return std::wstring();
    BYTE bytes[16] = {};
    const BOOL ok = CryptGenRandom(provider, sizeof bytes, bytes);
    CryptReleaseContext(provider, 0);
    if (!ok) return std::wstring();
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = L"zm-";
    for (BYTE b : bytes) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name;
}

}  // namespace

local_ptr<void> detail::private_folder_access(DWORD& result) {
    result = 0;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateAccess, SDDL_REVISION_1, &sd, nullptr)) {
        result = GetLastError();
        if (!result) result = ERROR_INVALID_SECURITY_DESCR;
        return local_ptr<void>();
    }
    return local_ptr<void>(sd);
}

private_folder::~private_folder() {
    ferror ignored;
    remove(ignored);
}

private_folder::private_folder(private_folder&& other) noexcept
    : path_(std::move(other.path_)), parent_(std::move(other.parent_)), folder_(std::move(other.folder_)) {
    other.path_.clear();
}

private_folder& private_folder::operator=(private_folder&& other) noexcept {
    if (this != &other) {
        ferror ignored;
        remove(ignored);
        path_ = std::move(other.path_);
        other.path_.clear();
        parent_ = std::move(other.parent_);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

private_folder private_folder::make(ferror& err) {
    const std::wstring parent = windows_temp(err);
    if (err) return private_folder();
    return make_in(parent, err);
}

private_folder private_folder::make_in(const std::wstring& parent, ferror& err) {
    private_folder made;
    // Held for the folder's whole life: its name then leads to this folder.
    made.parent_ = hold_folder(parent, err);
    if (!made.parent_) return private_folder();
    DWORD result = 0;
    const local_ptr<void> sd = detail::private_folder_access(result);
    if (!sd) {
        err = ferror(static_cast<std::int32_t>(result), kMakeFailed);
        return private_folder();
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd.get(), FALSE};
    // Anyone may make folders in the parent: a name that is taken is never
    // used, whoever made it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::wstring name = random_name();
        if (name.empty()) {
            err = last_error(kMakeFailed);
            return private_folder();
        }
        const std::wstring path = path_combine(parent, name);
        if (!CreateDirectoryW(path.c_str(), &sa)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            err = last_error(kMakeFailed);
            return private_folder();
        }
        made.path_ = path;
        made.folder_ = hold_folder(path, err);
        if (!made.folder_) {
            // Ours by its list; gone again if it can be.
            RemoveDirectoryW(path.c_str());
            made.path_.clear();
            return private_folder();
        }
        err.clear();
        return made;
    }
    err = ferror(ERROR_ALREADY_EXISTS, kMakeFailed);
    return private_folder();
}

file_handle private_folder::create_file(const std::wstring& name, DWORD access, DWORD share, ferror& err) const {
    err.clear();
    if (!valid() || name.empty() || first_separator(name, 0) != std::wstring::npos ||
        name.find(L':') != std::wstring::npos) {
        err = ferror(ERROR_INVALID_NAME, L"Can't create file");
        return file_handle();
    }
    // The folder and its parent are held, so the name resolves inside it.
    file_handle file(CreateFileW(path_combine(path_, name).c_str(), access, share, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) err = last_error(L"Can't create file");
    return file;
}

void private_folder::remove(ferror& err) {
    err.clear();
    if (!valid()) return;
    // The hold refuses the folder's own removal. Its parent stays held and no
    // one else may rename or delete in it, so the name still leads here.
    folder_.reset();
    remove_tree(path_, err);
    if (err) {
        ferror again;
        folder_ = hold_folder(path_, again);
        if (folder_) return;
        // Gone or unreachable: nothing left to hold.
    }
    path_.clear();
    parent_.reset();
}

}  // namespace util
