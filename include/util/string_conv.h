// Text conversion between wide (UTF-16) text and narrow text in UTF-8 or in
// the system's ANSI code page, and the wide string that builds from either.
#pragma once
#include <cassert>
#include <cstddef>
#include <string>

namespace util {

// Pointer form, measuring: units the conversion needs, the NUL included
// (0 when the system refuses the text).
int wide_to_utf8(const wchar_t* pscr, std::nullptr_t out);
int utf8_to_wide(const char* pscr, std::nullptr_t out);
int wide_to_ansi(const wchar_t* pscr, std::nullptr_t out);
int ansi_to_wide(const char* pscr, std::nullptr_t out);

// Pointer form, converting: writes at most out_units units into out and
// returns out. A destination that is too small yields an empty text.
char* wide_to_utf8(const wchar_t* pscr, char* out, int out_units);
wchar_t* utf8_to_wide(const char* pscr, wchar_t* out, int out_units);
char* wide_to_ansi(const wchar_t* pscr, char* out, int out_units);
wchar_t* ansi_to_wide(const char* pscr, wchar_t* out, int out_units);

// Into form: out becomes the converted text (no terminator kept); returns out.
std::string& wide_to_utf8(const std::wstring& in, std::string& out);
std::wstring& utf8_to_wide(const std::string& in, std::wstring& out);
std::string& wide_to_ansi(const std::wstring& in, std::string& out);
std::wstring& ansi_to_wide(const std::string& in, std::wstring& out);

// Returning form.
std::string wide_to_utf8(const std::wstring& in);
std::wstring utf8_to_wide(const std::string& in);
std::string wide_to_ansi(const std::wstring& in);
std::wstring ansi_to_wide(const std::string& in);

// text in upper case by the invariant mapping (no language's rules, the
// same on every system), as names of files and keys are compared; text
// itself when it cannot be mapped.
std::wstring upper_invariant(const std::wstring& text);
// Whether a and b are the same text but for case, by that mapping.
bool same_ignoring_case(const std::wstring& a, const std::wstring& b);

namespace detail {
// The into-form conversions with the code page given (the public ones fix
// CP_UTF8 or CP_ACP); the path helpers take it so that double-byte pages can
// be tested on any system.
std::wstring narrow_to_wide(const std::string& in, unsigned code_page);
std::string wide_to_narrow(const std::wstring& in, unsigned code_page);
}  // namespace detail

// A standard wide string that also builds from ANSI text.
class xstring : public std::wstring {
public:
    xstring() = default;
    xstring(const wchar_t* s) : std::wstring(s ? s : L"") {}
    xstring(const std::wstring& s) : std::wstring(s) {}
    xstring(const std::string& ansi) { ansi_to_wide(ansi, *this); }
    xstring(const xstring&) = default;
    xstring& operator=(const xstring&) = default;

    std::string to_ansi() const { return wide_to_ansi(*this); }
};

}  // namespace util
