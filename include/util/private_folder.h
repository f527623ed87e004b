// A folder of the elevated run's own: made fresh under the Windows folder's
// "Temp", which no ordinary user can rename or replace, with an access list
// that gives Administrators and SYSTEM alone any access and inherits nothing.
// What is put in it cannot be swapped or joined by an unelevated process, so
// it is where a checked program is started from.
#pragma once
#include <windows.h>

#include <string>

#include "util/error.h"
#include "util/unique_handle.h"

namespace util {

class private_folder {
public:
    // None: path() empty, handle() invalid.
    private_folder() = default;
    // Removes the folder with its content (see remove).
    ~private_folder();
    private_folder(private_folder&& other) noexcept;
    private_folder& operator=(private_folder&& other) noexcept;
    private_folder(const private_folder&) = delete;
    private_folder& operator=(const private_folder&) = delete;

    // Makes a new folder under the Windows folder's "Temp". None with err set
    // when the parent is a link or not a plain folder (kReparsePointRefused,
    // ERROR_DIRECTORY), or when no new folder could be made:
    // "Can't make a private folder".
    static private_folder make(ferror& err);
    // make under the given parent, which is held and checked the same way.
    static private_folder make_in(const std::wstring& parent, ferror& err);

    bool valid() const { return folder_.valid(); }
    explicit operator bool() const { return valid(); }
    // The folder's full path, without a trailing backslash.
    const std::wstring& path() const { return path_; }
    // The folder, held so that it cannot be renamed, deleted or replaced.
    HANDLE handle() const { return folder_.get(); }

    // Creates the file name (a plain name, no separators) new in the folder
    // (CREATE_NEW) with the access and sharing given, and returns it held.
    // An existing name fails: "Can't create file".
    file_handle create_file(const std::wstring& name, DWORD access, DWORD share, ferror& err) const;

    // Removes the content, then the folder, and releases the hold; nothing
    // outside it is entered (a link inside is removed itself). Files still
    // held open without delete sharing make it fail (the folder is kept:
    // a later call may try again). Nothing to do when there is none.
    void remove(ferror& err);

private:
    std::wstring path_;
    file_handle parent_;
    file_handle folder_;
};

namespace detail {

// The security descriptor every private folder is made with: owner
// Administrators, a protected list granting Administrators and SYSTEM full
// control, inherited by what is made inside. Null with the system's error in
// result when it cannot be built.
local_ptr<void> private_folder_access(DWORD& result);

}  // namespace detail
}  // namespace util
