// Opening, renaming and deleting relative to a held folder's handle, through
// ntdll's native calls (exported on every Windows the installer runs on,
// looked up at run time). What is opened is the name as it stands in that
// folder, never a reparse point followed, and no path is looked up again.
#pragma once
#include <windows.h>

#include <boost/system/error_code.hpp>
#include <string>

#include "httpkit/files.h"

namespace httpkit {
namespace nt {

// Opens name in the folder with the access, sharing and native disposition
// (FILE_OPEN, FILE_CREATE, ...) given; options adds native create options
// (FILE_DELETE_ON_CLOSE, ...) to the open's own. The handle can always read
// what the file is.
boost::system::error_code open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                               ULONG disposition, file_handle& out, ULONG options = 0);
// Gives the file held a new name in the folder, replacing a file there.
boost::system::error_code rename(HANDLE file, HANDLE folder, const std::wstring& name);
// Marks the file held for deletion: it goes when its last handle closes.
boost::system::error_code mark_deleted(HANDLE file);

}  // namespace nt
}  // namespace httpkit
