/*
 * Tests the translator singleton: Load parses a key=text table from bytes, Tr looks up the key
 * before a literal's first comma and falls back to the text after it, and languages map to loader
 * functions. Every test works on the one instance, so each Load replaces the table left by the one
 * before. The parameterised cases pin the parser's rules one at a time: byte order marks, line
 * ends, comments, escapes and the lack of trimming.
 */
#include "ui/translator.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <string>
#include <vector>

namespace {

using Ui::CTranslator;

// Writes each UTF-16 unit low byte first after an optional FF FE mark, so L"A" becomes 41 00.
std::string Utf16le(const std::wstring& text, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (wchar_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return out;
}

const std::string kUtf8Bom = "\xEF\xBB\xBF";

struct LoadCase {
    const char* name;
    std::string bytes;
    // Without a byte order mark 1 reads UTF-8 and 2 reads UTF-16 LE; a mark decides the decoding
    // whichever is passed.
    int encoding;
    // A key, a comma, then the built-in text used when the key has no translation.
    std::wstring literal;
    std::wstring expected;
};

class TranslatorLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(TranslatorLoad, YieldsText) {
    const LoadCase& c = GetParam();
    // Replaces whatever table the singleton held.
    CTranslator::Instance().Load(c.bytes, c.encoding);
    EXPECT_EQ(Ui::Tr(c.literal), c.expected) << c.name;
}

// U+4E0A and U+4E0D carry the bytes 0x0A and 0x0D in UTF-16LE.
const std::wstring kShang = L"\x4E0A";
// Lines are split on decoded UTF-16 units, so a unit whose high byte is 0A or 0D neither ends nor
// cuts a line.
const std::wstring kBu = L"\x4E0D";

// Rules shown: only one CR before a line feed is dropped, and a lone CR at the very end too; a
// line is a comment only when '#' follows nothing but spaces, while a tab makes it part of the
// key; key and text are not trimmed, so "100001 = A" defines key "100001 " with text " A"; \n, \r
// and \t are unescaped in texts only; the first definition of a key wins.
INSTANTIATE_TEST_SUITE_P(
    Files, TranslatorLoad,
    ::testing::Values(
        LoadCase{"plain", "100001=Kavro Zelmora", 1, L"100001,Kavro Zelmora Installer",
                 L"Kavro Zelmora"},
        LoadCase{"utf8 bom", kUtf8Bom + "100001=A\r\n100002=B", 2, L"100002,x", L"B"},
        LoadCase{"utf8 bom, cr dropped", kUtf8Bom + "100001=A\r\n", 2, L"100001,x", L"A"},
        LoadCase{"utf16 bom", Utf16le(L"100001=A\r\n100002=B\r\n", true), 1, L"100002,x", L"B"},
        LoadCase{"utf16 by argument", Utf16le(L"100001=A\r\n", false), 2, L"100001,x", L"A"},
        LoadCase{"utf16 unit with byte 0A kept whole",
                 Utf16le(L"100001=" + kShang + L"x" + kBu + L"\r\n100002=" + kBu, true), 1,
                 L"100001,d", kShang + L"x" + kBu},
        LoadCase{"utf16 unit with byte 0D at line end",
                 Utf16le(L"100002=" + kBu + L"\n100003=z", true), 1, L"100002,d", kBu},
        LoadCase{"utf16 odd trailing byte ignored",
                 Utf16le(L"100001=ab", true) + std::string("\x41", 1), 1, L"100001,d", L"ab"},
        LoadCase{"two bytes FF FE are no mark", std::string("\xFF\xFE", 2), 1, L"1,d", L"d"},
        LoadCase{"only one cr dropped", "100001=A\r\r\n", 1, L"100001,x", L"A\r"},
        LoadCase{"cr at end of last line", "100001=A\r", 1, L"100001,x", L"A"},
        LoadCase{"cr inside a line stays", "100001=A\rB\n", 1, L"100001,x", L"A\rB"},
        LoadCase{"comment after spaces", "   #100001=A\n100002=B", 1, L"100001,d", L"d"},
        LoadCase{"tab before # is no comment", "\t#100001=A\n", 1, L"\t#100001,d", L"A"},
        LoadCase{"line of spaces ignored", "   \n100001=A", 1, L"100001,d", L"A"},
        LoadCase{"=x defines nothing", "=x\n100001=A", 1, L",d", L"d"},
        LoadCase{"k= defines nothing", "100001=\n100002=B", 1, L"100001,d", L"d"},
        LoadCase{"k==v keeps the second =", "100001==v", 1, L"100001,d", L"=v"},
        LoadCase{"no trimming: key", "100001 = A", 1, L"100001,d", L"d"},
        LoadCase{"no trimming: key with space", "100001 = A", 1, L"100001 ,d", L" A"},
        LoadCase{"leading space of text", "112103= Select language", 1, L"112103,x",
                 L" Select language"},
        LoadCase{"escapes", "100001=a\\nb\\rc\\td", 1, L"100001,x", L"a\nb\rc\td"},
        LoadCase{"backslash without escape stays", "101014=C:\\Program Files", 1,
                 L"101014,x", L"C:\\Program Files"},
        LoadCase{"escape in key stays", "a\\nb=v", 1, L"a\\nb,x", L"v"},
        LoadCase{"first definition wins", "100001=first\n100001=second", 1, L"100001,x",
                 L"first"},
        LoadCase{"utf8 text", "100001=\xE4\xB8\x8A", 1, L"100001,x", kShang}),
    [](const ::testing::TestParamInfo<LoadCase>& info) {
        // gtest allows only letters, digits and underscores in parameter names, so every other
        // character becomes '_'; the names stay distinct, as the two "no trimming" cases show.
        std::string n;
        for (const char* p = info.param.name; *p; ++p)
            n += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return n;
    });

struct LiteralCase {
    std::wstring literal;
    std::wstring expected;
};

TEST(TranslatorLiterals, WithoutAndWithATable) {
    CTranslator& t = CTranslator::Instance();
    // An empty file clears the table, so each literal falls back to its text after the first
    // comma.
    t.Load("", 1);
    // Without a comma the whole literal comes back and "," is returned as is; "999999," has an
    // empty default and gives "".
    const std::vector<LiteralCase> cases = {
        {L"100001,Kavro Zelmora Installer", L"Kavro Zelmora Installer"},
        {L"999999,a, b, c", L"a, b, c"},
        {L"no comma", L"no comma"},
        {L",", L","},
        {L"999999,", L""},
    };
    for (const LiteralCase& c : cases) EXPECT_EQ(Ui::Tr(c.literal), c.expected) << c.literal;
    EXPECT_TRUE(t.Load("100001=Kavro Zelmora", 1));
    EXPECT_EQ(Ui::Tr(L"100001,Kavro Zelmora Installer"), L"Kavro Zelmora");
    // Load reports whether any key was defined; a file of comments defines none yet still replaces
    // the table, so the default returns.
    EXPECT_FALSE(t.Load("# only a comment\n\n", 1));
    EXPECT_EQ(Ui::Tr(L"100001,Kavro Zelmora Installer"), L"Kavro Zelmora Installer");
}

TEST(TranslatorLanguages, SetLanguageRunsTheLoader) {
    CTranslator& t = CTranslator::Instance();
    int calls = 0;
    // Registrations stay in the singleton after this test.
    t.RegisterLanguage("xx", L"Test", [&calls] {
        ++calls;
        return CTranslator::Instance().Load("100001=xx text", 1);
    });
    t.RegisterLanguage("yy", L"Fails", [] { return CTranslator::Instance().Load("", 1); });
    t.RegisterLanguage("zz", L"Empty", boost::function<bool()>());

    // An unknown code fails and keeps the current language.
    EXPECT_FALSE(t.SetLanguage("unknown"));
    EXPECT_TRUE(t.SetLanguage("xx"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t.GetLanguage(), "xx");
    EXPECT_EQ(Ui::Tr(L"100001,d"), L"xx text");
    EXPECT_FALSE(t.SetLanguage("unknown"));
    EXPECT_EQ(t.GetLanguage(), "xx");

    // The loader runs and its empty table replaces the "xx" text.
    EXPECT_FALSE(t.SetLanguage("yy"));
    EXPECT_EQ(t.GetLanguage(), "yy");  // the code changes even when the loader fails
    EXPECT_EQ(Ui::Tr(L"100001,d"), L"d");

    // The empty loader function is still called, so boost::function throws bad_function_call.
    try {
        t.SetLanguage("zz");
        ADD_FAILURE() << "no exception";
    } catch (const boost::bad_function_call& e) {
        EXPECT_STREQ(e.what(), "call to empty boost::function");
    }
}

TEST(TranslatorSplit, AtFirstSeparator) {
    using P = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(Ui::SplitAtFirst(L"a=b=c", L"="), P(L"a", L"b=c"));
    // Without the separator both halves come back empty, not the text and an empty rest.
    EXPECT_EQ(Ui::SplitAtFirst(L"abc", L"="), P(L"", L""));
    // A separator of several characters is consumed whole.
    EXPECT_EQ(Ui::SplitAtFirst(L"a::b", L"::"), P(L"a", L"b"));
}

TEST(TranslatorFormat, TranslationMayReadOnlyALeadingPartOfThePassedArguments) {
    using A = Ui::FormatArg;
    const std::vector<A> progress = {A::kInt, A::kWideString};  // the percent, then the speed
    const struct {
        const char* translation;  // null: no translation of the key
        std::vector<A> passed;
        bool used;  // else the built-in default
    } cases[] = {
        {"Downloading %d%%", progress, true},
        {"Downloading %d%% %s/s", progress, true},
        {"%-3d%% %ls", progress, true},
        {"%.*s", progress, true},  // the precision reads the int
        {"No numbers", progress, true},
        {"100%% done", {}, true},
        {"Speed %s", progress, false},     // another kind first
        {"%d %d", progress, false},
        {"%d %s %d", progress, false},     // more than is passed
        {"%d", {}, false},
        {"%*d", progress, false},          // the width reads the int
        {"%ld", progress, false},          // sizes are not the int's
        {"%I64d", progress, false},
        {"%d %hs", progress, false},       // a narrow string
        {"%d %S", progress, false},
        {"%c", progress, false},
        {"%f", progress, false},
        {"%p", progress, false},
        {"%n", progress, false},           // writes memory
        {"%1$d", progress, false},
        {"Downloading 100%", progress, false},  // a conversion cut short
        {nullptr, progress, false},
    };
    // Each case loads a table where key 101043 is the case's translation or absent; "other=x"
    // defines another key so Load still succeeds.
    CTranslator& t = CTranslator::Instance();
    // As the installer writes it: the built-in text shows no speed.
    const std::wstring literal = L"101043,D(%d%%)";
    for (const auto& c : cases) {
        const std::string file = c.translation ? std::string("101043=") + c.translation : "other=x";
        ASSERT_TRUE(t.Load(file, CTranslator::kUtf8));
        // A translation counts only when its conversions take the passed kinds in order, possibly
        // stopping early, with %% taking none; otherwise TrFormat gives the built-in text after
        // the comma.
        const std::wstring expected = c.used ? Ui::Tr(literal) : L"D(%d%%)";
        EXPECT_EQ(Ui::TrFormat(literal, c.passed), expected) << (c.translation ? c.translation : "(none)");
    }
    // Empties the table so later tests start without translations.
    t.Load(std::string(), CTranslator::kUtf8);
}

}  // namespace
