// printf-style formatting into strings, replace-all and byte-size texts.
#pragma once
#include <string>

namespace util {

// The Microsoft C runtime's printf rules (%s is wide text in the wide form).
// A format the runtime rejects gives an empty text.
std::wstring format(const wchar_t* fmt, ...);
std::string format(const char* fmt, ...);

// Replaces every occurrence of from, left to right; the search resumes after
// the inserted text. An empty from leaves text unchanged.
std::string& replace_all(std::string& text, const std::string& from, const std::string& to);
std::wstring& replace_all(std::wstring& text, const std::wstring& from, const std::wstring& to);

// "99B", "1.50kB", "1.00MB" ... with base as the step between units.
std::string size_text(double value, int base, std::string suffix);

}  // namespace util
