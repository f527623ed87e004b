// The finishing steps that need no window.
#include "zminst/finish.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../include/util/scratch_folder.h"
#include "../support/folder_link.h"
#include "../support/reported_link.h"
#include "../support/security_store.h"
#include "current_folder.h"
#include "pedata/channel_data.h"
#include "test_latch.h"
#include "util/archive.h"
#include "util/process.h"
#include "util/shell_open.h"
#include "util/system.h"
#include "util/seams.h"

namespace {

const std::wstring kDefault = L"https://www.kavro.com/zelmora/thanks-install.html?ver=onstd";
const std::wstring kPlaced = L"https://www.kavro.com/{language}/thanks.html";

TEST(SiteCodes, MapIsFilledAnew) {
    std::map<std::string, std::string> codes{{"xx", "stale"}, {"ja", "ja"}};
    zminst::BuildSiteCodeMap(codes);
    const std::map<std::string, std::string> expected{
        {"de", "de"}, {"en", "en"}, {"es", "es"}, {"fr", "fr"},   {"it", "it"},
        {"ja", "jp"}, {"ru", "en"}, {"zh_TW", "tw"}, {"zh", "cn"},
    };
    EXPECT_EQ(codes, expected);
}

TEST(ThanksAddress, Table) {
    const struct {
        std::wstring translated;
        bool channel;
        const char* string1;
        const char* string2;
        const char* language;
        std::wstring expected;
    } cases[] = {
        {kPlaced, false, nullptr, nullptr, "de", L"https://www.kavro.com/de/thanks.html"},
        {kPlaced, false, nullptr, nullptr, "en", L"https://www.kavro.com/thanks.html"},
        // "ru" has the web code "en"
        {kPlaced, false, nullptr, nullptr, "ru", L"https://www.kavro.com/thanks.html"},
        {kPlaced, false, nullptr, nullptr, "ja", L"https://www.kavro.com/jp/thanks.html"},
        {kPlaced, false, nullptr, nullptr, "zh_TW", L"https://www.kavro.com/tw/thanks.html"},
        {kPlaced, false, nullptr, nullptr, "zh", L"https://www.kavro.com/cn/thanks.html"},
        // outside the map: the placeholder goes, both slashes stay
        {kPlaced, false, nullptr, nullptr, "pt", L"https://www.kavro.com//thanks.html"},
        {kPlaced, false, nullptr, nullptr, "", L"https://www.kavro.com//thanks.html"},
        {L"https://x.test/thanks-{language}.html", false, nullptr, nullptr, "en",
         L"https://x.test/thanks-en.html"},
        {L"https://x.test/{language}/a?l={language}", false, nullptr, nullptr, "fr",
         L"https://x.test/fr/a?l=fr"},
        {kDefault, false, nullptr, nullptr, "ja", kDefault},
        // the channel's string 2, then string 1, in place of the translation
        {kDefault, true, "/{language}/thanks.html", "https://partner.test", "it",
         L"https://partner.test/it/thanks.html"},
        {kDefault, true, "", "", "de", L""},
        {kDefault, true, "/end.html", "", "de", L"/end.html"},
        {kDefault, true, nullptr, "https://partner.test", "de", kDefault},
        {kDefault, true, "/end.html", nullptr, "de", kDefault},
        {kDefault, false, "/end.html", "https://partner.test", "de", kDefault},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zminst::ThanksAddress(c.translated, c.channel, c.string1, c.string2, c.language),
                  c.expected)
            << c.translated << " " << c.language << " channel " << c.channel;
}

TEST(MayOpenAddress, OnlyPlainWebAddresses) {
    const struct {
        std::wstring address;
        bool open;
    } cases[] = {
        {L"http://www.kavro.com/a?b=c&d=e#f", true},
        {L"HTTPS://www.kavro.com/", true},
        {L"hTtP://x", true},
        {L"file:///C:/Windows/notepad.exe", false},
        {L"C:\\Windows\\notepad.exe", false},
        {L"\\\\server\\share\\run.exe", false},
        {L"javascript:alert(1)", false},
        {L"ftp://x.test/", false},
        {L"http:/x", false},
        {L"http:x", false},
        {L"https:", false},
        {L"httpx://x", false},
        {L"", false},
        {L" http://x", false},
        {L"http://a b", false},
        {L"http://a\"--flag", false},
        {L"http://a\tb", false},
        {L"http://a\nb", false},
        {std::wstring(L"http://a\0b", 10), false},
        {L"http://a\x7f", false},
        {L"http://a\x85", false},
        {L"http://\u4e2d\u6587.test/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(zminst::MayOpenAddress(c.address), c.open) << c.address;
}

std::vector<std::wstring> g_opened;
bool RecordOpen(const std::wstring& address) {
    g_opened.push_back(address);
    return true;
}

// Records what would be opened (no browser under Wine) and keeps the channel
// file in a scratch folder.
class Opening : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        g_opened.clear();
        util::seams::set_shell_open(&RecordOpen);
        detail::set_channel_file_path(at(L"channel.dat"));
        ResetChannelData();
    }
    void TearDown() override {
        ResetChannelData();
        detail::set_channel_file_path(std::wstring());
        util::seams::set_shell_open(nullptr);
        ScratchFolder::TearDown();
    }
    // This test program carries no appended block, so the channel data is
    // read from the channel file.
    void PutChannel(const std::string& string1, const std::string& string2) {
        PEExtendedData data;
        data.string1 = string1;
        data.string2 = string2;
        put(at(L"channel.dat"), util::archive::save(data));
        ASSERT_TRUE(HasChannelData());
    }
};

TEST_F(Opening, OpensAGoodAddressOnceAndABadOneNever) {
    EXPECT_TRUE(zminst::OpenWebAddress(L"https://x.test/a"));
    EXPECT_EQ(g_opened, std::vector<std::wstring>{L"https://x.test/a"});
    g_opened.clear();
    EXPECT_FALSE(zminst::OpenWebAddress(L"C:\\Windows\\notepad.exe"));
    EXPECT_TRUE(g_opened.empty());
}

TEST_F(Opening, AfterFinishOpensTheChannelsAddress) {
    PutChannel("/{language}/thanks.html", "https://partner.test");
    zminst::AfterFinish(kDefault, true, "ja");
    EXPECT_EQ(g_opened, std::vector<std::wstring>{L"https://partner.test/jp/thanks.html"});
}

TEST_F(Opening, AfterFinishWithoutChannelDataOpensTheTranslation) {
    PutChannel("/ignored", "https://partner.test");  // loaded, but the finish found none
    zminst::AfterFinish(kPlaced, false, "de");
    EXPECT_EQ(g_opened, std::vector<std::wstring>{L"https://www.kavro.com/de/thanks.html"});
}

TEST_F(Opening, AfterFinishOpensNoLocalPathFromTheChannel) {
    const struct {
        const char* string1;
        const char* string2;
    } cases[] = {
        {"\\Windows\\notepad.exe", "C:"},
        {"", ""},
        {"/x.html\"--new-window", "http://partner.test"},
        {"calc.exe", "file:///C:/Windows/"},
    };
    for (const auto& c : cases) {
        ResetChannelData();
        PutChannel(c.string1, c.string2);
        zminst::AfterFinish(kDefault, true, "en");
        EXPECT_TRUE(g_opened.empty()) << c.string2 << c.string1;
    }
}

std::wstring ReadUserExperience(const std::wstring& file) {
    wchar_t value[32] = {};
    GetPrivateProfileStringW(L"other", L"user_experience", L"<none>", value, 32, file.c_str());
    return value;
}

using ConfigIni = ScratchFolder;

TEST_F(ConfigIni, WritesTrueThenFalse) {
    const std::wstring file = at(L"ZMConfig.ini");
    EXPECT_TRUE(zminst::WriteUserExperience(file, true));
    EXPECT_EQ(ReadUserExperience(file), L"true");
    EXPECT_TRUE(zminst::WriteUserExperience(file, false));
    EXPECT_EQ(ReadUserExperience(file), L"false");
}

// A file the profile functions wrote in UTF-16 (it started so, with its
// byte-order mark or without) takes the user's choice all the same.
TEST_F(ConfigIni, WritesIntoUtf16Files) {
    const std::wstring file = at(L"ZMConfig.ini");
    const std::wstring before = L"[basic]\r\nstore_lang=ja\r\n[other]\r\nuser_experience=false\r\n";
    for (const bool mark : {true, false}) {
        std::string bytes = mark ? "\xFF\xFE" : "";
        for (wchar_t c : before) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        put(file, bytes);
        EXPECT_TRUE(zminst::WriteUserExperience(file, true)) << mark;
        const std::string written = content(file);
        ASSERT_EQ(written.size(), bytes.size() - 2) << mark;  // "false" became "true"
        const std::wstring text(reinterpret_cast<const wchar_t*>(written.data() + (mark ? 2 : 0)),
                                (written.size() - (mark ? 2 : 0)) / 2);
        EXPECT_EQ(text, L"[basic]\r\nstore_lang=ja\r\n[other]\r\nuser_experience=true\r\n") << mark;
        EXPECT_EQ(written.compare(0, 2, "\xFF\xFE") == 0, mark);
    }
}

TEST_F(ConfigIni, NothingWrittenWithoutTheFolder) {
    const std::wstring file = at(L"KavroZM\\ZMConfig.ini");
    EXPECT_FALSE(zminst::WriteUserExperience(file, true));
    EXPECT_FALSE(present(at(L"KavroZM")));
    EXPECT_FALSE(zminst::WriteUserExperience(L"", true));
}

// ZMConfig.ini lies in the shared folder, which every user may write: a hard
// link there to a file outside, or a link, is refused, and what it stands
// for keeps its bytes. A file of its own keeps everything but the entry.
TEST_F(ConfigIni, RefusesSecondNamesAndKeepsTheRest) {
    const std::wstring file = at(L"ZMConfig.ini"), outside = at(L"outside.ini");
    const std::string theirs = "[other]\r\nuser_experience=false\r\n";
    put(outside, theirs);
    ASSERT_TRUE(CreateHardLinkW(file.c_str(), outside.c_str(), nullptr));
    EXPECT_FALSE(zminst::WriteUserExperience(file, true));
    EXPECT_EQ(content(outside), theirs);
    ASSERT_TRUE(DeleteFileW(file.c_str()));
    {
        ASSERT_TRUE(zm_test::make_file_link(file, outside));
        const zm_test::reported_link link(outside);
        EXPECT_FALSE(zminst::WriteUserExperience(file, true));
        EXPECT_EQ(content(outside), theirs);
        ASSERT_TRUE(zm_test::remove_link(file));
    }
    put(file, "[basic]\r\nstore_lang=de\r\n[other]\r\nuser_experience=false\r\nkeep=1\r\n");
    EXPECT_TRUE(zminst::WriteUserExperience(file, true));
    EXPECT_EQ(content(file), "[basic]\r\nstore_lang=de\r\n[other]\r\nuser_experience=true\r\nkeep=1\r\n");
}

// The grant goes on the shared folder alone: a file placed in it before the
// finish keeps its own list.
using SharedDataFolder = ScratchFolder;

TEST_F(SharedDataFolder, GrantReachesTheFolderAlone) {
    const std::wstring shared = util::common_data_path(L"");
    util::ferror err;
    util::create_dirs(shared, err);
    const std::wstring placed = util::common_data_path(L"zm_test_placed.txt");
    put(placed, "x");
    {
        zm_test::security_store store;
        store.put(placed, L"O:S-1-5-21-1-2-3-1000", L"D:(A;;FA;;;SY)");
        zminst::GrantSharedDataFolder();
        ASSERT_FALSE(store.written.empty());
        EXPECT_EQ(store.written[0], store.key(shared));
        EXPECT_EQ(std::count(store.written.begin(), store.written.end(), store.key(placed)), 0);
        EXPECT_EQ(store.get(placed), store.normal(L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;SY)"));
        EXPECT_NE(store.get(shared).find(L"(A;OICI;GA;;;BA)"), std::wstring::npos) << store.get(shared);
    }
    DeleteFileW(placed.c_str());
}

// "channel.dat" and "ZMConfig.ini", made in the shared folder before the
// grant, get the list the grant gives what the folder holds, so that the
// product, unelevated, can use them; one that is a second name of another
// file gets nothing.
TEST_F(SharedDataFolder, TheSharedFilesGetTheListOfTheFoldersContent) {
    const std::wstring shared = util::common_data_path(L"");
    util::ferror err;
    util::create_dirs(shared, err);
    const std::wstring channel = util::common_data_path(L"channel.dat"), ini = util::common_data_path(L"ZMConfig.ini"),
                       outside = at(L"outside.ini");
    const wchar_t kUser[] = L"O:S-1-5-21-1-2-3-1000", kReadOnly[] = L"D:(A;ID;FR;;;AU)(A;ID;FA;;;SY)";
    // The grant's entries, and what the file inherits behind them.
    const std::wstring granted = zm_test::security_store::normal(
        std::wstring(kUser) + L"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)" +
        L"(A;ID;FR;;;AU)(A;ID;FA;;;SY)");
    DeleteFileW(ini.c_str());
    put(channel, "x");
    put(outside, "theirs");
    ASSERT_TRUE(CreateHardLinkW(ini.c_str(), outside.c_str(), nullptr));
    {
        zm_test::security_store store;
        store.put(channel, kUser, kReadOnly);
        store.put(outside, kUser, kReadOnly);
        zminst::GrantSharedDataFolder();
        EXPECT_EQ(store.get(channel), granted);
        EXPECT_EQ(store.get(outside), store.normal(std::wstring(kUser) + kReadOnly)) << "a second name";
        ASSERT_TRUE(DeleteFileW(ini.c_str()));
        put(ini, "[other]\r\n");
        store.put(ini, kUser, kReadOnly);
        zminst::GrantSharedDataFolder();
        EXPECT_EQ(store.get(ini), granted);
    }
    DeleteFileW(channel.c_str());
    DeleteFileW(ini.c_str());
}

TEST(ConfigIniPath, InTheSharedDataFolder) {
    wchar_t common[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, FALSE));
    EXPECT_EQ(zminst::ConfigIniPath(), std::wstring(common) + L"\\KavroZM\\ZMConfig.ini");
}

// The stand-in product is built beside this test program.
std::wstring LaunchedProgram() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"zm_test_launched.exe";
}

int g_elevated = 0;
BOOL WINAPI RecordElevated(SHELLEXECUTEINFOW*) {
    ++g_elevated;
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}
bool Limited() { return true; }
bool Full() { return false; }

class Launch : public CurrentFolder {
protected:
    void SetUp() override {
        CurrentFolder::SetUp();
        g_elevated = 0;
        util::seams::set_shell_execute(&RecordElevated);
    }
    void TearDown() override {
        util::seams::set_shell_execute(nullptr);
        util::seams::set_limited_token_test(nullptr);
        CurrentFolder::TearDown();
    }
    // The stand-in product as zelmora.exe in folder, which is made.
    void PutProduct(const std::wstring& folder) {
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring program = folder + L"\\zelmora.exe";
        ASSERT_TRUE(CopyFileW(LaunchedProgram().c_str(), program.c_str(), FALSE)) << GetLastError();
    }
    // The command line the started program wrote, or empty after the wait.
    std::wstring WaitForLaunch(const std::wstring& folder) {
        const std::wstring marker = util::path_combine(folder, L"launched.txt");
        for (DWORD waited = 0; waited < zm_test::kGenerousMs; waited += 50) {
            if (present(marker)) {
                const std::string bytes = content(marker);
                return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                                    bytes.size() / sizeof(wchar_t));
            }
            Sleep(50);
        }
        return std::wstring();
    }
};

// Wine runs everything with a full token and has no shell to take one
// from, so the limited-token stand-in shows the plain start there.
TEST_F(Launch, StartsTheProductFromTheFolderWithoutParameters) {
    util::seams::set_limited_token_test(&Limited);
    const std::wstring folder = at(L"Kavro Zelmora");
    PutProduct(folder);
    EXPECT_TRUE(zminst::StartProduct(folder));
    EXPECT_EQ(WaitForLaunch(folder), L"\"" + folder + L"\\zelmora.exe\"");
    EXPECT_EQ(g_elevated, 0);
}

TEST_F(Launch, NoProgramNoElevatedStart) {
    util::seams::set_limited_token_test(&Limited);
    // Programs that a relative folder would find from the current folder.
    PutProduct(base_);
    PutProduct(at(L"Kavro Zelmora"));
    StandIn();
    for (const wchar_t* folder : {L"", L"Kavro Zelmora", L"."})
        EXPECT_FALSE(zminst::StartProduct(folder)) << folder;
    ASSERT_TRUE(CreateDirectoryW(at(L"empty").c_str(), nullptr));
    EXPECT_FALSE(zminst::StartProduct(at(L"empty")));
    EXPECT_FALSE(zminst::StartProduct(at(L"missing")));
    EXPECT_EQ(g_elevated, 0);
    Sleep(200);
    EXPECT_FALSE(present(at(L"launched.txt")));
    EXPECT_FALSE(present(at(L"Kavro Zelmora\\launched.txt")));
}

// Wine has no shell window: the start with the shell's token fails, and
// nothing falls back to a start with this process's full token.
TEST_F(Launch, FullTokenWithoutAShellStartsNothing) {
    if (GetShellWindow() != nullptr) GTEST_SKIP() << "a shell is there to start for";
    util::seams::set_limited_token_test(&Full);
    const std::wstring folder = at(L"Kavro Zelmora");
    PutProduct(folder);
    EXPECT_FALSE(zminst::StartProduct(folder));
    EXPECT_EQ(g_elevated, 0);
    Sleep(200);
    EXPECT_FALSE(present(folder + L"\\launched.txt"));
}

}  // namespace
