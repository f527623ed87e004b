#include "util/private_folder.h"

#include <utility>

#include "ntfile/ntfile.h"
#include "util/access_list.h"
#include "util/folder.h"
#include "util/path.h"
#include "util/trace.h"

namespace util {
namespace {

const wchar_t kMakeFailed[] = L"Can't make a private folder";

// The system's own Windows folder (on a terminal server the plain one may be
// a per-user folder) and "Temp"; empty with the error in code.
std::wstring windows_temp(DWORD& code) {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    code = n == 0 ? GetLastError() : n > MAX_PATH ? ERROR_INSUFFICIENT_BUFFER : 0;
    return code ? std::wstring() : std::wstring(buffer, n) + L"\\Temp";
}

// "zm-" and 16 random bytes in hex; false with the last error set.
bool random_name(std::wstring& name) {
    name = L"zm-";
    return detail::random_hex(16, name);
}

}  // namespace

// Administrators and SYSTEM, full control, inherited by everything made
// inside; protected, so nothing of the parent's list applies. The owner is
// Administrators, so that the account's unelevated side cannot rewrite it.
local_ptr<void> detail::private_folder_access(DWORD& result) {
    return admins_only_descriptor(FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, result);
}

namespace {

// Where nothing may throw: a removal that cannot be made, for want of
// memory too, leaves the folder for a later try.
void remove_quietly(private_folder& folder) noexcept {
    try {
        ferror ignored;
        folder.remove(ignored);
    } catch (...) {
        trace_failure("a private folder's removal");
    }
}

}  // namespace

private_folder::~private_folder() { remove_quietly(*this); }

private_folder::private_folder(private_folder&& other) noexcept
    : path_(std::move(other.path_)), parent_(std::move(other.parent_)), folder_(std::move(other.folder_)) {
    other.path_.clear();
}

private_folder& private_folder::operator=(private_folder&& other) noexcept {
    if (this != &other) {
        remove_quietly(*this);
        path_ = std::move(other.path_);
        other.path_.clear();
        parent_ = std::move(other.parent_);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

private_folder private_folder::make(ferror& err) {
    DWORD code = 0;
    const std::wstring parent = windows_temp(code);
    if (code) {
        err = ferror(static_cast<std::int32_t>(code), kMakeFailed);
        return private_folder();
    }
    return make_in(parent, err);
}

private_folder private_folder::make_in(const std::wstring& parent, ferror& err) {
    private_folder made;
    // Held for the folder's whole life: its name then leads to this folder.
    made.parent_ = hold_folder(parent, err);
    if (!made.parent_) return made;
    DWORD code = 0;
    const local_ptr<void> sd = detail::private_folder_access(code);
    // Anyone may make folders in the parent: a name that is taken is never
    // used, whoever made it.
    for (int attempt = 0; !code && attempt < 8; ++attempt) {
        std::wstring name;
        if (!random_name(name)) {
            code = GetLastError();
            break;
        }
        std::wstring path = parent + L'\\' + name;
        made.folder_ = make_folder_in(made.parent_.get(), name, sd.get(), err);
        if (made.folder_) {
            made.path_.swap(path);
            return made;
        }
        code = static_cast<DWORD>(err.code());
        if (code == ERROR_ALREADY_EXISTS && attempt < 7) code = 0;
    }
    made.parent_.reset();
    err = ferror(static_cast<std::int32_t>(code ? code : ERROR_GEN_FAILURE), kMakeFailed);
    return made;
}

file_handle private_folder::create_file(const std::wstring& name, DWORD access, DWORD share, ferror& err) const {
    err.clear();
    if (!valid() || name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) {
        err = ferror(ERROR_INVALID_NAME, L"Can't create file");
        return file_handle();
    }
    // Made new relative to the held folder: never a file that stood there.
    const ULONG kFileCreate = 2;
    file_handle file;
    if (const boost::system::error_code ec = ntfile::open(folder_.get(), name, access, share, kFileCreate, file)) {
        // As CreateFileW's CREATE_NEW reports a name that is taken.
        const int code = ec.value() == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : ec.value();
        err = ferror(static_cast<std::int32_t>(code), L"Can't create file");
    }
    return file;
}

void private_folder::remove(ferror& err) {
    err.clear();
    if (!valid()) return;
    // Emptied through its own handle; what could not go (a file still held
    // open) keeps the folder held.
    remove_in(folder_.get(), removal::content, err);
    if (err) {
        err = ferror(ERROR_DIR_NOT_EMPTY, L"Can't remove the directories");
        return;
    }
    // The hold refuses the folder's own removal: let go, it goes relative to
    // its parent, which stays held and in which no one else may rename or
    // delete.
    folder_.reset();
    remove_in(parent_.get(), removal::entry, file_name(path_), err);
    if (err && (folder_ = hold_folder(path_, err), folder_)) {
        err = ferror(ERROR_DIR_NOT_EMPTY, L"Can't remove the directories");
        return;
    }
    path_.clear();
    parent_.reset();
}

}  // namespace util
