#include "zminst/checks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <boost/algorithm/string/regex.hpp>
#include <boost/regex.hpp>

#include "ntfile/ntfile.h"
#include "util/access_list.h"
#include "util/file.h"
#include "util/folder.h"
#include "util/format.h"
#include "util/path.h"
#include "util/registry.h"
#include "util/string_conv.h"
#include "util/system.h"
#include "zminst/install_folder.h"
#include "zminst/names.h"
#include "seams.h"

namespace {

// One value behind all four names: tools of the family look for each other
// by it.
const char kMutexGuid[] = "6B1F3C2E-8A4D-4F7B-9C15-2E7A0D9B4F61";

// The path expressions classify by the C library: with the C++ locale's
// traits (the default here) every facet and stream of the standard library
// came into the program for three fixed patterns. They use no classes and no
// case folding, so both traits match alike.
using path_regex = boost::basic_regex<wchar_t, boost::c_regex_traits<wchar_t>>;

}  // namespace

std::string GetProductMutexName() { return std::string("zelmora_") + kMutexGuid; }

std::vector<std::string> GetProductMutexNames() {
    return {GetProductMutexName(), std::string("picshift_") + kMutexGuid,
            std::string("deepsave_") + kMutexGuid, std::string("handover_") + kMutexGuid};
}

namespace zminst {
namespace {

std::atomic<zminst::seams::probe_open_fn> g_probe_open{nullptr};
std::atomic<zminst::seams::probe_made_fn> g_probe_made{nullptr};

// The first probe: "test.txt" made new in the held folder, relative to its
// handle and deleted when that handle closes, so that neither the making
// nor the deletion looks the name up again (a folder swapped for a link
// meanwhile cannot redirect them). A test.txt of the user's is opened as the
// append mode opens it and left as it is. 0 or the error code.
DWORD probe_open(const std::wstring& folder) {
    util::ferror err;
    const util::file_handle held = util::hold_folder(folder, err);
    if (!held) return static_cast<DWORD>(err.code());
    const DWORD access = GENERIC_READ | FILE_APPEND_DATA;
    util::file_handle probe = util::open_file_in(held.get(), L"test.txt", access, util::in_folder::create_new, err);
    if (err.code() == static_cast<std::int32_t>(ERROR_FILE_EXISTS))
        probe = util::open_file_in(held.get(), L"test.txt", access, util::in_folder::open_existing, err);
    if (!probe) return static_cast<DWORD>(err.code());
    if (const zminst::seams::probe_made_fn made = g_probe_made.load()) made(folder);
    return 0;
}

// Whether the walk to the nearest existing folder takes a level for there:
// its attributes can be read, and a link (any reparse point) leads to
// something that opens. A link whose target is gone counts as missing, so
// the walk goes on above it; a failed look-up counts as missing too. No
// directory search: it would match wildcards, and it sees names whose
// attributes cannot be read (under Wine, a dangling link).
bool level_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const util::entry_kind kind = util::kind_of(attributes);
    if (kind == util::entry_kind::unknown) return false;
    if (kind != util::entry_kind::link) return true;
    const util::file_handle target(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return static_cast<bool>(target);
}

bool is_blank(wchar_t c) { return c == L' '; }

bool is_ascii_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// C:\ or C:/, or \\server\share: what an install path must start from. A
// share needs both names: three leading separators name no server.
bool is_full_root(const std::wstring& root) {
    if (root.size() == 3) return is_ascii_letter(root[0]) && root[1] == L':' && util::is_separator(root[2]);
    return root.size() > 2 && root.compare(0, 2, L"\\\\") == 0 && util::is_root(root) &&
           !util::is_separator(root[2]) && !util::is_separator(root.back());
}

std::wstring without_trailing_separators(std::wstring path) {
    while (!path.empty() && util::is_separator(path.back())) path.pop_back();
    return path;
}

// The C0 and C1 controls, and the line and paragraph separators: each ends
// a line, after which a drive letter would pass for the path's own.
bool has_control_character(const std::wstring& path) {
    for (wchar_t c : path)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
    return false;
}

template <class Test>
bool has_component(const std::wstring& path, Test test) {
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = util::first_separator(path, begin);
        if (end == util::npos) end = path.size();
        if (test(path.substr(begin, end - begin))) return true;
        begin = end + 1;
    }
    return false;
}

// Windows drops the blanks at the end of a component ("a " is made as "a"),
// so the folder made would not be the folder checked.
bool ends_in_blank(const std::wstring& component) {
    return !component.empty() && is_blank(component.back());
}

}  // namespace

zminst::seams::probe_open_fn zminst::seams::set_probe_open(probe_open_fn fn) { return g_probe_open.exchange(fn); }

zminst::seams::probe_made_fn zminst::seams::set_probe_made(probe_made_fn hook) { return g_probe_made.exchange(hook); }

message message_for(outcome result) {
    switch (result) {
    case outcome::ok: return {0, box_kind::none, L""};
    case outcome::windows_too_old:
        return {101011, box_kind::error,
                L"101011,抱歉, 因为Apple iTunes已经不再支持Windows 7 Service Pack 1以下的电脑, "
                L"请您在Windows 7 Service Pack 1或更高的版本中安装Kavro Zelmora, "
                L"这个问题会在未来版本中得到解决."};
    case outcome::path_incomplete:
        return {101014, box_kind::error,
                L"101014,You must enter a full path with drive letter, for example: "
                L"(需验证翻译)C:\\App \nor a UNC path in the from:\\\\server\\share"};
    case outcome::root_missing:
        return {101015, box_kind::error,
                L"101015,The drive or UNC share you selected does not exist or is not "
                L"accessible.\nPlease select another.(需验证翻译)"};
    case outcome::illegal_characters:
        return {101016, box_kind::error,
                L"101016,Illegal characters found in the destination path, please re-select and "
                L"try again. \nFor example: /:*?\"<>|#"};
    case outcome::path_too_long: return {101017, box_kind::error, L"101017,指定的路径太长, 请重新输入."};
    case outcome::probe_denied:
        return {101018, box_kind::warning, L"101018,指定目录不可写, 请确认是否具有相应的权限"};
    case outcome::not_writable:
        return {101018, box_kind::error, L"101018,指定目录不可写, 请确认是否具有相应的权限"};
    case outcome::others_may_change:
        return {101019, box_kind::error,
                L"101019,The folder \"%s\" cannot be used: its owner or its permissions let users other than "
                L"administrators add, delete or change files in it. Please choose another folder."};
    case outcome::place_unreachable:
        return {101022, box_kind::error,
                L"101022,The selected folder lies on a volume without a drive letter. "
                L"Please choose a folder on a drive or a network share."};
    case outcome::product_running:
        return {101012, box_kind::warning, L"101012,Kavro Zelmora 正在运行, 请关闭程序再安装"};
    case outcome::already_installed:
        return {101013, box_kind::warning,
                L"101013,Kavro Zelmora has been installed in your computer. Do you want to "
                L"override the installation it?(需要翻译)"};
    }
    return {0, box_kind::none, L""};
}

bool windows_supported() { return util::is_win7_sp1_or_later(); }
bool windows_supported(const OSVERSIONINFOEXW& version) { return util::is_win7_sp1_or_later(version); }

std::wstring normalize_install_path(const std::wstring& typed) {
    std::size_t first = 0, last = typed.size();
    while (first < last && is_blank(typed[first])) ++first;
    while (last > first && is_blank(typed[last - 1])) --last;
    std::wstring path = typed.substr(first, last - first);

    const bool share = path.size() >= 2 && util::is_separator(path[0]) && util::is_separator(path[1]);
    // A share written with slashes holds neither ':' nor '\' and is a Windows
    // path all the same.
    if (!util::is_windows_path(path) && !share) return path;
    std::wstring prefix;
    if (share) {
        prefix = L"\\\\";
        path.erase(0, 2);
    }
    // \A: the start of the text, never of a line.
    static const path_regex runs(L"(?<!\\A[a-zA-Z]:)[/\\\\]+");
    boost::algorithm::replace_all_regex(path, runs, std::wstring(L"\\"));
    util::replace_all(path, L"\\\\", L"\\");
    return prefix + path;
}

outcome validate_install_path(const std::wstring& path, const exists_fn& root_exists) {
    const std::wstring root = util::root_path(path);
    if (path.empty() || !is_full_root(root) ||
        without_trailing_separators(root) == without_trailing_separators(path))
        return outcome::path_incomplete;
    if (!root_exists(root)) return outcome::root_missing;

    static const path_regex illegal(L"[*|\\||?|\"|<|>|#|{|}|.|;|`]");
    static const path_regex colon(L"(?<!\\A[a-zA-Z]):");
    if (boost::regex_search(path, illegal) || boost::regex_search(path, colon) ||
        has_control_character(path) || has_component(path, ntfile::is_device_name) ||
        has_component(path, ends_in_blank))
        return outcome::illegal_characters;
    if (path.size() >= kMaxInstallPath) return outcome::path_too_long;
    return outcome::ok;
}

outcome validate_install_path(const std::wstring& path) {
    return validate_install_path(path, [](const std::wstring& root) {
        util::ferror err;
        return util::exists(root, err) && !err;
    });
}

namespace detail {

std::wstring nearest_existing_folder(const std::wstring& path) {
    // "App\" names what "App" names, a file too: the walk starts there (the
    // root keeps its own separator).
    const std::size_t keep = std::max<std::size_t>(util::root_path(path).size(), 1);
    std::wstring folder = path;
    while (folder.size() > keep && util::is_separator(folder.back())) folder.pop_back();
    // The root was found to exist; the walk still ends where no parent is
    // left.
    while (!level_exists(folder)) {
        const std::wstring parent = util::parent_path(folder);
        if (parent == folder) break;
        folder = parent;
    }
    return folder;
}

outcome place_of(const std::wstring& path, std::wstring& place) {
    place = path;
    const std::wstring nearest = nearest_existing_folder(path);
    util::file_handle held;
    if (ntfile::hold(nearest, held, ntfile::reach::through_links)) return outcome::ok;
    const ntfile::identity what = ntfile::identity_of(held.get());
    if (!what.known || !(what.attributes & FILE_ATTRIBUTE_DIRECTORY)) return outcome::ok;
    std::wstring final;
    if (ntfile::final_path(held.get(), final)) return outcome::place_unreachable;
    const std::wstring below = path.substr(std::min(nearest.size(), path.size()));
    for (std::size_t start = 0; start < below.size();) {
        std::size_t end = util::first_separator(below, start);
        if (end == util::npos) end = below.size();
        if (end > start) {
            if (!util::is_separator(final.back())) final += L'\\';
            final += below.substr(start, end - start);
        }
        start = end + 1;
    }
    place.swap(final);
    return outcome::ok;
}

}  // namespace detail

outcome check_path_writable(const std::wstring& typed, std::wstring* place) {
    // Judged where it leads now; everything after the checks works there.
    std::wstring path;
    const outcome reached = detail::place_of(typed, path);
    if (reached != outcome::ok) return reached;
    const std::wstring folder = detail::nearest_existing_folder(path);

    const zminst::seams::probe_open_fn open = g_probe_open.load();
    const DWORD error = open ? open(util::wide_to_ansi(util::path_combine(folder, L"test.txt")))
                             : probe_open(folder);
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_DATA ||
        error == ERROR_WRITE_FAULT || error == ERROR_READ_FAULT)
        return outcome::probe_denied;
    util::ferror err;
    if (!util::is_writable(path, err) || err) return outcome::not_writable;
    if (place) *place = path;
    return outcome::ok;
}

outcome check_install_folder(const std::wstring& place) {
    util::file_handle held;
    // Missing, or no folder: the hold makes it, or refuses what stands there.
    if (ntfile::hold(place, held, ntfile::reach::as_it_stands, READ_CONTROL)) return outcome::ok;
    const ntfile::identity what = ntfile::identity_of(held.get());
    if (!what.known || !(what.attributes & FILE_ATTRIBUTE_DIRECTORY)) return outcome::ok;
    return detail::judge_install_folder(held.get()) == util::folder_trust::admins_only ? outcome::ok
                                                                                       : outcome::others_may_change;
}

path_check check_install_path(const std::wstring& typed) {
    path_check r{outcome::ok, normalize_install_path(typed)};
    r.result = validate_install_path(r.path);
    if (r.result == outcome::ok) r.result = check_path_writable(r.path, &r.path);
    if (r.result == outcome::ok) r.result = check_install_folder(r.path);
    return r;
}

outcome check_products_running(std::string* name) {
    for (const std::string& mutex : GetProductMutexNames()) {
        const HANDLE h = CreateMutexA(nullptr, FALSE, mutex.c_str());
        const DWORD error = GetLastError();
        // A creation that fails counts as a tool that is not running.
        if (!h) continue;
        CloseHandle(h);
        if (error == ERROR_ALREADY_EXISTS) {
            if (name) *name = mutex;
            return outcome::product_running;
        }
    }
    return outcome::ok;
}

std::wstring installed_version() {
    return util::registry::in_view(kSetupRegistryView)
        .get_string(std::wstring(L"SOFTWARE\\Zelmora"), std::wstring(L"Installed Version"), HKEY_LOCAL_MACHINE);
}

}  // namespace zminst
