// The installer's seven languages: their table, the loaders of their
// translation resources, the choice of a first language from the system's
// and the preselection of the language dialog.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

struct LanguageEntry {
    const char* code;
    const wchar_t* displayName;
    unsigned resourceId;
    int dialogIndex;  // position in the language dialog's list
    bool (*loader)();
};

// In the order in which they are registered.
constexpr std::size_t kLanguageCount = 7;
extern const LanguageEntry kLanguages[kLanguageCount];

bool LoadLanguageEn();
bool LoadLanguageDe();
bool LoadLanguageFr();
bool LoadLanguageJa();
bool LoadLanguageZhTw();
bool LoadLanguageIt();
bool LoadLanguageEs();

// Registers every language with the translator.
void RegisterLanguages();

// The code of a system language identifier; "en" for every one not listed.
std::string SystemLanguageCode(LANGID language);
// The list position of a code; 0 (English) for any other text.
int DialogIndexOfCode(const std::string& code);
// The code of a list position; "en" for any other value (no selection too).
std::string CodeOfDialogIndex(int index);
// The item the language dialog selects first: the recorded language when
// one is recorded (an unknown value gives English), else the system's.
int PreselectedDialogIndex(const std::wstring& recorded, LANGID systemLanguage);

// The language recorded by the last finished installation, and its writer.
// Both use kSetupRegistryView, the view of every product value, so that
// both builds write and read the one value the shipped program does.
std::wstring ReadRecordedLanguage();
bool RecordLanguage(const std::string& code);
extern const wchar_t kLanguageKey[];
extern const wchar_t kLanguageValue[];
