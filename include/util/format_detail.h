// va_list forms of util::format, for the library's other printf-style entries.
#pragma once
#include <cstdarg>
#include <string>

namespace util {
namespace detail {
std::string vformat(const char* fmt, va_list args);
std::wstring vformat(const wchar_t* fmt, va_list args);
}  // namespace detail
}  // namespace util
