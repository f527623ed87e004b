/*
 * Looks up display texts by key in a table loaded from a language file, and guards translated
 * printf formats against the arguments a caller passes. Texts are written as key, comma, default,
 * and Translate returns the loaded text for the key or else the default. SetLanguage runs the
 * language's registered loader and notifies observers only when it reports success. Load replaces
 * the table from UTF-8 or UTF-16LE bytes.
 */
#include "ui/translator.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "util/format.h"
#include "util/string_conv.h"

namespace Ui {

CTranslator& CTranslator::Instance() {
    // A function-local static is destroyed at exit like one registered with atexit.
    static CTranslator instance;
    return instance;
}

std::pair<std::wstring, std::wstring> SplitAtFirst(const std::wstring& text,
                                                   const std::wstring& separator) {
    // An empty separator counts as not found; when not found both halves come back empty, which
    // callers read as no separator.
    const size_t pos = separator.empty() ? std::wstring::npos : text.find(separator);
    if (pos == std::wstring::npos) return {std::wstring(), std::wstring()};
    return {text.substr(0, pos), text.substr(pos + separator.size())};
}

std::wstring CTranslator::Translate(const std::wstring&, const std::wstring& text) {
    std::pair<std::wstring, std::wstring> parts = SplitAtFirst(text, L",");
    // Text without a comma comes back unchanged, as does a lone ','. 'greet,Hello' gives the
    // loaded text for greet or else Hello, and ',x' gives x since no empty key is ever loaded.
    if (parts.first.empty() && parts.second.empty()) return text;
    auto it = m_texts.find(parts.first);
    return it != m_texts.end() ? it->second : parts.second;
}

void CTranslator::RegisterLanguage(const std::string& code, const std::wstring& displayName,
                                   boost::function<bool()> loader) {
    m_languages[code] = Language{displayName, std::move(loader)};
}

bool CTranslator::SetLanguage(const std::string& code) {
    auto it = m_languages.find(code);
    if (it == m_languages.end()) return false;
    // The code is recorded before loading, so it stays even when the loader fails.
    m_language = code;
    // Calling an empty boost::function raises boost::bad_function_call.
    boost::function<bool()> loader = it->second.loader;
    // The loader runs from a copy, so it may re-register languages, its own included, without
    // destroying the function being called.
    if (!loader()) return false;
    NotifyObservers();
    return true;
}

void CTranslator::NotifyObservers() {
    for (CTranslatorObserver* o : m_observers) o->OnLanguageChanged();
}

namespace {

// One decoded line: a comment, a blank line or a definition.
void DefineLine(std::map<std::wstring, std::wstring>& texts, std::wstring line) {
    const size_t first = line.find_first_not_of(L' ');
    if (first == std::wstring::npos) return;  // spaces only
    if (line[first] == L'#') return;          // comment
    std::pair<std::wstring, std::wstring> kv = SplitAtFirst(line, L"=");
    // Lines without '=' or with an empty key or value define nothing; leading spaces stay part of
    // the key.
    if (kv.first.empty() || kv.second.empty()) return;
    // The two-character sequences \n, \r and \t become newline, carriage return and tab.
    util::replace_all(kv.second, L"\\n", L"\n");
    util::replace_all(kv.second, L"\\r", L"\r");
    util::replace_all(kv.second, L"\\t", L"\t");
    texts.emplace(std::move(kv.first), std::move(kv.second));  // first definition wins
}

}  // namespace

bool CTranslator::Load(const std::string& bytes, int encoding) {
    // The old table is dropped first, so a failed load leaves it empty.
    m_texts.clear();
    size_t start = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // A byte-order mark overrides the encoding argument and is skipped.
    if (bytes.size() >= 3 && b[0] == 0xFF && b[1] == 0xFE) {
        encoding = kUtf16le;
        start = 2;
    } else if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        encoding = kUtf8;
        start = 3;
    }

    if (encoding == kUtf16le) {
        // Split on 16-bit code units, never on bytes: a unit such as U+4E0A
        // holds the byte 0x0A. An odd trailing byte is ignored.
        const size_t units = (bytes.size() - start) / 2;
        std::wstring text(units, L'\0');
        for (size_t i = 0; i < units; ++i)
            text[i] = static_cast<wchar_t>(b[start + 2 * i] | (b[start + 2 * i + 1] << 8));
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find(L'\n', pos);
            size_t end = nl == std::wstring::npos ? text.size() : nl;
            size_t stop = end;
            // A carriage return before the newline is dropped, and empty lines are skipped.
            if (stop > pos && text[stop - 1] == L'\r') --stop;
            if (stop > pos) DefineLine(m_texts, text.substr(pos, stop - pos));
            pos = end + 1;
        }
    } else {
        size_t pos = start;
        while (pos < bytes.size()) {
            size_t nl = bytes.find('\n', pos);
            size_t end = nl == std::string::npos ? bytes.size() : nl;
            size_t stop = end;
            if (stop > pos && bytes[stop - 1] == '\r') --stop;
            if (stop > pos) DefineLine(m_texts, util::utf8_to_wide(bytes.substr(pos, stop - pos)));
            pos = end + 1;
        }
    }
    return !m_texts.empty();
}

std::wstring Tr(const std::wstring& text) {
    return CTranslator::Instance().Translate(std::wstring(), text);
}

namespace {

// The arguments a wide printf format (the Microsoft C runtime's rules) reads,
// in order, or false when it holds a conversion that no argument passed here
// may meet: another size or kind, %n (it writes memory), or one cut short.
bool ArgumentsRead(const std::wstring& f, std::vector<FormatArg>& read) {
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != L'%') continue;
        ++i;
        if (i < f.size() && f[i] == L'%') continue;
        while (i < f.size() && std::wstring(L"-+ #0").find(f[i]) != std::wstring::npos) ++i;
        if (i < f.size() && f[i] == L'*') { read.push_back(FormatArg::kInt); ++i; }
        while (i < f.size() && iswdigit(f[i])) ++i;
        if (i < f.size() && f[i] == L'.') {
            ++i;
            if (i < f.size() && f[i] == L'*') { read.push_back(FormatArg::kInt); ++i; }
            while (i < f.size() && iswdigit(f[i])) ++i;
        }
        std::wstring size;
        // Size prefixes take in digits so that forms such as I64 are collected and then rejected.
        while (i < f.size() && std::wstring(L"hlLqjztIw0123456789").find(f[i]) != std::wstring::npos)
            size += f[i++];
        if (i >= f.size()) return false;
        const wchar_t c = f[i];
        // Only d, i, o, u, x and X without a size read an int, and s without a size or with l or w
        // reads a wide string; %f, %ld, %c and %n all fail. '%-5.*s of %d' reads int, wide string,
        // int.
        if (size.empty() && wcschr(L"diouxX", c))
            read.push_back(FormatArg::kInt);
        else if (c == L's' && (size.empty() || size == L"l" || size == L"w"))
            read.push_back(FormatArg::kWideString);
        else
            return false;
    }
    return true;
}

}  // namespace

bool FormatFitsArguments(const std::wstring& format, const std::vector<FormatArg>& passed) {
    std::vector<FormatArg> read;
    // The reads must match the start of passed, and extra passed arguments are allowed: '%d' fits
    // {int, wide string} but '%s %d' does not.
    if (!ArgumentsRead(format, read) || read.size() > passed.size()) return false;
    return std::equal(read.begin(), read.end(), passed.begin());
}

std::wstring TrFormat(const std::wstring& text, const std::vector<FormatArg>& passed) {
    std::pair<std::wstring, std::wstring> parts = SplitAtFirst(text, L",");
    std::wstring translated = Tr(text);
    if (parts.first.empty() && parts.second.empty()) return translated;
    // A translation whose conversions do not fit the arguments falls back on the built-in default;
    // text without a comma is returned without the check.
    return FormatFitsArguments(translated, passed) ? translated : parts.second;
}

}  // namespace Ui
