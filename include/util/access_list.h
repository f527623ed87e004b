// Access lists and descriptors: the shared folder's list that
// grant_user_access applies and the lists of the folders the elevated run
// keeps to itself (util/folder.h), built in memory from the well-known SIDs.
#pragma once
#include <windows.h>

#include <vector>

#include "util/folder.h"

namespace util {
namespace detail {

// The list prepare_admin_folder gives a folder it makes, as the bytes of an
// ACL: Administrators and SYSTEM full control, inherited, and users as
// folder_users says.
std::vector<BYTE> admin_folder_list(folder_users users);
// A descriptor of list owned by Administrators, the list protected; sd
// points into list. 0 or the system's code.
DWORD admins_owned_descriptor(SECURITY_DESCRIPTOR& sd, std::vector<BYTE>& list);
// Whether the object, read through its handle, is owned by Administrators
// and holds exactly admin_folder_list(folder_users::none), protected.
bool holds_admins_only(HANDLE object);
// Tells the security calls' made (a test's store) of an object just made
// with sd in its create call.
void tell_made(HANDLE object, PSECURITY_DESCRIPTOR sd);

}  // namespace detail
}  // namespace util
