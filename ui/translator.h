// The process-wide text table: turns a translated literal "key,default" into
// the text of the current language, and keeps the registered languages.
#pragma once
#include <boost/function.hpp>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ui {

class CTranslatorObserver {
public:
    virtual ~CTranslatorObserver() = default;
    virtual void OnLanguageChanged() = 0;
};

class CTranslator {
public:
    enum Encoding { kUtf8 = 1, kUtf16le = 2 };

    static CTranslator& Instance();

    virtual std::wstring Translate(const std::wstring& context, const std::wstring& text);

    void RegisterLanguage(const std::string& code, const std::wstring& displayName,
                          boost::function<bool()> loader);
    bool SetLanguage(const std::string& code);
    std::string GetLanguage() const { return m_language; }
    bool Load(const std::string& bytes, int encoding);
    void NotifyObservers();

    virtual ~CTranslator() = default;

private:
    CTranslator() = default;
    CTranslator(const CTranslator&) = delete;
    CTranslator& operator=(const CTranslator&) = delete;

    struct Language {
        std::wstring displayName;
        boost::function<bool()> loader;
    };

    std::map<std::wstring, std::wstring> m_texts;
    std::string m_language;
    std::set<CTranslatorObserver*> m_observers;
    std::map<std::string, Language> m_languages;
};

std::pair<std::wstring, std::wstring> SplitAtFirst(const std::wstring& text,
                                                   const std::wstring& separator);

// The text of a translated literal in the current language.
std::wstring Tr(const std::wstring& text);

// The kinds of argument a caller fills a printf format with.
enum class FormatArg { kInt, kWideString };

// The same for a literal whose text is a printf format, which the caller
// fills with arguments of the kinds passed, in that order: a translation is
// used only when its conversions read a leading part of them (fewer are
// fine, more or other kinds never); otherwise the built-in default is used,
// so a bad translation can never misread the arguments.
std::wstring TrFormat(const std::wstring& text, const std::vector<FormatArg>& passed);

// Whether a wide format's conversions read only a leading part of the
// arguments passed.
bool FormatFitsArguments(const std::wstring& format, const std::vector<FormatArg>& passed);

}  // namespace Ui
