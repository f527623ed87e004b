// Starting programs (plain, elevated, with the desktop user's token) and the
// record of a started or watched process.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "util/string_conv.h"

namespace util {

// The plain start. parameters are the program's own: the command line the
// child sees is the quoted application path, a blank and the parameters.
// Standard handles that are null are the process's own; giving any of them
// makes the child inherit handles. show false starts with CREATE_NO_WINDOW.
// On success *process receives the process handle, which the caller closes.
// False on failure; GetLastError() tells why.
bool create_process(const std::wstring& application, const std::wstring& parameters,
                    HANDLE std_in, HANDLE std_out, HANDLE std_err, HANDLE* process, bool show);

// Starts application with CreateProcessW, its window hidden (SW_HIDE through
// STARTF_USESHOWWINDOW), with folder as its current folder, in the machine's
// environment (CreateEnvironmentBlock without a token, from userenv.dll in
// the system folder, then detail::machine_environment: the account's block
// comes from HKCU too, which its unelevated side writes, so it adds only a
// few names; USERPROFILE is this token's profile folder) with TEMP and TMP
// naming temp:
// the start for a program that the elevated run has checked and placed
// itself, which looks nothing up in the registry. The command line is as
// create_process makes it.
// On success *process receives the process handle. False on failure;
// GetLastError() tells why.
bool start_hidden(const std::wstring& application, const std::wstring& parameters, const std::wstring& folder,
                  const std::wstring& temp, HANDLE* process);

namespace detail {
// The environment block given (NUL-ended "name=value" entries, an empty one
// last) with every TEMP and TMP, in any case, replaced by one of each naming
// folder, at the place the system's order (names compared without case)
// gives it.
std::wstring with_temp_folder(const wchar_t* block, const std::wstring& folder);
// The block a program of the elevated run's own is started with: every entry
// of machine (the system's variables alone, as the environment made without
// a token holds them) but USERPROFILE, which names profile instead (none when
// it is empty), then those of account that account_name_allowed lets through
// and machine does not set, in the system's order.
std::wstring machine_environment(const wchar_t* machine, const wchar_t* account, const std::wstring& profile);
// USERNAME, USERDOMAIN, USERDOMAIN_ROAMINGPROFILE, USERDNSDOMAIN, SESSIONNAME
// and CLIENTNAME, without case: names of the user, the domain and the
// session (and what a test adds through its seam). Every other name of the
// account may say what a program runs, loads, reads or connects to, or where
// it looks.
bool account_name_allowed(const std::wstring& name);
}  // namespace detail

// Starts with the token of the user's shell when this process runs with a
// full token on Vista or later (so an elevated installer starts the product
// as the desktop user); otherwise the plain start. 0 when started, else a
// Windows error code (ERROR_INVALID_WINDOW_HANDLE when there is no shell).
DWORD run_unelevated(const std::wstring& application, const std::wstring& parameters,
                     HANDLE std_in, HANDLE std_out, HANDLE std_err, HANDLE* process, bool show);

// Starts through the shell with the "runas" verb. With an empty file the
// program is split off the front of the parameters (a quoted path, or the
// text through the first blank); parameters that cannot be split fail
// without a system call. A refused elevation prompt fails with the system's
// ERROR_CANCELLED; a start that gives no process handle fails with
// ERROR_INVALID_HANDLE.
bool run_elevated(std::wstring file, std::wstring parameters, HANDLE* process, bool show);

// Flat starts: run_unelevated shown, no standard handles, the handle closed.
void spawn_unelevated(const std::wstring& application, const std::wstring& parameters);

// The process pid runs now and was started, directly or through others, by
// the process ancestor (a parent chain of at most 32 links in one snapshot of
// the running processes). False when either cannot be found.
bool is_descendant_of(DWORD pid, DWORD ancestor);

enum class process_state { ended, running, failed };

// A started or watched process. It belongs to its owner's thread.
class process {
public:
    process() = default;
    ~process() { close(); }
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    // Starts program with the parameters: elevated when either flag is set,
    // else the plain start. A held handle is closed first.
    bool start(const std::wstring& parameters, bool show, bool elevated, bool run_as_admin);
    // Watches a running process by id.
    bool open(DWORD process_id);
    void close();
    // Both true at once when no process is held.
    bool terminate();
    // True when the process has ended (or none is held).
    bool wait(DWORD milliseconds);
    // ended (or none held), running when the time ran out, failed when the
    // handle cannot be waited on (its error then in last_error).
    process_state state(DWORD milliseconds);
    std::wstring error_text() const;

    xstring program;
    HANDLE handle = nullptr;
    DWORD last_error = 0;  // after the last start, open or failed terminate
};

}  // namespace util

// Flat entry points for the un-elevated start; a null command line is empty.
extern "C" void util_run_unelevated_a(const char* application, const char* parameters);
extern "C" void util_run_unelevated_w(const wchar_t* application, const wchar_t* parameters);
