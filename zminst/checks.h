// The checks that the main button runs on the start page before anything is
// downloaded, without the window: each gives an outcome that names the
// message to show. The window shows the box and stops at the first failure.
//
// Order of use (the licence box is the window's own, between 1 and 2):
//   1. windows_supported()
//   2. check_install_path(text of the path field) -> outcome and the path to use
//   3. check_products_running()
//   4. installed_version() -> ask with outcome::already_installed when not empty
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The instance mutex of the product, and those of the product and its
// sibling tools in the order they are probed. Narrow names.
std::string GetProductMutexName();
std::vector<std::string> GetProductMutexNames();

namespace zminst {

enum class outcome {
    ok,
    windows_too_old,     // 101011, error box
    path_incomplete,     // 101014, error box: empty, no drive or share root, bare root
    root_missing,        // 101015, error box
    illegal_characters,  // 101016, error box
    path_too_long,       // 101017, error box
    probe_denied,        // 101018, warning box (the first probe was refused)
    not_writable,        // 101018, error box (the second probe failed)
    place_unreachable,   // 101022, error box: reached as no drive-letter or share path
    others_may_change,   // 101019, error box naming the folder: not the administrators' alone
    product_running,     // 101012, warning box
    already_installed,   // 101013, warning box with Yes and No (mask 12): go on only on Yes
};

enum class box_kind { none, error, information, warning, link };

struct message {
    int key;             // 0 for outcome::ok
    box_kind kind;
    const wchar_t* text; // the translator's literal, "key,built-in text"
};

message message_for(outcome result);

// Windows 7 SP1 or later (the version seam is util::is_win7_sp1_or_later's
// overload that takes the version record).
bool windows_supported();
bool windows_supported(const OSVERSIONINFOEXW& version);

// Longest install path accepted, in wide characters, plus one.
constexpr std::size_t kMaxInstallPath = 200;

// The path as the later checks, the setup and the rollback use it: blanks at
// either end dropped; for a Windows path (or one that begins with two
// separators, a share in slash form) runs of separators collapsed to one
// backslash, except the separator right after a drive letter, and a leading
// pair of separators made the share prefix "\\".
std::wstring normalize_install_path(const std::wstring& path);

// Existence of a root (C:\ or \\server\share); util::exists unless given.
using exists_fn = std::function<bool(const std::wstring& root)>;

// The text-only checks on a normalised path, in order: complete (a drive or
// share root and something below it), root present (through root_exists),
// characters (the twelve, control characters, a misplaced colon, a device
// name as a component, a component that ends in a blank), length.
outcome validate_install_path(const std::wstring& path, const exists_fn& root_exists);
outcome validate_install_path(const std::wstring& path);

// Writability of the place path names (detail::place_of): first "test.txt"
// opened "a+" through the ANSI name in its nearest existing folder (removed
// again only when this check created it), then util::is_writable. The place
// judged in *place when given: what the run works on from then on.
outcome check_path_writable(const std::wstring& path, std::wstring* place = nullptr);

// An install folder that exists already (place, as check_path_writable
// gives it) must be the administrators' alone (util::judge_folder); a
// missing one is made so by the run.
outcome check_install_folder(const std::wstring& place);

struct path_check {
    outcome result;
    std::wstring path;  // the place judged (check_path_writable), once the text checks pass
};
// normalize_install_path, validate_install_path, check_path_writable and
// check_install_folder.
path_check check_install_path(const std::wstring& typed);

// product_running when one of the four instance mutexes exists; which one in
// *name when given.
outcome check_products_running(std::string* name = nullptr);

// "Installed Version" of HKLM "SOFTWARE\Zelmora" in kSetupRegistryView; empty
// when missing or unreadable.
std::wstring installed_version();

namespace detail {
// The folder the writability probe goes into: path itself (without trailing
// separators) when it exists, else its nearest existing parent, else the
// root the walk ends at. A link counts as existing when what it leads to
// does; the result may be a file or a link, which the probes then refuse.
// Looks only, holds nothing.
std::wstring nearest_existing_folder(const std::wstring& path);

// The place path names now: its nearest existing folder, opened through the
// links that stand on the way and at its end, by that folder's final path
// (ntfile::final_path), with the missing levels below it as path names them.
// One rule whether the link is the nearest existing folder or lies above
// it; the place has no link on it. path itself when the nearest existing
// folder is no folder (the probes refuse it) or cannot be opened;
// place_unreachable when its final path is no drive-letter or share path.
outcome place_of(const std::wstring& path, std::wstring& place);

}  // namespace detail

}  // namespace zminst
