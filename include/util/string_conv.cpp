/*
 * Converts text between UTF-16 and narrow text (UTF-8 or the ANSI code page) through
 * WideCharToMultiByte and MultiByteToWideChar. Every public form reduces to two helpers: measure
 * asks for the unit count, and convert writes into a caller's buffer. convert_into joins them for
 * strings: measure, size the string, convert, then trim at the first NUL. Case comparison maps
 * both texts through LCMapStringW with the invariant locale.
 */
#include "util/string_conv.h"

#include <windows.h>

namespace util {
namespace {

// Characters the ANSI code page cannot hold become its default character; no
// best-fit mapping, so a fullwidth slash or quote never turns into a real one.
DWORD narrow_flags(UINT cp) { return cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS; }

// A source length of -1 makes the count include the terminating NUL, and a null output of size 0
// asks only for that count: L"ab" to UTF-8 gives 3.
int measure(UINT cp, const wchar_t* src) {
    return WideCharToMultiByte(cp, narrow_flags(cp), src, -1, nullptr, 0, nullptr, nullptr);
}
int measure(UINT cp, const char* src) {
    return MultiByteToWideChar(cp, 0, src, -1, nullptr, 0);
}
// A null or non-positive destination is returned as it came, with nothing written; a failed call,
// including a destination too small, leaves only a NUL at its start, so a partly written text
// never reaches the caller.
char* convert(UINT cp, const wchar_t* src, char* out, int units) {
    if (!out) return out;
    if (units <= 0) return out;
    if (WideCharToMultiByte(cp, narrow_flags(cp), src, -1, out, units, nullptr, nullptr) == 0)
        out[0] = '\0';
    return out;
}
wchar_t* convert(UINT cp, const char* src, wchar_t* out, int units) {
    if (!out) return out;
    if (units <= 0) return out;
    if (MultiByteToWideChar(cp, 0, src, -1, out, units) == 0) out[0] = L'\0';
    return out;
}

// Example: L"ab" measures 3, so out is resized to 3 and receives "ab" and its NUL; trimming to
// c_str's length leaves "ab". A measure of 0 leaves out empty, and a failed conversion trims to an
// empty string.
template <class Out, class In>
Out& convert_into(UINT cp, const In& in, Out& out) {
    const int n = measure(cp, in.c_str());
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) {
        convert(cp, in.c_str(), &out[0], n);
        // The measured count includes the NUL, and the source is read only up to its first NUL, so
        // the length is taken from the written text, not from n.
        out.resize(std::char_traits<typename Out::value_type>::length(out.c_str()));
    }
    return out;
}

}  // namespace

// The std::nullptr_t parameter selects these overloads when a literal nullptr is passed as the
// destination.
int wide_to_utf8(const wchar_t* pscr, std::nullptr_t) { assert(pscr); return measure(CP_UTF8, pscr); }
int utf8_to_wide(const char* pscr, std::nullptr_t) { return measure(CP_UTF8, pscr); }
int wide_to_ansi(const wchar_t* pscr, std::nullptr_t) { assert(pscr); return measure(CP_ACP, pscr); }
int ansi_to_wide(const char* pscr, std::nullptr_t) { assert(pscr); return measure(CP_ACP, pscr); }

char* wide_to_utf8(const wchar_t* pscr, char* out, int n) { assert(pscr); return convert(CP_UTF8, pscr, out, n); }
wchar_t* utf8_to_wide(const char* pscr, wchar_t* out, int n) { return convert(CP_UTF8, pscr, out, n); }
char* wide_to_ansi(const wchar_t* pscr, char* out, int n) { assert(pscr); return convert(CP_ACP, pscr, out, n); }
wchar_t* ansi_to_wide(const char* pscr, wchar_t* out, int n) { assert(pscr); return convert(CP_ACP, pscr, out, n); }

// Into forms reuse the caller's string; the returning forms below build a new one through them.
std::string& wide_to_utf8(const std::wstring& in, std::string& out) { return convert_into(CP_UTF8, in, out); }
std::wstring& utf8_to_wide(const std::string& in, std::wstring& out) { return convert_into(CP_UTF8, in, out); }
std::string& wide_to_ansi(const std::wstring& in, std::string& out) { return convert_into(CP_ACP, in, out); }
std::wstring& ansi_to_wide(const std::string& in, std::wstring& out) { return convert_into(CP_ACP, in, out); }

namespace detail {
// The code page is passed through unchanged to the same helpers that the fixed forms use.
std::wstring narrow_to_wide(const std::string& in, unsigned cp) { std::wstring r; return convert_into(cp, in, r); }
std::string wide_to_narrow(const std::wstring& in, unsigned cp) { std::string r; return convert_into(cp, in, r); }
}  // namespace detail

std::string wide_to_utf8(const std::wstring& in) { std::string r; return wide_to_utf8(in, r); }
std::wstring utf8_to_wide(const std::string& in) { std::wstring r; return utf8_to_wide(in, r); }
std::string wide_to_ansi(const std::wstring& in) { std::string r; return wide_to_ansi(in, r); }
std::wstring ansi_to_wide(const std::string& in) { std::wstring r; return ansi_to_wide(in, r); }

std::wstring upper_invariant(const std::wstring& text) {
    // Empty text maps to nothing, which the call reports as a failure.
    std::wstring out(text.size(), L'\0');
    // The output has exactly as many units as the input, so a mapping that needs more fails and
    // the input comes back unchanged.
    const int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                               &out[0], static_cast<int>(out.size()));
    if (n <= 0) return text;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool same_ignoring_case(const std::wstring& a, const std::wstring& b) {
    // Texts of unequal length answer false without being mapped.
    return a.size() == b.size() && upper_invariant(a) == upper_invariant(b);
}

}  // namespace util
