// The program's snprintf and vsnprintf: the C runtime's own engine (msvcrt's,
// the one the formatters use) with C99's termination and return value, in
// place of the toolchain's C99 engine, whose floating-point and wide-text
// conversions weigh some 30 KB of a program that is downloaded before
// anything else runs. Its one caller here is Boost.System's text for an error
// code the system has no message for, "Unknown error (%d)", which both
// engines print alike. Formats the two print differently (the lengths z, j,
// t, hh and ll, %a, the exponents of %e and %g, long double) must not come
// this way. Linked into the program directly, so that the toolchain's engine
// is never pulled from its library.
#include <cstdarg>
#include <cstddef>

extern "C" {

// The toolchain's C99 wrapper of msvcrt's _vsnprintf (in its own library,
// small: truncated output terminated, the full length returned).
int __cdecl __ms_vsnprintf(char* buffer, std::size_t size, const char* format, va_list args);

int __cdecl __mingw_vsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
    return __ms_vsnprintf(buffer, size, format, args);
}

}  // extern "C"
