// Folders and places: creating and removing folder trees, the special folders,
// the shared data folder, the module's path, the temporary folder, the access
// list of a shared folder and the writability probe.
//
// Forms and errors follow util/file.h: an out-parameter form with a trailing
// util::ferror and, where declared, a throwing form.
//
// The sources by concern: folder.cpp (held entries and their kinds),
// folder_removal.cpp (the removal walk), places.cpp (the common places),
// access_list.cpp (access lists), admin_folder.cpp (the admin folder),
// writable.cpp (the writability probe).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "ntfile/ntfile.h"
#include "util/error.h"
#include "util/seams.h"
#include "util/unique_handle.h"

namespace util {

// The shared data folder's name inside the common application-data folder.
constexpr wchar_t kSharedFolderName[] = L"KavroZM";

// Creates the folder and its missing parents; an existing folder or a root is
// left alone. A path with no parent of its own (such as "Z:foo" or a bare
// name) that does not exist sets error 3. "Can't create directories".
void create_dirs(const std::wstring& folder, ferror& err);

// Removes the folder's content, then the folder. Names beginning with "." are
// left, so the folder then stays (error 145). A junction or symbolic link is
// removed itself; what it points to is never touched. A file is no folder:
// it stays, with ERROR_DIRECTORY. The path is followed once, to the folder's
// parent, which is held; from there on every entry is opened relative to its
// held folder (remove_in). Only the last failure is reported: "Can't
// remove the directories" ("Can't delete file" for a file).
void remove_tree(const std::wstring& folder, ferror& err);

// What an entry is (ntfile/ntfile.h): the one rule by which every entry is
// held, entered or removed.
using ntfile::entry_kind;
using ntfile::kind_of;

// An entry of a held folder as the folder's listing reports it: name and
// attributes.
using folder_entry = ntfile::listed_entry;
// What the held folder holds ("." and ".." left out), listed through its
// handle (FILE_LIST_DIRECTORY), never by a path: "Can't list folder".
std::vector<folder_entry> list_folder(HANDLE folder, ferror& err);
// What the held folder's listing reports of name (Wine shows a Unix link to
// a folder only there); INVALID_FILE_ATTRIBUTES when it does not list it.
// Each call lists the whole folder: a pass over many names of one folder
// keeps one listing (listed_in) and hands on its entries instead.
DWORD listed_attributes(HANDLE folder, const std::wstring& name);
// What listing (of a held folder, as list_folder gives it) reports of name;
// INVALID_FILE_ATTRIBUTES when it lists no such name.
DWORD listed_in(const std::vector<folder_entry>& listing, const std::wstring& name);

// kind_of for entry, opened as name in the held folder.
entry_kind kind_in(HANDLE folder, const std::wstring& name, HANDLE entry);

// How a removal walk with a filter treats an entry: leave it (a folder is
// not entered), keep it (a folder is entered, and only what the filter lets
// go below it goes) or remove it with all below.
enum class tree_step { leave, keep, remove };
// Decides for each entry of a walk by its path: top, then "\" and each name
// below it (the walk's own text; nothing is looked up by it). step gets the
// filter itself, which a caller may extend with what it needs.
struct tree_filter {
    tree_step (*step)(const tree_filter& self, const std::wstring& path);
    std::wstring top;
};

// What the one removal walk (remove_in) takes from a held folder:
//  - entry: the entry alone, not descended into: a file, a junction or link
//    (itself, never what it points to) or an empty folder (145 for one that
//    is not empty);
//  - tree: the entry with everything below it, as remove_tree removes: each
//    folder below is opened relative to the one above it and held, without
//    delete sharing, while its content goes. The folders on the way down are
//    held on the heap, one handle each, so that a tree of any depth needs no
//    more stack;
//  - content: what the held folder itself holds, as tree removes it; the
//    folder stays.
// Every entry is opened relative to its held folder's handle and deleted
// through the handle of that open: no path is looked up, so nothing
// re-pointed above the folder can send the deletion elsewhere. A missing
// entry is success. Without a filter, names beginning with "." below the
// start are left; a filter decides for the start (its top) and every entry
// below it. Only the last failure is reported: "Can't delete file" for an
// entry that is not entered, else "Can't remove the directories", with the
// system's code.
enum class removal { entry, tree, content };
// entry and tree, for name (a plain name) of the held folder.
void remove_in(HANDLE folder, removal what, const std::wstring& name, ferror& err,
               const tree_filter* filter = nullptr);
// The same for an entry as a listing of the folder that the caller keeps
// reports it: the folder is not listed again.
void remove_in(HANDLE folder, removal what, const folder_entry& entry, ferror& err,
               const tree_filter* filter = nullptr);
// content. (what names no entry: a form that needs one refuses the other
// kind with ERROR_INVALID_PARAMETER, and so does this one.)
void remove_in(HANDLE folder, removal what, ferror& err, const tree_filter* filter = nullptr);

// Opens a folder so that it cannot be renamed, deleted or replaced while the
// handle lives (no FILE_SHARE_DELETE, and directory-read access, without which
// the sharing rules would not apply), then checks that what it holds is a
// plain folder: ERROR_DIRECTORY for anything else, kReparsePointRefused for a
// junction or link (the link itself is opened, never followed). Invalid with
// err set on failure: "Can't open folder".
// extra_access is added to the handle's rights (READ_CONTROL | WRITE_DAC to
// set the access list through it).
file_handle hold_folder(const std::wstring& path, ferror& err, DWORD extra_access = 0);
constexpr DWORD kReparsePointRefused = ERROR_CANT_ACCESS_FILE;
// Opens path as hold_folder does, without judging what it is: kind gets what
// the handle and the name report (kind_of); unknown when either cannot be
// read (err is then set).
file_handle hold_path(const std::wstring& path, entry_kind& kind, ferror& err, DWORD extra_access = 0);
// The same with access, sharing and disposition of the caller's choice (the
// entry itself is opened, a link never followed). err is "Can't open file".
file_handle open_path_entry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                            entry_kind& kind, ferror& err);

// Holds the folder name (a plain name) of the held parent as hold_folder
// holds, opened relative to the parent's handle (never following a link),
// and refuses the same: kReparsePointRefused for a junction or link (as the
// handle or the parent's listing shows it), ERROR_DIRECTORY for anything
// else. Invalid with err set on failure: "Can't open folder".
file_handle hold_in_folder(HANDLE parent, const std::wstring& name, ferror& err);
// The same for an entry as a listing of the parent that the caller keeps
// reports it.
file_handle hold_in_folder(HANDLE parent, const folder_entry& entry, ferror& err);

// Marks an open file for deletion through that handle (it goes when its last
// handle closes); the handle needs DELETE access. No name is looked up, so a
// folder re-pointed since the open cannot send the deletion elsewhere.
// "Can't delete file" with the system's code.
void delete_through_handle(HANDLE file, ferror& err);

// Creates the plain file name (no separators, no "." or "..": not checked)
// new in the held folder,
// relative to that handle, with the access given and delete-on-close: it is
// gone once the returned handle closes, and its name is never looked up
// again. access gets SYNCHRONIZE (and DELETE for a new file) added.
// create_new: a name that exists fails with ERROR_FILE_EXISTS;
// open_existing: an existing file, opened without delete-on-close. Links are opened themselves, never followed. Invalid with err
// set on failure: "Can't open file".
enum class in_folder { create_new, open_existing };
file_handle open_file_in(HANDLE folder, const std::wstring& name, DWORD access, in_folder disposition,
                         ferror& err);

// Makes the folder name (a plain name) new in the held parent, relative to
// its handle, with sd given in the create call itself, so that no handle
// opened under another list can reach it (without sd, the folder has what
// it inherits), and holds it with directory access and READ_CONTROL,
// without delete sharing. A name that is taken fails with
// ERROR_ALREADY_EXISTS: what stands there is never taken over. Invalid with
// err set on failure: "Can't create directories". The one way a folder is
// made relative to a held one.
file_handle make_folder_in(HANDLE parent, const std::wstring& name, PSECURITY_DESCRIPTOR sd, ferror& err);

// The path of a CSIDL folder (created when missing). Empty on failure:
// "Can't get special folder path".
std::wstring special_folder(int csidl, ferror& err);
std::wstring special_folder(int csidl);

// The shared data folder ("KavroZM" in the common application-data folder)
// joined with sub_path; creates nothing. Throws util::ferror.
std::wstring common_data_path(const std::wstring& sub_path);

// The full path of module (null: the program's own file). "Can't get module
// path"; a path longer than the system allows gives 122.
std::wstring module_path(HMODULE module, ferror& err);
// The folder of module_path.
std::wstring module_folder(HMODULE module, ferror& err);

// The temporary folder, with its trailing backslash. Empty on failure, with
// the system's code (122 when the path is longer than the system allows).
std::wstring temp_path(ferror& err);
std::wstring temp_path();

// Replaces the explicit access entries of a folder or file with the shared
// folder's list (see detail::shared_access_list); the entries it inherits
// stay. The list is set on the object alone, through one handle: what lies
// below keeps its own list (new children inherit). The path form opens the
// object itself and refuses a junction or link (kReparsePointRefused) and a
// file with another name (ERROR_TOO_MANY_LINKS); the handle form needs
// READ_CONTROL | WRITE_DAC. Errors carry the code of the open or of the
// security call: "Can't set security information into named object".
void grant_user_access(const std::wstring& path, ferror& err);
void grant_user_access(const file_handle& object, ferror& err);

// A folder of the shared data folder that the elevated run alone may
// change: common_app_data\KavroZM\name. held keeps KavroZM and then the
// folder itself, each without delete sharing, so that neither can be
// renamed, deleted or replaced while it lives.
struct admin_data_folder {
    std::wstring path;
    std::vector<file_handle> held;
    HANDLE parent() const { return held.size() == 2 ? held[0].get() : INVALID_HANDLE_VALUE; }
    HANDLE folder() const { return held.size() == 2 ? held[1].get() : INVALID_HANDLE_VALUE; }
};
// Who besides Administrators and SYSTEM may use a folder that
// prepare_admin_folder makes: no one, or authenticated users, who may list
// it and make files in it (each their own), but neither delete another's
// nor change the folder.
enum class folder_users { none, may_add_files };
// Makes KavroZM when missing and holds it (a link refused), then holds name
// in it, relative to that handle, owned by Administrators with a protected
// list given in the create call itself: Administrators and SYSTEM full
// control (inherited), and users as folder_users says. With
// folder_users::none, a plain folder of the run's own (is_own: recorded
// when the run made it, and still holding exactly that list, judged through
// its own handle, opened as it stands) serves again with its content: the
// one at the name, else one the run made under name, a dot and hex digits;
// every other such folder of the run's own is emptied and removed through
// its own handle. Anything else at the name (a user's folder, a link, a
// file, an administrators' folder the run did not make; with may_add_files
// whatever stands there) is neither used, entered nor followed: it is
// renamed as it stands, relative to KavroZM, to name, a dot and random hex
// digits, and deleted there when it can be (a file, a link, an empty
// folder); what a user made stays. When it cannot be moved (a user's handle
// holds it), folder_users::none makes a fresh folder of the run's own under
// name, a dot and random hex digits, and path names that. Once the folder is
// held, KavroZM's name must still lead to the folder held (held again by
// name, a link refused, the same volume and file index). The folder is held
// with directory access and READ_CONTROL, without delete sharing. path is
// empty and nothing held when common_app_data is empty or any step fails.
admin_data_folder prepare_admin_folder(const std::wstring& common_app_data, const std::wstring& name,
                                       folder_users users = folder_users::none);
// Gives the held folder of prepare_admin_folder the list of
// folder_users::may_add_files, through a handle on the very folder held,
// once the names the run reserves there are taken. "Can't set security
// information into named object".
void open_admin_folder_to_users(const admin_data_folder& folder, ferror& err);

// Whether two handles hold the same file or folder (volume serial number
// and file index).
using ntfile::same_object;

// What the run made, by identity (volume serial number and file index), in
// a record below HKEY_LOCAL_MACHINE, which only administrators may write
// (in the 32-bit view on either build), one list per held folder. Being
// owned by Administrators with the run's very list proves nothing: any
// elevated program may have made such a folder inside one of a user's,
// which the user can then move here. record_own: made, just made new in
// folder; is_own: the run recorded it there; forget_own: it goes. Failures
// to write leave what was made unrecorded (never the run's own again);
// nothing is reported.
void record_own(HANDLE folder, HANDLE made);
bool is_own(HANDLE folder, HANDLE entry);
void forget_own(HANDLE folder, HANDLE entry);

// True when a file can be created in folder or, when it does not exist yet,
// in its nearest existing ancestor, held while the probe
// (detail::kWritableProbeName) is made in it relative to its handle; the
// probe goes when its handle closes, and only when this call created it.
// Access denied gives false with err clear; a path with no existing root,
// or a nearest folder that is a link (kReparsePointRefused), gives false.
bool is_writable(const std::wstring& folder, ferror& err);

// Makes the shared data folder when missing and sets its access list, then
// sets the list on path when path exists. Errors are not reported; a failure
// to find the common application-data folder throws util::ferror.
void grant_shared_access(const std::wstring& path);

namespace detail {

// The writability probe's file name: a fixed GUID without braces.
extern const wchar_t kWritableProbeName[];

// The access list that grant_user_access applies, built in memory: Guests
// (S-1-5-32-546) and Anonymous Logon (S-1-5-7) denied GENERIC_ALL,
// Authenticated Users (S-1-5-11) granted read, write and execute,
// Administrators (S-1-5-32-544) granted GENERIC_ALL, in that order, each
// inherited by sub-folders and files (the bytes of an ACL).
std::vector<BYTE> shared_access_list();

// The system call behind module_path and temp_path: writes at most size units
// and returns the length, the size or more when the buffer was too small
// (with or without a NUL), or 0 with the last error set.
using path_query = DWORD (*)(void* context, wchar_t* buffer, DWORD size);
// Calls query with a buffer of 260 units, grown while the result says it was
// too small, up to the longest path the system allows; then error 122.
std::wstring query_growing_path(path_query query, void* context, const std::wstring& message,
                                ferror& err);

// grant_shared_access with the common application-data folder given.
void grant_shared_access(const std::wstring& common_app_data, const std::wstring& path);

// The query in place, which the folder functions ask.
extern seams::handle_attributes_fn handle_attributes;

// Appends bytes random bytes from the system's random source as hex digits
// to out; false with the last error set when the source cannot be used.
bool random_hex(std::size_t bytes, std::wstring& out);

}  // namespace detail
}  // namespace util

// Flat entries over util::grant_shared_access, taking ANSI or wide text. A
// null path counts as an empty one.
void util_grant_shared_access_a(const char* path);
void util_grant_shared_access_w(const wchar_t* path);
