/*
 * Holds and opens folder entries on top of ntfile: a path's entry itself, folders held against
 * renaming, entries opened or held relative to a held folder's handle, listings and deletion
 * through a handle. Each open judges what it got with kind_of from two sources, the handle's
 * attributes through the replaceable detail::handle_attributes query and the attributes by name or
 * from the parent's listing. not_a_folder turns a kind into the refusal code. Failures carry the
 * ntfile error code's value with one fixed message per kind of operation.
 */
#include "util/folder.h"

#include <utility>

#include "ntfile/ntfile.h"
#include "util/file.h"
#include "util/string_conv.h"
#include "util/unique_handle.h"
#include "util/seams.h"

namespace util {
namespace {

const wchar_t* const kOpenFailed = L"Can't open file";
const wchar_t kHoldFailed[] = L"Can't open folder";
const wchar_t kDeleteFailed[] = L"Can't delete file";
const wchar_t kListFailed[] = L"Can't list folder";

// INVALID_FILE_ATTRIBUTES when the handle cannot be queried.
DWORD system_handle_attributes(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// Starts as the system query; seams::set_handle_attributes swaps it.
seams::handle_attributes_fn detail::handle_attributes = &system_handle_attributes;

seams::handle_attributes_fn seams::set_handle_attributes(handle_attributes_fn query) {
    // A null query puts the system one back, so the pointer is never null; the query replaced is
    // returned so a caller can restore it.
    return std::exchange(detail::handle_attributes, query ? query : &system_handle_attributes);
}

entry_kind kind_in(HANDLE folder, const std::wstring& name, HANDLE entry) {
    return kind_of(detail::handle_attributes(entry), listed_attributes(folder, name));
}

namespace {

// Why an entry of that kind cannot be held as a folder; 0 for a folder.
DWORD not_a_folder(entry_kind kind) {
    // An unknown kind maps to ERROR_FILE_NOT_FOUND, so it too gives a non-zero refusal.
    return kind == entry_kind::folder ? 0
           : kind == entry_kind::link ? kReparsePointRefused
           : kind == entry_kind::file ? ERROR_DIRECTORY
                                      : ERROR_FILE_NOT_FOUND;
}

// kind_of for what held holds, opened by path: while it is held, the name
// stays with the object opened, so the attributes by name describe it too.
entry_kind kind_by_path(HANDLE held, const std::wstring& path) {
    const DWORD by_handle = detail::handle_attributes(held);
    // When the handle query fails the name is not asked, and kind_of gets INVALID_FILE_ATTRIBUTES
    // for both.
    return kind_of(by_handle, by_handle == INVALID_FILE_ATTRIBUTES ? by_handle : GetFileAttributesW(path.c_str()));
}

}  // namespace

file_handle open_path_entry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                            entry_kind& kind, ferror& err) {
    err.clear();
    kind = entry_kind::unknown;
    file_handle held;
    if (const boost::system::error_code ec =
            ntfile::open_path(path, access, share, disposition, ntfile::reach::as_it_stands, held)) {
        // On a failed open kind stays unknown and the handle is returned as ntfile left it.
        err = ferror(ec.value(), kOpenFailed);
        return held;
    }
    kind = kind_by_path(held.get(), path);
    // unknown after a successful open means an attribute query failed; last_error takes the
    // system's code while the handle is still returned.
    if (kind == entry_kind::unknown) err = last_error(kOpenFailed);
    return held;
}

file_handle hold_path(const std::wstring& path, entry_kind& kind, ferror& err, DWORD extra_access) {
    err.clear();
    kind = entry_kind::unknown;
    file_handle held;
    if (const boost::system::error_code ec = ntfile::hold(path, held, ntfile::reach::as_it_stands, extra_access)) {
        err = ferror(ec.value(), kHoldFailed);
        return held;
    }
    kind = kind_by_path(held.get(), path);
    if (kind == entry_kind::unknown) err = last_error(kHoldFailed);
    return held;
}

file_handle hold_folder(const std::wstring& path, ferror& err, DWORD extra_access) {
    entry_kind kind;
    file_handle held = hold_path(path, kind, err, extra_access);
    // Checked only after a successful hold, so an open error is never replaced by a kind refusal.
    if (!err && not_a_folder(kind)) err = ferror(static_cast<std::int32_t>(not_a_folder(kind)), kHoldFailed);
    if (err) held.reset();
    return held;
}

void delete_through_handle(HANDLE file, ferror& err) {
    err.clear();
    if (const boost::system::error_code ec = ntfile::mark_deleted(file)) err = ferror(ec.value(), kDeleteFailed);
}

file_handle open_file_in(HANDLE folder, const std::wstring& name, DWORD access, in_folder disposition,
                         ferror& err) {
    err.clear();
    const bool create_new = disposition == in_folder::create_new;
    // NT create dispositions and the delete-on-close option: 1 opens, 2 creates; only a new file
    // gets DELETE and delete-on-close.
    const ULONG kFileOpen = 1, kFileCreate = 2, kDeleteOnClose = 0x00001000;
    file_handle opened;
    const boost::system::error_code ec =
        ntfile::open(folder, name, access | (create_new ? DELETE : 0), FILE_SHARE_READ,
                          create_new ? kFileCreate : kFileOpen, opened, create_new ? kDeleteOnClose : 0);
    if (ec) {
        // As CreateFileW's CREATE_NEW reports a name that is taken.
        const int code = ec.value() == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : ec.value();
        err = ferror(static_cast<std::int32_t>(code), kOpenFailed);
        return file_handle();
    }
    return opened;
}

file_handle hold_in_folder(HANDLE parent, const std::wstring& name, ferror& err) {
    // Lists the whole parent to find name's attributes before holding it.
    return hold_in_folder(parent, folder_entry{name, listed_attributes(parent, name)}, err);
}

file_handle hold_in_folder(HANDLE parent, const folder_entry& entry, ferror& err) {
    err.clear();
    file_handle opened;
    // Opened with listing and attribute access, sharing read and write but not delete.
    if (const boost::system::error_code ec = ntfile::open_entry_in(parent, entry.name,
                                                                     FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, opened)) {
        err = ferror(ec.value(), kHoldFailed);
        return file_handle();
    }
    // The kind comes from the handle and from the attributes the caller's listing gave.
    if (const DWORD refused = not_a_folder(kind_of(detail::handle_attributes(opened.get()), entry.attributes))) {
        err = ferror(static_cast<std::int32_t>(refused), kHoldFailed);
        return file_handle();
    }
    return opened;
}

std::vector<folder_entry> list_folder(HANDLE folder, ferror& err) {
    err.clear();
    std::vector<folder_entry> out;
    // out is returned even on failure, with whatever ntfile put in it.
    if (const boost::system::error_code ec = ntfile::list(folder, out)) err = ferror(ec.value(), kListFailed);
    return out;
}

DWORD listed_in(const std::vector<folder_entry>& listing, const std::wstring& name) {
    // Names are compared without regard to case, and the first match wins.
    for (const folder_entry& e : listing)
        if (same_ignoring_case(e.name, name)) return e.attributes;
    return INVALID_FILE_ATTRIBUTES;
}

DWORD listed_attributes(HANDLE folder, const std::wstring& name) {
    std::vector<folder_entry> found;
    // A listing that fails gives the same result as a name that is not listed.
    if (ntfile::list(folder, found)) return INVALID_FILE_ATTRIBUTES;
    return listed_in(found, name);
}

}  // namespace util
