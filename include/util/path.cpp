/*
 * Text-only path helpers: the wide forms do all the work, and the narrow forms widen their text
 * with a code page, call the wide logic and map the result back to bytes. share_marks locate the
 * server and share backslashes of a share path for is_root and root_path. parent_path builds on
 * root_path and last_kept so that a parent never gets shorter than its root. path_combine picks
 * its separator through joining_separator, which uses the is_* classifiers.
 */
#include "util/path.h"

#include <windows.h>

#include <algorithm>

#include "util/string_conv.h"

namespace util {
namespace {

// Position of the last character that is not a trailing separator; the first
// character is never stepped over. path must not be empty.
std::size_t last_kept(const std::wstring& path) {
    // Callers return early on an empty path, so size() - 1 never wraps here.
    std::size_t i = path.size() - 1;
    while (i > 0 && is_separator(path[i])) --i;
    return i;
}

// p1: the backslash after the server name; p2: the one after the share name.
// npos + 1 wraps to 0, as the share rules expect.
struct share_marks {
    std::size_t p1, p2;
};
share_marks find_share_marks(const std::wstring& path) {
    const std::size_t p1 = path.find(L'\\', 2);
    // "\\srv\share\x": p1 = 5, p2 = 11. "\\srv": p1 = npos, so the search starts at 0 and p2 = 0,
    // which makes root_path return an empty string.
    const std::size_t p2 = path.find(L'\\', std::min(p1 + 1, path.size()));
    return {p1, p2};
}

// The separator that joins a second part to first, or 0 when none is needed.
wchar_t joining_separator(const std::wstring& first) {
    if (first.empty()) return L'\\';
    if (is_separator(first.back())) return 0;
    if (is_unc_path(first)) return L'\\';
    if (is_url(first)) return L'/';
    if (is_windows_path(first)) return L'\\';
    if (is_posix_path(first)) return L'/';
    return L'\\';
}

// first, the separator (when not 0) and second, in one allocation.
template <class S>
S joined(const S& first, wchar_t sep, const S& second) {
    S r;
    // The 1 leaves room for a separator, whether or not one is added.
    r.reserve(first.size() + 1 + second.size());
    r.append(first);
    if (sep) r.push_back(static_cast<typename S::value_type>(sep));
    return r.append(second);
}

}  // namespace

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_separator(char c) { return c == '\\' || c == '/'; }

std::size_t first_separator(const std::wstring& path, std::size_t start) {
    return path.find_first_of(L"\\/", start);
}

std::size_t last_separator(const std::wstring& path, std::size_t pos) {
    return path.find_last_of(L"\\/", pos);
}

std::size_t last_separator(const std::string& path, std::size_t pos) {
    return detail::last_separator(path, pos, CP_ACP);
}

std::wstring concat(const std::wstring& a, const std::wstring& b) {
    std::wstring r;
    r.reserve(a.size() + b.size());
    return r.append(a).append(b);
}

std::wstring concat(const std::wstring& a, const wchar_t* b) {
    // A null b counts as empty text.
    const std::size_t n = b ? std::char_traits<wchar_t>::length(b) : 0;
    std::wstring r;
    r.reserve(a.size() + n);
    return r.append(a).append(b ? b : L"", n);
}

std::wstring with_separator(const std::wstring& path, wchar_t separator) { return path + separator; }
std::string with_separator(const std::string& path, char separator) { return path + separator; }

bool is_url(const std::wstring& text) {
    return text.size() > 4 && text.find(L"://") != std::wstring::npos;
}

bool is_windows_path(const std::wstring& path) {
    return path.find_first_of(L":\\") != std::wstring::npos;
}

bool is_posix_path(const std::wstring& path) {
    // A leading '/' wins even when the text also holds ':' or '\'; otherwise any ':' or '\' rules
    // out POSIX.
    if (!path.empty() && path[0] == L'/') return true;
    if (is_windows_path(path)) return false;
    return path.find(L'/') != std::wstring::npos;
}

bool is_unc_prefix(const std::wstring& path) {
    // Unlike is_unc_path, any '/' anywhere disqualifies the path, so mixed-separator share paths
    // fall through to the drive rules in is_root and root_path.
    return path.size() >= 4 && path.compare(0, 2, L"\\\\") == 0 &&
           path.find(L'/') == std::wstring::npos;
}

bool is_unc_path(const std::wstring& path) {
    return path.size() > 5 && path.compare(0, 2, L"\\\\") == 0 &&
           path.find(L'\\', 2) != std::wstring::npos;
}

bool is_root(const std::wstring& path) {
    if (is_unc_prefix(path)) {
        const share_marks m = find_share_marks(path);
        // "\\srv" has no p1: not a root. "\\srv\share": true. "\\srv\" has nothing after p1:
        // false. "\\srv\share\" ends at p2: true.
        if (m.p1 == npos) return false;
        if (m.p2 == npos) return m.p1 + 1 < path.size();
        return m.p2 == path.size() - 1;
    }
    // "C:" and anything without ':' or '\' are roots only when they are exactly "/".
    if (!is_windows_path(path) || path.size() <= 2) return path == L"/";
    const std::size_t colon = path.find(L':');
    if (colon == npos || colon + 1 >= path.size() || !is_separator(path[colon + 1])) return false;
    // "C:\" has colon 1 and size 3, so it is a root; "C:\x" is not.
    return colon + 1 == path.size() - 1;
}

std::wstring path_combine(const std::wstring& first, const std::wstring& second) {
    // An empty part gives the other part back unchanged, without a separator.
    if (first.empty()) return second;
    if (second.empty()) return first;
    return joined(first, joining_separator(first), second);
}

std::wstring path_combine(const std::wstring& first, const std::wstring& second,
                          const std::wstring& third) {
    // Joined from the left: (first + second) decides the separator before third.
    return path_combine(path_combine(first, second), third);
}

std::string path_combine(const std::string& first, const std::string& second) {
    return detail::path_combine(first, second, CP_ACP);
}

std::string path_combine(const std::string& first, const std::string& second,
                         const std::string& third) {
    return path_combine(path_combine(first, second), third);
}

std::wstring root_path(const std::wstring& path) {
    if (is_unc_prefix(path)) {
        const share_marks m = find_share_marks(path);
        // "\\srv\share\dir" gives "\\srv\share"; with no p2 the whole path is its own root.
        return m.p2 == npos ? path : path.substr(0, m.p2);
    }
    const std::size_t sep = first_separator(path, 0);
    // "C:\a" gives "C:\", "/usr" gives "/", "dir\x" gives "dir\", and a bare name gives an empty
    // string.
    return sep == npos ? std::wstring() : path.substr(0, sep + 1);
}

std::wstring parent_path(const std::wstring& path) {
    if (path.empty()) return path;
    const std::wstring root = root_path(path);
    // The search starts below any trailing separators: "C:\a\b\" finds the '\' at 4 and gives
    // "C:\a".
    const std::size_t sep = last_separator(path, last_kept(path));
    if (sep == npos) return path;
    // A cut inside the root returns the root with its separator: "C:\a" gives "C:\", not "C:".
    if (sep < root.size()) return root;
    return path.substr(0, sep);
}

std::wstring file_name(const std::wstring& path) {
    if (path.empty()) return path;
    const std::size_t end = last_kept(path);
    const std::size_t sep = last_separator(path, end);
    const std::size_t begin = sep == npos ? 0 : sep + 1;
    // begin passes end only for an all-separator path: "/" has end 0 and sep 0, so it gives an
    // empty name.
    return begin > end ? std::wstring() : path.substr(begin, end - begin + 1);
}

std::string file_name(const std::string& path) { return detail::file_name(path, CP_ACP); }

namespace detail {

std::size_t last_separator(const std::string& path, std::size_t pos, unsigned cp) {
    // Only the bytes through pos are widened, so the search cannot find a separator past pos.
    const std::wstring wide = narrow_to_wide(pos < path.size() ? path.substr(0, pos + 1) : path, cp);
    const std::size_t at = util::last_separator(wide);
    if (at == npos) return npos;
    // Back to a byte position: the length of the text before it, in bytes.
    return wide_to_narrow(wide.substr(0, at), cp).size();
}

std::string path_combine(const std::string& first, const std::string& second, unsigned cp) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    // Only the separator is chosen on the wide form; first and second are appended as the original
    // bytes.
    return joined(first, joining_separator(narrow_to_wide(first, cp)), second);
}

std::string file_name(const std::string& path, unsigned cp) {
    return wide_to_narrow(util::file_name(narrow_to_wide(path, cp)), cp);
}

}  // namespace detail
}  // namespace util
