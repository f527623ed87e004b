// The program's snprintf (msvcrt's engine with C99's ends) against the
// toolchain's C99 engine, which stays reachable through its vsprintf.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

extern "C" int __cdecl __mingw_vsprintf(char* buffer, const char* format, va_list args);

namespace {

std::string c99(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = __mingw_vsprintf(buffer, format, args);
    va_end(args);
    return n < 0 ? std::string("<error>") : std::string(buffer, static_cast<std::size_t>(n));
}

// What the program prints through it: Boost.System's text for a code the
// system has no message for, for every kind of int.
TEST(Snprintf, PrintsTheProgramsFormatAsTheC99Engine) {
    for (int value : {0, 1, -1, 42, 0x2000FFFF, INT_MAX, INT_MIN, static_cast<int>(0x80070005u)}) {
        char buffer[64];
        const int n = std::snprintf(buffer, sizeof buffer, "Unknown error (%d)", value);
        const std::string expected = c99("Unknown error (%d)", value);
        EXPECT_EQ(std::string(buffer), expected) << value;
        EXPECT_EQ(n, static_cast<int>(expected.size())) << value;
    }
}

// C99's ends, which msvcrt's _vsnprintf lacks: a text that does not fit is
// cut and still terminated, and the length it needs comes back; size 0
// writes nothing.
TEST(Snprintf, CutsAndTerminatesAndReturnsTheFullLength) {
    const std::string full = "Unknown error (-5)";
    for (std::size_t size : {std::size_t{1}, std::size_t{8}, full.size(), full.size() + 1, full.size() + 8}) {
        std::string buffer(full.size() + 8, '#');
        const int n = std::snprintf(&buffer[0], size, "Unknown error (%d)", -5);
        EXPECT_EQ(n, static_cast<int>(full.size())) << size;
        const std::size_t kept = size - 1 < full.size() ? size - 1 : full.size();
        EXPECT_EQ(buffer.substr(0, kept), full.substr(0, kept)) << size;
        EXPECT_EQ(buffer[kept], '\0') << size;
        EXPECT_EQ(buffer.substr(kept + 1), std::string(buffer.size() - kept - 1, '#')) << size;
    }
    char untouched = '#';
    EXPECT_EQ(std::snprintf(&untouched, 0, "Unknown error (%d)", -5), static_cast<int>(full.size()));
    EXPECT_EQ(untouched, '#');
}

// The whole way: a code without a system message.
TEST(Snprintf, BoostSystemsFallbackText) {
    EXPECT_EQ(boost::system::system_category().message(0x2000FFFF), c99("Unknown error (%d)", 0x2000FFFF));
}

}  // namespace
