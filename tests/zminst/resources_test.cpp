// The installer's resources, read back from this test program's own module,
// which links the same resource objects as the installer: the translation
// files, every image, the application icon, the licence page and the
// manifest.
//
// The translation files are loaded by the toolkit's translator, as the
// installer loads them, and also read by a small reader kept here, which
// follows the same rules of the file format (byte-order mark, line ends,
// comment lines, first definition wins, the \n \r \t escapes) but keeps
// what the translator does not show: the order of the keys, repeated keys
// and lines it drops.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "resource.h"
#include "ui/translator.h"
#include "util/string_conv.h"

namespace {

std::string ResourceBytes(UINT id, const wchar_t* type) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return {};
    return std::string(static_cast<const char*>(data), SizeofResource(nullptr, found));
}

// ---------------------------------------------------------------------------
// Translation files.

struct LangFile {
    enum Encoding { kNoMark, kUtf8Mark, kUtf16Mark } encoding = kNoMark;
    std::map<std::wstring, std::wstring> texts;
    std::vector<std::wstring> keys_in_order;
    std::vector<std::wstring> duplicates;
    // Lines that are neither blank, a comment nor a definition: the format
    // drops them silently, so in a shipped file they are mistakes.
    std::vector<std::wstring> ignored_lines;
    // Comment and blank lines.
    size_t skipped_lines = 0;
};

std::wstring Unescape(std::wstring text) {
    const std::pair<const wchar_t*, wchar_t> escapes[] = {{L"\\n", L'\n'}, {L"\\r", L'\r'}, {L"\\t", L'\t'}};
    for (const auto& e : escapes) {
        for (size_t at = text.find(e.first); at != std::wstring::npos; at = text.find(e.first, at + 1))
            text.replace(at, 2, 1, e.second);
    }
    return text;
}

LangFile ReadLangFile(const std::string& bytes) {
    LangFile file;
    std::wstring text;
    if (bytes.size() >= 3 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
        file.encoding = LangFile::kUtf16Mark;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8);
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        file.encoding = LangFile::kUtf8Mark;
        text = util::utf8_to_wide(bytes.substr(3));
    } else {
        text = util::utf8_to_wide(bytes);
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        const bool rest = end == text.size() && line.empty();  // after the last line end
        start = end + 1;
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        size_t first = line.find_first_not_of(L' ');
        if (first == std::wstring::npos || line[first] == L'#') {
            if (!rest)
                ++file.skipped_lines;
            continue;
        }
        size_t eq = line.find(L'=');
        if (eq == std::wstring::npos || eq == 0 || eq + 1 == line.size()) {
            file.ignored_lines.push_back(line);
            continue;
        }
        std::wstring key = line.substr(0, eq);
        if (!file.texts.emplace(key, Unescape(line.substr(eq + 1))).second) {
            file.duplicates.push_back(key);
            continue;
        }
        file.keys_in_order.push_back(key);
    }
    return file;
}

// The printf conversions of a text, in order, each as its length modifier
// and conversion letter ("d", "s", "ld"); "%%" is no conversion. A "%" that
// starts no valid conversion yields "?".
std::vector<std::wstring> Conversions(const std::wstring& text) {
    std::vector<std::wstring> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%')
            continue;
        size_t j = i + 1;
        if (j < text.size() && text[j] == L'%') {
            i = j;
            continue;
        }
        while (j < text.size() && wcschr(L"-+ #0", text[j]))
            ++j;
        while (j < text.size() && (iswdigit(text[j]) || text[j] == L'.' || text[j] == L'*'))
            ++j;
        std::wstring spec;
        while (j < text.size() && wcschr(L"hlLqjzt", text[j]))
            spec += text[j++];
        if (j < text.size() && wcschr(L"diouxXeEfgGaAcspSCn", text[j])) {
            spec += text[j];
        } else {
            spec = L"?";
        }
        out.push_back(spec);
        i = j;
    }
    return out;
}

std::wstring Joined(const std::vector<std::wstring>& parts) {
    std::wstring s;
    for (const auto& p : parts)
        s += p + L" ";
    return s;
}

struct LangResource {
    const char* name;
    UINT id;
};

const LangResource kLanguages[] = {
    {"en", IDR_LANG_EN}, {"de", IDR_LANG_DE},       {"fr", IDR_LANG_FR},
    {"ja", IDR_LANG_JA}, {"zh_TW", IDR_LANG_ZH_TW}, {"it", IDR_LANG_IT},
    {"es", IDR_LANG_ES}, {"en, Chinese captions", IDR_LANG_EN_ZH_CAPTIONS},
};

// Every key the program looks up, in file order.
const wchar_t* const kKeys[] = {
    L"100001", L"100002", L"100003", L"101001", L"101002", L"101003", L"101004", L"101011", L"101012",
    L"101013", L"101014", L"101015", L"101016", L"101017", L"101018", L"101019", L"101020", L"101021", L"101022", L"101023", L"101031",
    L"101032", L"101033", L"101034", L"101035", L"101036", L"101037", L"101038", L"101039", L"101040",
    L"101041", L"101042", L"101043", L"101044", L"101045", L"101046", L"101061", L"101071", L"101072",
    L"101091", L"101092", L"110001", L"110002", L"110003", L"110004", L"110005", L"110006", L"110007",
    L"110008", L"110009", L"112001", L"112002", L"112003", L"112004", L"112005", L"112006", L"112007",
    L"112008", L"112101", L"112102", L"112103", L"112104", L"120001", L"130001", L"130002", L"130003",
    L"130004", L"130005", L"130006"};

// The conversions a text of the key may hold (each a Joined() list): those
// of its built-in default, which are the arguments the code passes. The
// progress texts may also show the speed, a "%s" after the "%d".
std::vector<std::wstring> AllowedConversions(const std::wstring& key) {
    if (key == L"101043" || key == L"101044" || key == L"101045")
        return {L"d ", L"d s "};
    if (key == L"101071" || key == L"101072" || key == L"101019" || key == L"101023")
        return {L"s "};
    return {L""};
}

class TranslationFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = new std::map<UINT, LangFile>;
        for (const auto& lang : kLanguages)
            (*files_)[lang.id] = ReadLangFile(ResourceBytes(lang.id, kResTypeLang));
    }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }
    static const LangFile& File(UINT id) { return files_->at(id); }
    static const LangFile& English() { return File(IDR_LANG_EN); }

private:
    static std::map<UINT, LangFile>* files_;
};

std::map<UINT, LangFile>* TranslationFiles::files_ = nullptr;

TEST(TranslationReader, FollowsTheFileFormat) {
    // UTF-16LE with its mark and CRLF; a tab before "#" is no comment; the
    // first definition wins; escapes only in the text.
    std::wstring sample = L"# comment\r\n   # spaced comment\r\n\t#k=tab\r\n   \r\n"
                          L"a\\n=x\\ty\r\nb=1\r\nb=2\r\nnoequals\r\n=v\r\nc=";
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : sample) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    LangFile f = ReadLangFile(bytes);
    EXPECT_EQ(f.encoding, LangFile::kUtf16Mark);
    EXPECT_EQ(f.texts.at(L"\t#k"), L"tab");
    EXPECT_EQ(f.texts.at(L"a\\n"), L"x\ty");
    EXPECT_EQ(f.texts.at(L"b"), L"1");
    EXPECT_EQ(f.duplicates, std::vector<std::wstring>{L"b"});
    EXPECT_EQ(f.ignored_lines, (std::vector<std::wstring>{L"noequals", L"=v", L"c="}));
    EXPECT_EQ(f.skipped_lines, 3u);
    EXPECT_EQ(ReadLangFile("\xEF\xBB\xBF" "a=1\r\n\r\n#\r\n").skipped_lines, 2u);
    EXPECT_EQ(Conversions(L"%d%% of %-5.2ls, 100%"), (std::vector<std::wstring>{L"d", L"ls", L"?"}));
}

TEST_F(TranslationFiles, EveryFileParsesWithEveryKeyOnce) {
    const std::vector<std::wstring> expected(std::begin(kKeys), std::end(kKeys));
    ASSERT_EQ(expected.size(), 69u);
    for (const auto& lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        const LangFile& f = File(lang.id);
        EXPECT_EQ(f.encoding, LangFile::kUtf8Mark);
        EXPECT_EQ(f.keys_in_order, expected);
        EXPECT_TRUE(f.duplicates.empty()) << util::wide_to_utf8(Joined(f.duplicates));
        EXPECT_TRUE(f.ignored_lines.empty()) << util::wide_to_utf8(Joined(f.ignored_lines));
    }
}

// The build leaves out what the translator skips (the files in the tree keep
// their comments): each resource is its definitions alone.
TEST_F(TranslationFiles, ResourcesCarryNoCommentOrBlankLines) {
    for (const auto& lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        EXPECT_EQ(File(lang.id).skipped_lines, 0u);
    }
}

// What the installer sees: the translator gives a text of the file for
// every key the program looks up, never the built-in default.
TEST_F(TranslationFiles, TranslatorLoadsEveryKeyOfEveryFile) {
    Ui::CTranslator& translator = Ui::CTranslator::Instance();
    for (const auto& lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        ASSERT_TRUE(translator.Load(ResourceBytes(lang.id, kResTypeLang), Ui::CTranslator::kUtf8));
        for (const wchar_t* key : kKeys) {
            std::wstring text = Ui::Tr(std::wstring(key) + L",\x01");
            EXPECT_NE(text, L"\x01") << util::wide_to_utf8(key);
            EXPECT_EQ(text, File(lang.id).texts.at(key)) << util::wide_to_utf8(key);
        }
    }
    translator.Load(std::string(), Ui::CTranslator::kUtf8);
}

TEST_F(TranslationFiles, EveryLanguageDefinesEveryEnglishKey) {
    ASSERT_FALSE(English().texts.empty());
    for (const auto& lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        const LangFile& f = File(lang.id);
        for (const auto& [key, text] : English().texts) {
            auto it = f.texts.find(key);
            ASSERT_NE(it, f.texts.end()) << util::wide_to_utf8(key);
            EXPECT_FALSE(it->second.empty()) << util::wide_to_utf8(key);
        }
    }
}

// The product name is the window title, by which a second copy finds the
// first whatever language either runs in.
TEST_F(TranslationFiles, ProductNameIsTheSameInEveryLanguage) {
    for (const auto& lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        EXPECT_EQ(File(lang.id).texts.at(L"100001"), L"Kavro Zelmora");
    }
}

TEST_F(TranslationFiles, PrintfConversionsMatchTheBuiltInDefaults) {
    for (const auto& lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        const LangFile& f = File(lang.id);
        for (const wchar_t* key : kKeys) {
            auto it = f.texts.find(key);
            if (it == f.texts.end())
                continue;  // reported by the key checks
            std::wstring got = Joined(Conversions(it->second));
            std::vector<std::wstring> allowed = AllowedConversions(key);
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), got), allowed.end())
                << util::wide_to_utf8(key) << ": " << util::wide_to_utf8(it->second);
            EXPECT_EQ(got, Joined(Conversions(English().texts.at(key)))) << util::wide_to_utf8(key);
        }
    }
}

// Keys and texts are not trimmed, so a stray blank changes what is shown or
// hides a key from its lookup.
TEST_F(TranslationFiles, NoStrayBlanks) {
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    for (const auto& lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        for (const auto& [key, text] : File(lang.id).texts) {
            EXPECT_EQ(key.size(), 6u) << util::wide_to_utf8(key);
            EXPECT_EQ(key.find_first_not_of(L"0123456789"), std::wstring::npos) << util::wide_to_utf8(key);
            const std::wstring& en = English().texts.at(key);
            EXPECT_EQ(blank(text.front()), blank(en.front())) << util::wide_to_utf8(key);
            EXPECT_FALSE(blank(text.back())) << util::wide_to_utf8(key);
        }
    }
}

TEST_F(TranslationFiles, EnglishTextsAsShipped) {
    const std::pair<const wchar_t*, const wchar_t*> rows[] = {
        {L"100001", L"Kavro Zelmora"},
        {L"101014", L"You've selected an invalid path. Please select a complete folder path and try again. "
                    L"\nExample: C:\\Program Files (x86)"},
        {L"101043", L"Downloading %d%%"},
        {L"112103", L" Select language"},
        {L"112104", L"Choose the language to be used during\ninstallation:"},
        {L"130005", L"Manual download"},
    };
    for (const auto& [key, text] : rows)
        EXPECT_EQ(English().texts.at(key), text) << util::wide_to_utf8(key);
}

TEST_F(TranslationFiles, ChineseCaptionCopyDiffersOnlyInTheDialogCaptions) {
    const std::set<std::wstring> captions = {L"112101", L"112102", L"112103", L"112104"};
    const LangFile& copy = File(IDR_LANG_EN_ZH_CAPTIONS);
    for (const auto& [key, text] : English().texts) {
        SCOPED_TRACE(util::wide_to_utf8(key));
        const std::wstring& other = copy.texts.at(key);
        if (!captions.count(key)) {
            EXPECT_EQ(other, text);
            continue;
        }
        EXPECT_NE(other, text);
        bool han = false;
        for (wchar_t c : other)
            han = han || (c >= 0x4E00 && c <= 0x9FFF);
        EXPECT_TRUE(han) << util::wide_to_utf8(other);
    }
}

TEST_F(TranslationFiles, AddressesAreWebAddresses) {
    const wchar_t* addresses[] = {L"130001", L"130002", L"130003", L"130004", L"130006"};
    for (const auto& lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        const LangFile& f = File(lang.id);
        for (const wchar_t* key : addresses) {
            const std::wstring& a = f.texts.at(key);
            EXPECT_TRUE(a.rfind(L"http://", 0) == 0 || a.rfind(L"https://", 0) == 0) << util::wide_to_utf8(a);
            EXPECT_EQ(a.find_first_of(L" \"<>"), std::wstring::npos) << util::wide_to_utf8(a);
        }
        const std::wstring& thanks = f.texts.at(L"130002");
        EXPECT_NE(thanks.find(L"/zelmora/thanks-install.html?ver=onstd"), std::wstring::npos);
        const std::wstring setup = L"/download/zelmora/setups/Zelmora_setup.exe";
        for (const wchar_t* key : {L"130004", L"130006"}) {
            const std::wstring& a = f.texts.at(key);
            EXPECT_EQ(a.rfind(setup), a.size() - setup.size()) << util::wide_to_utf8(a);
        }
    }
}

// ---------------------------------------------------------------------------
// Images.

uint32_t Crc32(const unsigned char* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t BigEndian32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

struct PngInfo {
    std::string error;  // empty when the chunk structure is sound
    uint32_t width = 0, height = 0;
};

// Signature, IHDR first, every chunk's CRC, IDAT present, IEND last.
PngInfo ReadPngHeader(const std::string& png) {
    PngInfo info;
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0)
        return {"no PNG signature"};
    size_t at = 8;
    bool idat = false, first = true;
    while (true) {
        if (at + 12 > png.size())
            return {"truncated chunk"};
        uint32_t len = BigEndian32(png, at);
        if (len > png.size() - at - 12)
            return {"chunk longer than the data"};
        std::string type = png.substr(at + 4, 4);
        auto body = reinterpret_cast<const unsigned char*>(png.data() + at + 4);
        if (Crc32(body, len + 4) != BigEndian32(png, at + 8 + len))
            return {"bad CRC in " + type};
        if (first) {
            if (type != "IHDR" || len != 13)
                return {"IHDR is not first"};
            info.width = BigEndian32(png, at + 8);
            info.height = BigEndian32(png, at + 12);
            char depth = png[at + 16], colour = png[at + 17];
            if (depth != 8 || (colour != 2 && colour != 6))
                return {"not 8-bit RGB or RGBA"};
            first = false;
        }
        idat = idat || type == "IDAT";
        at += 12 + len;
        if (type == "IEND")
            break;
    }
    if (!idat)
        return {"no IDAT"};
    if (at != png.size())
        return {"data after IEND"};
    return info;
}

struct ImageCase {
    const char* name;
    UINT id;
    UINT width, height;
};

// Sizes the windows are laid out for: the main window takes its background's
// size, the language dialog its own; buttons size themselves to their images.
const ImageCase kImages[] = {
    {"main background", IDB_MAIN_BACKGROUND, 640, 420},
    {"minimize pressed", IDB_MINIMIZE_PRESSED, 38, 38},
    {"minimize hover", IDB_MINIMIZE_HOVER, 38, 38},
    {"minimize normal", IDB_MINIMIZE_NORMAL, 38, 38},
    {"close pressed", IDB_CLOSE_PRESSED, 38, 38},
    {"close hover", IDB_CLOSE_HOVER, 38, 38},
    {"close normal", IDB_CLOSE_NORMAL, 38, 38},
    {"close disabled", IDB_CLOSE_DISABLED, 38, 38},
    {"download title", IDB_TITLE_DOWNLOAD, 160, 140},
    {"product title", IDB_TITLE_PRODUCT, 96, 96},
    {"browse hover", IDB_BROWSE_HOVER, 24, 22},
    {"browse normal", IDB_BROWSE_NORMAL, 24, 22},
    {"browse pressed", IDB_BROWSE_PRESSED, 24, 22},
    {"error icon", IDB_ICON_ERROR, 48, 48},
    {"information icon", IDB_ICON_INFO, 48, 48},
    {"warning icon", IDB_ICON_WARNING, 48, 48},
    {"unchecked pressed", IDB_CHECK_OFF_PRESSED, 16, 16},
    {"unchecked hover", IDB_CHECK_OFF_HOVER, 16, 16},
    {"unchecked normal", IDB_CHECK_OFF_NORMAL, 16, 16},
    {"checked pressed", IDB_CHECK_ON_PRESSED, 16, 16},
    {"checked hover", IDB_CHECK_ON_HOVER, 16, 16},
    {"checked normal", IDB_CHECK_ON_NORMAL, 16, 16},
    {"path pressed", IDB_PATH_PRESSED, 16, 16},
    {"path hover", IDB_PATH_HOVER, 16, 16},
    {"path normal", IDB_PATH_NORMAL, 16, 16},
    {"language background", IDB_LANG_BACKGROUND, 299, 152},
    {"language button normal", IDB_LANG_BUTTON_NORMAL, 73, 21},
    {"language button hover", IDB_LANG_BUTTON_HOVER, 73, 21},
    {"language button pressed", IDB_LANG_BUTTON_PRESSED, 73, 21},
    {"language button selected", IDB_LANG_BUTTON_SELECTED, 73, 21},
    {"language close normal", IDB_LANG_CLOSE_NORMAL, 31, 24},
    {"language close hover", IDB_LANG_CLOSE_HOVER, 31, 24},
    {"language close pressed", IDB_LANG_CLOSE_PRESSED, 31, 24},
    {"combo arrow", IDB_COMBO_ARROW, 9, 5},
};

class Images : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    static void TearDownTestSuite() { Gdiplus::GdiplusShutdown(token_); }

    // Decodes as the windows do: a stream on a copy of the resource bytes.
    static bool Decode(const std::string& bytes, UINT* width, UINT* height) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        if (!block)
            return false;
        memcpy(GlobalLock(block), bytes.data(), bytes.size());
        GlobalUnlock(block);
        IStream* stream = nullptr;
        if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
            GlobalFree(block);
            return false;
        }
        Gdiplus::GpBitmap* bitmap = nullptr;
        bool ok = Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &bitmap) == Gdiplus::Ok &&
                  Gdiplus::DllExports::GdipGetImageWidth(bitmap, width) == Gdiplus::Ok &&
                  Gdiplus::DllExports::GdipGetImageHeight(bitmap, height) == Gdiplus::Ok;
        if (bitmap)
            Gdiplus::DllExports::GdipDisposeImage(bitmap);
        stream->Release();
        return ok;
    }

private:
    static ULONG_PTR token_;
};

ULONG_PTR Images::token_ = 0;

TEST_F(Images, EveryImageIsAPngOfItsSize) {
    for (const auto& c : kImages) {
        SCOPED_TRACE(c.name);
        std::string png = ResourceBytes(c.id, kResTypePng);
        ASSERT_FALSE(png.empty()) << "resource " << c.id << " missing";
        PngInfo info = ReadPngHeader(png);
        ASSERT_EQ(info.error, "");
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        UINT w = 0, h = 0;
        ASSERT_TRUE(Decode(png, &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST(AppIcon, CarriesTheSystemIconSizes) {
    // The group directory: 6-byte header, then 14-byte entries whose first
    // byte is the width and whose last two are the frame's icon id.
    std::string group = ResourceBytes(IDI_APP, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_GE(group.size(), 6u);
    size_t count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    ASSERT_EQ(group.size(), 6 + 14 * count);
    std::set<int> widths;
    for (size_t i = 0; i < count; ++i) {
        const char* e = group.data() + 6 + 14 * i;
        int width = static_cast<unsigned char>(e[0]);
        widths.insert(width);
        UINT frame = static_cast<unsigned char>(e[12]) | static_cast<unsigned char>(e[13]) << 8;
        std::string dib = ResourceBytes(frame, MAKEINTRESOURCEW(3) /* RT_ICON */);
        ASSERT_GE(dib.size(), 40u) << width;
        if (width > 48) {
            // Larger than any size Windows XP shows: PNG, as later systems read it.
            EXPECT_EQ(dib.compare(0, 8, "\x89PNG\r\n\x1a\n", 8), 0) << width;
            continue;
        }
        // What Windows XP shows must be a DIB: it reads no other kind.
        BITMAPINFOHEADER header;
        memcpy(&header, dib.data(), sizeof header);
        EXPECT_EQ(header.biSize, 40u) << width;
        EXPECT_EQ(header.biWidth, width);
        EXPECT_EQ(header.biHeight, 2 * width);
        EXPECT_EQ(header.biBitCount, 32);
    }
    for (int size : {16, 20, 24, 32, 40, 48, 64})
        EXPECT_TRUE(widths.count(size)) << size;
    for (int size : {GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CXICON), 64}) {
        HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, size, size, 0);
        EXPECT_NE(icon, nullptr) << size;
        if (icon)
            DestroyIcon(static_cast<HICON>(icon));
    }
}

TEST(LicencePage, IsSelfContainedUtf8Html) {
    std::string html = ResourceBytes(IDR_LICENSE_HTML, MAKEINTRESOURCEW(23) /* RT_HTML */);
    ASSERT_FALSE(html.empty());
    // Valid UTF-8 survives the round trip; the system replaces what is not.
    EXPECT_EQ(util::wide_to_utf8(util::utf8_to_wide(html)), html);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
    EXPECT_NE(html.find("</html>"), std::string::npos);
    // Nothing is fetched from elsewhere: no scripts, style sheets or images.
    for (const char* outside : {"src=", "<link", "url(", "@import"})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

// A manifest the system cannot read keeps the program from starting at all.
TEST(Manifest, BuildsAnActivationContextWithCommonControls6) {
    const UINT kTestId = 2;  // see manifest.rc
    std::string xml = ResourceBytes(kTestId, MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    ASSERT_FALSE(xml.empty());
    EXPECT_NE(xml.find("level=\"requireAdministrator\""), std::string::npos);
    size_t controls = xml.find("name=\"Microsoft.Windows.Common-Controls\"");
    ASSERT_NE(controls, std::string::npos);
    EXPECT_NE(xml.find("version=\"6.0.0.0\"", controls), std::string::npos);

    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = self;
    request.hModule = GetModuleHandleW(nullptr);
    request.lpResourceName = MAKEINTRESOURCEW(kTestId);
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << GetLastError();
    ReleaseActCtx(context);
}

}  // namespace
