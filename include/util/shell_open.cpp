#include "util/shell_open.h"

#include <atomic>

#include "util/cs_mutex.h"
#include "util/process.h"
#include "util/string_conv.h"
#include "util/trace.h"
#include "util/seams.h"

namespace util {
namespace {

std::atomic<seams::shell_open_fn> g_stand_in{nullptr};

cs_mutex& routes_lock() {
    static cs_mutex lock;
    return lock;
}

shell_open_routes& routes_in_use() {
    static shell_open_routes routes;
    return routes;
}

shell_open_routes routes() {
    cs_guard guard(&routes_lock());
    return routes_in_use();
}

std::wstring explorer_path() {
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring path = folder;
    if (path.back() != L'\\') path += L'\\';
    return path + L"explorer.exe";
}

bool one_argument(const std::wstring& address) {
    if (address.empty()) return false;
    for (wchar_t c : address)
        if (c == L'"' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Quoted as one argument: backslashes before the closing mark are doubled,
// or the last of them would escape it.
std::wstring quoted(const std::wstring& address) {
    const std::size_t last = address.find_last_not_of(L'\\');
    const std::size_t trailing = address.size() - (last == std::wstring::npos ? 0 : last + 1);
    return L"\"" + address + std::wstring(trailing, L'\\') + L"\"";
}

bool open_for_user(const std::wstring& address) {
    if (!one_argument(address)) return false;
    const shell_open_routes r = routes();
    const std::wstring opener = r.opener.empty() ? explorer_path() : r.opener;
    if (opener.empty()) return false;
    const DWORD result =
        run_unelevated(opener, quoted(address), nullptr, nullptr, nullptr, nullptr, true);
    if (result == 0) return true;
    // Without a shell window there is no desktop user's token to take, and
    // the shell's own "open" from here would run, elevated, whatever the
    // user's HKCU associations name: nothing is opened.
    if (result == ERROR_INVALID_WINDOW_HANDLE)
        trace("shell_open: no shell window to open %s for the desktop user; nothing opened",
              wide_to_ansi(address).c_str());
    return false;
}

}  // namespace

bool shell_open(const std::wstring& address) {
    const seams::shell_open_fn stand_in = g_stand_in.load();
    return stand_in ? stand_in(address) : open_for_user(address);
}

seams::shell_open_fn seams::set_shell_open(shell_open_fn fn) { return g_stand_in.exchange(fn); }

shell_open_routes set_shell_open_routes(const shell_open_routes& routes) {
    cs_guard guard(&routes_lock());
    shell_open_routes old = routes_in_use();
    routes_in_use() = routes;
    return old;
}

}  // namespace util
