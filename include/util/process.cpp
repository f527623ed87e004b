#include "util/process.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <map>
#include <vector>

#include "util/dll_search.h"
#include "util/system.h"
#include "util/trace.h"
#include "util/unique_handle.h"
#include "util/seams.h"

namespace util {
namespace {

std::atomic<seams::shell_execute_fn> g_shell_execute{nullptr};
std::atomic<seams::create_process_fn> g_start_hidden{nullptr};
std::atomic<seams::account_names_fn> g_account_names{nullptr};

// The start-up record shared by the plain start and the start with a token.
struct start_setup {
    start_setup(HANDLE in, HANDLE out, HANDLE err) {
        info.cb = sizeof(info);
        inherit = in || out || err;
        if (inherit) {
            info.dwFlags = STARTF_USESTDHANDLES;
            info.hStdInput = in ? in : GetStdHandle(STD_INPUT_HANDLE);
            info.hStdOutput = out ? out : GetStdHandle(STD_OUTPUT_HANDLE);
            info.hStdError = err ? err : GetStdHandle(STD_ERROR_HANDLE);
        }
    }
    STARTUPINFOW info = {};
    bool inherit = false;
};

// A writable command line: the quoted program first, so that the child
// reads its parameters as parameters and not as its own name. Without an
// application the parameters are the whole command line.
std::vector<wchar_t> command_line(const std::wstring& application, const std::wstring& parameters) {
    std::wstring line;
    if (!application.empty()) {
        line = L"\"" + application + L"\"";
        if (!parameters.empty()) line += L" " + parameters;
    } else {
        line = parameters;
    }
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    return buffer;
}

const wchar_t* or_null(const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); }
wchar_t* or_null(std::vector<wchar_t>& s) { return s.size() > 1 ? s.data() : nullptr; }

DWORD creation_flags(bool show) { return show ? 0 : CREATE_NO_WINDOW; }

// Hands out the handle of a started process; a start that gave none is a
// failure, since nobody could watch or stop what it started.
bool take_process(HANDLE started, HANDLE* process) {
    if (!started) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (process)
        *process = started;
    else
        CloseHandle(started);
    return true;
}

using with_token_fn = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                    LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// Neither a program nor a command line: refused here, since not every
// system rejects it cleanly.
bool nothing_to_start(const std::wstring& application, const std::wstring& parameters) {
    if (!application.empty() || !parameters.empty()) return false;
    SetLastError(ERROR_INVALID_PARAMETER);
    return true;
}

DWORD start_with_shell_token(with_token_fn start, const std::wstring& application,
                             const std::wstring& parameters, HANDLE in, HANDLE out, HANDLE err,
                             HANDLE* process, bool show) {
    if (nothing_to_start(application, parameters)) return ERROR_INVALID_PARAMETER;
    start_setup setup(in, out, err);
    // Without a shell (a service, a bare desktop) there is no user to start
    // for; process id 0 would name the idle process instead.
    HWND shell_window = GetShellWindow();
    DWORD shell_id = 0;
    if (shell_window) GetWindowThreadProcessId(shell_window, &shell_id);
    if (!shell_id) return ERROR_INVALID_WINDOW_HANDLE;

    const kernel_handle shell(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shell_id));
    if (!shell) return GetLastError();
    kernel_handle token, primary;
    if (!OpenProcessToken(shell.get(), TOKEN_DUPLICATE, token.put())) return GetLastError();
    if (!DuplicateTokenEx(token.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                          TokenPrimary, primary.put()))
        return GetLastError();
    std::vector<wchar_t> line = command_line(application, parameters);
    PROCESS_INFORMATION pi = {};
    if (!start(primary.get(), 0, or_null(application), or_null(line), creation_flags(show), nullptr,
               nullptr, &setup.info, &pi))
        return GetLastError();
    if (pi.hThread) CloseHandle(pi.hThread);
    if (!take_process(pi.hProcess, process)) return GetLastError();
    SetLastError(0);
    return 0;
}

}  // namespace

bool create_process(const std::wstring& application, const std::wstring& parameters,
                    HANDLE std_in, HANDLE std_out, HANDLE std_err, HANDLE* process, bool show) {
    if (nothing_to_start(application, parameters)) return false;
    start_setup setup(std_in, std_out, std_err);
    std::vector<wchar_t> line = command_line(application, parameters);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(or_null(application), or_null(line), nullptr, nullptr,
                        setup.inherit ? TRUE : FALSE, creation_flags(show), nullptr, nullptr,
                        &setup.info, &pi))
        return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    return take_process(pi.hProcess, process);
}

namespace {

// How an entry's name (up to its first '=' after the first character) sorts
// against an upper-case ASCII name ending with '=': as the system sorts its
// block, without case.
int compare_name(const wchar_t* entry, const wchar_t* name) {
    for (int i = 0;; ++i) {
        wchar_t c = entry[i] == L'=' && i ? L'\0' : entry[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
        const wchar_t n = name[i] == L'=' ? L'\0' : name[i];
        if (c != n) return c < n ? -1 : 1;
        if (!c) return 0;
    }
}

}  // namespace

std::wstring detail::with_temp_folder(const wchar_t* block, const std::wstring& folder) {
    static const wchar_t* const names[] = {L"TEMP=", L"TMP="};
    std::wstring out;
    int next = 0;  // the first of names not written yet
    for (const wchar_t* e = block;; e += std::wcslen(e) + 1) {
        for (; next < 2 && (!*e || compare_name(e, names[next]) >= 0); ++next)
            ((out += names[next]) += folder) += L'\0';
        if (!*e) break;
        if (compare_name(e, names[0]) && compare_name(e, names[1])) out.append(e, std::wcslen(e) + 1);
    }
    out += L'\0';
    return out;
}

namespace {

// An entry's name in upper case (ASCII letters only, as the system compares
// them): up to the first '=' after its first character.
std::wstring upper_name(const wchar_t* entry) {
    std::wstring name;
    for (int i = 0; entry[i] && (entry[i] != L'=' || i == 0); ++i)
        name += entry[i] >= L'a' && entry[i] <= L'z' ? static_cast<wchar_t>(entry[i] - 32) : entry[i];
    return name;
}

template <class Each>
void each_entry(const wchar_t* block, Each each) {
    for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) each(e);
}

}  // namespace

bool detail::account_name_allowed(const std::wstring& name) {
    const std::wstring n = upper_name((name + L"=").c_str());
    // Names of the user, the domain and the session, nothing a program
    // runs, loads, reads or connects to.
    static const wchar_t* const allowed[] = {L"USERNAME",   L"USERDOMAIN",  L"USERDOMAIN_ROAMINGPROFILE",
                                             L"USERDNSDOMAIN", L"SESSIONNAME", L"CLIENTNAME"};
    for (const wchar_t* a : allowed)
        if (n == a) return true;
    const seams::account_names_fn also = g_account_names.load();
    return also && also(n);
}

seams::account_names_fn seams::set_account_names(account_names_fn fn) { return g_account_names.exchange(fn); }

std::wstring detail::machine_environment(const wchar_t* machine, const wchar_t* account,
                                         const std::wstring& profile) {
    static const wchar_t kProfile[] = L"USERPROFILE";
    std::vector<std::pair<std::wstring, const wchar_t*>> entries;
    each_entry(machine, [&](const wchar_t* e) {
        std::wstring name = upper_name(e);
        if (name != kProfile) entries.emplace_back(std::move(name), e);
    });
    const std::wstring profile_entry = std::wstring(kProfile) + L"=" + profile;
    if (!profile.empty()) entries.emplace_back(kProfile, profile_entry.c_str());
    const std::size_t set = entries.size();
    each_entry(account, [&](const wchar_t* e) {
        std::wstring name = upper_name(e);
        const auto end = entries.begin() + static_cast<std::ptrdiff_t>(set);
        if (account_name_allowed(name) &&
            std::none_of(entries.begin(), end, [&](const auto& m) { return m.first == name; }))
            entries.emplace_back(std::move(name), e);
    });
    // Names are unique in the result: no order among equals to keep.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::wstring out;
    for (const auto& e : entries) out.append(e.second, std::wcslen(e.second) + 1);
    return out + L'\0';
}

bool start_hidden(const std::wstring& application, const std::wstring& parameters, const std::wstring& folder,
                  const std::wstring& temp, HANDLE* process) {
    if (nothing_to_start(application, std::wstring())) return false;
    std::wstring environment;
    {
        // The machine's variables alone: no token, nothing inherited. What
        // the account set (HKCU\Environment, the unelevated side's to write)
        // gives only names that say nothing of what the setup runs, loads,
        // reads or connects to; its profile folder is the one the system
        // records for this token, where only administrators write.
        // userenv.dll is taken from the system folder by its full path, as
        // every DLL of the program is, and looked up at run time.
        using create_fn = BOOL(WINAPI*)(void**, HANDLE, BOOL);
        using destroy_fn = BOOL(WINAPI*)(void*);
        using profile_fn = BOOL(WINAPI*)(HANDLE, wchar_t*, DWORD*);
        struct held_blocks {
            HMODULE userenv = load_system_dll("userenv.dll");
            destroy_fn destroy = nullptr;
            void* machine = nullptr;
            wchar_t* account = nullptr;
            ~held_blocks() {
                if (machine && destroy) destroy(machine);
                if (account) FreeEnvironmentStringsW(account);
                if (userenv) FreeLibrary(userenv);
            }
        } blocks;
        if (!blocks.userenv) return false;
        const auto create = reinterpret_cast<create_fn>(
            reinterpret_cast<void*>(GetProcAddress(blocks.userenv, "CreateEnvironmentBlock")));
        blocks.destroy = reinterpret_cast<destroy_fn>(
            reinterpret_cast<void*>(GetProcAddress(blocks.userenv, "DestroyEnvironmentBlock")));
        if (!create || !blocks.destroy) return false;
        if (!create(&blocks.machine, nullptr, FALSE)) return false;
        blocks.account = GetEnvironmentStringsW();
        if (!blocks.account) return false;
        // Without it the setup has no USERPROFILE: never the account's.
        wchar_t profile[MAX_PATH] = {};
        const auto profile_of = reinterpret_cast<profile_fn>(
            reinterpret_cast<void*>(GetProcAddress(blocks.userenv, "GetUserProfileDirectoryW")));
        kernel_handle token;
        DWORD size = MAX_PATH;
        if (!profile_of || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
            !profile_of(token.get(), profile, &size))
            profile[0] = L'\0';
        environment = detail::with_temp_folder(
            detail::machine_environment(static_cast<const wchar_t*>(blocks.machine), blocks.account, profile).c_str(),
            temp);
    }
    STARTUPINFOW info = {};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESHOWWINDOW;
    info.wShowWindow = SW_HIDE;
    std::vector<wchar_t> line = command_line(application, parameters);
    PROCESS_INFORMATION pi = {};
    const seams::create_process_fn call = g_start_hidden.load();
    if (!(call ? call : &CreateProcessW)(application.c_str(), or_null(line), nullptr, nullptr, FALSE,
                                         CREATE_UNICODE_ENVIRONMENT, &environment[0], or_null(folder), &info,
                                         &pi))
        return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    return take_process(pi.hProcess, process);
}

seams::create_process_fn seams::set_create_process(create_process_fn fn) { return g_start_hidden.exchange(fn); }

DWORD run_unelevated(const std::wstring& application, const std::wstring& parameters,
                     HANDLE std_in, HANDLE std_out, HANDLE std_err, HANDLE* process, bool show) {
    if (!is_vista_or_later() || is_token_limited())
        return create_process(application, parameters, std_in, std_out, std_err, process, show)
                   ? 0
                   : GetLastError();
    HMODULE advapi = LoadLibraryW(L"Advapi32.dll");
    if (!advapi) return GetLastError();
    // Vista and later only: looked up so that the program still loads on XP.
    auto start = reinterpret_cast<with_token_fn>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "CreateProcessWithTokenW")));
    DWORD result = start ? start_with_shell_token(start, application, parameters, std_in, std_out,
                                                  std_err, process, show)
                         : GetLastError();
    FreeLibrary(advapi);
    return result;
}

bool run_elevated(std::wstring file, std::wstring parameters, HANDLE* process, bool show) {
    if (file.empty() && !parameters.empty()) {
        std::size_t end;
        if (parameters[0] == L'"') {
            end = parameters.find(L'"', 1);
        } else {
            end = parameters.find(L' ');
        }
        if (end == std::wstring::npos) return false;
        file = parameters.substr(0, end + 1);
        parameters.erase(0, end + 1);
    }
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = show ? SW_SHOWDEFAULT : SW_HIDE;
    seams::shell_execute_fn call = g_shell_execute.load();
    if (!(call ? call : &ShellExecuteExW)(&info)) return false;
    return take_process(info.hProcess, process);
}

void spawn_unelevated(const std::wstring& application, const std::wstring& parameters) {
    HANDLE started = nullptr;
    if (run_unelevated(application, parameters, nullptr, nullptr, nullptr, &started, true) == 0 &&
        started)
        CloseHandle(started);
}

seams::shell_execute_fn seams::set_shell_execute(shell_execute_fn fn) { return g_shell_execute.exchange(fn); }

bool process::start(const std::wstring& parameters, bool show, bool elevated, bool run_as_admin) {
    close();
    last_error = 0;
    const bool started = elevated || run_as_admin
                             ? run_elevated(program, parameters, &handle, show)
                             : create_process(program, parameters, nullptr, nullptr, nullptr,
                                              &handle, show);
    // Only a failure leaves an error: a start that worked may still have left
    // a stale code behind.
    last_error = started ? 0 : GetLastError();
    return started;
}

bool is_descendant_of(DWORD pid, DWORD ancestor) {
    if (!pid || !ancestor || pid == ancestor) return false;
    std::map<DWORD, DWORD> parent;
    {
        const kernel_handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snap) return false;
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snap.get(), &entry); more;
             more = Process32NextW(snap.get(), &entry))
            parent[entry.th32ProcessID] = entry.th32ParentProcessID;
    }
    if (!parent.count(ancestor)) return false;
    // A parent id may have been reused by an unrelated process since; the
    // chain is bounded so that a cycle of reused ids ends.
    DWORD at = pid;
    for (int links = 0; links < 32; ++links) {
        auto it = parent.find(at);
        if (it == parent.end() || it->second == 0 || it->second == at) return false;
        if (it->second == ancestor) return true;
        at = it->second;
    }
    return false;
}

bool process::open(DWORD process_id) {
    close();
    handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE,
                         process_id);
    last_error = handle ? 0 : GetLastError();
    return handle != nullptr;
}

void process::close() {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

bool process::terminate() {
    if (!handle) return true;
    if (TerminateProcess(handle, 0)) return true;
    last_error = GetLastError();
    return false;
}

namespace {
seams::process_wait_fn g_wait = nullptr;
}  // namespace

seams::process_wait_fn seams::set_process_wait(process_wait_fn fn) {
    seams::process_wait_fn previous = g_wait;
    g_wait = fn;
    return previous;
}

bool process::wait(DWORD milliseconds) { return state(milliseconds) == process_state::ended; }

process_state process::state(DWORD milliseconds) {
    if (!handle) return process_state::ended;
    switch ((g_wait ? g_wait : &WaitForSingleObject)(handle, milliseconds)) {
    case WAIT_OBJECT_0:
        return process_state::ended;
    case WAIT_TIMEOUT:
        return process_state::running;
    default:
        last_error = GetLastError();
        return process_state::failed;
    }
}

std::wstring process::error_text() const { return system_error_text(last_error); }

}  // namespace util

extern "C" void util_run_unelevated_a(const char* application, const char* parameters) {
    util::spawn_unelevated(util::ansi_to_wide(std::string(application ? application : "")),
                           util::ansi_to_wide(std::string(parameters ? parameters : "")));
}

extern "C" void util_run_unelevated_w(const wchar_t* application, const wchar_t* parameters) {
    util::spawn_unelevated(application ? application : L"", parameters ? parameters : L"");
}
