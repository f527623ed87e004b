/*
 * Checks the path helpers in util/path.h with tables of inputs and expected outputs. Each case
 * goes to the wide overload and, where a narrow one exists, to the narrow overload after
 * conversion with wide_to_ansi or ansi_to_wide, so both forms must agree on ASCII text. One test
 * each covers joining, the separator-kind predicates, roots, parents, last components and
 * separator search. A last test calls the detail entry points with an explicit code page, to show
 * that a double-byte character's trail byte is never taken for a separator.
 */
#include "util/path.h"

#include <gtest/gtest.h>

#include "util/string_conv.h"

namespace {

// The rows give the joining rule. A slash is added after a URL, a POSIX path or a part that
// already holds slashes. A backslash is added otherwise, even after a bare drive or a plain name.
// Nothing is added when the first part already ends in a separator. An empty part gives back the
// other part unchanged.
TEST(PathCombine, PicksSeparatorByFirstPart) {
    struct Case {
        std::wstring a, b, joined;
    };
    const Case cases[] = {
        {L"C:\\dir", L"file", L"C:\\dir\\file"},
        {L"C:\\dir\\", L"file", L"C:\\dir\\file"},
        {L"C:/dir/", L"file", L"C:/dir/file"},
        {L"C:", L"x", L"C:\\x"},
        {L"ftp://host/a", L"b", L"ftp://host/a/b"},
        {L"http://h", L"p", L"http://h/p"},
        {L"/usr", L"lib", L"/usr/lib"},
        {L"dir/sub", L"x", L"dir/sub/x"},
        {L"name", L"x", L"name\\x"},
        {L"\\\\server\\share", L"d", L"\\\\server\\share\\d"},
        {L"", L"x", L"x"},
        {L"x", L"", L"x"},
        // The second part is never changed: its separator stays.
        {L"C:\\dir", L"\\file", L"C:\\dir\\\\file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::path_combine(c.a, c.b), c.joined) << c.a << L" + " << c.b;
        // The narrow form agrees on ASCII text.
        EXPECT_EQ(util::path_combine(util::wide_to_ansi(c.a), util::wide_to_ansi(c.b)),
                  util::wide_to_ansi(c.joined));
    }
    // The three-part overloads give the same result as joining the first two parts and then the
    // third. Here that means backslashes after a drive path and slashes after a POSIX path.
    EXPECT_EQ(util::path_combine(L"C:\\a", L"b", L"c"), L"C:\\a\\b\\c");
    EXPECT_EQ(util::path_combine(std::string("/usr"), std::string("lib"), std::string("x")),
              "/usr/lib/x");
}

TEST(PathPredicates, Table) {
    struct Case {
        std::wstring path;
        bool url, windows, posix, unc_prefix, unc_path;
    };
    const Case cases[] = {
        {L"", false, false, false, false, false},
        {L"a://", false, true, false, false, false},
        {L"ab://", true, true, false, false, false},
        {L"C:\\x", false, true, false, false, false},
        {L"/usr", false, false, true, false, false},
        {L"/C:", false, true, true, false, false},
        {L"a/b", false, false, true, false, false},
        {L"\\a/b", false, true, false, false, false},
        {L"name", false, false, false, false, false},
        {L"\\\\a", false, true, false, false, false},
        {L"\\\\ab", false, true, false, true, false},
        {L"\\\\a/b", false, true, false, false, false},
        {L"\\\\abc", false, true, false, true, false},
        {L"\\\\abcd", false, true, false, true, false},
        {L"\\\\ab\\c", false, true, false, true, true},
        {L"\\\\\\abc", false, true, false, true, true},
        {L"\\\\s/x\\y", false, true, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::is_url(c.path), c.url) << c.path;
        EXPECT_EQ(util::is_windows_path(c.path), c.windows) << c.path;
        EXPECT_EQ(util::is_posix_path(c.path), c.posix) << c.path;
        EXPECT_EQ(util::is_unc_prefix(c.path), c.unc_prefix) << c.path;
        EXPECT_EQ(util::is_unc_path(c.path), c.unc_path) << c.path;
    }
}

TEST(PathRoots, RootPathAndRootTest) {
    struct Case {
        std::wstring path, root;
        bool is_root;
    };
    const Case cases[] = {
        {L"C:\\", L"C:\\", true},
        {L"C:/", L"C:/", true},
        {L"/", L"/", true},
        {L"\\\\server\\share", L"\\\\server\\share", true},
        {L"\\\\server\\share\\", L"\\\\server\\share", true},
        {L"C:", L"", false},
        {L"C:\\dir", L"C:\\", false},
        {L"C:/a\\b", L"C:/", false},
        {L"\\\\server", L"", false},
        {L"\\\\server\\", L"\\\\server\\", false},
        {L"\\\\server\\share\\dir", L"\\\\server\\share", false},
        {L"/usr/lib", L"/", false},
        {L"dir\\x", L"dir\\", false},
        {L"name", L"", false},
        {L"", L"", false},
        {L"\\", L"\\", false},
        {L"//", L"/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::root_path(c.path), c.root) << c.path;
        EXPECT_EQ(util::is_root(c.path), c.is_root) << c.path;
    }
}

TEST(PathParent, NeverShorterThanRoot) {
    struct Case {
        std::wstring path, parent;
    };
    const Case cases[] = {
        {L"C:\\a\\b\\", L"C:\\a"},
        {L"C:\\a\\b", L"C:\\a"},
        {L"C:/a/b", L"C:/a"},
        {L"C:\\a", L"C:\\"},
        {L"C:\\a\\", L"C:\\"},
        {L"C:\\", L"C:\\"},
        {L"\\\\server\\share\\x", L"\\\\server\\share"},
        {L"\\\\server\\share\\dir\\", L"\\\\server\\share"},
        {L"\\\\server\\share", L"\\\\server\\share"},
        {L"/usr", L"/"},
        {L"/", L"/"},
        {L"name", L"name"},
        {L"Z:foo", L"Z:foo"},
        {L"a\\b", L"a\\"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::parent_path(c.path), c.parent) << c.path;
}

// Trailing separators of either kind are skipped before the name is taken, so C:\dir// names dir.
// A bare drive root gives the drive itself, and / gives nothing.
TEST(PathFileName, LastComponent) {
    struct Case {
        std::string path, name;
    };
    const Case cases[] = {
        {"C:\\dir\\file.txt", "file.txt"}, {"C:\\dir\\", "dir"}, {"C:\\dir//", "dir"},
        {"file", "file"},                  {"a/b\\c", "c"},     {"", ""},
        {"/", ""},                         {"C:\\", "C:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::file_name(c.path), c.name) << c.path;
        EXPECT_EQ(util::file_name(util::ansi_to_wide(c.path)), util::ansi_to_wide(c.name)) << c.path;
    }
}

// Both searches accept either slash and return util::npos when they find none. first_separator
// searches forward from its start index. last_separator searches backward from the given index,
// inclusive: in a/b\c from 2 it finds the / at 1. with_separator appends the separator it is
// given, or a backslash by default.
TEST(PathSeparators, FindAndAppend) {
    EXPECT_TRUE(util::is_separator(L'\\'));
    EXPECT_TRUE(util::is_separator('/'));
    EXPECT_FALSE(util::is_separator(L':'));
    EXPECT_EQ(util::first_separator(L"a/b\\c"), 1u);
    EXPECT_EQ(util::first_separator(L"a/b\\c", 2), 3u);
    EXPECT_EQ(util::first_separator(L"abc"), util::npos);
    EXPECT_EQ(util::last_separator(L"a/b\\c"), 3u);
    EXPECT_EQ(util::last_separator(L"a/b\\c", 2), 1u);
    EXPECT_EQ(util::last_separator(L"abc"), util::npos);
    EXPECT_EQ(util::last_separator(std::string("a/b\\c"), 2), 1u);
    EXPECT_EQ(util::with_separator(L"C:", L'/'), L"C:/");
    EXPECT_EQ(util::with_separator(std::string("C:")), "C:\\");
    EXPECT_EQ(util::concat(L"ab", L"cd"), L"abcd");
    EXPECT_EQ(util::concat(std::wstring(L"ab"), std::wstring(L"")), L"ab");
}

// In code page 932 the character U+8868 is the bytes 95 5C: its trail byte is
// a backslash by value but no separator.
TEST(PathNarrowDoubleByte, TrailByteIsNoSeparator) {
    const unsigned cp = 932;
    const std::string hyo = "\x95\x5c";
    // This is an ASSERT, not an EXPECT: if the code page is not installed, the byte-level checks
    // below would prove nothing, so the test stops here.
    ASSERT_EQ(util::detail::narrow_to_wide(hyo, cp), L"\u8868") << "code page 932 missing";
    // A path that ends in the trail byte does not count as ending in a separator, so a backslash
    // is added. On the next line a real trailing backslash is already there, so none is added.
    EXPECT_EQ(util::detail::path_combine("C:\\" + hyo, "x", cp), "C:\\" + hyo + "\\x");
    EXPECT_EQ(util::detail::path_combine("C:\\" + hyo + "\\", "x", cp), "C:\\" + hyo + "\\x");
    // Lead and trail bytes are walked as pairs under the code page. In hyo+\+hyo the result is the
    // real backslash at 2, not the trail byte at 4. With limit 4 in a\+hyo+hyo the trail byte at 3
    // is skipped and the backslash at 1 is found.
    EXPECT_EQ(util::detail::last_separator("C:\\" + hyo, util::npos, cp), 2u);
    EXPECT_EQ(util::detail::last_separator(hyo + "\\" + hyo, util::npos, cp), 2u);
    EXPECT_EQ(util::detail::last_separator("a\\" + hyo + hyo, 4, cp), 1u);
    EXPECT_EQ(util::detail::last_separator(hyo, util::npos, cp), util::npos);
    EXPECT_EQ(util::detail::file_name("C:\\dir\\" + hyo, cp), hyo);
    // The real trailing backslash is dropped, while the trail byte inside the last name does not
    // split it, so the name comes out as hyo followed by a.
    EXPECT_EQ(util::detail::file_name("C:\\" + hyo + "\\" + hyo + "a\\", cp), hyo + "a");
}

}  // namespace
