/*
 * Tests util's conversions between wide text and UTF-8 or the ANSI code page in three forms:
 * returning a string, writing through a caller's pointer and size, and filling a given string. It
 * also tests how util::xstring is built.
 */
#include "util/string_conv.h"

#include <gtest/gtest.h>

namespace {

struct WideCase {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

TEST(StringConv, Utf8RoundTripTable) {
    const WideCase cases[] = {
        {"empty", L"", ""},
        {"ascii", L"abc", "abc"},
        {"umlaut", L"\u00e4\u00f6", "\xc3\xa4\xc3\xb6"},
        {"cjk", L"\u4e0a\u4e0d", "\xe4\xb8\x8a\xe4\xb8\x8d"},
        {"surrogate pair", L"\U0001F600", "\xf0\x9f\x98\x80"},
        {"embedded NUL stops", std::wstring(L"ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        // Adds the row name to every failure reported within this iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(util::wide_to_utf8(c.wide), c.utf8);
        // Conversion stops at the first NUL, so the round trip gives back only the text before it.
        // With no NUL, find returns npos and substr keeps the whole string.
        std::wstring expect_back = c.wide.substr(0, c.wide.find(L'\0'));
        EXPECT_EQ(util::utf8_to_wide(c.utf8), expect_back);
    }
}

TEST(StringConv, PointerFormMeasuresWithTerminator) {
    // A null destination returns the size needed, terminator included: "" gives 1, "abc" gives 4,
    // and one character of two UTF-8 bytes gives 3.
    EXPECT_EQ(util::wide_to_utf8(L"", nullptr), 1);
    EXPECT_EQ(util::utf8_to_wide("", nullptr), 1);
    EXPECT_EQ(util::wide_to_ansi(L"abc", nullptr), 4);
    EXPECT_EQ(util::ansi_to_wide("abc", nullptr), 4);
    EXPECT_EQ(util::wide_to_utf8(L"\u00e4", nullptr), 3);
}

TEST(StringConv, PointerFormRespectsDestinationSize) {
    char small[3] = {'x', 'x', 'x'};
    // Too small for "abcd": the system refuses, the text is empty, nothing
    // is written past the buffer.
    EXPECT_EQ(util::wide_to_utf8(L"abcd", small, 3), small);
    EXPECT_EQ(small[0], '\0');
    wchar_t wide[5];
    EXPECT_STREQ(util::utf8_to_wide("abcd", wide, 5), L"abcd");
    // The cast picks the char* overload. A null destination of size 0 returns nullptr rather than
    // a size.
    EXPECT_EQ(util::wide_to_ansi(L"a", static_cast<char*>(nullptr), 0), nullptr);
}

TEST(StringConv, IntoFormShrinksLongerDestination) {
    std::string narrow = "a much longer previous content";
    // The into form replaces all earlier content, so the string shrinks to the converted length.
    util::wide_to_utf8(L"xy", narrow);
    EXPECT_EQ(narrow, "xy");
    EXPECT_EQ(narrow.size(), 2u);
    std::wstring wide = L"previous";
    // An empty source clears the destination.
    util::ansi_to_wide(std::string(), wide);
    EXPECT_TRUE(wide.empty());
    util::utf8_to_wide("\xe4\xb8\x8a", wide);
    EXPECT_EQ(wide, L"\u4e0a");
}

TEST(StringConv, AnsiUsesDefaultCharacterWithoutBestFit) {
    // Outside the ANSI code page: the default character, never a look-alike
    // separator or quote, and converting back does not restore it.
    for (const wchar_t* s : {L"\uFF0F", L"\uFF02", L"\uFF3C", L"\u4e0a"}) {
        std::string a = util::wide_to_ansi(s);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a, "?");
        // The single '?' converts back to a plain question mark, never to the original character.
        EXPECT_NE(util::ansi_to_wide(a), s);
    }
    EXPECT_EQ(util::wide_to_ansi(L"plain"), "plain");
}

TEST(StringConv, XstringBuildsFromEitherForm) {
    util::xstring from_ansi(std::string("dir\\name"));
    EXPECT_EQ(from_ansi, L"dir\\name");
    util::xstring from_wide(L"\u4e0a");
    EXPECT_EQ(from_wide.to_ansi(), "?");
    // A null wide pointer builds an empty string. The static_assert below requires xstring to add
    // no size beyond std::wstring.
    util::xstring from_null(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(from_null.empty());
    static_assert(sizeof(util::xstring) == sizeof(std::wstring), "same layout");
}

}  // namespace
