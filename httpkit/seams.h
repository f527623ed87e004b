// The download kit's seams, for tests. A setter installs its function and
// returns the one it replaces; null puts the real step back (or calls
// nothing).
#pragma once
#include <windows.h>

#include <string>

namespace httpkit {
namespace seams {

// The attributes of the file a handle holds, opened by path (the kit's own
// is httpkit::detail::held_attributes). Wine follows a Unix link even when
// asked not to and reports no reparse point for it.
using attributes_fn = DWORD (*)(HANDLE held, const std::wstring& path);
attributes_fn set_attributes(attributes_fn fn);

// Called on the I/O context's thread once the last byte is in, before the
// finished file takes its name: for tests that change the folder at that
// moment.
using finishing_fn = void (*)();
finishing_fn set_finishing(finishing_fn fn);

}  // namespace seams
}  // namespace httpkit
