// Opening, renaming, listing and deleting relative to a held folder's handle,
// through ntdll's native calls (exported on every Windows the installer runs
// on, looked up at run time). What is opened is the name as it stands in that
// folder, never a reparse point followed, and no path is looked up again.
#pragma once
#include <windows.h>

#include <boost/system/error_code.hpp>
#include <string>
#include <vector>

#include "ntfile/unique_handle.h"

namespace ntfile {

// Every open here completes at once when another holds an oplock on what it
// opens (FILE_COMPLETE_IF_OPLOCKED): no user's oplock or lease makes the
// elevated run wait for a break that may never come.
//
// Opens name in the folder with the access, sharing and native disposition
// (FILE_OPEN, FILE_CREATE, ...) given; options adds native create options
// (FILE_DELETE_ON_CLOSE, ...) to the open's own. The handle can always read
// what the file is.
boost::system::error_code open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                               ULONG disposition, file_handle& out, ULONG options = 0);
// Opens name in the folder whatever it is, a file or a folder, as it stands
// (a reparse point itself, never followed), with FILE_OPEN.
boost::system::error_code open_entry_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                        file_handle& out);
// Opens or makes name in the folder with the native disposition and create
// options given (FILE_DIRECTORY_FILE for a folder), as it stands. security,
// when given, is the descriptor a file made by this call is created with.
boost::system::error_code open_or_make_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                          ULONG disposition, ULONG options, file_handle& out,
                                          PSECURITY_DESCRIPTOR security = nullptr);
// What the held folder lists ("." and ".." left out), with each entry's
// attributes as the listing reports them; the handle needs
// FILE_LIST_DIRECTORY and synchronous I/O.
struct listed_entry {
    std::wstring name;
    DWORD attributes;
};
// Every call lists the whole folder from its start. (No search pattern is
// taken: the system keeps a handle's first pattern for all its later
// listings.)
boost::system::error_code list(HANDLE folder, std::vector<listed_entry>& out);
// Gives the file held (the handle needs DELETE) a new name in the folder,
// replacing a file there unless replace is false (then a name that is taken
// fails with ERROR_ALREADY_EXISTS).
boost::system::error_code rename(HANDLE file, HANDLE folder, const std::wstring& name, bool replace = true);
// Marks the file held for deletion: it goes when its last handle closes.
boost::system::error_code mark_deleted(HANDLE file);

// What an entry is, from what both its open handle and its folder's listing
// (for a path, its attributes by name) report: a link when either shows a
// reparse point (Wine shows a Unix link only in the listing), a folder when
// both show a folder, else a file; unknown when either cannot be read. The
// one rule by which every entry is held, entered or removed.
enum class entry_kind { unknown, file, folder, link };
entry_kind kind_of(DWORD by_handle, DWORD listed);
// The same rule for what one report alone shows (a listing's attributes).
entry_kind kind_of(DWORD attributes);

// Whether the system takes a name (one component) for a device: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM and LPT with a digit 1 to 9 or a
// superscript one to three, in any case, with or without an extension or a
// stream after it and blanks before those ("nul .txt"). The one device rule
// for every name the installer and the download kit make.
bool is_device_name(const std::wstring& name);

// How a path is followed to what it names: as it stands (its last name
// opened itself, a link never followed), or through the links on its way
// and at its end (a place that is the caller's or the system's).
enum class reach { as_it_stands, through_links };
// Opens what path names (as the system's file functions take a path) with
// the access, sharing and CreateFile disposition (OPEN_EXISTING, CREATE_NEW,
// ...) given, a file or a folder, as how says: the form of CreateFileW with
// FILE_FLAG_BACKUP_SEMANTICS (and FILE_FLAG_OPEN_REPARSE_POINT as it
// stands), through the native call.
boost::system::error_code open_path(const std::wstring& path, ACCESS_MASK access, ULONG share, DWORD disposition,
                                    reach how, file_handle& out);
// Holds what path names, by that path once, so that it cannot be renamed,
// deleted or replaced while the handle lives: directory-read access
// (FILE_LIST_DIRECTORY; an open for attributes alone takes no part in the
// sharing rules) and no delete sharing; extra_access adds rights
// (READ_CONTROL | WRITE_DAC to set an access list through it). What is held
// is not judged here: the caller reads what it is through the handle. The
// one way a folder is held by path.
boost::system::error_code hold(const std::wstring& path, file_handle& out, reach how = reach::as_it_stands,
                               ACCESS_MASK extra_access = 0);
// Whether path, looked up now as how says, leads to what held holds (the
// same volume and file index).
bool leads_to(const std::wstring& path, HANDLE held, reach how = reach::as_it_stands);

// The path the system gives what held holds, as a drive-letter path
// (C:\dir) or a share path (\\server\share\dir): the way to it on which no
// link stands. ERROR_BAD_PATHNAME for any other form (a volume without a
// drive letter), ERROR_CALL_NOT_IMPLEMENTED where the system has no such
// call (looked up at run time: Windows XP lacks it).
boost::system::error_code final_path(HANDLE held, std::wstring& out);

// A file or folder by what it is rather than by name: its volume serial
// number and file index, read through a handle on it.
struct identity {
    DWORD volume = 0, index_high = 0, index_low = 0;
    DWORD attributes = 0;  // as the handle reports them
    bool known = false;
    bool same(const identity& other) const {
        return known && other.known && volume == other.volume && index_high == other.index_high &&
               index_low == other.index_low;
    }
};
// What the handle holds; unknown when it cannot be read.
identity identity_of(HANDLE held);
// Whether two handles hold the same file or folder.
bool same_object(HANDLE a, HANDLE b);

}  // namespace ntfile
