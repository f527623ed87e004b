/*
 * Tests util::process and the start helpers against zm_test_child.exe, which lies beside this
 * program and can exit with a given code, print text, wait on named events or write its command
 * line to a file. Real starts check parameters, waiting, state, termination, ancestry and error
 * codes. Seams replace CreateProcess, ShellExecuteEx and the limited-token test, so the
 * environment that start_hidden builds, the shell request for elevation and the unelevated routes
 * can be checked without a prompt or a desktop user. The globals g_startedWith and g_shell carry
 * what the fakes saw back to the tests.
 */
#include "util/process.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_folder.h"
#include "test_latch.h"
#include "trace_lines.h"
#include "util/format.h"
#include "util/shell_open.h"
#include "util/system.h"
#include "util/trace.h"
#include "util/seams.h"

namespace {

using zm_test::kGenerousMs;
using zm_test::latch;

// The test child lies beside this test program.
std::wstring child_path() {
    // The directory is everything up to the last separator of either kind in this module's path.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"zm_test_child.exe";
}

DWORD exit_code(HANDLE process) {
    // The starting value stays if GetExitCodeProcess fails, so a failed query matches no expected
    // exit code.
    DWORD code = 12345;
    GetExitCodeProcess(process, &code);
    return code;
}

// A pair of named events for a child in "hold" mode.
struct Hold {
    // The names combine the process id with a per-process counter, so Hold objects in this run,
    // and in other runs at the same time, do not share events.
    Hold() {
        static std::atomic<int> counter{0};
        const std::wstring base = util::format(L"zm_test_%lu_%d", GetCurrentProcessId(), ++counter);
        ready_name = base + L"_ready";
        go_name = base + L"_go";
        ready.reset(new latch(ready_name));
        go.reset(new latch(go_name));
    }
    ~Hold() { go->set(); }  // never leave a child waiting
    // Builds the child's hold-mode command line: the ready event name, the go event name and the
    // exit code. HeldChild waits on ready and then sets go to end the child.
    std::wstring parameters(int code) const {
        return util::format(L"hold %s %s %d", ready_name.c_str(), go_name.c_str(), code);
    }
    std::wstring ready_name, go_name;
    std::unique_ptr<latch> ready, go;
};

// Both window modes must pass the parameters after the program name. The exit code 7 shows that
// the child read exit as its command.
TEST(Process, ChildSeesItsParametersAsParameters) {
    for (const bool show : {false, true}) {
        util::process p;
        p.program = child_path();
        ASSERT_TRUE(p.start(L"exit 7", show, false, false)) << p.last_error;
        EXPECT_EQ(p.last_error, 0u);
        ASSERT_NE(p.handle, nullptr);
        ASSERT_TRUE(p.wait(kGenerousMs));
        EXPECT_EQ(exit_code(p.handle), 7u) << "99: the child took its first parameter for its name";
    }
}

// An environment block from its entries, and back.
std::wstring Block(const std::vector<std::wstring>& entries) {
    // Each entry ends in a NUL and one more NUL ends the block, so an empty list gives a single
    // NUL.
    std::wstring block;
    for (const std::wstring& e : entries) block += e + L'\0';
    return block + L'\0';
}

std::vector<std::wstring> Entries(const std::wstring& block) {
    std::vector<std::wstring> entries;
    // Walks the NUL-terminated entries up to the empty one. Rebuilding the block and comparing
    // sizes catches any data left after the final NUL.
    for (const wchar_t* e = block.c_str(); *e; e += entries.back().size() + 1) entries.push_back(e);
    EXPECT_EQ(block.size(), Block(entries).size()) << "not one block";
    return entries;
}

// Every TEMP and TMP, in any case, gives way to one of each naming the
// folder, where the system's order (without case) puts it; nothing else
// changes.
TEST(StartHidden, EnvironmentNamesTheGivenTempFolder) {
    const std::wstring f = L"C:\\Windows\\Temp\\zm-1\\Temp";
    // Other entries keep their places, duplicates in any case collapse into one entry, and only
    // names are matched, never values. In the neither-there row TEMP goes before TEMPO and TMP
    // after it, because a name sorts before any longer name it begins.
    const struct Case {
        const char* what;
        std::vector<std::wstring> given, expected;
    } cases[] = {
        {"both there",
         {L"=C:=C:\\x", L"PATH=p", L"TEMP=C:\\Users\\u\\Temp", L"TMP=C:\\Users\\u\\Temp", L"windir=w"},
         {L"=C:=C:\\x", L"PATH=p", L"TEMP=" + f, L"TMP=" + f, L"windir=w"}},
        {"in other cases, beside names that share their start",
         {L"Te=1", L"temp=u", L"TEMPX=2", L"Tmp=u", L"TMP_=3", L"TMPA=4"},
         {L"Te=1", L"TEMP=" + f, L"TEMPX=2", L"TMP=" + f, L"TMP_=3", L"TMPA=4"}},
        {"neither there", {L"A=1", L"TEMPO=2", L"Z=3"}, {L"A=1", L"TEMP=" + f, L"TEMPO=2", L"TMP=" + f, L"Z=3"}},
        {"twice", {L"TEMP=u", L"Temp=v", L"TMP=u", L"tmp=v"}, {L"TEMP=" + f, L"TMP=" + f}},
        {"a value holding the name", {L"A=TEMP=u", L"TEMP=TMP=x"}, {L"A=TEMP=u", L"TEMP=" + f, L"TMP=" + f}},
        {"empty", {}, {L"TEMP=" + f, L"TMP=" + f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring given = Block(c.given);
        EXPECT_EQ(Entries(util::detail::with_temp_folder(given.c_str(), f)), c.expected);
    }
}

// The machine's block stands, but for USERPROFILE, which names the profile
// given (or nothing); the account adds only the user's, domain's and
// session's names that the machine does not set, in the system's order.
TEST(StartHidden, EnvironmentIsTheMachinesWithHarmlessAccountNames) {
    const std::vector<std::wstring> machine = {L"ComSpec=C:\\Windows\\system32\\cmd.exe",
                                               L"Path=C:\\Windows\\system32", L"PATHEXT=.COM;.EXE",
                                               L"USERNAME=SYSTEM", L"USERPROFILE=C:\\Users\\Default",
                                               L"windir=C:\\Windows"};
    const std::wstring profile = L"C:\\Users\\admin";
    // mine is the machine block with only USERPROFILE changed to the given profile.
    const std::vector<std::wstring> mine = {machine[0], machine[1], machine[2], machine[3],
                                            L"USERPROFILE=" + profile, machine[5]};
    const struct Case {
        const char* what;
        std::vector<std::wstring> account;
        std::wstring profile;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"the account's own values of the machine's names",
         {L"COMSPEC=C:\\u\\cmd.exe", L"PATH=C:\\u;C:\\Windows\\system32", L"UserName=u",
          L"USERPROFILE=C:\\Users\\u", L"WinDir=C:\\u"},
         profile, mine},
        {"names of programs, places and options",
         {L"=C:=C:\\u", L"__COMPAT_LAYER=RunAsInvoker", L"APPDATA=C:\\u", L"COR_PROFILER_PATH=C:\\u\\p.dll",
          L"HOME=C:\\u", L"HOMEPATH=\\u", L"HTTPS_PROXY=u:8080", L"JAVA_TOOL_OPTIONS=-javaagent:C:\\u\\a.jar",
          L"LOGONSERVER=\\\\u", L"OPENSSL_CONF=C:\\u\\o.cnf", L"PYTHONHOME=C:\\u", L"SSL_CERT_FILE=C:\\u\\ca.pem",
          L"USERNAMEX=u", L"zm=1"},
         profile, mine},
        {"the user's, domain's and session's names",
         {L"ClientName=pc", L"SESSIONNAME=RDP-Tcp#0", L"USERDNSDOMAIN=CORP.EXAMPLE", L"USERDOMAIN=CORP",
          L"USERDOMAIN_ROAMINGPROFILE=CORP"},
         profile,
         {L"ClientName=pc", machine[0], machine[1], machine[2], L"SESSIONNAME=RDP-Tcp#0",
          L"USERDNSDOMAIN=CORP.EXAMPLE", L"USERDOMAIN=CORP", L"USERDOMAIN_ROAMINGPROFILE=CORP", machine[3],
          L"USERPROFILE=" + profile, machine[5]}},
        {"no profile known", {L"USERPROFILE=C:\\Users\\u"}, L"",
         {machine[0], machine[1], machine[2], machine[3], machine[5]}},
        {"no account block", {}, profile, mine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring m = Block(machine), a = Block(c.account);
        EXPECT_EQ(Entries(util::detail::machine_environment(m.c_str(), a.c_str(), c.profile)), c.expected);
    }
}

// What start_hidden handed the system as the setup's environment.
std::vector<std::wstring> g_startedWith;
// Replaces CreateProcessW through the seam. It copies the entries of the environment block it
// receives and then fails with ERROR_ACCESS_DENIED, so start_hidden returns false after building
// the block. A null block leaves the list empty.
BOOL WINAPI CaptureEnvironment(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                               LPVOID environment, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    g_startedWith.clear();
    for (auto e = static_cast<const wchar_t*>(environment); e && *e; e += g_startedWith.back().size() + 1)
        g_startedWith.push_back(e);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The process's own variables (the account's block the setup's is made
// from) planted for a test, as they were afterwards.
class PlantedVariables {
public:
    // Saves the current value and whether the variable existed, then sets the new value.
    // GetLastError tells an empty existing value from an absent one, since both make the call
    // return zero.
    void Plant(const std::wstring& name, const std::wstring& value) {
        wchar_t old[32767];
        const DWORD n = GetEnvironmentVariableW(name.c_str(), old, 32767);
        saved_.push_back({name, std::wstring(old, n), n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND});
        SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    // Restores in reverse order, so a name planted twice gets its first saved value back. Absent
    // variables are deleted by passing nullptr.
    ~PlantedVariables() {
        for (auto v = saved_.rbegin(); v != saved_.rend(); ++v)
            SetEnvironmentVariableW(v->name.c_str(), v->was ? v->value.c_str() : nullptr);
    }

private:
    struct Saved {
        std::wstring name, value;
        bool was;
    };
    std::vector<Saved> saved_;
};

// Uppercases ASCII letters only, which is enough for the variable names compared here.
std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    return s;
}

// The value of name in entries, or nullptr.
const std::wstring* ValueIn(const std::vector<std::wstring>& entries, const std::wstring& name) {
    // The name runs to the first = after index 0, so entries like =C:=... keep their leading =.
    // The result is stored in one static string that the next call overwrites, so a returned
    // pointer is valid only until the next call.
    static std::wstring value;
    for (const std::wstring& e : entries)
        if (Upper(e.substr(0, e.find(L'=', 1))) == Upper(name)) return &(value = e.substr(e.find(L'=', 1) + 1));
    return nullptr;
}

// Whatever the account's block holds (HKCU\Environment is the unelevated
// side's to write) says nothing of what the setup runs, loads, reads or
// where it connects: the machine's block reaches the setup whole, the
// account adds only the user's, domain's and session's names, and the
// profile folder is the one the system records for the run's token.
TEST(StartHidden, SetupTakesTheMachinesBlockAndOnlyHarmlessAccountNames) {
    static const wchar_t* const planted[] = {
        L"OPENSSL_CONF",      L"OPENSSL_ENGINES", L"OPENSSL_MODULES", L"JAVA_TOOL_OPTIONS", L"_JAVA_OPTIONS",
        L"JDK_JAVA_OPTIONS",  L"NODE_OPTIONS",    L"NODE_EXTRA_CA_CERTS", L"PERL5OPT",      L"PERL5LIB",
        L"PYTHONHOME",        L"PYTHONSTARTUP",   L"TCL_LIBRARY",     L"TK_LIBRARY",        L"RUBYOPT",
        L"HTTP_PROXY",        L"HTTPS_PROXY",     L"FTP_PROXY",       L"ALL_PROXY",         L"NO_PROXY",
        L"SSL_CERT_FILE",     L"SSL_CERT_DIR",    L"CURL_CA_BUNDLE",  L"REQUESTS_CA_BUNDLE", L"HOME",
        L"USERPROFILE",       L"APPDATA",         L"LOCALAPPDATA",    L"HOMEDRIVE",         L"HOMEPATH",
        L"HOMESHARE"};
    // Keeps the count of 31 used in the failure message in step with the list.
    static_assert(sizeof planted / sizeof *planted == 31, "the names planted");
    static const wchar_t* const allowed[] = {L"SESSIONNAME", L"CLIENTNAME", L"USERDNSDOMAIN"};
    const std::wstring temp = L"C:\\Windows\\Temp\\zm-own";
    {
        PlantedVariables plant;
        for (const wchar_t* name : planted) plant.Plant(name, std::wstring(L"C:\\planted\\") + name);
        for (const wchar_t* name : allowed) plant.Plant(name, std::wstring(L"zm-") + name);
        // While the seam is set, start_hidden builds the environment but starts nothing. The seam
        // is reset inside the scope, before PlantedVariables puts the process's own values back.
        util::seams::set_create_process(&CaptureEnvironment);
        HANDLE process = nullptr;
        EXPECT_FALSE(util::start_hidden(child_path(), L"exit 0", L"", temp, &process));
        util::seams::set_create_process(nullptr);
    }
    // The check runs after the planted values are restored, so only g_startedWith still holds what
    // start_hidden built from them.
    ASSERT_FALSE(g_startedWith.empty());
    int through = 0;
    for (const std::wstring& e : g_startedWith)
        if (e.find(L"C:\\planted\\") != std::wstring::npos) {
            ADD_FAILURE() << "reaches the setup: " << util::wide_to_utf8(e);
            ++through;
        }
    EXPECT_EQ(through, 0) << "of 31 planted";
    for (const wchar_t* name : allowed) {
        const std::wstring* value = ValueIn(g_startedWith, name);
        EXPECT_TRUE(value && *value == std::wstring(L"zm-") + name) << util::wide_to_utf8(name);
    }
    // The machine's own block, but its TEMP and TMP (the run's folder) and
    // its USERPROFILE (the token's).
    using create_fn = BOOL(WINAPI*)(void**, HANDLE, BOOL);
    using destroy_fn = BOOL(WINAPI*)(void*);
    using profile_fn = BOOL(WINAPI*)(HANDLE, wchar_t*, DWORD*);
    // userenv is loaded at run time and its functions are looked up by name.
    // CreateEnvironmentBlock with no token and no inheritance gives the machine's own block to
    // compare against.
    HMODULE userenv = LoadLibraryW(L"userenv.dll");
    ASSERT_NE(userenv, nullptr);
    const auto create =
        reinterpret_cast<create_fn>(reinterpret_cast<void*>(GetProcAddress(userenv, "CreateEnvironmentBlock")));
    const auto destroy =
        reinterpret_cast<destroy_fn>(reinterpret_cast<void*>(GetProcAddress(userenv, "DestroyEnvironmentBlock")));
    const auto profile_of =
        reinterpret_cast<profile_fn>(reinterpret_cast<void*>(GetProcAddress(userenv, "GetUserProfileDirectoryW")));
    void* machine = nullptr;
    ASSERT_TRUE(create && destroy && profile_of && create(&machine, nullptr, FALSE));
    // Every machine entry except TEMP, TMP and USERPROFILE must reach the setup with its value
    // unchanged. The value is cut after the name's length plus the =, and uppercasing does not
    // change that length.
    for (auto e = static_cast<const wchar_t*>(machine); *e; e += std::wcslen(e) + 1) {
        const std::wstring entry = e, name = Upper(entry.substr(0, entry.find(L'=', 1)));
        if (name == L"TEMP" || name == L"TMP" || name == L"USERPROFILE") continue;
        const std::wstring* value = ValueIn(g_startedWith, name);
        EXPECT_TRUE(value && *value == entry.substr(name.size() + 1)) << util::wide_to_utf8(entry);
    }
    destroy(machine);
    HANDLE token = nullptr;
    wchar_t profile[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // The expected profile is the one the system records for this process's token.
    EXPECT_TRUE(profile_of(token, profile, &size));
    CloseHandle(token);
    FreeLibrary(userenv);
    const std::wstring* own = ValueIn(g_startedWith, L"USERPROFILE");
    EXPECT_TRUE(own && *own == profile) << util::wide_to_utf8(own ? *own : L"(none)");
    EXPECT_TRUE(ValueIn(g_startedWith, L"TEMP") && *ValueIn(g_startedWith, L"TEMP") == temp);
}

// A child that runs until told to end with 5.
class HeldChild : public ::testing::Test {
protected:
    // SetUp returns only after the child signals ready, so every test starts with the child
    // running.
    void SetUp() override {
        child.program = child_path();
        ASSERT_TRUE(child.start(hold.parameters(5), false, false, false));
        ASSERT_TRUE(hold.ready->wait());
    }
    Hold hold;
    util::process child;
};

TEST_F(HeldChild, WaitSeesItsEnd) {
    // wait(0) only polls: it returns false while the child runs.
    EXPECT_FALSE(child.wait(0));
    hold.go->set();
    ASSERT_TRUE(child.wait(kGenerousMs));
    EXPECT_EQ(exit_code(child.handle), 5u);
}

// A handle that cannot be waited on is neither running nor ended.
TEST_F(HeldChild, StateTellsRunningEndedAndFailed) {
    EXPECT_EQ(child.state(0), util::process_state::running);
    util::process bogus;
    bogus.handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FF0));  // names nothing
    // A handle the wait rejects gives the failed state, sets last_error and makes wait return
    // false. A null handle counts as ended.
    EXPECT_EQ(bogus.state(0), util::process_state::failed);
    EXPECT_NE(bogus.last_error, 0u);
    EXPECT_FALSE(bogus.wait(0));
    bogus.handle = nullptr;
    EXPECT_EQ(bogus.state(0), util::process_state::ended);
    hold.go->set();
    EXPECT_EQ(child.state(kGenerousMs), util::process_state::ended);
}

TEST_F(HeldChild, WatcherTerminatesIt) {
    util::process watcher;
    // open attaches a second process object to the same child by id. Terminating through it ends
    // the child with exit code 0, which the child's own handle then reports.
    ASSERT_TRUE(watcher.open(GetProcessId(child.handle)));
    EXPECT_EQ(watcher.last_error, 0u);
    EXPECT_FALSE(watcher.wait(0));
    EXPECT_TRUE(watcher.terminate());
    EXPECT_TRUE(watcher.wait(kGenerousMs));
    ASSERT_TRUE(child.wait(kGenerousMs));
    EXPECT_EQ(exit_code(child.handle), 0u);
}

TEST_F(HeldChild, DescendsFromItsStarterOnly) {
    const DWORD me = GetCurrentProcessId(), kid = GetProcessId(child.handle);
    // The first argument is the possible descendant and the second the ancestor. Only the started
    // child under this process gives true; the reversed pair, self, zero and unused ids all give
    // false.
    EXPECT_TRUE(util::is_descendant_of(kid, me));
    EXPECT_FALSE(util::is_descendant_of(me, kid));  // the other way round
    EXPECT_FALSE(util::is_descendant_of(me, me));
    EXPECT_FALSE(util::is_descendant_of(0, me));
    EXPECT_FALSE(util::is_descendant_of(kid, 0));
    // Ids are multiples of four: this one names no running process.
    EXPECT_FALSE(util::is_descendant_of(0x7FFFFFF0, me));
    EXPECT_FALSE(util::is_descendant_of(kid, 0x7FFFFFF0));
}

TEST(Process, FailuresKeepTheirError) {
    util::process p;
    p.program = child_path() + L".missing";
    // A failed start leaves no handle and keeps the system error, and error_text gives the same
    // text as system_error_text for that code.
    EXPECT_FALSE(p.start(L"exit 1", false, false, false));
    EXPECT_EQ(p.handle, nullptr);
    EXPECT_EQ(p.last_error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(p.error_text(), util::system_error_text(ERROR_FILE_NOT_FOUND));

    util::process none;
    EXPECT_FALSE(none.open(0));
    EXPECT_EQ(none.handle, nullptr);
    EXPECT_NE(none.last_error, 0u);
    // Nothing held: nothing to wait for or to stop.
    EXPECT_TRUE(none.wait(INFINITE));
    EXPECT_TRUE(none.terminate());
}

TEST(Process, StartAgainReplacesTheHandle) {
    util::process p;
    p.program = child_path();
    ASSERT_TRUE(p.start(L"exit 1", false, false, false));
    ASSERT_TRUE(p.wait(kGenerousMs));
    const HANDLE first = p.handle;
    DWORD flags = 0;
    // A second start on the same object replaces the handle. Handle values can be reused, so the
    // leak check runs only when the new value differs from the old one.
    ASSERT_TRUE(p.start(L"exit 2", false, false, false));
    ASSERT_TRUE(p.wait(kGenerousMs));
    EXPECT_EQ(exit_code(p.handle), 2u);
    if (p.handle != first) {
        EXPECT_FALSE(GetHandleInformation(first, &flags)) << "first handle leaked";
    }
}

TEST(CreateProcess, GivenStandardHandleReachesTheChild) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    // Only the pipe's write end is inheritable. The parent closes its copy right after the start,
    // so ReadFile sees the end of the pipe once the child exits.
    ASSERT_TRUE(CreatePipe(&read, &write, &inherit, 0));
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    HANDLE child = nullptr;
    const bool started =
        util::create_process(child_path(), L"print hello", nullptr, write, nullptr, &child, false);
    CloseHandle(write);
    std::string out;
    if (started) {
        char buffer[64];
        DWORD n = 0;
        while (ReadFile(read, buffer, sizeof(buffer), &n, nullptr) && n) out.append(buffer, n);
        EXPECT_EQ(WaitForSingleObject(child, kGenerousMs), WAIT_OBJECT_0);
        EXPECT_EQ(exit_code(child), 0u);
        CloseHandle(child);
    }
    CloseHandle(read);
    // The assertion comes after the cleanup, so the pipe is closed even when the start failed.
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(out, "hello");
}

// Records what the elevated start asked the shell for.
struct ShellCall {
    int calls = 0;
    SHELLEXECUTEINFOW info = {};
    std::wstring file, parameters, verb;
    bool has_directory = false;
    // What the fake returns, what it sets as the last error, and what it hands back as the process
    // handle.
    BOOL result = TRUE;
    DWORD error = 0;
    HANDLE give = nullptr;
};
ShellCall g_shell;

// Records the request, with <null> for a missing string, and answers with the configured result,
// error and handle.
BOOL WINAPI fake_shell_execute(SHELLEXECUTEINFOW* info) {
    ++g_shell.calls;
    g_shell.info = *info;
    g_shell.file = info->lpFile ? info->lpFile : L"<null>";
    g_shell.parameters = info->lpParameters ? info->lpParameters : L"<null>";
    g_shell.verb = info->lpVerb ? info->lpVerb : L"<null>";
    g_shell.has_directory = info->lpDirectory != nullptr;
    info->hProcess = g_shell.give;
    SetLastError(g_shell.error);
    return g_shell.result;
}

class ElevatedStart : public ::testing::Test {
protected:
    // Resets the recorder, installs the fake, and restores the previous function when the test
    // ends.
    ElevatedStart() {
        g_shell = ShellCall();
        prev_ = util::seams::set_shell_execute(&fake_shell_execute);
    }
    ~ElevatedStart() override { util::seams::set_shell_execute(prev_); }

private:
    util::seams::shell_execute_fn prev_;
};

TEST_F(ElevatedStart, SplitsProgramOffTheParameters) {
    struct Case {
        const wchar_t* file;
        const wchar_t* parameters;
        bool splits;
        const wchar_t* shell_file;
        const wchar_t* shell_parameters;
    };
    // With an empty file, the program is split off the front of the parameters: a quoted program
    // up to its closing quote, an unquoted one up to and including the first blank. A lone
    // unquoted program or an unclosed quote cannot be split and fails without calling the shell.
    // When a file is given, file and parameters pass through unchanged.
    const Case cases[] = {
        {L"", L"\"C:\\Program Files\\a.exe\" /s", true, L"\"C:\\Program Files\\a.exe\"", L" /s"},
        {L"", L"\"C:\\a.exe\"", true, L"\"C:\\a.exe\"", L""},
        {L"", L"C:\\a.exe /s /dir=x", true, L"C:\\a.exe ", L"/s /dir=x"},
        {L"", L"C:\\a.exe", false, nullptr, nullptr},
        {L"", L"\"C:\\a.exe /s", false, nullptr, nullptr},
        {L"C:\\b.exe", L"/verysilent /dir=\"D:\\x y\"", true, L"C:\\b.exe",
         L"/verysilent /dir=\"D:\\x y\""},
        {L"C:\\b.exe", L"", true, L"C:\\b.exe", L""},
    };
    // set_shell_execute returns the previous function. The fixture has already installed the fake,
    // so the previous one is the fake itself.
    util::seams::shell_execute_fn real = util::seams::set_shell_execute(&fake_shell_execute);
    EXPECT_EQ(real, &fake_shell_execute);
    HANDLE self = nullptr;
    // A duplicated handle to this process is what the fake gives back as the process handle. It is
    // closed at the end of the test.
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    for (const auto& c : cases) {
        g_shell.calls = 0;
        g_shell.give = self;
        // The last error is set before each call, so the failing rows can show that run_elevated
        // leaves it untouched.
        SetLastError(4242);
        HANDLE got = nullptr;
        const bool ok = util::run_elevated(c.file, c.parameters, &got, false);
        EXPECT_EQ(ok, c.splits) << c.parameters;
        if (!c.splits) {
            EXPECT_EQ(g_shell.calls, 0) << c.parameters;
            EXPECT_EQ(GetLastError(), 4242u) << "the caller's error stays";
            EXPECT_EQ(got, nullptr);
            continue;
        }
        EXPECT_EQ(g_shell.calls, 1);
        EXPECT_EQ(g_shell.file, c.shell_file);
        EXPECT_EQ(g_shell.parameters, c.shell_parameters);
        EXPECT_EQ(got, self);
    }
    CloseHandle(self);
}

TEST_F(ElevatedStart, AsksTheShellForRunas) {
    for (const bool show : {false, true}) {
        HANDLE got = nullptr;
        // The shell is asked for runas with SEE_MASK_NOCLOSEPROCESS so that a process handle comes
        // back, with no owner window and no directory. show chooses SW_SHOWDEFAULT over SW_HIDE.
        g_shell.give = reinterpret_cast<HANDLE>(0x1234);
        EXPECT_TRUE(util::run_elevated(L"C:\\a.exe", L"/s", &got, show));
        EXPECT_EQ(got, reinterpret_cast<HANDLE>(0x1234));
        EXPECT_EQ(g_shell.info.cbSize, sizeof(SHELLEXECUTEINFOW));
        EXPECT_EQ(g_shell.info.fMask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS));
        EXPECT_EQ(g_shell.info.hwnd, nullptr);
        EXPECT_EQ(g_shell.verb, L"runas");
        EXPECT_FALSE(g_shell.has_directory);
        EXPECT_EQ(g_shell.info.nShow, show ? SW_SHOWDEFAULT : SW_HIDE);
    }
}

TEST_F(ElevatedStart, RefusedPromptFailsTheStartWithItsError) {
    g_shell.result = FALSE;
    g_shell.error = ERROR_CANCELLED;
    util::process p;
    p.program = L"C:\\setup.exe";
    // This start goes through the shell. A cancelled prompt leaves the shell's error in last_error
    // and no handle, and the program and parameters reach the shell separately.
    EXPECT_FALSE(p.start(L"/verysilent", false, true, false));
    EXPECT_EQ(p.last_error, static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(p.handle, nullptr);
    EXPECT_EQ(g_shell.file, L"C:\\setup.exe");
    EXPECT_EQ(g_shell.parameters, L"/verysilent");
    EXPECT_FALSE(p.error_text().empty());
}

TEST_F(ElevatedStart, StartWithoutProcessHandleIsAFailure) {
    g_shell.give = nullptr;  // the shell handed the file to something running
    util::process p;
    p.program = L"C:\\setup.exe";
    // The shell reports success but returns no process handle, and start turns this into a failure
    // with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(p.start(L"", true, false, true));
    EXPECT_EQ(g_shell.calls, 1);
    EXPECT_EQ(p.handle, nullptr);
    EXPECT_EQ(p.last_error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Through the real shell: Wine has no prompt and starts the child as it is.
TEST(ElevatedStartShell, StartsTheChild) {
    util::process p;
    p.program = child_path();
    ASSERT_TRUE(p.start(L"exit 6", false, true, false)) << p.last_error;
    ASSERT_NE(p.handle, nullptr);
    ASSERT_TRUE(p.wait(kGenerousMs));
    EXPECT_EQ(exit_code(p.handle), 6u);
}

// Results for the limited-token seam: limited reports a limited token and full a full one.
bool limited() { return true; }
bool full() { return false; }

class UnelevatedStart : public ::testing::Test {
protected:
    // Clears the seam after each test so later tests use the real check.
    ~UnelevatedStart() override { util::seams::set_limited_token_test(nullptr); }
};

TEST_F(UnelevatedStart, LimitedTokenUsesThePlainStart) {
    util::seams::set_limited_token_test(&limited);
    HANDLE child = nullptr;
    // With a limited token, run_unelevated starts the program directly and returns 0 with the
    // handle, or returns the start error with a null handle.
    ASSERT_EQ(util::run_unelevated(child_path(), L"exit 4", nullptr, nullptr, nullptr, &child, false),
              0u);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(WaitForSingleObject(child, kGenerousMs), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(child), 4u);
    CloseHandle(child);

    HANDLE none = nullptr;
    EXPECT_EQ(util::run_unelevated(child_path() + L".missing", L"", nullptr, nullptr, nullptr, &none,
                                   false),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(none, nullptr);
}

TEST_F(UnelevatedStart, FullTokenNeedsTheShellsWindow) {
    if (!util::is_vista_or_later()) GTEST_SKIP() << "only the plain start before Vista";
    util::seams::set_limited_token_test(&full);
    HANDLE child = nullptr;
    // With a full token the start needs the shell's window. Without one the result is
    // ERROR_INVALID_WINDOW_HANDLE with no child. With one, only a successful result is checked
    // further.
    const DWORD result =
        util::run_unelevated(child_path(), L"exit 3", nullptr, nullptr, nullptr, &child, false);
    if (GetShellWindow() == nullptr) {
        // Wine: no shell, so there is no user to start for.
        EXPECT_EQ(result, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_EQ(child, nullptr);
    } else if (result == 0) {
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(WaitForSingleObject(child, kGenerousMs), WAIT_OBJECT_0);
        EXPECT_EQ(exit_code(child), 3u);
        CloseHandle(child);
    }
}

TEST_F(UnelevatedStart, FlatEntriesStartTheProgram) {
    util::seams::set_limited_token_test(&limited);
    {
        Hold hold;
        // The flat entry points take wide or narrow strings and return nothing, so success shows
        // only as the held child signalling ready.
        util_run_unelevated_w(child_path().c_str(), hold.parameters(0).c_str());
        EXPECT_TRUE(hold.ready->wait());
    }
    {
        Hold hold;
        const std::string path = util::wide_to_ansi(child_path());
        const std::string parameters = util::wide_to_ansi(hold.parameters(0));
        util_run_unelevated_a(path.c_str(), parameters.c_str());
        EXPECT_TRUE(hold.ready->wait());
    }
    util_run_unelevated_w(child_path().c_str(), nullptr);  // starts and ends at once
    util_run_unelevated_a(nullptr, nullptr);               // nothing to start, no crash
    HANDLE none = nullptr;
    // An empty program is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(util::run_unelevated(L"", L"", nullptr, nullptr, nullptr, &none, false),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The test child stands in for the shell's program and writes the command
// line it got into a scratch file.
class ShellOpen : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        line_ = at(L"line.txt");
        // ZM_TEST_CHILD_LINE tells the child where to write its line, and use_opener makes the
        // child the program shell_open starts. TearDown restores the default routes and clears the
        // variable and the seam.
        ASSERT_TRUE(SetEnvironmentVariableW(L"ZM_TEST_CHILD_LINE", line_.c_str()));
        use_opener(child_path());
    }
    void TearDown() override {
        util::set_shell_open_routes(util::shell_open_routes());
        SetEnvironmentVariableW(L"ZM_TEST_CHILD_LINE", nullptr);
        util::seams::set_limited_token_test(nullptr);
        ScratchFolder::TearDown();
    }
    static void use_opener(const std::wstring& program) {
        util::shell_open_routes routes;
        routes.opener = program;
        util::set_shell_open_routes(routes);
    }
    // The arguments the started program got after its own name; none when
    // nothing was started within the wait.
    std::vector<std::wstring> wait_for_arguments() {
        // Read once it can be opened: the child renames a finished file into
        // place, and the name may show before it opens for reading.
        std::string bytes = content(line_);
        // Polls every 20 ms, up to kGenerousMs, while content still reports <missing>. The file is
        // deleted afterwards so the next address starts fresh.
        for (DWORD waited = 0; waited < kGenerousMs && bytes == "<missing>"; waited += 20) {
            Sleep(20);
            bytes = content(line_);
        }
        DeleteFileW(line_.c_str());
        if (bytes == "<missing>") return {};
        // The file holds the line as raw UTF-16. CommandLineToArgvW splits it as the child saw it,
        // and argv[0], the program itself, is dropped.
        const std::wstring line(reinterpret_cast<const wchar_t*>(bytes.data()),
                                bytes.size() / sizeof(wchar_t));
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
        std::vector<std::wstring> args(argv + 1, argv + argc);
        LocalFree(argv);
        return args;
    }
    std::wstring line_;
};

// The plain start stands for the start with the shell's token here: it is
// what run_unelevated does with a limited token, and Wine has no shell.
TEST_F(ShellOpen, TheDesktopUsersStartGetsTheAddressAsItsOneArgument) {
    // Each address must arrive as exactly one argument, so shell_open has to quote and escape it
    // against blanks, trailing backslashes and shell metacharacters.
    util::seams::set_limited_token_test(&limited);
    for (const wchar_t* address : {
             L"https://example.com/a?b=1&c=2#top",
             L"http://x.test/a b",      // a blank would split it unquoted
             L"https://x.test/dir\\",   // would escape the closing mark
             L"https://x.test/dir\\\\",
             L"https://x.test/a,b;c^d%22",
             L"www.example.com",
         }) {
        EXPECT_TRUE(util::shell_open(address)) << address;
        EXPECT_EQ(wait_for_arguments(), std::vector<std::wstring>{address}) << address;
    }
}

// With no shell window there is no desktop user to take a token from. The
// elevated process opens nothing itself: the unelevated side can end its own
// shell on purpose, and what the shell's "open" would run is chosen by
// associations it writes in HKCU.
TEST_F(ShellOpen, WithoutAShellNothingIsOpened) {
    if (!util::is_vista_or_later()) GTEST_SKIP() << "only the plain start before Vista";
    if (GetShellWindow() != nullptr) GTEST_SKIP() << "a shell is there to start for";
    util::seams::set_limited_token_test(&full);
    // Only one trace line may appear, and it must name both the reason and the address.
    zm_test::trace_lines lines;
    EXPECT_FALSE(util::shell_open(L"https://example.com/a b"));
    EXPECT_FALSE(present(line_)) << "the opener was started";
    const std::vector<std::string> traced = lines.get();
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_NE(traced[0].find("no shell window"), std::string::npos) << traced[0];
    EXPECT_NE(traced[0].find("https://example.com/a b"), std::string::npos) << traced[0];
}

// Neither route takes what cannot be one argument, nor does a failed start
// for the user fall back to opening it from this elevated process.
TEST_F(ShellOpen, OpensNothingItCannotHandOnWhole) {
    // Under either token kind, an empty address and addresses holding a quote, a newline, a tab or
    // a NUL are all refused. The NUL row gives an explicit length so the string keeps characters
    // after the NUL.
    for (auto token : {&limited, &full}) {
        util::seams::set_limited_token_test(token);
        for (const std::wstring& address : {
                 std::wstring(), std::wstring(L"https://x.test/\" --flag"),
                 std::wstring(L"https://x.test/a\nb"), std::wstring(L"https://x.test/\tb"),
                 std::wstring(L"https://x.test/\0calc", 19),
             })
            EXPECT_FALSE(util::shell_open(address)) << address;
    }
    util::seams::set_limited_token_test(&limited);
    // When the opener is missing, shell_open fails and tries no other route.
    use_opener(child_path() + L".missing");
    EXPECT_FALSE(util::shell_open(L"https://example.com/"));
}

}  // namespace
