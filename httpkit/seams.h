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

// How many milliseconds the kit's second lasts (1000 when 0, the real
// one): every wait of the kit is measured in it (the time-out, the ticker,
// the pauses between a connection's attempts, the span it waits for a byte),
// so tests of a network that comes and goes run in a fraction of the time.
unsigned set_second(unsigned ms);

}  // namespace seams
}  // namespace httpkit
