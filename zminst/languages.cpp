/*
 * Ties the seven bundled translations to their codes: each table entry gives the code, a display
 * name, the resource the shared translator loads, its loader and the item's position in the
 * language dialog's list. The chosen code is kept in a registry value under HKEY_LOCAL_MACHINE in
 * the setup's view; the preselection uses it, else the system language, and any unknown code or
 * index falls back to English.
 */
#include "languages.h"

#include <cstring>

#include "names.h"
#include "resource.h"
#include "ui/parasite.h"
#include "ui/translator.h"
#include "util/registry.h"
#include "util/string_conv.h"

namespace {
bool LoadLanguage(unsigned id) {
    return Ui::CTranslator::Instance().Load(Ui::LoadResourceData(MAKEINTRESOURCEW(id), kResTypeLang),
                                            Ui::CTranslator::kUtf8);
}
}  // namespace

bool LoadLanguageEn() { return LoadLanguage(IDR_LANG_EN); }
bool LoadLanguageDe() { return LoadLanguage(IDR_LANG_DE); }
bool LoadLanguageFr() { return LoadLanguage(IDR_LANG_FR); }
bool LoadLanguageJa() { return LoadLanguage(IDR_LANG_JA); }
bool LoadLanguageZhTw() { return LoadLanguage(IDR_LANG_ZH_TW); }
bool LoadLanguageIt() { return LoadLanguage(IDR_LANG_IT); }
bool LoadLanguageEs() { return LoadLanguage(IDR_LANG_ES); }

// The dialog indexes must match the order of the dialog's items: "de" is 2, the third item after
// English and French.
const LanguageEntry kLanguages[kLanguageCount] = {
    {"en", L"English", IDR_LANG_EN, 0, &LoadLanguageEn},
    {"de", L"\u5FB7\u8BED", IDR_LANG_DE, 2, &LoadLanguageDe},
    {"fr", L"\u6CD5\u8BED", IDR_LANG_FR, 1, &LoadLanguageFr},
    {"ja", L"\u65E5\u8BED", IDR_LANG_JA, 4, &LoadLanguageJa},
    {"zh_TW", L"\u7E41\u4F53", IDR_LANG_ZH_TW, 6, &LoadLanguageZhTw},
    {"it", L"\u610F\u5927\u5229\u8BED", IDR_LANG_IT, 3, &LoadLanguageIt},
    {"es", L"\u897F\u73ED\u7259\u8BED", IDR_LANG_ES, 5, &LoadLanguageEs},
};

const wchar_t kLanguageKey[] = L"SOFTWARE\\Microsoft\\Kavro ZM";
const wchar_t kLanguageValue[] = L"ZMOnlineInstallerLang";

void RegisterLanguages() {
    Ui::CTranslator& translator = Ui::CTranslator::Instance();
    for (const LanguageEntry& l : kLanguages)
        translator.RegisterLanguage(l.code, l.displayName, l.loader);
}

// Only these exact values map to a code; every other value gives "en".
std::string SystemLanguageCode(LANGID language) {
    switch (language) {
    case 0x0407: return "de";
    case 0x040A:
    case 0x0C0A: return "es";
    case 0x040C: return "fr";
    case 0x0410: return "it";
    case 0x0411: return "ja";
    case 0x0C04: return "zh_TW";
    default: return "en";  // 0x0804 and 0x0404 included
    }
}

int DialogIndexOfCode(const std::string& code) {
    for (const LanguageEntry& l : kLanguages) {
        if (code == l.code)
            return l.dialogIndex;
    }
    // An unknown code selects position 0, the English item.
    return 0;
}

std::string CodeOfDialogIndex(int index) {
    for (const LanguageEntry& l : kLanguages) {
        if (index == l.dialogIndex)
            return l.code;
    }
    // An index with no entry, such as -1, gives "en".
    return "en";
}

// A recorded code wins even when unknown: a recorded "xx" gives 0 on a German system rather than
// the German item.
int PreselectedDialogIndex(const std::wstring& recorded, LANGID systemLanguage) {
    if (recorded.empty())
        return DialogIndexOfCode(SystemLanguageCode(systemLanguage));
    return DialogIndexOfCode(util::wide_to_ansi(recorded));
}

std::wstring ReadRecordedLanguage() {
    return util::registry::in_view(kSetupRegistryView).get_string(kLanguageKey, kLanguageValue, HKEY_LOCAL_MACHINE);
}

// True when the value was written.
bool RecordLanguage(const std::string& code) {
    return util::registry::in_view(kSetupRegistryView)
        .set_string(kLanguageKey, kLanguageValue, util::ansi_to_wide(code), HKEY_LOCAL_MACHINE);
}
