#include "util/format.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "util/format_detail.h"

namespace util {
namespace detail {

// The runtime's own formatters, never mingw's C99 ones: the Microsoft rules
// are what the format strings are written for. _vsn*printf stand in for the
// vs*printf_s pair, which Windows XP's msvcrt.dll does not export; the buffer
// always holds the measured text and its NUL.
namespace {
template <class Char>
std::basic_string<Char> vformat_with(int (*count)(const Char*, va_list),
                                     int (*print)(Char*, std::size_t, const Char*, va_list),
                                     const Char* fmt, va_list args) {
    va_list count_args;
    va_copy(count_args, args);
    const int n = count(fmt, count_args);
    va_end(count_args);
    if (n < 0) return std::basic_string<Char>();
    std::basic_string<Char> buf(static_cast<std::size_t>(n) + 1, Char());
    if (print(&buf[0], buf.size(), fmt, args) < 0) return std::basic_string<Char>();
    buf.resize(std::char_traits<Char>::length(buf.c_str()));
    return buf;
}
}  // namespace

std::string vformat(const char* fmt, va_list args) {
    return vformat_with<char>(_vscprintf, _vsnprintf, fmt, args);
}

std::wstring vformat(const wchar_t* fmt, va_list args) {
    return vformat_with<wchar_t>(_vscwprintf, _vsnwprintf, fmt, args);
}

}  // namespace detail

std::wstring format(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::wstring r = detail::vformat(fmt, args);
    va_end(args);
    return r;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string r = detail::vformat(fmt, args);
    va_end(args);
    return r;
}

namespace {
template <class S>
S& replace_all_impl(S& text, const S& from, const S& to) {
    if (from.empty()) return text;
    for (auto p = text.find(from); p != S::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}
}  // namespace

std::string& replace_all(std::string& text, const std::string& from, const std::string& to) {
    return replace_all_impl(text, from, to);
}
std::wstring& replace_all(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    return replace_all_impl(text, from, to);
}

std::string size_text(double value, int base, std::string suffix) {
    if (value < 100) return format("%.0fB", value) + suffix;
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    double c = value;
    for (const char* unit : units) {
        c /= base;
        if (std::fabs(c) < base) return format("%.2f", c) + unit + suffix;
    }
    return format("%.2fPB", c / base) + suffix;
}

}  // namespace util
