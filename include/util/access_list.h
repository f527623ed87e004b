// Access lists and descriptors: the shared folder's list that
// grant_user_access applies (util/folder.h), and the administrators-only
// descriptor that the run's own folders and queues are made with. The lists
// are built in memory from the well-known SIDs, so nothing is parsed.
#pragma once
#include <windows.h>

#include <vector>

#include "util/folder.h"
#include "util/unique_handle.h"

namespace util {

// The descriptor of an object only the elevated run may use: owner
// Administrators, a protected list (nothing inherited applies) granting
// Administrators, then SYSTEM, rights, each entry with the inheritance flags
// given (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, or 0 for the object
// alone). Self-relative, in LocalAlloc's memory; null with the system's code
// in result when it cannot be built.
local_ptr<void> admins_only_descriptor(ACCESS_MASK rights, BYTE inheritance, DWORD& result);

// The descriptor a level of the install folder is made with, in its create
// call: owner Administrators, a protected list of Administrators and SYSTEM
// full control, Users read and execute, each inherited (as the program
// files folder grants them). Null with the system's code in result when it
// cannot be built.
local_ptr<void> install_level_descriptor(DWORD& result);

// Whether anyone besides Administrators, SYSTEM and the system's installer
// service may change the folder, read through its handle (READ_CONTROL): its
// owner, and the entries of its list that apply to the folder itself and
// let add files or folders, delete children, or change the list or the
// owner (no list at all lets everyone).
enum class folder_trust { admins_only, foreign_owner, others_may_change, unreadable };
folder_trust judge_folder(HANDLE folder);

namespace detail {

// The list of admins_only_descriptor, as the bytes of an ACL.
std::vector<BYTE> admins_only_list(ACCESS_MASK rights, BYTE inheritance);
// The descriptor prepare_admin_folder makes a folder with: the
// administrators-only one with full control, inherited, and users as
// folder_users says.
local_ptr<void> admin_folder_descriptor(folder_users users, DWORD& result);
// Whether the object, read through its handle, is owned by Administrators
// and holds exactly the list of admin_folder_descriptor(folder_users::none),
// protected; with may_add_files, that list or the one users are given.
bool holds_admin_folder_list(HANDLE object, folder_users users);
// Tells the security calls' made (a test's store) of an object just made
// with sd in its create call.
void tell_made(HANDLE object, PSECURITY_DESCRIPTOR sd);

}  // namespace detail
}  // namespace util
