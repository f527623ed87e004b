// Opening an address (a web page) for the desktop user. The installer runs
// elevated, and whatever the shell opens from here inherits that: a browser
// started so would run with full rights. So the address goes to the
// desktop's shell program started with the shell's own token, the way the
// installed product is started.
#pragma once
#include <windows.h>

#include <string>

namespace util {

// Opens address as the shell's "open" verb does, for the desktop user:
// explorer.exe from the Windows folder is started through run_unelevated
// with the address as its one argument. When that fails, nothing is opened:
// never elevated from this process, not even when there is no shell to take
// a token from (no shell window; traced). An address that cannot be passed
// as one argument (empty, a double quotation mark, a control character) is
// refused. True when the address was handed on.
bool shell_open(const std::wstring& address);

// For tests of shell_open's route: the program started for the user
// (explorer.exe in the Windows folder when empty).
struct shell_open_routes {
    std::wstring opener;
};
shell_open_routes set_shell_open_routes(const shell_open_routes& routes);

}  // namespace util
