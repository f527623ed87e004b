// Path helpers on text alone (no file-system access). Backslash and slash are
// both separators; drive (C:\), share (\\server\share) and POSIX-style (/usr)
// paths are understood. Nothing here turns one separator into the other.
//
// Narrow forms take ANSI text and decide on its wide form, so the trail byte
// of a double-byte character (0x5C in code page 932) is never a separator.
#pragma once
#include <cstddef>
#include <string>

namespace util {

constexpr std::size_t npos = std::wstring::npos;

bool is_separator(wchar_t c);
bool is_separator(char c);

// Position of the first separator at or after start, or npos.
std::size_t first_separator(const std::wstring& path, std::size_t start = 0);
// Position of the last separator at or before pos, or npos.
std::size_t last_separator(const std::wstring& path, std::size_t pos = npos);
std::size_t last_separator(const std::string& path, std::size_t pos = npos);

// a followed by b, in one allocation.
std::wstring concat(const std::wstring& a, const std::wstring& b);
std::wstring concat(const std::wstring& a, const wchar_t* b);

// The path with the one character appended.
std::wstring with_separator(const std::wstring& path, wchar_t separator = L'\\');
std::string with_separator(const std::string& path, char separator = '\\');

// Longer than 4 characters and holding "://".
bool is_url(const std::wstring& text);
// Holds ':' or '\'.
bool is_windows_path(const std::wstring& path);
// Starts with '/'; else not a Windows path and holding '/'.
bool is_posix_path(const std::wstring& path);
// At least 4 characters, starts with two backslashes, holds no '/'.
bool is_unc_prefix(const std::wstring& path);
// Longer than 5 characters, starts with two backslashes, another at 2 or later.
bool is_unc_path(const std::wstring& path);
// A drive root (C:\, C:/), a complete share root (\\server\share, with at
// most one trailing backslash) or "/".
bool is_root(const std::wstring& path);

// first and second joined by the separator that suits first (none when first
// ends with one, '/' after a URL or a POSIX path, else '\'). second is never
// changed; an empty part gives the other one.
std::wstring path_combine(const std::wstring& first, const std::wstring& second);
std::wstring path_combine(const std::wstring& first, const std::wstring& second,
                          const std::wstring& third);
std::string path_combine(const std::string& first, const std::string& second);
std::string path_combine(const std::string& first, const std::string& second,
                         const std::string& third);

// \\server\share of a share path (empty for \\server), else the text up to and
// including the first separator (C:\, /, dir\), else empty.
std::wstring root_path(const std::wstring& path);
// The path without its last component and trailing separators, never shorter
// than its root; a path with no separator is its own parent.
std::wstring parent_path(const std::wstring& path);
// The last component, trailing separators dropped: C:\dir\ gives dir.
std::wstring file_name(const std::wstring& path);
std::string file_name(const std::string& path);

namespace detail {
// The narrow forms with the code page given (the public ones use CP_ACP).
std::size_t last_separator(const std::string& path, std::size_t pos, unsigned code_page);
std::string path_combine(const std::string& first, const std::string& second,
                         unsigned code_page);
std::string file_name(const std::string& path, unsigned code_page);
}  // namespace detail

}  // namespace util
