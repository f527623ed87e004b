// The main window: its pages over every state, the layout with real fonts,
// the path panel, the install folder, the buttons that later steps fill,
// closing and shutting down.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "installer.h"
#include "languages.h"
#include "resource.h"
#include "tests/ui/gui_support.h"
#include "ui/translator.h"
#include "ui/winkit/dialog.h"
#include "util/folder.h"
#include "util/shell_open.h"
#include "util/string_conv.h"
#include "zminst/seams.h"
#include "ui/winkit/seams.h"
#include "util/seams.h"

namespace {

// GDI+ is started for the whole program by the GUI tests' support file.
// Each window makes its download folder new and holds it to its end, so the
// windows of this program, which runs its cases side by side, keep theirs in
// a data folder of the process's own.
std::wstring g_dataFolder;
std::wstring DataFolder() { return g_dataFolder; }

class LanguagesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        RegisterLanguages();
        wchar_t tmp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, tmp);
        g_dataFolder = std::wstring(tmp) + L"zm-window-data-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(g_dataFolder.c_str(), nullptr);
        zminst::seams::set_data_folder(&DataFolder);
    }
    void TearDown() override {
        zminst::seams::set_data_folder(nullptr);
        util::ferror err;
        util::remove_tree(g_dataFolder, err);
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new LanguagesEnvironment);

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

RECT RectIn(HWND parent, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ui::CTranslator::Instance().SetLanguage("en"));
        w.reset(new CInstaller);
        ASSERT_NE(w->m_hWnd, nullptr);
        ::ShowWindow(w->m_hWnd, SW_SHOWNOACTIVATE);
        Pump();
    }
    void TearDown() override {
        if (w && w->m_hWnd)
            w->DestroyWindow();
        w.reset();
        Pump();
    }
    RECT Rect(Ui::CParasite& p) { return RectIn(w->m_hWnd, p.GetOwnerWindow()); }
    bool Visible(Ui::CParasite& p) { return IsWindowVisible(p.GetOwnerWindow()) != FALSE; }
    std::wstring EditText() {
        wchar_t buf[MAX_PATH] = {};
        GetWindowTextW(w->PathEdit().GetEdit(), buf, MAX_PATH);
        return buf;
    }

    std::unique_ptr<CInstaller> w;
};

TEST_F(MainWindow, IsTheBackgroundsSizeAndStartsOnTheStartPage) {
    RECT r;
    GetWindowRect(w->m_hWnd, &r);
    EXPECT_EQ(r.right - r.left, 640);
    EXPECT_EQ(r.bottom - r.top, 420);
    EXPECT_EQ(w->GetState(), kStateStart);
    wchar_t title[64] = {};
    GetWindowTextW(w->m_hWnd, title, 64);
    EXPECT_STREQ(title, L"Kavro Zelmora");
    EXPECT_EQ(w->LicenseCheck().GetCheck(), 1);  // ticked by the defaults
    EXPECT_NE(w->Download(), nullptr);
    EXPECT_EQ(w->MainButton().GetText(), L"Install Now");
}

TEST_F(MainWindow, EveryStateShowsItsWidgetsAndCloseButton) {
    Ui::CParasite* guarded[kPageWidgetCount] = {
        &w->SubtitleText(), &w->Progress(), &w->MainButton(), &w->PathButton(),
        &w->LicenseCheck(), &w->LicenseLink(), &w->UxCheck(), &w->UxLink(),
        &w->PathEdit(), &w->StatusText(), &w->ManualLink(), &w->CancelButton()};
    // Cancel is disabled where it has nothing to stop (the rolling-back
    // page), and enabled again on the pages where it works.
    struct Case {
        int state;
        const wchar_t* title;
        bool closeEnabled;
        bool cancelEnabled;
    } cases[] = {
        {0x1, L"Kavro Zelmora", true, true},
        {0x8001, L"Kavro Zelmora", true, true},
        {0x8002, L"Downloading Kavro Zelmora", true, true},
        {0x4, L"Installing Kavro Zelmora", true, true},
        {0x20, L"Cancelling installation", false, false},
        {0x8004, L"Installing Kavro Zelmora", true, true},
        {0x20, L"Cancelling installation", false, false},
        {0x2, L"Downloading Kavro Zelmora", true, true},
        {0x8010, L"Kavro Zelmora", true, true},
        {0x0, L"Kavro Zelmora", true, true},  // no page: texts stay, everything hides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        w->SetState(c.state, true);
        Pump();
        EXPECT_EQ(w->GetState(), c.state);
        const unsigned shown = VisibleWidgets(c.state);
        for (int i = 0; i < kPageWidgetCount; ++i)
            EXPECT_EQ(Visible(*guarded[i]), (shown & (1u << i)) != 0) << "widget " << i;
        EXPECT_TRUE(Visible(w->TitleImage()));
        EXPECT_TRUE(Visible(w->TitleText()));
        EXPECT_EQ(w->TitleText().GetText(), c.title);
        EXPECT_EQ(IsWindowEnabled(w->GetTitleBar().GetCloseButton()->m_hWnd) != FALSE, c.closeEnabled);
        Ui::CButton& cancel = w->CancelButton();
        EXPECT_EQ(IsWindowEnabled(cancel.m_hWnd) != FALSE, c.cancelEnabled);
        // A disabled Cancel must not look like the link that works.
        EXPECT_EQ(cancel.StateTextColor(cancel.GetEffectiveState()) == cancel.StateTextColor(Ui::kStateNormal),
                  c.cancelEnabled);
    }
    w->SetState(kStateFinished, true);
    EXPECT_EQ(w->MainButton().GetText(), L"Enjoy Now");
    EXPECT_EQ(w->UxLink().GetText(), L"Join the User Experience Improvement Program");
}

TEST_F(MainWindow, StartPageLayoutWithRealFonts) {
    const RECT image = Rect(w->TitleImage()), title = Rect(w->TitleText()), sub = Rect(w->SubtitleText()),
               button = Rect(w->MainButton()), check = Rect(w->LicenseCheck()),
               link = Rect(w->LicenseLink()), path = Rect(w->PathButton()), edit = Rect(w->PathEdit());
    auto centred = [](const RECT& r) { return r.left == (640 - (r.right - r.left)) / 2; };
    EXPECT_EQ(image.top, 55);
    EXPECT_EQ(title.top, image.bottom + 25);
    EXPECT_EQ(sub.top, title.bottom + 15);
    EXPECT_EQ(button.top, sub.bottom + 65);
    EXPECT_TRUE(centred(image) && centred(title) && centred(sub) && centred(button));
    EXPECT_EQ(button.right - button.left, 200);
    EXPECT_EQ(button.bottom - button.top, 42);
    // The big title's font makes it taller than the subtitle's.
    EXPECT_GT(title.bottom - title.top, sub.bottom - sub.top);
    EXPECT_EQ(check.left, 20);
    EXPECT_EQ(check.bottom, 420 - 18);
    EXPECT_EQ(link.left, check.right + 5);
    EXPECT_LE(std::abs((link.top + link.bottom) - (check.top + check.bottom)), 1);
    EXPECT_EQ(path.right, 620);
    EXPECT_EQ(path.bottom, 402);
    EXPECT_EQ(edit.right, 620);
    EXPECT_EQ(edit.bottom, 420 - 13);
    EXPECT_EQ(edit.right - edit.left, 370);
}

// The page texts in every language: each line drawn whole, in real glyphs
// (the big title is bold, a face of its own). The check reads dark ink, so
// the light texts are drawn black here: shapes and widths stay the same.
TEST_F(MainWindow, PageTextsShowWholeInEveryLanguage) {
    for (const LanguageEntry& language : kLanguages) {
        SCOPED_TRACE(language.code);
        w->DestroyWindow();
        ASSERT_TRUE(Ui::CTranslator::Instance().SetLanguage(language.code));
        w.reset(new CInstaller);
        ::ShowWindow(w->m_hWnd, SW_SHOWNOACTIVATE);
        for (Ui::CLabel* label : {&w->TitleText(), &w->SubtitleText(), &w->StatusText()})
            label->SetTextColor(0xFF000000);
        for (int state : {kStateStart, kStateDownloading, kStateInstalling, kStateRollingBack, kStateFinished}) {
            SCOPED_TRACE(state);
            w->SetState(state, true);
            Pump();
            for (Ui::CLabel* label : {&w->TitleText(), &w->SubtitleText(), &w->StatusText()}) {
                if (Visible(*label) && !label->GetText().empty()) {
                    EXPECT_TRUE(testui::ShowsEveryLine(*label)) << util::wide_to_utf8(label->GetText());
                }
            }
        }
    }
}

TEST_F(MainWindow, PathButtonOpensThePanelInPlaceWithoutLayout) {
    const RECT before = Rect(w->PathEdit());
    w->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PATH_BUTTON, 0), 0);
    Pump();
    EXPECT_EQ(w->GetState(), kStateStart | kStatePathPanel);
    EXPECT_TRUE(Visible(w->PathEdit()));
    EXPECT_FALSE(Visible(w->PathButton()));
    const RECT after = Rect(w->PathEdit());
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    // A cancel with nothing running returns to the plain start page.
    w->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CANCEL_BUTTON, 1), 0);
    EXPECT_EQ(w->GetState(), kStateStart | kStatePathPanel);  // notify code 1: nothing
    w->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CANCEL_BUTTON, 0), 0);
    Pump();
    EXPECT_EQ(w->GetState(), kStateStart);
    EXPECT_TRUE(Visible(w->PathButton()));
}

std::vector<std::wstring> g_opened;
bool RecordOpen(const std::wstring& address) {
    g_opened.push_back(address);
    return true;
}

// Both web links open their translated address the way every page is opened
// from the elevated window: through the shell's open for the desktop user.
TEST_F(MainWindow, WebLinksOpenTheirTranslatedAddressesForTheUser) {
    const std::wstring ux = L"https://www.kavro.com/zelmora/user-experience-program.html";
    const std::wstring setup = L"http://download.kavro.com/download/zelmora/setups/Zelmora_setup.exe";
    const struct {
        int id;
        WORD code;
        std::vector<std::wstring> opened;
    } cases[] = {
        {IDC_UX_LINK, 0, {ux}},
        {IDC_UX_LINK, 1, {ux}},  // any notify code
        {IDC_MANUAL_DOWNLOAD_LINK, 0, {setup}},
        {IDC_MANUAL_DOWNLOAD_LINK, 1, {}},
    };
    util::seams::set_shell_open(&RecordOpen);
    for (const auto& c : cases) {
        g_opened.clear();
        w->SendMessage(WM_COMMAND, MAKEWPARAM(c.id, c.code), 0);
        EXPECT_EQ(g_opened, c.opened) << c.id << " " << c.code;
    }
    util::seams::set_shell_open(nullptr);
}

TEST_F(MainWindow, BusyPagesKeepTheManualLinkClearOfTheWidestStatus) {
    w->SetState(kStateDownloading, true);
    Pump();
    const RECT bar = Rect(w->Progress());
    EXPECT_EQ(bar.left, 20);
    EXPECT_EQ(bar.top, 364);
    EXPECT_EQ(bar.right - bar.left, 600);
    const RECT cancel = Rect(w->CancelButton());
    EXPECT_EQ(cancel.right, bar.right);
    EXPECT_EQ(cancel.top, 342);
    const RECT status = Rect(w->StatusText()), manual = Rect(w->ManualLink());
    EXPECT_EQ(status.left, bar.left - 2);
    EXPECT_GT(w->WidestStatusTextWidth(), 40);
    EXPECT_EQ(manual.left, status.left + w->WidestStatusTextWidth());
    // The widest text the status can show ends before the link begins.
    w->StatusText().SetText(L"Downloading 100%", 0x81);
    EXPECT_LE(Rect(w->StatusText()).right, manual.left);
}

// A translation of a progress text may add the speed after the percent; one
// that reads other arguments than those passed shows the built-in text.
TEST_F(MainWindow, ProgressTextsShowTheSpeedWhenTheTranslationAsksForIt) {
    Ui::CTranslator& translator = Ui::CTranslator::Instance();
    const struct {
        const char* translation;
        const wchar_t* shown;
    } cases[] = {
        {"101045=Cancelling %d%% at %s/s", L"Cancelling 30% at 0B/s"},
        {"101045=Cancelling %d%%", L"Cancelling 30%"},
        {"101045=Cancelling %s", L"\u6B63\u5728\u53D6\u6D88(30%)"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(translator.Load(c.translation, Ui::CTranslator::kUtf8));
        w->ShowRollBackProgress(30.0);
        EXPECT_EQ(w->StatusText().GetText(), c.shown) << c.translation;
    }
    ASSERT_TRUE(translator.SetLanguage("en"));
}

TEST_F(MainWindow, FinishedPageCentresTheCheckBoxRow) {
    w->SetState(kStateFinished, true);
    Pump();
    const RECT button = Rect(w->MainButton()), check = Rect(w->UxCheck()), link = Rect(w->UxLink());
    EXPECT_EQ(button.top, 320);
    EXPECT_EQ(check.top, button.bottom + 25);
    EXPECT_EQ(link.left, check.right + 5);
    EXPECT_LE(std::abs(check.left - (640 - link.right)), 1);
    EXPECT_FALSE(Visible(w->SubtitleText()));
}

TEST_F(MainWindow, InstallFolderJoinsTheProductFolder) {
    w->SetInstallDir(L"C:\\Program Files");
    EXPECT_EQ(EditText(), L"C:\\Program Files\\Kavro Zelmora");
    EXPECT_EQ(w->PathEdit().GetText(), L"C:\\Program Files\\Kavro Zelmora");
    w->SetInstallDir(L"D:\\");
    EXPECT_EQ(EditText(), L"D:\\Kavro Zelmora");
}

TEST_F(MainWindow, CloseDestroysTheWindowAndPostsQuit) {
    w->SendMessage(WM_CLOSE, 0, 0);
    EXPECT_EQ(w->m_hWnd, nullptr);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    w->Shutdown();
    EXPECT_EQ(w->Download(), nullptr);
}

}  // namespace

namespace {

// The folders under the Windows folder's Temp that hold a licence page.
std::vector<std::wstring> LicencePageFolders() {
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring temp = std::wstring(windows) + L"\\Temp\\";
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((temp + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return found;
    do {
        const std::wstring folder = temp + data.cFileName;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            GetFileAttributesW((folder + L"\\license.html").c_str()) != INVALID_FILE_ATTRIBUTES)
            found.push_back(folder);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return found;
}

std::string ReadWhole(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<cannot open>";
    std::string bytes(1 << 20, '\0');
    DWORD n = 0;
    ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    bytes.resize(n);
    return bytes;
}

// The licence page is written new into a folder of the run's own under the
// Windows folder's Temp, where every user may make names: the page's name
// planted there (here a hard link to another of the user's files) is neither
// written through nor shown. The page is held while the viewer shows it and
// goes with its folder once the viewer has closed.
TEST_F(MainWindow, LicenseLinkShowsAPageOfItsOwnAndRemovesItAfter) {
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring temp = std::wstring(windows) + L"\\Temp";
    const std::wstring planted = temp + L"\\license.html", victim = temp + L"\\zm-licence-victim.txt";
    DeleteFileW(planted.c_str());
    HANDLE v = CreateFileW(victim.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(v, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(v, "untouched", 9, &n, nullptr);
    CloseHandle(v);
    ASSERT_TRUE(CreateHardLinkW(planted.c_str(), victim.c_str(), nullptr));

    const std::vector<std::wstring> before = LicencePageFolders();
    HWND shown = nullptr;
    std::vector<std::wstring> pages;
    std::string written;
    bool locked = false, kept = false;
    auto previous = winkit::seams::set_dialog_init([&](HWND dialog) {
        shown = dialog;
        for (const std::wstring& folder : LicencePageFolders())
            if (std::find(before.begin(), before.end(), folder) == before.end()) pages.push_back(folder);
        if (pages.size() == 1) {
            const std::wstring page = pages[0] + L"\\license.html";
            written = ReadWhole(page);
            HANDLE h = CreateFileW(page.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            locked = h == INVALID_HANDLE_VALUE;
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            kept = !DeleteFileW(page.c_str());
        }
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    SendMessageW(w->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_LICENSE_LINK, 0), 0);
    winkit::seams::set_dialog_init(previous);

    EXPECT_TRUE(ReadWhole(victim) == "untouched") << "written through the planted name";
    DeleteFileW(planted.c_str());
    DeleteFileW(victim.c_str());
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(pages.size(), 1u) << "no page of its own under the Windows folder's Temp";
    EXPECT_EQ(written, Ui::LoadResourceData(MAKEINTRESOURCEW(IDR_LICENSE_HTML), MAKEINTRESOURCEW(23)));
    EXPECT_TRUE(locked) << "the page can be rewritten while it shows";
    EXPECT_TRUE(kept) << "the page can be deleted while it shows";
    EXPECT_EQ(GetFileAttributesW(pages[0].c_str()), INVALID_FILE_ATTRIBUTES) << "left behind";
}

}  // namespace

namespace {

// Closures that wait in the queue when the window goes are freed, unrun.
TEST_F(MainWindow, ClosuresLeftWhenTheWindowGoesAreFreedUnrun) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    bool ran = false;
    w->PostClosure([token, &ran] { ran = true; });
    token.reset();
    EXPECT_FALSE(watch.expired());
    w->DestroyWindow();
    EXPECT_TRUE(watch.expired());
    Pump();
    EXPECT_FALSE(ran);
}

}  // namespace
