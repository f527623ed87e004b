/*
 * Tests util's printf-style formatting of narrow and wide text, replace_all on narrow and wide
 * strings, and size_text's scaling of a byte count into binary units.
 */
#include "util/format.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Format, UsesRuntimeRules) {
    // %s in a wide format is wide text under the Microsoft runtime.
    EXPECT_EQ(util::format(L"%s-%d", L"ab", 7), L"ab-7");
    EXPECT_EQ(util::format("%s-%03d", "ab", 7), "ab-007");
    EXPECT_EQ(util::format("%s", ""), "");
    const std::string big(5000, 'x');
    // A 5000-character argument checks that long output comes back whole.
    EXPECT_EQ(util::format("<%s>", big.c_str()), "<" + big + ">");
}

TEST(Format, RejectedFormatGivesEmptyText) {
    // The counting formatter answers -1 for a format it refuses.
    EXPECT_EQ(util::format(L"%"), L"");
}

TEST(ReplaceAll, Table) {
    struct Case { std::string text, from, to, expect; };
    // Matches are replaced left to right, and inserted text is never searched again: "aab" with
    // "ab"→"b" becomes "ab", not "b", and an empty search string leaves the text unchanged.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"aab", "ab", "b", "ab"},
        {"abc", "", "x", "abc"},
        {"abcabc", "bc", "", "aa"},
        {"", "a", "b", ""},
        {"xyx", "x", "xyx", "xyxyxyx"},
    };
    for (const auto& c : cases) {
        std::string t = c.text;
        EXPECT_EQ(util::replace_all(t, c.from, c.to), c.expect) << c.text << " " << c.from;
        // Widening byte by byte is enough here because every case is ASCII.
        std::wstring w(c.text.begin(), c.text.end());
        util::replace_all(w, std::wstring(c.from.begin(), c.from.end()),
                          std::wstring(c.to.begin(), c.to.end()));
        EXPECT_EQ(w, std::wstring(c.expect.begin(), c.expect.end()));
    }
}

TEST(SizeText, Table) {
    const double k = 1024;
    struct Case { double value; const char* expect; };
    // The unit changes once the value reaches 100: 99.6 rounds to "100B" but stays in bytes, 100
    // gives "0.10kB", and 1024^5−1 stays at "1024.00TB".
    const Case cases[] = {
        {0, "0B"},           {99, "99B"},
        {99.4, "99B"},       {99.6, "100B"},
        {100, "0.10kB"},     {1536, "1.50kB"},
        {k * k, "1.00MB"},   {k * k * k * k, "1.00TB"},
        {std::pow(k, 5) - 1, "1024.00TB"},
        {std::pow(k, 5), "1.00PB"},
        {-5, "-5B"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::size_text(c.value, 1024, ""), c.expect) << c.value;
    EXPECT_EQ(util::size_text(2048, 1024, "/s"), "2.00kB/s");
    EXPECT_EQ(util::size_text(10, 1024, "/s"), "10B/s");
}

}  // namespace
