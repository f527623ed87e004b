// The language table and its rules: the first language from the system's,
// the dialog's preselection from the recorded value, the list positions,
// the loaders and the recorded value in the registry.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "languages.h"
#include "ui/translator.h"
#include "util/registry.h"
#include "util/string_conv.h"

namespace {

TEST(LanguageRules, SystemLanguageGivesCodeAndListPosition) {
    struct Case {
        LANGID id;
        const char* code;
        int index;
    } cases[] = {
        {0x0407, "de", 2},    {0x040A, "es", 5}, {0x0C0A, "es", 5}, {0x040C, "fr", 1},
        {0x0410, "it", 3},    {0x0411, "ja", 4}, {0x0C04, "zh_TW", 6},
        {0x0804, "en", 0},  // Chinese (PRC): no Simplified Chinese language
        {0x0404, "en", 0},  // Chinese (Taiwan) is not in the table
        {0x0409, "en", 0},    {0x0807, "en", 0},  // Swiss German: only the exact id counts
        {0x080C, "en", 0},    {0x0000, "en", 0}, {0xFFFF, "en", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(SystemLanguageCode(c.id), c.code);
        EXPECT_EQ(PreselectedDialogIndex(L"", c.id), c.index);
    }
}

TEST(LanguageRules, RecordedValueWinsOverTheSystemLanguage) {
    struct Case {
        const wchar_t* recorded;
        LANGID system;
        int index;
    } cases[] = {
        {L"zh_TW", 0x0407, 6}, {L"de", 0x0409, 2}, {L"en", 0x0407, 0}, {L"es", 0x0411, 5},
        {L"fr", 0x0409, 1},    {L"it", 0x0409, 3}, {L"ja", 0x0409, 4},
        // Compared case-sensitively and whole; anything else is English.
        {L"ZH_TW", 0x0407, 0}, {L"zh", 0x0C04, 0}, {L"de ", 0x0407, 0}, {L"d", 0x0407, 0},
        {L"german", 0x0407, 0},
        {L"", 0x0411, 4},  // nothing recorded: the system language
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.recorded, c.recorded + wcslen(c.recorded)));
        EXPECT_EQ(PreselectedDialogIndex(c.recorded, c.system), c.index);
    }
}

TEST(LanguageRules, ListPositionsAndCodesMatch) {
    const char* byIndex[] = {"en", "fr", "de", "it", "ja", "es", "zh_TW"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(CodeOfDialogIndex(i), byIndex[i]);
        EXPECT_EQ(DialogIndexOfCode(byIndex[i]), i);
    }
    for (int other : {-1 /* CB_ERR: nothing selected */, 7, 100})
        EXPECT_EQ(CodeOfDialogIndex(other), "en") << other;
    std::set<int> positions;
    for (const LanguageEntry& l : kLanguages)
        positions.insert(l.dialogIndex);
    EXPECT_EQ(positions.size(), kLanguageCount);
}

// Every registered language loads its own file: the product name is the
// same in all of them, and each has its own word for Cancel.
TEST(LanguageLoaders, EachLoadsItsOwnTranslation) {
    RegisterLanguages();
    Ui::CTranslator& t = Ui::CTranslator::Instance();
    std::set<std::wstring> cancels;
    for (const LanguageEntry& l : kLanguages) {
        SCOPED_TRACE(l.code);
        ASSERT_TRUE(t.SetLanguage(l.code));
        EXPECT_EQ(t.GetLanguage(), l.code);
        EXPECT_EQ(Ui::Tr(L"100001,Kavro Zelmora Installer"), L"Kavro Zelmora");
        cancels.insert(Ui::Tr(L"101046,Cancel"));
    }
    EXPECT_GE(cancels.size(), 5u);  // some languages may share the word
    ASSERT_TRUE(t.SetLanguage("en"));
    EXPECT_EQ(Ui::Tr(L"112103,Select installation language"), L" Select language");
}

// The value lives in the 32-bit view on either build, beside the product's
// values; the 64-bit view's value of the same name is another one.
class RecordedLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLanguageKey, 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegDeleteValueW(key, kLanguageValue);
            RegCloseKey(key);
        }
    }
    void TearDown() override {
        for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLanguageKey, view, 0);
    }
};

TEST_F(RecordedLanguage, WhatTheFinishWritesTheDialogReadsInThe32BitView) {
    EXPECT_EQ(ReadRecordedLanguage(), L"");
    ASSERT_TRUE(util::registry::in_view(KEY_WOW64_64KEY).set_string(kLanguageKey, kLanguageValue, L"ja"));
    EXPECT_EQ(ReadRecordedLanguage(), L"") << "read from the 64-bit view";
    ASSERT_TRUE(RecordLanguage("zh_TW"));
    EXPECT_EQ(ReadRecordedLanguage(), L"zh_TW");
    EXPECT_EQ(util::registry::in_view(KEY_WOW64_32KEY).get_string(kLanguageKey, kLanguageValue), L"zh_TW");
    EXPECT_EQ(util::registry::in_view(KEY_WOW64_64KEY).get_string(kLanguageKey, kLanguageValue), L"ja");
    EXPECT_EQ(PreselectedDialogIndex(ReadRecordedLanguage(), 0x0407), 6);
}

}  // namespace
