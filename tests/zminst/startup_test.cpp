// The start-up: the language dialog's three ways out, its OK with the
// recorded language, a second copy, and no administrator rights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer.h"
#include "instance.h"
#include "langeuageSwitch.h"
#include "languages.h"
#include "startup.h"
#include "tracking/ga_manager.h"
#include "tracking/utilkit.h"
#include "ui/translator.h"
#include "util/file.h"
#include "util/folder.h"
#include "util/registry.h"
#include "util/string_conv.h"
#include "util/system.h"
#include "zminst/seams.h"
#include "util/seams.h"

namespace {

// Each message box the start-up shows through its seam is recorded here with its owner window and
// text, so a test can check both who owned the box and what it said.
struct BoxSeen {
    HWND owner;
    std::wstring text;
};
std::vector<BoxSeen> g_boxes;
// Counts calls to the main-window seam; a start-up that ends before the main window shows leaves
// it at 0.
int g_mainWindows = 0;

// What the timer does to the language dialog once it shows.
WPARAM g_dialogCommand = 0;
// When true, the timer posts WM_CLOSE to the dialog instead of g_dialogCommand.
bool g_dialogClose = false;
// Set only once the timer has found the dialog, so a test can tell that Run really showed it and
// did not end earlier.
bool g_dialogSeen = false;

// Looks for a top-level window of the standard dialog class "#32770" with the program's title. It
// returns null while that window is hidden, so the timer keeps waiting until the dialog is
// actually on screen.
HWND FindDialog() {
    HWND w = FindWindowW(L"#32770", L"Kavro Zelmora");
    return w && IsWindowVisible(w) ? w : nullptr;
}

// A thread timer callback that fires every 50 ms through whatever message loop the thread is
// running. That includes the dialog's modal loop, which is why it can act from inside Run.
void CALLBACK DriveDialog(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = FindDialog();
    if (!dialog)
        return;
    // The timer is killed before the post, so the command reaches the dialog once per run and is
    // not repeated on every tick.
    KillTimer(nullptr, id);
    g_dialogSeen = true;
    if (g_dialogClose)
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    else
        PostMessageW(dialog, WM_COMMAND, g_dialogCommand, 0);
}

class StartUp : public ::testing::Test {
protected:
    // Each test starts with empty records and the instance mutex released, as if it were the only
    // copy. Both seams are replaced, and the old ones are kept for TearDown.
    void SetUp() override {
        g_boxes.clear();
        g_mainWindows = 0;
        g_dialogSeen = false;
        g_dialogClose = false;
        ReleaseInstanceMutex();
        oldBox = zminst::seams::set_startup_box([](HWND owner, const std::wstring&, const std::wstring& text) {
            g_boxes.push_back({owner, text});
        });
        oldHook = zminst::seams::set_main_window_shown([](CInstaller& w) {
            ++g_mainWindows;
            // The main window closes itself as soon as it shows, so Run's message loop ends and
            // the test returns.
            w.PostMessage(WM_CLOSE, 0, 0);  // a normal close
        });
    }
    void TearDown() override {
        zminst::seams::set_startup_box(oldBox);
        zminst::seams::set_main_window_shown(oldHook);
        ReleaseInstanceMutex();
    }
    int RunDriving(WPARAM command, bool close = false) {
        g_dialogCommand = command;
        g_dialogClose = close;
        // The timer must be armed before Run, because Run blocks in the dialog's loop until the
        // dialog is answered.
        SetTimer(nullptr, 0, 50, &DriveDialog);
        return ::Run(nullptr, SW_SHOWNOACTIVATE);
    }

    zminst::seams::startup_box_fn oldBox = nullptr;
    zminst::seams::main_window_shown_fn oldHook = nullptr;
};

TEST_F(StartUp, LanguageDialogNotConfirmedEndsWithZeroAndNoMainWindow) {
    struct Case {
        const char* name;
        WPARAM command;
        bool close;
    } cases[] = {
        {"Cancel", MAKEWPARAM(CLangeuageSwitch::kCancelId, BN_CLICKED), false},
        {"its close button", MAKEWPARAM(CLangeuageSwitch::kCloseId, BN_CLICKED), false},
        {"WM_CLOSE", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_mainWindows = 0;
        // Each case is a separate Run, so the mutex is released again and every case starts as the
        // first copy.
        ReleaseInstanceMutex();
        EXPECT_EQ(RunDriving(c.command, c.close), 0);
        EXPECT_TRUE(g_dialogSeen);
        EXPECT_EQ(g_mainWindows, 0);
        EXPECT_TRUE(g_boxes.empty());
    }
}

TEST_F(StartUp, OkTakesTheRecordedLanguageAndRunsTheMainWindow) {
    HKEY key = nullptr;
    // The language key is created in the 32-bit registry view so that RecordLanguage has somewhere
    // to write. It is deleted again right after Run.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLanguageKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(RecordLanguage("de"));
    const int result = RunDriving(MAKEWPARAM(CLangeuageSwitch::kOkId, BN_CLICKED));
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLanguageKey, KEY_WOW64_32KEY, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_mainWindows, 1);
    EXPECT_EQ(Ui::CTranslator::Instance().GetLanguage(), "de");
    EXPECT_EQ(InstanceMutex(), nullptr);  // released after the loop
    // The translator is reset to English so that later tests do not inherit "de".
    Ui::CTranslator::Instance().SetLanguage("en");
}

// The whole content of a file, or "<none>" when there is none.
std::string FileText(const std::wstring& path) {
    util::ferror err;
    if (!util::exists(path, err))
        return "<none>";
    std::string text;
    try {
        util::read_file(path, text);
    } catch (const std::exception&) {
        text.clear();  // an empty file
    }
    return text;
}

// The tracking kit and its manager are in the installer's process from static
// initialisation on, never started: a whole start-up leaves them as they were
// made, with no thread, no task and tracking off, and writes none of their
// files.
TEST_F(StartUp, TrackingKitIsThereAndStaysIdle) {
    const std::wstring config = util::common_data_path(L"ZMConfig.ini");
    const std::wstring cache = util::common_data_path(L"UEP Cache.dat");
    DeleteFileW(cache.c_str());
    const std::string configBefore = FileText(config);

    EXPECT_EQ(RunDriving(MAKEWPARAM(CLangeuageSwitch::kOkId, BN_CLICKED)), 0);
    EXPECT_EQ(g_mainWindows, 1);
    Ui::CTranslator::Instance().SetLanguage("en");

    detail::utilkit& kit = detail::utilkit::instance();
    const googleanalytics::ga_mangaer_imp& manager = googleanalytics::ga_mangaer_imp::instance();
    EXPECT_EQ(kit.loop().thread(), nullptr);
    EXPECT_EQ(kit.loop().size(), 0u);
    EXPECT_FALSE(manager.enabled());
    EXPECT_TRUE(manager.udid().empty());  // never initialised
    EXPECT_TRUE(manager.pending().empty());
    EXPECT_EQ(FileText(config), configBefore);
    EXPECT_EQ(FileText(cache), "<none>");
}

TEST_F(StartUp, SecondCopyRaisesTheFirstAndEndsWithZero) {
    // The first copy: its mutex and its window, minimised.
    HANDLE first = CreateMutexA(nullptr, FALSE, "Guid_{7C1E5B2A-93D4-4F6E-A8B1-2D0C9E4F7A36}");
    ASSERT_NE(first, nullptr);
    // A visible STATIC window with the program's title plays the first copy's window. It is
    // minimised so that IsIconic afterwards shows whether Run restored it.
    HWND window = CreateWindowExW(0, L"STATIC", L"Kavro Zelmora", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                  nullptr, nullptr, nullptr, nullptr);
    ShowWindow(window, SW_MINIMIZE);
    EXPECT_EQ(::Run(nullptr, SW_SHOWNORMAL), 0);
    EXPECT_EQ(g_mainWindows, 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].owner, window);
    EXPECT_EQ(g_boxes[0].text, Ui::Tr(L"100002,x"));
    EXPECT_FALSE(IsIconic(window));
    DestroyWindow(window);
    CloseHandle(first);
}

TEST_F(StartUp, WithoutAdministratorRightsItSaysSoAndEndsWithZero) {
    // This seam makes the rights check always fail. The old check is restored right after Run,
    // before any assertion could leave the test early.
    util::seams::token_test_fn old = util::seams::set_admin_test([] { return false; });
    EXPECT_EQ(::Run(nullptr, SW_SHOWNORMAL), 0);
    util::seams::set_admin_test(old);
    EXPECT_EQ(g_mainWindows, 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    // The box has no owner, since no window exists at this point.
    EXPECT_EQ(g_boxes[0].owner, nullptr);
    EXPECT_EQ(g_boxes[0].text, Ui::Tr(L"100003,x"));
}

}  // namespace
