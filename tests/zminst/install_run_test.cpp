// The installer window from the main button to the end of a run, against a
// loopback download server and the signed stand-in setup program: download,
// signature check, elevated start with the chosen folder and language,
// progress from the setup's queue, failures, cancel and rollback.
#include "install_fixture.h"

#include <atomic>
#include <cwctype>
#include <map>

#include "thread/interrupt.h"
#include "zminst/seams.h"
#include "util/seams.h"
#include "kit_second.h"

namespace {

// ------------------------------------------------------------------ install

TEST_F(InstallRun, HappyPathHandsTheCheckedFolderAndLanguageToTheSetup) {
    // Typed with forward slashes and a trailing backslash: the setup gets
    // the checked form, and the closing quotation mark is not escaped.
    std::wstring typed = install_ + L"\\";
    for (wchar_t& c : typed)
        if (c == L'\\') c = L'/';
    typed.back() = L'\\';
    typed.insert(typed.rfind(L'/'), L"/");
    SetFolder(typed);
    double highest = 0;
    Press();
    EXPECT_TRUE(OnPage(kStateDownloading));
    ASSERT_TRUE(PumpUntil([&] {
        highest = std::max(highest, w_->Progress().GetValue());
        return OnPage(kStateFinished);
    })) << w_->GetState();
    EXPECT_TRUE(prompts_.empty()) << prompts_[0].key;
    // The setup gets the place the path led to, by its final path: no
    // trailing separator, backslashes only.
    const std::wstring checked = install_;
    EXPECT_EQ(w_->InstallPath(), checked);
    EXPECT_GE(Requests(), 1u);
    EXPECT_EQ(highest, 100.0);
    EXPECT_FALSE(w_->Running());

    const std::vector<std::string> log = Lines(log_);
    ExpectCommandLine(log, checked);
    EXPECT_EQ(log[1], util::wide_to_utf8(checked));
    EXPECT_EQ(log[2], "en");
}

TEST_F(InstallRun, LanguageCodeFollowsTheTranslator) {
    ASSERT_TRUE(Ui::CTranslator::Instance().SetLanguage("zh_TW"));
    Press();
    ASSERT_TRUE(Finished());
    const std::vector<std::string> log = Lines(log_);
    ASSERT_EQ(log.size(), kLogLines);
    EXPECT_EQ(log[2], "zh_TW");
}

TEST_F(InstallRun, EveryRefusedSignatureStopsBeforeTheSetupRuns) {
    auto file = [](const wchar_t* name) { return zm_test::read_bytes(zm_test::signed_folder() + name); };
    std::string changed = signed_;
    changed[changed.size() / 2] ^= 0x01;
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"unsigned", file(L"unsigned.exe")},       {"one byte changed", changed},
        {"bytes appended", signed_ + "tail"},      {"self-made, right name", file(L"selfmade.exe")},
        {"self-made, right key", file(L"selfmade_key.exe")},
        {"authority, other key", file(L"otherkey.exe")},
        {"no code-signing usage", file(L"noeku.exe")}, {"no usage at all", file(L"nousage.exe")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.body.empty());
        Serve(c.body);
        prompts_.clear();
        Press();
        ASSERT_TRUE(Prompted());
        ASSERT_TRUE(BackAtStart());
        ASSERT_EQ(prompts_.size(), 1u);
        EXPECT_EQ(prompts_[0].kind, zminst::box_kind::link);
        EXPECT_EQ(prompts_[0].text.compare(0, Text(101072).size(), Text(101072)), 0) << prompts_[0].text;
        EXPECT_FALSE(Exists(log_)) << "the setup ran";
        // Not offered again on the next press.
        EXPECT_FALSE(Exists(DownloadedSetup()));
    }
}

TEST_F(InstallRun, ServerFailuresShowTheirMessageAndReturnToTheStart) {
    struct Case {
        int status;
        int key;
    } cases[] = {{404, 101092}, {500, 101091}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Serve("gone", c.status);
        prompts_.clear();
        Press();
        ASSERT_TRUE(Prompted());
        ASSERT_TRUE(BackAtStart());
        EXPECT_EQ(prompts_[0].text, Text(c.key));
        EXPECT_FALSE(Exists(log_));
        EXPECT_FALSE(Exists(install_)) << "the folder the run made at the press stays";
    }
}

TEST_F(InstallRun, SetupEndingWithoutCompletionFailsAndRollsBack) {
    // A file of the user's in the folder, and what the setup makes and lists.
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    Put(install_ + L"\\keep.txt", "mine");
    Scenario("send 1 50\nfile app.txt\nfile bin\\tool.dll\nfile keep.txt\nfile ..\\outside.txt\nrollback\nexit 1\n");
    Press();
    ASSERT_TRUE(Prompted());
    EXPECT_EQ(prompts_[0].text, Text(101061));
    ASSERT_TRUE(BackAtStart());
    EXPECT_EQ(prompts_.size(), 1u);
    EXPECT_FALSE(Exists(install_ + L"\\app.txt"));
    EXPECT_FALSE(Exists(install_ + L"\\bin"));
    EXPECT_FALSE(Exists(install_ + L"\\RollBack.ini"));
    EXPECT_TRUE(Exists(install_ + L"\\keep.txt"));
    EXPECT_TRUE(Exists(root_ + L"\\outside.txt"));
}

BOOL WINAPI RefuseTheStart(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                           LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_F(InstallRun, FailedStartFailsAndRollsBack) {
    util::seams::set_create_process(&RefuseTheStart);
    bool rolledBack = false;
    Press();
    ASSERT_TRUE(Prompted());
    util::seams::set_create_process(nullptr);
    EXPECT_EQ(prompts_[0].text.compare(0, Text(101072).size(), Text(101072)), 0) << prompts_[0].text;
    EXPECT_NE(prompts_[0].text.size(), Text(101072).size()) << "no reason given";
    ASSERT_TRUE(PumpUntil([&] {
        rolledBack = rolledBack || w_->RollingBack();
        return OnPage(kStateStart) && !w_->RollingBack();
    }));
    EXPECT_TRUE(rolledBack);
    EXPECT_FALSE(w_->Installing());
    EXPECT_FALSE(Exists(log_));
}

// Between the check and the start (held at the snapshot) the download
// folder is moved away and another takes its name, holding an unsigned
// program under the setup's name and a DLL beside it.
std::wstring g_swapFolder;
zminst::install_snapshot SwapTheDownloadFolder(const std::wstring& folder, HANDLE held) {
    if (MoveFileW(g_swapFolder.c_str(), (g_swapFolder + L" moved").c_str()) &&
        CreateDirectoryW(g_swapFolder.c_str(), nullptr)) {
        CopyFileW((zm_test::signed_folder() + L"unsigned.exe").c_str(), (g_swapFolder + L"\\Zelmora_setup.exe").c_str(),
                  FALSE);
        Put(g_swapFolder + L"\\version.dll", "MZ planted");
    }
    return zminst::install_snapshot::take(folder, held);
}

TEST_F(InstallRun, TheSetupThatStartsIsTheCheckedFileFromAPrivateFolder) {
    g_swapFolder = download_;
    RemoveTree(download_ + L" moved");
    const zminst::seams::snapshot_fn previous = zminst::seams::set_snapshot(&SwapTheDownloadFolder);
    Press();
    const bool finished = Finished();
    zminst::seams::set_snapshot(previous);
    RemoveTree(download_ + L" moved");
    ASSERT_TRUE(finished);
    EXPECT_TRUE(prompts_.empty()) << prompts_[0].key;
    const std::vector<std::string> log = Lines(log_);
    ASSERT_EQ(log.size(), kLogLines);
    EXPECT_EQ(log[4], std::to_string(signed_.size())) << "the program that ran is not the one checked";
    const std::wstring folder = FolderOf(log[3]);
    EXPECT_TRUE(SameText(FolderOf(util::wide_to_utf8(folder)), SystemTemp())) << log[3];
    EXPECT_TRUE(SameText(util::utf8_to_wide(log[3]), folder + L"\\Zelmora_setup.exe")) << log[3];
    ExpectCommandLine(log, install_);
    EXPECT_FALSE(Exists(folder)) << "the private folder outlived the run";
}

// The account's TEMP and TMP come from HKCU, which the unelevated side
// writes: the setup unpacks into the private folder of its copy instead, and
// that goes with the copy.
TEST_F(InstallRun, TheSetupUnpacksIntoAFolderOfTheRunsOwn) {
    const std::wstring user = root_ + L"\\user temp";
    ASSERT_TRUE(CreateDirectoryW(user.c_str(), nullptr));
    wchar_t savedTmp[MAX_PATH] = {}, savedTemp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", user.c_str());
    SetEnvironmentVariableW(L"TEMP", user.c_str());
    Scenario("unpack\nsend 1 100\nsend 4 0\n");
    Press();
    const bool finished = Finished();
    SetEnvironmentVariableW(L"TMP", savedTmp);
    SetEnvironmentVariableW(L"TEMP", savedTemp);
    ASSERT_TRUE(finished) << (prompts_.empty() ? 0 : prompts_.back().key);
    const std::vector<std::string> log = Lines(log_);
    ASSERT_EQ(log.size(), kLogLines);
    const std::wstring own = FolderOf(log[3]);
    EXPECT_TRUE(SameText(util::utf8_to_wide(log[5]), own)) << log[5];
    EXPECT_TRUE(SameText(util::utf8_to_wide(log[6]), own)) << log[6];
    EXPECT_FALSE(Exists(user + L"\\helper.tmp"));
    EXPECT_FALSE(Exists(own)) << "what the setup unpacked outlived its copy";
}

// The install folder is checked at the main button and used minutes later:
// from the checks on, the way down from the nearest existing folder is held
// (a missing folder made by the run) and, right before the start, the name
// the setup gets must still lead to it. Here the install folder, or the
// folder above it, is turned into a link elsewhere after the checks (at the
// snapshot), on the Unix side, as Windows lets an empty folder be made a
// junction in place: nothing starts, nothing is written behind the link,
// and a level the run made goes again. The same link at the main button
// gets the checks' box.
struct Swap {
    std::wstring from, moved, to;
    bool done = false;
};
Swap g_swap;
zminst::install_snapshot SwapForALink(const std::wstring& folder, HANDLE held) {
    g_swap.done = zm_test::unix_move(g_swap.from, g_swap.moved) && zm_test::make_folder_link(g_swap.from, g_swap.to);
    return zminst::install_snapshot::take(folder, held);
}

TEST_F(InstallRun, TheSetupStartsOnlyIntoTheFolderThatWasChecked) {
    if (zm_test::unix_name(root_).empty()) GTEST_SKIP() << "needs the Unix side";
    const struct {
        const char* what;
        bool existed;  // the install folder, empty, at the press
        bool parent;   // the folder above is swapped, not the install folder
    } cases[] = {
        {"missing folder turned into a link", false, false},
        {"empty folder turned into a link", true, false},
        {"folder above a missing one swapped", false, true},
        {"folder above an empty one swapped", true, true},
    };
    for (int i = 0; i < static_cast<int>(sizeof cases / sizeof cases[0]); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::wstring top = root_ + L"\\case" + std::to_wstring(i), parent = top + L"\\parent";
        const std::wstring install = parent + L"\\Kavro Zelmora", victim = top + L"\\victim";
        util::ferror err;
        util::create_dirs(parent, err);
        util::create_dirs(victim + L"\\Kavro Zelmora", err);
        if (c.existed) ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
        g_swap = Swap{c.parent ? parent : install, top + L"\\moved", c.parent ? victim : victim + L"\\Kavro Zelmora"};
        SetFolder(install);
        DeleteFileW(log_.c_str());
        prompts_.clear();
        Scenario("file app.txt\nsend 1 100\nsend 4 0\n");
        const zminst::seams::snapshot_fn previous = zminst::seams::set_snapshot(&SwapForALink);
        Press();
        const bool back = BackAtStart();
        zminst::seams::set_snapshot(previous);
        zm_test::remove_link(g_swap.from);
        EXPECT_TRUE(back);
        EXPECT_FALSE(Exists(log_)) << "the setup ran";
        EXPECT_FALSE(Exists(victim + L"\\Kavro Zelmora\\app.txt"));
        WIN32_FIND_DATAW entry;
        const HANDLE found = FindFirstFileW((victim + L"\\Kavro Zelmora\\~zminst-held-*").c_str(), &entry);
        EXPECT_EQ(found, INVALID_HANDLE_VALUE) << "the run's entry is behind the link";
        if (found != INVALID_HANDLE_VALUE) FindClose(found);
        EXPECT_TRUE(g_swap.done);
        ASSERT_EQ(prompts_.size(), 1u);
        EXPECT_EQ(prompts_[0].text.compare(0, Text(101072).size(), Text(101072)), 0)
            << util::wide_to_utf8(prompts_[0].text);
        EXPECT_NE(prompts_[0].text.find(install), std::wstring::npos) << util::wide_to_utf8(prompts_[0].text);
        // Where the held folder went, Windows removes the run's entry and a
        // level it made through their handles; Wine deletes by the name a
        // file was opened by, which now leads behind the link (where nothing
        // of that name is).
    }
}

// A link that stands at the press is the user's (or the administrator's)
// choice of place, followed by the checks whether it is the nearest existing
// folder or lies above it; from then on the run works on the place it led
// to, by its final path. Re-pointed once the setup is about to start, the
// link sends nothing elsewhere: the setup installs where the checks looked.
struct RePoint {
    std::wstring link, to;
    bool done = false;
};
RePoint g_repoint;
zminst::install_snapshot RePointTheLink(const std::wstring& folder, HANDLE held) {
    g_repoint.done = zm_test::remove_link(g_repoint.link) && zm_test::make_folder_link(g_repoint.link, g_repoint.to);
    return zminst::install_snapshot::take(folder, held);
}

TEST_F(InstallRun, ALinkRePointedAtTheSetupsStartSendsNothingElsewhere) {
    if (zm_test::unix_name(root_).empty()) GTEST_SKIP() << "needs the Unix side";
    const struct {
        const char* what;
        bool parentLink;  // the folder above the install folder is the link
        bool existed;     // the install folder exists behind it at the press
    } cases[] = {
        {"missing folder below a link", true, false},
        {"existing folder below a link", true, true},
        {"the install folder itself a link", false, true},
    };
    for (int i = 0; i < static_cast<int>(sizeof cases / sizeof cases[0]); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        if (i > 0) NewWindow();  // the last case's ended on the final page
        const std::wstring top = root_ + L"\\repoint" + std::to_wstring(i);
        const std::wstring chosen = top + L"\\chosen", victim = top + L"\\victim";
        util::ferror err;
        util::create_dirs(chosen, err);
        util::create_dirs(victim + L"\\Kavro Zelmora", err);
        if (c.existed) util::create_dirs(chosen + L"\\Kavro Zelmora", err);
        const std::wstring link = c.parentLink ? top + L"\\Games" : top + L"\\Kavro Zelmora";
        ASSERT_TRUE(zm_test::make_folder_link(link, c.parentLink ? chosen : chosen + L"\\Kavro Zelmora"));
        const std::wstring typed = c.parentLink ? link + L"\\Kavro Zelmora" : link;
        g_repoint = RePoint{link, c.parentLink ? victim : victim + L"\\Kavro Zelmora"};
        SetFolder(typed);
        DeleteFileW(log_.c_str());
        prompts_.clear();
        Scenario("file app.txt\nsend 1 100\nsend 4 0\n");
        const zminst::seams::snapshot_fn previous = zminst::seams::set_snapshot(&RePointTheLink);
        Press();
        const bool finished = Finished();
        zminst::seams::set_snapshot(previous);
        zm_test::remove_link(link);
        EXPECT_TRUE(g_repoint.done);
        ASSERT_TRUE(finished) << (prompts_.empty() ? "" : util::wide_to_utf8(prompts_[0].text));
        EXPECT_TRUE(Exists(chosen + L"\\Kavro Zelmora\\app.txt"));
        EXPECT_FALSE(Exists(victim + L"\\Kavro Zelmora\\app.txt"));
        // The setup and the product's start get the place, not the link.
        const std::vector<std::string> log = Lines(log_);
        ExpectCommandLine(log, chosen + L"\\Kavro Zelmora");
        EXPECT_TRUE(SameText(w_->InstallPath(), chosen + L"\\Kavro Zelmora")) << util::wide_to_utf8(w_->InstallPath());
    }
}

// The rollback works in the place the checks judged: a link the user owns
// above the install folder, re-pointed once the rollback has begun (before
// its first removal, or between two), neither stops it nor sends it
// elsewhere. Windows pins the place's folders while they are held; here
// only the link moves.
int g_repointAt = 0, g_removals = 0;
void RePointAtARemoval(const std::wstring&) {
    if (++g_removals == g_repointAt)
        g_repoint.done = zm_test::remove_link(g_repoint.link) && zm_test::make_folder_link(g_repoint.link, g_repoint.to);
}

TEST_F(InstallRun, ALinkRePointedDuringTheRollbackSendsItNowhereElse) {
    if (zm_test::unix_name(root_).empty()) GTEST_SKIP() << "needs the Unix side";
    for (int at : {1, 2, 3}) {
        SCOPED_TRACE(at);
        if (at > 1) NewWindow();
        const std::wstring top = root_ + L"\\rb" + std::to_wstring(at);
        const std::wstring chosen = top + L"\\chosen", victim = top + L"\\victim", link = top + L"\\Games";
        util::ferror err;
        util::create_dirs(chosen, err);
        util::create_dirs(victim + L"\\Kavro Zelmora\\bin", err);
        Put(victim + L"\\Kavro Zelmora\\app.txt", "theirs");
        Put(victim + L"\\Kavro Zelmora\\bin\\tool.dll", "theirs");
        ASSERT_TRUE(zm_test::make_folder_link(link, chosen));
        g_repoint = RePoint{link, victim};
        g_repointAt = at;
        g_removals = 0;
        SetFolder(link + L"\\Kavro Zelmora");
        prompts_.clear();
        Scenario("file app.txt\nfile bin\\tool.dll\nrollback\nexit 1\n");
        const zminst::seams::removal_fn previous = zminst::seams::set_removal(&RePointAtARemoval);
        Press();
        const bool back = BackAtStart();
        zminst::seams::set_removal(previous);
        zm_test::remove_link(link);
        EXPECT_TRUE(back);
        EXPECT_TRUE(g_repoint.done);
        EXPECT_FALSE(Exists(chosen + L"\\Kavro Zelmora\\app.txt"));
        EXPECT_FALSE(Exists(chosen + L"\\Kavro Zelmora\\bin"));
        EXPECT_FALSE(Exists(chosen + L"\\Kavro Zelmora"));
        EXPECT_TRUE(Exists(victim + L"\\Kavro Zelmora\\app.txt"));
        EXPECT_TRUE(Exists(victim + L"\\Kavro Zelmora\\bin\\tool.dll"));
    }
}

// The elevated process's block is built from HKCU\Environment too: the
// account's PATH, ComSpec and windir never reach the setup, which gets the
// machine's; a name the machine leaves unset and that names no program
// still does (the scenario's own).
TEST_F(InstallRun, TheSetupGetsTheMachinesEnvironment) {
    const std::wstring user = root_ + L"\\user bin";
    const struct {
        const wchar_t* name;
        std::wstring value;
    } planted[] = {{L"PATH", user + L";" + user + L"2"}, {L"ComSpec", user + L"\\cmd.exe"}, {L"windir", user}};
    std::vector<std::wstring> saved;
    for (const auto& p : planted) {
        wchar_t value[32768] = {};
        GetEnvironmentVariableW(p.name, value, 32768);
        saved.push_back(value);
        SetEnvironmentVariableW(p.name, p.value.c_str());
    }
    Scenario("send 1 100\nsend 4 0\n");
    Press();
    const bool finished = Finished();
    for (std::size_t i = 0; i < saved.size(); ++i) SetEnvironmentVariableW(planted[i].name, saved[i].c_str());
    ASSERT_TRUE(finished) << (prompts_.empty() ? 0 : prompts_.back().key);
    auto upper = [](std::wstring name) {
        for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
        return name;
    };
    std::map<std::wstring, std::wstring> given;
    for (const std::string& line : Lines(log_ + L".env")) {
        const std::wstring entry = util::utf8_to_wide(line);
        const std::size_t eq = entry.find(L'=', 1);
        if (eq != std::wstring::npos) given[upper(entry.substr(0, eq))] = entry.substr(eq + 1);
    }
    // The machine's own values: the system's variables in HKLM, expanded.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                            KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    for (const auto& p : planted) {
        SCOPED_TRACE(util::wide_to_utf8(p.name));
        wchar_t raw[32768] = {}, expanded[32768] = {};
        DWORD size = sizeof raw;
        ASSERT_EQ(RegQueryValueExW(key, p.name, nullptr, nullptr, reinterpret_cast<BYTE*>(raw), &size), ERROR_SUCCESS);
        ExpandEnvironmentStringsW(raw, expanded, 32768);
        const std::wstring value = given[upper(p.name)];
        EXPECT_EQ(value.find(user), std::wstring::npos) << util::wide_to_utf8(value);
        EXPECT_TRUE(SameText(value, expanded)) << util::wide_to_utf8(value) << " not " << util::wide_to_utf8(expanded);
    }
    RegCloseKey(key);
    EXPECT_TRUE(given.count(L"ZM_TEST_SETUP_SCENARIO"));
}

// The private copy goes when the run ends, however it ends.
TEST_F(InstallRun, ThePrivateCopyIsGoneWhenTheRunEnds) {
    struct Case {
        const char* what;
        std::string scenario;
        bool cancel;
    } cases[] = {
        {"failure", "send 1 10\nexit 1\n", false},
        {"cancel", "send 1 10\nwait " + At(L"never") + "\n", true},
        {"finish", "send 1 100\nsend 4 0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(log_.c_str());
        prompts_.clear();
        Scenario(c.scenario);
        Press();
        ASSERT_TRUE(PumpUntil([this] { return Lines(log_).size() == kLogLines; }));
        const std::wstring folder = FolderOf(Lines(log_)[3]);
        EXPECT_TRUE(SameText(FolderOf(util::wide_to_utf8(folder)), SystemTemp())) << util::wide_to_utf8(folder);
        if (c.cancel) {
            answer_ = [](const Prompt&) { return Ui::kMbYes; };
            ASSERT_TRUE(PumpUntil([this] { return w_->Progress().GetValue() > 50; }));
            PressCancel();
        }
        ASSERT_TRUE(PumpUntil([this] {
            return (OnPage(kStateStart) || OnPage(kStateFinished)) && !w_->Running() && !w_->RollingBack();
        }));
        answer_ = nullptr;
        EXPECT_FALSE(Exists(folder)) << util::wide_to_utf8(folder);
    }
}

TEST_F(InstallRun, BrokenRecordIsSkippedAndTheRunGoesOn) {
    Scenario("send 1 40\nraw 16000000deadbeef\nsend 2 10\nsend 4 0\n");
    Press();
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(prompts_.empty());
}

TEST_F(InstallRun, RecordsAreDrainedBeforeTheEndIsSeen) {
    // Everything is sent at once and the setup ends: the completion waiting
    // in the queue still counts.
    Scenario("send 1 100\nsend 2 100\nsend 3 50\nsend 9 1\nsend 4 0\nexit 0\n");
    Press();
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(prompts_.empty());
}

TEST_F(InstallRun, TodaysFileAndTheLocalSetupAreUsedWithoutARequest) {
    ASSERT_TRUE(CreateDirectoryW(download_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    Put(DownloadedSetup(), signed_);
    Press();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Requests(), 0u);

    // "DebugSetup.exe" beside the installer, when no file of today is there.
    w_->DestroyWindow();
    w_.reset();
    RemoveTree(download_);
    DeleteFileW(log_.c_str());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring local = self;
    local = local.substr(0, local.find_last_of(L'\\')) + L"\\DebugSetup.exe";
    Put(local, signed_);
    w_.reset(new CInstaller);
    SetFolder(install_);
    Press();
    const bool finished = Finished();
    DeleteFileW(local.c_str());
    ASSERT_TRUE(finished);
    EXPECT_EQ(Requests(), 0u);
    EXPECT_TRUE(Exists(log_));
}

// A Download that was there before the window (a user may make the name
// while it is free) is never the run's: what it holds, today's signed setup
// among it, goes aside with it, and the run downloads into a folder of its
// own.
TEST_F(InstallRun, ADownloadFolderFoundAtStartIsNeverUsed) {
    w_->DestroyWindow();
    w_.reset();
    ASSERT_TRUE(CreateDirectoryW(download_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    Put(DownloadedSetup(), signed_);
    Put(download_ + L"\\user.txt", "user");
    w_.reset(new CInstaller);
    SetFolder(install_);
    EXPECT_FALSE(Exists(DownloadedSetup()));
    EXPECT_FALSE(Exists(download_ + L"\\user.txt"));
    Press();
    ASSERT_TRUE(Finished());
    EXPECT_GE(Requests(), 1u) << "downloaded, not taken from the folder found";
}

// The download folder outlives the window that made it: a window closed
// with a part of the setup downloaded leaves it to the next one, which goes
// on from there; today's whole setup is installed by the next window
// without a request. (Wine keeps no lists of files: the store stands in for
// the list each window's folder is made with.)
TEST_F(InstallRun, ThePartDownloadedByAnEarlierWindowIsResumed) {
    zm_test::security_store store;
    w_->DestroyWindow();
    w_.reset();
    RemoveTree(download_);
    NewWindow();
    testnet::resource r;
    r.body = signed_;
    r.etag = "\"resumed\"";
    r.drop_after = static_cast<std::int64_t>(signed_.size() / 8);
    r.drops = -1;
    r.answer_limit = 2;  // the connection breaks off twice, then the server is gone
    server_.set(kSetupPath, r);
    zm_test::kit_second tenth(100);   // the kit's wait for it, shortened
    Press();
    ASSERT_TRUE(Prompted());
    ASSERT_TRUE(BackAtStart());
    EXPECT_EQ(prompts_[0].text, Text(101091));
    ASSERT_TRUE(Exists(DownloadedSetup() + L".temp"));
    ASSERT_TRUE(Exists(DownloadedSetup() + L".resume"));

    prompts_.clear();
    NewWindow();
    EXPECT_TRUE(Exists(DownloadedSetup() + L".temp")) << "kept with its folder";
    server_.change(kSetupPath, [](testnet::resource& x) {
        x.drops = 0;
        x.answer_limit = -1;
    });
    server_.forget_requests();
    Press();
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(prompts_.empty());
    const std::vector<testnet::request> reqs = server_.requests(kSetupPath);
    ASSERT_FALSE(reqs.empty());
    EXPECT_NE(reqs[0].range, "bytes=0-") << "went on from what the first window held";
    EXPECT_EQ(reqs[0].if_range, "\"resumed\"");
}

TEST_F(InstallRun, TodaysSetupOfAnEarlierWindowIsInstalledWithoutARequest) {
    zm_test::security_store store;
    w_->DestroyWindow();
    w_.reset();
    RemoveTree(download_);
    NewWindow();
    Put(DownloadedSetup(), signed_);
    NewWindow();
    EXPECT_TRUE(Exists(DownloadedSetup()));
    Press();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Requests(), 0u);
    EXPECT_TRUE(Exists(log_));
}

TEST_F(InstallRun, YesterdaysFileIsDownloadedAgain) {
    ASSERT_TRUE(CreateDirectoryW(download_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    Put(DownloadedSetup(), "an old, unsigned leftover");
    HANDLE h = CreateFileW(DownloadedSetup().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= 36ull * 3600 * 10000000;  // a day and a half ago
    FILETIME old = {t.LowPart, t.HighPart};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
    CloseHandle(h);
    Press();
    ASSERT_TRUE(Finished());
    EXPECT_GE(Requests(), 1u);
    EXPECT_TRUE(prompts_.empty());
}

// ---------------------------------------------------------------- finish

boost::mutex g_openedLock;
std::vector<std::wstring> g_opened;
bool RecordOpened(const std::wstring& address) {
    boost::lock_guard<boost::mutex> lock(g_openedLock);
    g_opened.push_back(address);
    return true;
}
std::vector<std::wstring> Opened() {
    boost::lock_guard<boost::mutex> lock(g_openedLock);
    return g_opened;
}

TEST_F(InstallRun, FinishedRunRecordsItselfAndTheFinalButtonExitsWithOne) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLanguageKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegDeleteValueW(key, kLanguageValue);
    RegCloseKey(key);
    const std::wstring ini = zminst::ConfigIniPath();
    DeleteFileW(ini.c_str());
    g_opened.clear();
    util::seams::set_shell_open(&RecordOpened);
    ASSERT_TRUE(Ui::CTranslator::Instance().SetLanguage("de"));

    Press();
    ASSERT_TRUE(PumpUntil([this] { return Exists(download_ + L"\\Zelmora_setup.exe"); }, 30000));
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(PumpUntil([] { return !Opened().empty(); }, 10000));
    util::seams::set_shell_open(nullptr);
    EXPECT_EQ(ReadRecordedLanguage(), L"de");
    EXPECT_FALSE(Exists(download_)) << "the download folder stays";
    ASSERT_EQ(Opened().size(), 1u);
    // The German page, its language put in the translated address.
    EXPECT_EQ(Opened()[0], L"https://www.kavro.com/de/zelmora/thanks-install.html?ver=onstd");
    // The box ticked by the finish, then unticked by the user.
    wchar_t value[16] = {};
    GetPrivateProfileStringW(L"other", L"user_experience", L"", value, 16, ini.c_str());
    EXPECT_STREQ(value, L"true");
    w_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_UX_CHECK, 0), 0);
    GetPrivateProfileStringW(L"other", L"user_experience", L"", value, 16, ini.c_str());
    EXPECT_STREQ(value, L"false");

    // The final page's button starts the product from the folder that went
    // to the setup, whatever the field shows now. Wine has no shell token to
    // start it with: the limited-token stand-in shows the plain start.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring product = self;
    product = product.substr(0, product.find_last_of(L'\\')) + L"\\zm_test_launched.exe";
    CreateDirectoryW(install_.c_str(), nullptr);  // the stand-in setup makes no folder here
    ASSERT_TRUE(CopyFileW(product.c_str(), (install_ + L"\\zelmora.exe").c_str(), FALSE));
    SetFolder(root_ + L"\\elsewhere");
    util::seams::set_limited_token_test([] { return true; });
    Press();
    util::seams::set_limited_token_test(nullptr);
    EXPECT_EQ(w_->m_hWnd, nullptr);
    PumpFor(50);
    EXPECT_EQ(g_quit, 1);
    EXPECT_TRUE(PumpUntil([this] { return Exists(install_ + L"\\launched.txt"); }, 20000));
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLanguageKey, KEY_WOW64_32KEY, 0);
}

// ------------------------------------------------------------ main button

TEST_F(InstallRun, FailedChecksStopThePressBeforeAnyRequest) {
    // The licence box unticked.
    w_->LicenseCheck().SetCheck(0);
    Press();
    ASSERT_EQ(Keys(), std::vector<int>({101020}));
    w_->LicenseCheck().SetCheck(1);

    // A running copy of the product.
    prompts_.clear();
    const HANDLE held = CreateMutexA(nullptr, FALSE, GetProductMutexName().c_str());
    Press();
    CloseHandle(held);
    ASSERT_EQ(Keys(), std::vector<int>({zminst::message_for(zminst::outcome::product_running).key}));

    // A folder that cannot be used.
    prompts_.clear();
    SetFolder(L"C:\\Program Files\\a|b");
    Press();
    ASSERT_EQ(prompts_.size(), 1u);
    SetFolder(install_);

    // An installed version: No stops, Yes goes on.
    HKEY key = nullptr;
    // In the view the product's 32-bit setup writes.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zelmora", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t version[] = L"3.1.0";
    RegSetValueExW(key, L"Installed Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
    prompts_.clear();
    Press();
    EXPECT_EQ(Keys(), std::vector<int>({101013}));
    EXPECT_EQ(prompts_[0].buttons, Ui::kMbYes | Ui::kMbNo);
    EXPECT_TRUE(OnPage(kStateStart));
    PumpFor(300);
    EXPECT_EQ(Requests(), 0u);

    answer_ = [](const Prompt&) { return Ui::kMbYes; };
    Press();
    RegDeleteValueW(key, L"Installed Version");
    RegCloseKey(key);
    EXPECT_TRUE(OnPage(kStateDownloading));
    EXPECT_TRUE(Finished());
}

// ----------------------------------------------------------- cancel, close

TEST_F(InstallRun, CancelDuringTheDownloadAsksThenStopsIt) {
    Serve(std::string(4 << 20, 'z'), 200, 200);
    Press();
    ASSERT_TRUE(PumpUntil([this] { return w_->Progress().GetValue() > 0; }));

    PressCancel();  // answered No
    EXPECT_EQ(Keys(), std::vector<int>({101002}));
    EXPECT_TRUE(OnPage(kStateDownloading));
    EXPECT_TRUE(w_->Running());

    answer_ = [](const Prompt&) { return Ui::kMbYes; };
    PressCancel();
    EXPECT_TRUE(OnPage(kStateStart));
    EXPECT_TRUE(w_->Cancelled());
    EXPECT_FALSE(w_->Running());
    EXPECT_TRUE(PumpUntil([this] { return http_download_wait(w_->Download(), 0); }, 10000));
    PumpFor(500);
    EXPECT_EQ(prompts_.size(), 2u);
    EXPECT_FALSE(Exists(log_));
}

TEST_F(InstallRun, CompletionPostedBeforeACancelIsDropped) {
    Press();
    // The download ends and its completion waits in the window's queue,
    // not yet run, when the cancel is confirmed.
    for (int i = 0; i < 3000 && !(Exists(DownloadedSetup()) && http_download_wait(w_->Download(), 0)); ++i)
        Sleep(10);
    ASSERT_TRUE(Exists(DownloadedSetup()));
    answer_ = [](const Prompt&) { return Ui::kMbYes; };
    PressCancel();
    EXPECT_EQ(Keys(), std::vector<int>({101002}));
    EXPECT_TRUE(OnPage(kStateStart));
    PumpFor(1500);
    EXPECT_TRUE(OnPage(kStateStart));
    EXPECT_FALSE(w_->Installing());
    EXPECT_FALSE(Exists(log_)) << "the setup was started after the cancel";
}

TEST_F(InstallRun, CancelEndsNoProcessTheSetupDidNotStart) {
    // A process of someone else's, named by the setup's queue as its own.
    std::wstring line = L"\"" + zm_test::signed_folder() + L"unsigned.exe\" /child";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION foreign = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &foreign));
    CloseHandle(foreign.hThread);
    Scenario("send 0 " + std::to_string(foreign.dwProcessId) + "\nsend 1 10\ntouch " + At(L"started") + "\nwait " +
             At(L"never") + "\n");
    Press();
    ASSERT_TRUE(PumpUntil([this] { return Exists(root_ + L"\\started") && w_->Progress().GetValue() > 50; }));
    answer_ = [](const Prompt&) { return Ui::kMbYes; };
    PressCancel();
    ASSERT_TRUE(BackAtStart());
    EXPECT_EQ(WaitForSingleObject(foreign.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a stranger was ended";
    TerminateProcess(foreign.hProcess, 0);
    CloseHandle(foreign.hProcess);
}

TEST_F(InstallRun, CancelInTheComponentStageIsRefused) {
    Scenario("send 3 10\nwait " + At(L"go") + "\nsend 4 0\n");
    Press();
    ASSERT_TRUE(PumpUntil([this] { return !CloseEnabled(); }));
    PressCancel();
    EXPECT_EQ(Keys(), std::vector<int>({101003}));
    EXPECT_TRUE(w_->Running());
    Put(root_ + L"\\go", "");
    ASSERT_TRUE(Finished());
}

TEST_F(InstallRun, ComponentStageBegunWhileAskingIsStillRefused) {
    Scenario("send 1 10\nwait " + At(L"asked") + "\nsend 3 0\nwait " + At(L"go") + "\nsend 4 0\n");
    Press();
    ASSERT_TRUE(PumpUntil([this] { return OnPage(kStateInstalling) && w_->Progress().GetValue() > 50; }));
    answer_ = [this](const Prompt& p) {
        if (p.key == 101002) {
            Put(root_ + L"\\asked", "");
            PumpUntil([this] { return !CloseEnabled(); });
            return Ui::kMbYes;
        }
        return Ui::kMbOk;
    };
    PressCancel();
    EXPECT_EQ(Keys(), std::vector<int>({101002, 101003}));
    EXPECT_TRUE(w_->Running());
    EXPECT_FALSE(w_->Cancelled());
    Put(root_ + L"\\go", "");
    ASSERT_TRUE(Finished());
}

TEST_F(InstallRun, SetupFinishingWhileAskingIsNotRolledBack) {
    Scenario("send 1 10\nfile app.txt\nrollback\nwait " + At(L"asked") + "\nsend 4 0\n");
    Press();
    ASSERT_TRUE(PumpUntil([this] { return OnPage(kStateInstalling) && w_->Progress().GetValue() > 50; }));
    answer_ = [this](const Prompt& p) {
        Put(root_ + L"\\asked", "");
        PumpUntil([this] { return OnPage(kStateFinished); });
        return p.key == 101002 ? Ui::kMbYes : Ui::kMbOk;
    };
    PressCancel();
    EXPECT_EQ(Keys(), std::vector<int>({101002}));
    EXPECT_TRUE(OnPage(kStateFinished));
    EXPECT_FALSE(w_->RollingBack());
    PumpFor(1000);
    EXPECT_TRUE(Exists(install_ + L"\\app.txt"));
}

TEST_F(InstallRun, ClosingWhileInstallingRollsBackThenExitsWithZero) {
    Scenario("child\nfile app.txt\nrollback\ntouch " + At(L"started") + "\nwait " + At(L"never") + "\n");
    Press();
    ASSERT_TRUE(PumpUntil([this] { return Exists(root_ + L"\\started") && w_->Progress().GetValue() >= 50; }));
    PumpFor(300);  // the child's record is read
    answer_ = [](const Prompt& p) { return p.key == 101002 ? Ui::kMbYes : Ui::kMbOk; };
    w_->SendMessage(WM_CLOSE, 0, 0);
    EXPECT_NE(w_->m_hWnd, nullptr) << "closed before the rollback";
    EXPECT_TRUE(w_->RollingBack());
    // A second close request while rolling back asks nothing.
    w_->SendMessage(WM_CLOSE, 0, 0);
    EXPECT_EQ(prompts_.size(), 1u);
    ASSERT_TRUE(PumpUntil([this] { return w_->m_hWnd == nullptr; }));
    PumpFor(50);
    EXPECT_EQ(g_quit, 0);
    EXPECT_FALSE(Exists(install_ + L"\\app.txt"));
    EXPECT_FALSE(Exists(install_));
}

// ------------------------------------------------------- the download folder

// Every folder of the account's temporary path is the user's to re-point: a
// link at the old download folder's name, or TEMP itself pointed through a
// link, leaves what it leads to untouched through a whole run, whose
// download lands in the run's own folder and goes at the finish.
TEST_F(InstallRun, NothingBelowTheTemporaryFolderIsUsed) {
    const std::wstring victim = root_ + L"\\victim", oldName = L"\\Kavro Zelmora Download";
    const struct {
        const char* what;
        bool tempThroughLink;
    } cases[] = {{"a link at the old folder's name", false}, {"TEMP pointed through a link", true}};
    for (int i = 0; i < 2; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::wstring place = victim + std::to_wstring(i);
        const std::wstring link = c.tempThroughLink ? root_ + L"\\temp" + std::to_wstring(i) : TempFolder() + oldName;
        const std::wstring files = c.tempThroughLink ? place + oldName : place;
        ASSERT_TRUE(CreateDirectoryW(place.c_str(), nullptr));
        CreateDirectoryW(files.c_str(), nullptr);
        Put(files + L"\\keep.txt", "the user's");
        Put(files + L"\\Zelmora_setup.exe", "the user's too");
        // Of an earlier day: a setup found there then is removed.
        {
            HANDLE h = CreateFileW((files + L"\\Zelmora_setup.exe").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            FILETIME t;
            GetSystemTimeAsFileTime(&t);
            ULARGE_INTEGER u = {{t.dwLowDateTime, t.dwHighDateTime}};
            u.QuadPart -= 3ull * 24 * 3600 * 10000000;
            t.dwLowDateTime = u.LowPart;
            t.dwHighDateTime = u.HighPart;
            ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
            CloseHandle(h);
        }
        zm_test::remove_link(link);
        RemoveTree(link);  // what another test left at that name
        ASSERT_TRUE(zm_test::make_folder_link(link, place));
        wchar_t savedTmp[MAX_PATH] = {}, savedTemp[MAX_PATH] = {};
        GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
        GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
        if (c.tempThroughLink) {
            SetEnvironmentVariableW(L"TMP", link.c_str());
            SetEnvironmentVariableW(L"TEMP", link.c_str());
        }
        // The window is made afresh: where it downloads is chosen at its start.
        // (The old one goes first: it holds its download folder to its end.)
        w_->DestroyWindow();
        w_.reset();
        w_.reset(new CInstaller);
        ::ShowWindow(w_->m_hWnd, SW_SHOWNOACTIVATE);
        SetFolder(root_ + L"\\install" + std::to_wstring(i));
        Press();
        const bool finished = Finished();
        SetEnvironmentVariableW(L"TMP", savedTmp);
        SetEnvironmentVariableW(L"TEMP", savedTemp);
        EXPECT_TRUE(finished) << (prompts_.empty() ? 0 : prompts_.back().key);
        EXPECT_EQ(Lines(files + L"\\keep.txt"), std::vector<std::string>{"the user's"});
        EXPECT_EQ(Lines(files + L"\\Zelmora_setup.exe"), std::vector<std::string>{"the user's too"});
        EXPECT_FALSE(Exists(files + L"\\Zelmora_setup.exe.temp")) << "nothing downloaded there";
        EXPECT_TRUE(Exists(link)) << "the link stays";
        EXPECT_EQ(Lines(log_).size(), kLogLines) << "the setup ran";
        EXPECT_FALSE(Exists(download_)) << "the run's own folder goes at the finish";
        zm_test::remove_link(link);
        DeleteFileW(log_.c_str());
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zelmora", 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueW(key, L"Installed Version");
            RegCloseKey(key);
        }
        prompts_.clear();
    }
}

// The finished download is checked through the folder the installer holds:
// once the downloader has let go of it, and before the window takes the
// result, the folder cannot be swapped for one whose file the check would
// read and a refusal delete.
TEST_F(InstallRun, TheFinishedDownloadIsCheckedThroughTheHeldFolder) {
    Press();
    ASSERT_TRUE(OnPage(kStateDownloading));
    // The window's messages are not run meanwhile: the completion waits in
    // its queue once the downloader's worker has ended.
    const DWORD start = GetTickCount();
    while (!http_download_wait(w_->Download(), 20)) ASSERT_LT(GetTickCount() - start, 60000u);
    const std::wstring moved = download_ + L".old";
    const bool swapped = MoveFileW(download_.c_str(), moved.c_str()) != FALSE;
    if (swapped) {
        CreateDirectoryW(download_.c_str(), nullptr);
        Put(DownloadedSetup(), "the user's own file");
    }
    const bool finished = Finished();
    if (swapped) RemoveTree(moved);
    EXPECT_FALSE(swapped) << "the download folder is held";
    EXPECT_TRUE(finished) << (prompts_.empty() ? 0 : prompts_.back().key);
    EXPECT_EQ(Lines(log_).size(), kLogLines) << "the downloaded setup ran";
}

// ------------------------------------------------- every state has a way out

std::wstring NoDataFolder() { throw std::runtime_error("no shared data folder"); }

// The downloader and the event loop could not be set up: no run starts, not
// even from a local setup file, an error says so, and the window closes.
TEST_F(InstallRun, FailedStartUpShowsAnErrorAndStaysClosable) {
    w_->DestroyWindow();
    w_.reset();
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring local = self;
    local = local.substr(0, local.find_last_of(L'\\')) + L"\\DebugSetup.exe";
    Put(local, signed_);
    Scenario("exit 1\n");
    const zminst::seams::data_folder_fn previous = zminst::seams::set_data_folder(&NoDataFolder);
    w_.reset();  // the old window holds its download folder to its end
    w_.reset(new CInstaller);
    zminst::seams::set_data_folder(previous);
    SetFolder(install_);
    Press();
    PumpFor(300);
    DeleteFileW(local.c_str());
    ASSERT_EQ(Keys(), std::vector<int>({101072}));
    EXPECT_EQ(prompts_[0].kind, zminst::box_kind::error);
    EXPECT_NE(prompts_[0].text.find(L"no shared data folder"), std::wstring::npos) << prompts_[0].text;
    EXPECT_FALSE(Exists(log_)) << "the setup ran";
    EXPECT_TRUE(OnPage(kStateStart));
    EXPECT_FALSE(w_->Running());
    w_->SendMessage(WM_CLOSE, 0, 0);
    EXPECT_EQ(w_->m_hWnd, nullptr);
    PumpFor(50);
    EXPECT_EQ(g_quit, 0);
}

DWORD WINAPI FailedWait(HANDLE, DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

// In the stage that refuses a cancel, a setup that can no longer be waited on
// ends the run as a failure instead of holding the window.
TEST_F(InstallRun, FailedWaitOnTheSetupEndsTheRun) {
    Scenario("send 3 10\nwait " + At(L"never") + "\n");
    Press();
    ASSERT_TRUE(PumpUntil([this] { return !CloseEnabled(); }));
    const util::seams::process_wait_fn previous = util::seams::set_process_wait(&FailedWait);
    const bool prompted = PumpUntil([this] { return !prompts_.empty(); }, 10000);
    util::seams::set_process_wait(previous);
    ASSERT_TRUE(prompted);
    EXPECT_EQ(prompts_[0].text, Text(101061));
    ASSERT_TRUE(BackAtStart());
    EXPECT_TRUE(CloseEnabled());
    // The setup that could not be waited on was stopped, not left running:
    // its private copy could be removed.
    PumpFor(200);
    const std::vector<std::string> log = Lines(log_);
    ASSERT_EQ(log.size(), kLogLines);
    EXPECT_FALSE(Exists(FolderOf(log[3])));
}

// The snapshot walk, held on its way: the window shows the installing page
// at 50 % and answers; a cancel meanwhile rolls back with this run's
// snapshot once the walk is done, and the setup never starts.
struct HeldWalk {
    boost::mutex lock;
    boost::condition_variable changed;
    bool entered = false, go = false;
    DWORD thread = 0, window = 0;
};
HeldWalk g_walk;

zminst::install_snapshot HoldTheWalk(const std::wstring& folder, HANDLE held) {
    {
        boost::unique_lock<boost::mutex> g(g_walk.lock);
        g_walk.thread = GetCurrentThreadId();
        g_walk.entered = true;
        g_walk.changed.notify_all();
        // Never held on the window's own thread: that would hang the test.
        if (g_walk.thread != g_walk.window)
            g_walk.changed.wait_for(g, boost::chrono::seconds(30), [] { return g_walk.go; });
    }
    return zminst::install_snapshot::take(folder, held);
}

// From now on every walk waits (but one on this window's thread) until the
// test lets it go; returns the seam it replaces.
zminst::seams::snapshot_fn HoldWalks() {
    {
        boost::lock_guard<boost::mutex> g(g_walk.lock);
        g_walk.entered = g_walk.go = false;
        g_walk.thread = 0;
        g_walk.window = GetCurrentThreadId();
    }
    return zminst::seams::set_snapshot(&HoldTheWalk);
}

// Runs the window's messages until a walk is held.
bool WalkHeld() {
    return PumpUntil([] {
        boost::lock_guard<boost::mutex> g(g_walk.lock);
        return g_walk.entered;
    });
}

TEST_F(InstallRun, SnapshotIsTakenOffTheWindowThreadAndRollsBackItsRun) {
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    Put(install_ + L"\\keep.txt", "mine");
    const zminst::seams::snapshot_fn previous = HoldWalks();
    Press();
    const bool entered = WalkHeld();
    EXPECT_TRUE(entered);
    EXPECT_NE(g_walk.thread, GetCurrentThreadId()) << "the walk runs on the window's thread";
    EXPECT_TRUE(OnPage(kStateInstalling));
    EXPECT_EQ(w_->Progress().GetValue(), 50.0);
    EXPECT_EQ(w_->StatusText().GetText(), L"Installing 50%");
    HWND cancel = w_->CancelButton().m_hWnd;
    EXPECT_TRUE(IsWindowEnabled(cancel));
    answer_ = [](const Prompt& p) { return p.key == 101002 ? Ui::kMbYes : Ui::kMbOk; };
    PressCancel();
    EXPECT_TRUE(w_->RollingBack());
    // Still the installing page, but nothing is left for Cancel to stop.
    EXPECT_TRUE(OnPage(kStateInstalling));
    EXPECT_FALSE(IsWindowEnabled(cancel));
    PumpFor(200);
    EXPECT_TRUE(w_->RollingBack()) << "the rollback ran before the snapshot";
    {
        boost::lock_guard<boost::mutex> g(g_walk.lock);
        g_walk.go = true;
        g_walk.changed.notify_all();
    }
    const bool back = BackAtStart();
    zminst::seams::set_snapshot(previous);
    ASSERT_TRUE(back);
    EXPECT_EQ(Keys(), std::vector<int>({101002}));
    EXPECT_TRUE(Exists(install_ + L"\\keep.txt"));
    EXPECT_FALSE(Exists(log_)) << "the setup started after the cancel";
}

// Records that reach the queue of a cancelled run after its last tick (its
// setup, or a child of it, wrote them late) are never the next run's: not
// while the next run's snapshot walk is held, with the timer ticking, and
// not once its own setup runs. Read, the component stage would refuse Cancel
// and disable the close button, and the completion would turn the failing
// setup into a finished one.
TEST_F(InstallRun, LateRecordsOfACancelledRunNeverReachTheNext) {
    Scenario("send 1 10\ntouch " + At(L"started") + "\nwait " + At(L"never") + "\n");
    Press();
    ASSERT_TRUE(PumpUntil([this] { return Exists(root_ + L"\\started") && w_->Progress().GetValue() > 50; }));
    answer_ = [](const Prompt& p) { return p.key == 101002 ? Ui::kMbYes : Ui::kMbOk; };
    PressCancel();
    ASSERT_TRUE(BackAtStart());

    const std::string name = GetSetupQueueName();
    detail::ipc_manager().open(name, true);  // false when the window still has it open
    ASSERT_TRUE(ipc_send_progress(name.c_str(), 3, nullptr, 10));
    ASSERT_TRUE(ipc_send_progress(name.c_str(), 4, nullptr, 0));

    const zminst::seams::snapshot_fn previous = HoldWalks();
    DeleteFileW(log_.c_str());
    prompts_.clear();
    Scenario("send 1 10\nfile app.txt\nrollback\nexit 1\n");
    Press();
    const bool entered = WalkHeld();
    for (int i = 0; i < 3; ++i) w_->SendMessage(WM_TIMER, kProgressTimerId, 0);
    PumpFor(300);
    const bool closeEnabled = CloseEnabled();
    const double held = w_->Progress().GetValue();
    {
        boost::lock_guard<boost::mutex> g(g_walk.lock);
        g_walk.go = true;
        g_walk.changed.notify_all();
    }
    bool rolledBack = false;
    const bool back = PumpUntil([&] {
        rolledBack = rolledBack || w_->RollingBack();
        return (OnPage(kStateStart) && !w_->Running() && !w_->RollingBack()) || OnPage(kStateFinished);
    });
    zminst::seams::set_snapshot(previous);
    ASSERT_TRUE(entered);
    EXPECT_TRUE(closeEnabled) << "the earlier run's component stage was read";
    EXPECT_EQ(held, 50.0);
    ASSERT_TRUE(back);
    EXPECT_TRUE(OnPage(kStateStart)) << "the earlier run's completion finished this one";
    EXPECT_TRUE(rolledBack);
    EXPECT_EQ(Keys(), std::vector<int>({0}));
    ASSERT_FALSE(prompts_.empty());
    EXPECT_EQ(prompts_[0].text, Text(101061));
    EXPECT_TRUE(Exists(log_)) << "this run's setup did not run";
    EXPECT_FALSE(Exists(install_ + L"\\app.txt"));
}

// The failure step's box may end by an exception (the window kit hands on
// what a window procedure threw while the box was open): the run ends all
// the same, before and after the install step, and the window closes.
TEST_F(InstallRun, FailureBoxThatThrowsStillEndsTheRun) {
    struct Case {
        const char* what;
        int status;          // the server's answer
        const char* scenario;  // the setup's, once it runs
        bool rollsBack;
    } cases[] = {
        {"download refused", 404, "", false},
        {"setup ended in the component stage", 200, "send 3 10\nfile app.txt\nrollback\nexit 1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!w_->m_hWnd) {  // the case before closed it
            w_.reset();  // it holds its download folder to its end
            w_.reset(new CInstaller);
            SetFolder(install_);
        }
        Serve(c.status == 200 ? signed_ : "gone", c.status);
        Scenario(c.scenario);
        prompts_.clear();
        bool thrown = false;
        answer_ = [&thrown](const Prompt& p) -> int {
            if (p.kind == zminst::box_kind::link) {
                thrown = true;
                throw std::runtime_error("the box went wrong");
            }
            return Ui::kMbOk;
        };
        bool rolledBack = false;
        Press();
        ASSERT_TRUE(PumpUntil([&] { return thrown; }));
        EXPECT_FALSE(w_->Running());
        const bool back = PumpUntil([&] {
            rolledBack = rolledBack || w_->RollingBack();
            return OnPage(kStateStart) && !w_->Running() && !w_->RollingBack();
        }, 20000);
        EXPECT_TRUE(back) << w_->GetState();
        EXPECT_EQ(rolledBack, c.rollsBack);
        EXPECT_FALSE(KillTimer(w_->m_hWnd, kProgressTimerId)) << "the progress timer still runs";
        EXPECT_TRUE(CloseEnabled());
        if (c.rollsBack) {
            EXPECT_FALSE(Exists(install_ + L"\\app.txt"));
        }
        answer_ = nullptr;
        g_quit = -1;
        w_->SendMessage(WM_CLOSE, 0, 0);
        EXPECT_EQ(w_->m_hWnd, nullptr) << "the window cannot be closed";
        PumpFor(50);
        EXPECT_EQ(g_quit, 0);
        EXPECT_EQ(Keys(), std::vector<int>({0})) << "asked more than the failure";
    }
}

// Whether a window procedure let an exception out since the last look (the
// window kit keeps it for the running loop); what it kept is dropped.
bool ExceptionLeftAWindow() {
    if (!winkit::detail::HasPending()) return false;
    try {
        winkit::detail::RethrowPending();
    } catch (...) {
    }
    return true;
}

int ThrowingBox(const Prompt&) { throw std::runtime_error("the box went wrong"); }

// A box shown straight from the main button's handler that ends by an
// exception (the window kit hands on what a window procedure threw while the
// box's loop ran) counts as closed: the press stops as after No or OK, a
// refused file's run ends as after its box, and nothing leaves the handler.
TEST_F(InstallRun, MainButtonBoxThatThrowsStopsThePressAndNothingElse) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring local = self;
    local = local.substr(0, local.find_last_of(L'\\')) + L"\\DebugSetup.exe";
    const std::string refused = zm_test::read_bytes(zm_test::signed_folder() + L"unsigned.exe");
    ASSERT_FALSE(refused.empty());
    HKEY product = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zelmora", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &product, nullptr),
              ERROR_SUCCESS);
    const wchar_t version[] = L"3.1.0";
    struct Case {
        const char* what;
        int key;  // 0: the failure box, its text filled in
        std::function<void()> arrange, undo;
    } cases[] = {
        {"licence not accepted", 101020, [&] { w_->LicenseCheck().SetCheck(0); },
         [&] { w_->LicenseCheck().SetCheck(1); }},
        {"unusable folder", 101016, [&] { SetFolder(L"C:\\Program Files\\a|b"); }, [&] { SetFolder(install_); }},
        {"installed version", 101013,
         [&] {
             RegSetValueExW(product, L"Installed Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                            sizeof version);
         },
         [&] { RegDeleteValueW(product, L"Installed Version"); }},
        {"refused file of today", 0,
         [&] {
             CreateDirectoryW(download_.c_str(), nullptr);
             Put(DownloadedSetup(), refused);
         },
         [&] { DeleteFileW(DownloadedSetup().c_str()); }},
        {"refused DebugSetup.exe", 0, [&] { Put(local, refused); }, [&] { DeleteFileW(local.c_str()); }},
    };
    answer_ = &ThrowingBox;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts_.clear();
        c.arrange();
        Press();
        const bool left = ExceptionLeftAWindow();
        c.undo();
        EXPECT_FALSE(left) << "the exception left the main button's handler";
        ASSERT_EQ(Keys(), std::vector<int>({c.key}));
        if (c.key == 0)
            EXPECT_EQ(prompts_[0].text.compare(0, Text(101072).size(), Text(101072)), 0) << prompts_[0].text;
        EXPECT_TRUE(OnPage(kStateStart));
        EXPECT_FALSE(w_->Running());
        EXPECT_FALSE(KillTimer(w_->m_hWnd, kProgressTimerId)) << "the progress timer runs";
    }
    RegCloseKey(product);
    PumpFor(300);
    EXPECT_EQ(Requests(), 0u);
    EXPECT_FALSE(Exists(log_)) << "a setup ran";
}

// While the setup runs, the cancel question or its refusal ending by an
// exception is the answer that changes nothing: the installation goes on to
// its end and the window stays, whether Cancel or a close asked.
TEST_F(InstallRun, CancelBoxThatThrowsLetsTheInstallationGoOn) {
    struct Case {
        const char* what;
        int stage;  // the record the setup sends first
        int key;
        bool close;
    } cases[] = {
        {"question, Cancel", 1, 101002, false},
        {"question, close", 1, 101002, true},
        {"refusal, Cancel", 3, 101003, false},
        {"refusal, close", 3, 101003, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW((root_ + L"\\go").c_str());
        DeleteFileW((root_ + L"\\started").c_str());
        Scenario("send " + std::to_string(c.stage) + " 10\ntouch " + At(L"started") + "\nwait " + At(L"go") +
                 "\nsend 4 0\n");
        prompts_.clear();
        Press();
        ASSERT_TRUE(PumpUntil([this] { return Exists(root_ + L"\\started") && w_->Progress().GetValue() > 50; }));
        answer_ = &ThrowingBox;
        if (c.close)
            w_->SendMessage(WM_CLOSE, 0, 0);
        else
            PressCancel();
        answer_ = nullptr;
        EXPECT_FALSE(ExceptionLeftAWindow()) << "the exception left the handler";
        EXPECT_EQ(Keys(), std::vector<int>({c.key}));
        ASSERT_NE(w_->m_hWnd, nullptr);
        EXPECT_TRUE(w_->Running());
        EXPECT_FALSE(w_->Cancelled());
        Put(root_ + L"\\go", "");
        ASSERT_TRUE(Finished());
        w_->DestroyWindow();
        w_.reset();  // the old window holds its download folder to its end
        w_.reset(new CInstaller);
        SetFolder(install_);
    }
}

// A window of the test's whose handler throws: what the window kit keeps
// and the program's message loop then rethrows.
class ThrowingWindow : public winkit::CWindowImpl<ThrowingWindow, winkit::CWinTraits<WS_POPUP, 0>> {
public:
    WINKIT_BEGIN_MSG_MAP(ThrowingWindow)
        WINKIT_MESSAGE_HANDLER(WM_USER, OnThrow)
    WINKIT_END_MSG_MAP()

private:
    LRESULT OnThrow(UINT, WPARAM, LPARAM, BOOL&) { throw std::runtime_error("a window procedure failed"); }
};

// Runs the program's message loop for the window with a window procedure
// throwing first; the loop's result, -2 when the loop threw.
int RunLoopThatThrows(CInstaller& window, ThrowingWindow& thrower, winkit::CMessageLoop& loop) {
    thrower.PostMessage(WM_USER);
    int result = -2;
    try {
        result = RunMainWindow(loop, window);
    } catch (...) {
    }
    thrower.DestroyWindow();
    return result;
}

// An exception that reaches the program's message loop while the setup runs
// ends the program with 1, but only once the setup has been stopped and
// what it made rolled back, as a confirmed close does.
TEST_F(InstallRun, ExceptionInTheMessageLoopStopsAndRollsBackTheRunFirst) {
    Scenario("file app.txt\nrollback\ntouch " + At(L"started") + "\nwait " + At(L"never") + "\n");
    ThrowingWindow thrower;
    ASSERT_NE(thrower.Create(nullptr), nullptr);
    winkit::CMessageLoop loop;
    winkit::CMessageLoopRegistration registration(&loop);
    Press();
    ASSERT_TRUE(PumpUntil([this] { return Exists(root_ + L"\\started") && w_->Progress().GetValue() >= 50; }));
    const int result = RunLoopThatThrows(*w_, thrower, loop);
    EXPECT_EQ(result, 1) << "-2: the program ended with the setup running";
    EXPECT_EQ(w_->m_hWnd, nullptr);
    EXPECT_TRUE(prompts_.empty()) << prompts_[0].key;
    EXPECT_FALSE(Exists(install_ + L"\\app.txt"));
    EXPECT_FALSE(Exists(install_));
    // The setup was stopped: its private copy goes with the window object.
    w_.reset();
    const std::vector<std::string> log = Lines(log_);
    ASSERT_EQ(log.size(), kLogLines);
    EXPECT_FALSE(Exists(FolderOf(log[3])));
}

// In the stage that refuses a cancel, an exception that reaches the
// program's message loop stops nothing: the loop runs on until the setup
// ends by itself, the run finishes as that end says and keeps its files,
// and the program ends with 1.
TEST_F(InstallRun, ExceptionInTheMessageLoopLetsTheRefusedStageEndByItself) {
    Scenario("send 3 10\nfile app.txt\nrollback\ntouch " + At(L"started") + "\nwait " + At(L"go") +
             "\nsend 4 0\n");
    ThrowingWindow thrower;
    ASSERT_NE(thrower.Create(nullptr), nullptr);
    winkit::CMessageLoop loop;
    winkit::CMessageLoopRegistration registration(&loop);
    Press();
    ASSERT_TRUE(PumpUntil([this] { return Exists(root_ + L"\\started") && !CloseEnabled(); }));
    // The exception comes first: a posted message goes before the timer's.
    Put(root_ + L"\\go", "");
    const int result = RunLoopThatThrows(*w_, thrower, loop);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(w_->m_hWnd, nullptr);
    EXPECT_TRUE(w_->GetState() & kStateFinished) << w_->GetState();
    EXPECT_TRUE(prompts_.empty()) << prompts_[0].key;
    EXPECT_TRUE(Exists(install_ + L"\\app.txt"));
}

// Fails the posts of every thread but the window's while it counts down.
std::atomic<int> g_failPosts{0};
DWORD g_windowThread = 0;
BOOL WINAPI FailOtherThreadsPosts(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    if (GetCurrentThreadId() != g_windowThread && g_failPosts.load() > 0) {
        --g_failPosts;
        return FALSE;
    }
    return PostMessageW(window, message, wp, lp);
}

// A step's end that the window's queue cannot take is not lost: the
// download's end (the timer sees its worker gone and fails the download),
// and the rollback's end action (offered again until taken; its page switch
// is lost before it, so the end is the second post).
TEST_F(InstallRun, StepEndThatCannotBePostedStillEndsItsStep) {
    g_windowThread = GetCurrentThreadId();
    zminst::seams::set_post(&FailOtherThreadsPosts);
    Serve("gone", 500);
    g_failPosts = 1;
    Press();
    const bool downloadFailed = Prompted();
    g_failPosts = 0;
    const bool back = BackAtStart();
    EXPECT_TRUE(downloadFailed && back) << "the download page waits for good";
    if (downloadFailed) {
        EXPECT_EQ(prompts_[0].text, Text(101091));
    }

    Serve(signed_);
    util::seams::set_create_process(&RefuseTheStart);
    prompts_.clear();
    answer_ = [](const Prompt& p) {
        if (p.key == 0) g_failPosts = 2;  // the failure box: the rollback follows
        return Ui::kMbOk;
    };
    Press();
    const bool rolledBack = PumpUntil([this] { return !prompts_.empty() && OnPage(kStateStart) && !w_->RollingBack(); },
                                      20000);
    util::seams::set_create_process(nullptr);
    zminst::seams::set_post(nullptr);
    EXPECT_TRUE(rolledBack) << "the rollback's end was dropped";
    EXPECT_EQ(g_failPosts.load(), 0);
}

// A failure that the timer's tick finds is taken once. A real box runs the
// thread's messages while it is open, the window's 100 ms timer among them:
// the answer here does the same for a few ticks, and a box opened meanwhile
// (inside this one) is answered at once and counted. The three roads: the
// setup's end without its completion, a setup that can no longer be waited
// on, a download whose end was not handed over.
TEST_F(InstallRun, FailureFoundByTheTimerIsTakenOnceWhileItsBoxIsOpen) {
    int open = 0;
    answer_ = [&open](const Prompt& p) {
        const int buttons = p.buttons;  // p goes with the next box's record
        if (++open == 1) PumpFor(500);
        --open;
        return buttons & Ui::kMbOk ? static_cast<int>(Ui::kMbOk) : static_cast<int>(Ui::kMbNo);
    };
    g_windowThread = GetCurrentThreadId();
    zminst::seams::set_post(&FailOtherThreadsPosts);
    const struct {
        const char* what;
        std::function<void()> arrange, running;
        int key;
    } roads[] = {
        // First, while nothing of today's has been downloaded.
        {"the download's end is not handed over",
         [this] {
             Serve("gone", 500);
             g_failPosts = 1;
         },
         [] {}, 101091},
        {"the setup ends without its completion", [this] { Scenario("send 1 10\n"); }, [] {}, 101061},
        {"the setup can no longer be waited on", [this] { Scenario("send 3 10\nwait " + At(L"never") + "\n"); },
         [this] {
             ASSERT_TRUE(PumpUntil([this] { return !CloseEnabled(); }));
             util::seams::set_process_wait(&FailedWait);
         },
         101061},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        prompts_.clear();
        road.arrange();
        Press();
        road.running();
        const bool prompted = Prompted();
        util::seams::set_process_wait(nullptr);
        Serve(signed_);
        ASSERT_TRUE(prompted);
        ASSERT_TRUE(BackAtStart());
        PumpFor(200);
        EXPECT_EQ(Keys(), std::vector<int>({0})) << "boxes: " << prompts_.size();
        EXPECT_EQ(prompts_[0].text, Text(road.key));
    }
    zminst::seams::set_post(nullptr);
    EXPECT_EQ(g_failPosts.load(), 0);
}

struct NotAStandardException {};
zminst::install_snapshot ThrowFromTheWalk(const std::wstring&, HANDLE) { throw NotAStandardException(); }

// Throws an exception of no standard kind at every line the rollback traces:
// its work ends by it, and so does its own catch-all, which traces too.
void ThrowAtRollbackLines(const char* line) {
    if (std::string(line).rfind("rollback", 0) == 0) throw NotAStandardException();
}

// The loop's own early end of a closure, at the rollback's first line.
void EndTheRollbackEarly(const char* line) {
    if (std::string(line).rfind("rollback", 0) == 0) throw util::interrupt::thread_interrupted();
}

// A task of the event loop that throws anything still posts its step's end:
// the setup's start (here the failure step) after the snapshot and the copy,
// the end action after the rollback. The run ends on the start page.
TEST_F(InstallRun, EventLoopTaskThatThrowsStillEndsItsStep) {
    struct Case {
        const char* what;
        const char* scenario;
        bool setupRuns;
        std::function<void()> arrange, undo;
        std::vector<int> after;  // the boxes after the failure's own
    } cases[] = {
        {"the snapshot walk", "send 1 10\nexit 1\n", false, [] { zminst::seams::set_snapshot(&ThrowFromTheWalk); },
         [] { zminst::seams::set_snapshot(nullptr); }, {}},
        // A rollback that could not finish says so.
        {"the rollback", "file ..\\outside.txt\nrollback\nexit 1\n", true,
         [] { util::set_trace_sink(&ThrowAtRollbackLines); }, [] { util::set_trace_sink(nullptr); }, {101023}},
        {"the rollback's own early end", "file ..\\outside.txt\nrollback\nexit 1\n", true,
         [] { util::set_trace_sink(&EndTheRollbackEarly); }, [] { util::set_trace_sink(nullptr); }, {101023}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(log_.c_str());
        prompts_.clear();
        Scenario(c.scenario);
        c.arrange();
        Press();
        // Back at the start only through the rollback's end action: the run
        // had begun installing, so its failure rolled back.
        const bool back = PumpUntil([&] { return OnPage(kStateStart) && !w_->Running() && !w_->RollingBack(); },
                                    20000);
        c.undo();
        ASSERT_TRUE(back) << "the run waits on page " << w_->GetState();
        EXPECT_FALSE(w_->Installing());
        ASSERT_EQ(prompts_.size(), 1 + c.after.size());
        EXPECT_EQ(prompts_[0].kind, zminst::box_kind::link);
        const std::vector<int> keys = Keys();
        EXPECT_EQ(std::vector<int>(keys.begin() + 1, keys.end()), c.after);
        EXPECT_EQ(Exists(log_), c.setupRuns);
    }
}

bool ThrowingShellOpen(const std::wstring&) { throw NotAStandardException(); }

// The step after finishing that throws ends itself, not the event loop.
TEST_F(InstallRun, StepAfterFinishingThatThrowsLeavesTheLoopRunning) {
    zm_test::trace_lines trace;
    util::seams::set_shell_open(&ThrowingShellOpen);
    Press();
    const bool finished = Finished();
    const bool failed = PumpUntil([&] {
        for (const std::string& line : trace.get())
            if (line.rfind("the step after finishing failed", 0) == 0) return true;
        return false;
    }, 10000);
    PumpFor(200);
    util::seams::set_shell_open(nullptr);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(failed);
    for (const std::string& line : trace.get()) EXPECT_NE(line, "unhandled exception.\r\n");
}

// A rollback waiting on a loop that has ended (here stopped while the
// snapshot walk was held, so the rollback queued behind it is dropped) never
// reaches its end action: a close then closes at once.
TEST_F(InstallRun, CloseWaitingForARollbackWhoseLoopHasEndedCloses) {
    const zminst::seams::snapshot_fn previous = HoldWalks();
    Press();
    const bool entered = WalkHeld();
    answer_ = [](const Prompt& p) { return p.key == 101002 ? Ui::kMbYes : Ui::kMbOk; };
    PressCancel();
    const bool rollingBack = w_->RollingBack();
    w_->Threads().interrupt_all();
    w_->Threads().join_all();
    zminst::seams::set_snapshot(previous);
    ASSERT_TRUE(entered);
    ASSERT_TRUE(rollingBack);
    PumpFor(200);
    w_->SendMessage(WM_CLOSE, 0, 0);
    EXPECT_EQ(w_->m_hWnd, nullptr) << "the close waits for a rollback that cannot end";
    PumpFor(50);
    EXPECT_EQ(g_quit, 0);
    EXPECT_EQ(Keys(), std::vector<int>({101002}));
    EXPECT_FALSE(Exists(log_)) << "the setup started";
}

// A cancelled download's worker still ends when the next run begins: the
// press does not wait for it, its completion is not the new run's, and the
// new run's download follows once it has ended.
TEST_F(InstallRun, NextRunNeitherWaitsForNorTakesTheCancelledDownload) {
    Serve(std::string(4 << 20, 'z'), 200, 200);
    Press();
    ASSERT_TRUE(PumpUntil([this] { return w_->Progress().GetValue() > 0; }));
    zm_test::trace_pause pause("Error: (");  // the stopped download, before its completion
    answer_ = [](const Prompt&) { return Ui::kMbYes; };
    PressCancel();
    ASSERT_TRUE(pause.wait());
    ASSERT_TRUE(OnPage(kStateStart));
    Serve(signed_);
    prompts_.clear();
    const DWORD before = GetTickCount();
    Press();
    EXPECT_LT(GetTickCount() - before, 1000u) << "the press waited for the old worker";
    EXPECT_TRUE(OnPage(kStateDownloading));
    pause.release();
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(prompts_.empty()) << prompts_[0].key;
}

// The install step comes once per run: a second call while the setup runs
// starts no second setup and leaves the first one's handle alone.
TEST_F(InstallRun, SecondInstallStepInARunDoesNothing) {
    Scenario("touch " + At(L"started") + "\nwait " + At(L"go") + "\nsend 4 0\n");
    Press();
    ASSERT_TRUE(PumpUntil([this] { return Exists(root_ + L"\\started"); }));
    ASSERT_TRUE(DeleteFileW(log_.c_str()));
    w_->Install(DownloadedSetup());
    PumpFor(100);
    Put(root_ + L"\\go", "");
    ASSERT_TRUE(Finished());
    EXPECT_FALSE(Exists(log_)) << "a second setup ran";
    EXPECT_TRUE(prompts_.empty());
}

// The setup's queue is made anew for every run: a file found under its name
// is deleted first, and one that cannot be (held open by its maker) means no
// start: the failure step and the rollback.
TEST_F(InstallRun, SetupStartsOnlyOnAQueueOfItsOwn) {
    wchar_t data[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, TRUE));
    const std::string name = GetSetupQueueName();
    const std::wstring file = std::wstring(data) + L"\\KavroZM\\IPC\\" + std::wstring(name.begin(), name.end());
    struct Case {
        const char* what;
        bool held;
    } cases[] = {{"stale, from a crashed run", false}, {"held open by its maker", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        detail::ipc_manager().remove(name);
        // A queue holding a completion record, as a user could plant it.
        ASSERT_TRUE(detail::ipc_manager().open(name, true));
        ASSERT_TRUE(ipc_send_progress(name.c_str(), 4, nullptr, 0));
        detail::ipc_manager().close(name);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.held) {
            held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        DeleteFileW(log_.c_str());
        prompts_.clear();
        Scenario("send 1 10\nexit 1\n");
        bool rolledBack = false;
        Press();
        const bool back = PumpUntil([&] {
            rolledBack = rolledBack || w_->RollingBack();
            return OnPage(kStateStart) && !w_->RollingBack() && !w_->Running();
        });
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        ASSERT_TRUE(back);
        EXPECT_TRUE(rolledBack);
        ASSERT_EQ(prompts_.size(), 1u);
        if (c.held) {
            EXPECT_EQ(prompts_[0].text.compare(0, Text(101072).size(), Text(101072)), 0) << prompts_[0].text;
            EXPECT_GT(prompts_[0].text.size(), Text(101072).size() + 2) << "no reason given";
            EXPECT_FALSE(Exists(log_)) << "the setup ran on a queue others can write";
        } else {
            // The planted completion is not read: the run fails as the setup did.
            EXPECT_EQ(prompts_[0].text, Text(101061));
            EXPECT_TRUE(Exists(log_));
        }
    }
}

// The setup queue's name stays the run's for the window's life: the queue is
// emptied between runs, never removed, so a user who opens a file at its
// name and holds it (without delete sharing) after a run has ended finds no
// name to take (on Windows the open is refused; under Wine, where access
// lists are not enforced, it holds the run's own queue), and the next run
// still installs.
TEST_F(InstallRun, AUsersHandleAtTheQueuesNameStopsNoRun) {
    wchar_t data[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, TRUE));
    const std::string name = GetSetupQueueName();
    const std::wstring file = std::wstring(data) + L"\\KavroZM\\IPC\\" + std::wstring(name.begin(), name.end());
    Scenario("send 1 10\nexit 1\n");
    Press();
    ASSERT_TRUE(PumpUntil([&] { return OnPage(kStateStart) && !w_->RollingBack() && !w_->Running(); }));
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_EQ(prompts_[0].text, Text(101061));
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, 0, nullptr);
    prompts_.clear();
    DeleteFileW(log_.c_str());
    Scenario("send 4 0\n");
    Press();
    const bool finished = Finished();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    ASSERT_TRUE(finished) << (prompts_.empty() ? std::string() : util::wide_to_utf8(prompts_[0].text));
    EXPECT_TRUE(Exists(log_)) << "the setup ran";
    EXPECT_TRUE(prompts_.empty());
}

// The main button's path steps by name, each on the window-free rules.
// An install folder that is there already and that others may change is
// not handed to the elevated setup: the press stops at the checks with a box
// that names the folder; nothing is downloaded or made.
TEST_F(InstallRun, AnInstallFolderOthersMayChangeStopsThePress) {
    zminst::seams::set_folder_trust(nullptr);
    zm_test::security_store store;
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    store.put(install_, L"O:S-1-5-21-1-2-3-1001", L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-1-2-3-1001)");
    Press();
    EXPECT_EQ(Keys(), std::vector<int>({101019}));
    ASSERT_FALSE(prompts_.empty());
    EXPECT_EQ(prompts_[0].kind, zminst::box_kind::error);
    EXPECT_NE(prompts_[0].text.find(L"\"" + install_ + L"\""), std::wstring::npos)
        << util::wide_to_utf8(prompts_[0].text);
    EXPECT_TRUE(OnPage(kStateStart));
    PumpFor(300);
    EXPECT_EQ(Requests(), 0u);
    EXPECT_FALSE(Exists(install_ + L"\\" + L"setup.log"));

    // Once it is the administrators' alone, the same press goes on.
    store.put(install_, L"O:BA", L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)");
    prompts_.clear();
    Press();
    EXPECT_TRUE(Finished());
    EXPECT_TRUE(prompts_.empty());
}

TEST_F(InstallRun, PathStepsShowTheirBoxes) {
    EXPECT_EQ(w_->NormalizeInstallPath(L"C:\\\\Program Files//App\\\\"), L"C:\\Program Files\\App\\");
    struct Case {
        const wchar_t* path;
        int key;  // 0: passes
    } cases[] = {{L"C:\\", 101014}, {L"C:\\My.Apps\\App", 101016}, {L"C:\\App", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(util::wide_to_utf8(c.path));
        prompts_.clear();
        EXPECT_EQ(w_->ValidateInstallPath(c.path), c.key == 0);
        EXPECT_EQ(Keys(), c.key ? std::vector<int>({c.key}) : std::vector<int>());
    }
    prompts_.clear();
    std::wstring place;
    EXPECT_TRUE(w_->CheckPathWritable(install_, place));
    EXPECT_TRUE(prompts_.empty());
    const zminst::seams::probe_open_fn previous =
        zminst::seams::set_probe_open([](const std::string&) -> DWORD { return ERROR_ACCESS_DENIED; });
    EXPECT_FALSE(w_->CheckPathWritable(install_, place));
    zminst::seams::set_probe_open(previous);
    EXPECT_EQ(Keys(), std::vector<int>({101018}));
}

}  // namespace
