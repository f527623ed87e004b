// The foundation library's seams, for tests of what Wine cannot show or of
// the exact point where a swap would strike. A setter installs its function
// and returns the one it replaces; null puts the real step back (or, for a
// hook, calls nothing).
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace util {
namespace seams {

// Called with the folder while is_writable's probe is open, before it goes;
// for tests that change the folder at that point.
using writable_probe_fn = void (*)(const std::wstring& folder);
writable_probe_fn set_writable_probe(writable_probe_fn fn);

// The attributes of an open file or folder as the system reports them for the
// handle (INVALID_FILE_ATTRIBUTES on failure). Wine reports a Unix symbolic
// link's target there, so tests put a query of their own in to show what the
// handle check refuses.
using handle_attributes_fn = DWORD (*)(HANDLE handle);
handle_attributes_fn set_handle_attributes(handle_attributes_fn fn);

// The security calls behind grant_user_access, on a handle: read gets a
// LocalAlloc'd descriptor with the parts asked for, write sets them on the
// object alone (it never walks children). Wine keeps no access lists of
// files, so tests put a store of their own in. Both return 0 or the system's
// code. made is told of an object just made with sd given in its create call
// (the system keeps that by itself: null there). One set of calls, set and
// returned together.
struct security_calls {
    DWORD (*read)(HANDLE object, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR* sd);
    DWORD (*write)(HANDLE object, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR sd);
    void (*made)(HANDLE object, PSECURITY_DESCRIPTOR sd);
};
security_calls set_security_calls(security_calls calls);

// Called by prepare_admin_folder with each name it is about to move
// something aside to, before the rename; for tests that take the name first.
using aside_name_fn = void (*)(const std::wstring& name);
aside_name_fn set_aside_name(aside_name_fn fn);

// Called by prepare_admin_folder with KavroZM's path once it is held and
// checked, before the folder in it is made or kept: where a swap would
// strike.
using admin_folder_fn = void (*)(const std::wstring& shared);
admin_folder_fn set_admin_folder(admin_folder_fn fn);

// Called by remove_tree with each folder it is about to empty, once it has
// been checked and before it is listed: where a swap would strike.
using tree_checked_fn = void (*)(const std::wstring& folder);
tree_checked_fn set_tree_checked(tree_checked_fn fn);

// What shell_open does instead, for tests of its callers.
using shell_open_fn = bool (*)(const std::wstring& address);
shell_open_fn set_shell_open(shell_open_fn fn);

// What start_hidden calls instead of CreateProcessW, for tests of callers
// that must see a start fail.
using create_process_fn = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                        DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
create_process_fn set_create_process(create_process_fn fn);

// Names of the account's variables that start_hidden hands the setup besides
// its own few, for tests whose stand-in setup reads its scenario there.
using account_names_fn = bool (*)(const std::wstring& upper_name);
account_names_fn set_account_names(account_names_fn fn);

// What run_elevated calls instead of ShellExecuteExW, for tests of callers
// that must see a refused prompt (Wine never asks).
using shell_execute_fn = BOOL(WINAPI*)(SHELLEXECUTEINFOW* info);
shell_execute_fn set_shell_execute(shell_execute_fn fn);

// What process::state calls instead of WaitForSingleObject, for tests of
// callers that must see a handle that can no longer be waited on.
using process_wait_fn = DWORD(WINAPI*)(HANDLE handle, DWORD milliseconds);
process_wait_fn set_process_wait(process_wait_fn fn);

// Stand-ins for the two token tests, for tests of callers that must see what
// Wine cannot show (a limited token, no administrator).
using token_test_fn = bool (*)();
token_test_fn set_admin_test(token_test_fn fn);
token_test_fn set_limited_token_test(token_test_fn fn);

}  // namespace seams
}  // namespace util
