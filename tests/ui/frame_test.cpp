#include <gtest/gtest.h>

#include <memory>

#include "gui_support.h"
#include "ui/browse_folder_dialog.h"
#include "ui/frame.h"
#include "ui/winkit/seams.h"

namespace {

using WidgetFrame = Ui::CFrameT<Ui::CWidgetBase>;
using DialogFrame = Ui::CFrameT<Ui::CDialogBase>;

RECT WorkArea() {
    RECT work;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

RECT RectIn(HWND child, HWND parent) {
    RECT r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Delivers what is queued and returns the quit code seen, or -1.
int PumpForQuit() {
    int code = -1;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) code = static_cast<int>(msg.wParam);
        ::DispatchMessageW(&msg);
    }
    return code;
}

HWND CreateFrame(WidgetFrame& f) {
    return f.Create(nullptr, nullptr, L"frame",
                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE);
}

TEST(Frames, WidgetFrameStripsItsCaptionSizesAndCentres) {
    winkit::CMessageLoop loop;
    winkit::CMessageLoopRegistration registration(&loop);
    ASSERT_TRUE(registration.Added());
    WidgetFrame f(nullptr);
    ASSERT_TRUE(CreateFrame(f));
    EXPECT_EQ(f.GetStyle() & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME), 0);
    RECT wr, cr;
    f.GetWindowRect(&wr);
    f.GetClientRect(&cr);
    EXPECT_EQ(wr.right - wr.left, 400);
    EXPECT_EQ(wr.bottom - wr.top, 200);
    EXPECT_EQ(cr.right, 400);  // the frame was recalculated: no caption left
    EXPECT_EQ(cr.bottom, 200);
    const RECT work = WorkArea();
    EXPECT_EQ(wr.left, (work.left + work.right) / 2 - 200);
    EXPECT_EQ(wr.top, (work.top + work.bottom) / 2 - 100);
    // title bar across the top, 36 high
    Ui::CTitleBar& bar = f.GetTitleBar();
    ASSERT_TRUE(bar.m_hWnd);
    EXPECT_EQ(bar.GetLeft(), 0);
    EXPECT_EQ(bar.GetWidth(), 400);
    EXPECT_EQ(bar.GetHeight(), 36);
    // the application icon in both sizes, shared by every frame
    HICON big = reinterpret_cast<HICON>(f.SendMessage(WM_GETICON, ICON_BIG, 0));
    HICON small = reinterpret_cast<HICON>(f.SendMessage(WM_GETICON, ICON_SMALL, 0));
    EXPECT_TRUE(big);
    EXPECT_TRUE(small);
    WidgetFrame second(nullptr);
    ASSERT_TRUE(CreateFrame(second));
    EXPECT_EQ(reinterpret_cast<HICON>(second.SendMessage(WM_GETICON, ICON_BIG, 0)), big);
    second.DestroyWindow();
    // it joined the loop (removing it works once) and leaves it when destroyed
    EXPECT_TRUE(loop.RemoveMessageFilter(&f));
    EXPECT_TRUE(loop.RemoveIdleHandler(&f));
    loop.AddMessageFilter(&f);
    loop.AddIdleHandler(&f);
    f.DestroyWindow();
    EXPECT_FALSE(loop.RemoveMessageFilter(&f));
    EXPECT_FALSE(loop.RemoveIdleHandler(&f));
}

// The object goes first and takes its window with it, so the frame's own
// WM_DESTROY handling never runs: it leaves the loop all the same, and the
// next idle pass does not call into freed memory.
TEST(Frames, FrameDestroyedWhileItsWindowLivesLeavesTheLoop) {
    winkit::CMessageLoop loop;
    winkit::CMessageLoopRegistration registration(&loop);
    ASSERT_TRUE(registration.Added());
    std::unique_ptr<WidgetFrame> f(new WidgetFrame(nullptr));
    ASSERT_TRUE(CreateFrame(*f));
    const HWND hwnd = f->m_hWnd;
    winkit::CMessageFilter* const filter = f.get();
    winkit::CIdleHandler* const idle = f.get();
    f.reset();
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_FALSE(loop.RemoveMessageFilter(filter));
    EXPECT_FALSE(loop.RemoveIdleHandler(idle));
}

TEST(Frames, FixedSizeBorderAndTitleBarLayout) {
    WidgetFrame f(nullptr);
    f.SetFixedSize(640, 420);
    f.m_borderWidth = 1.0f;
    Ui::CTitleBar& bar = f.GetTitleBar();
    bar.m_marginLeft = 20;
    bar.GetCloseButton()->SetFixedSize(38, 38);
    bar.GetMinimizeButton()->SetFixedSize(30, 30);
    ASSERT_TRUE(CreateFrame(f));
    EXPECT_EQ(f.GetWidth(), 640);
    EXPECT_EQ(f.GetHeight(), 420);
    EXPECT_EQ(bar.GetLeft(), 1);
    EXPECT_EQ(bar.GetTop(), 1);
    EXPECT_EQ(bar.GetWidth(), 638);
    EXPECT_EQ(bar.GetHeight(), 36);
    EXPECT_EQ(bar.GetCloseButton()->GetLeft(), 638 - 38);
    EXPECT_EQ(bar.GetMinimizeButton()->GetLeft(), 638 - 38 - 30);
    Ui::CLabel* title = bar.GetTitleLabel();
    title->SetText(L"Title", Ui::kAlignDefault);
    bar.SendMessage(WM_SIZE, 0, 0);
    EXPECT_EQ(title->GetTextLimit().cx, 638 - 30 - 38 - 20);
    EXPECT_EQ(title->GetLeft(), 20);
    EXPECT_EQ(title->GetTop(), (36 - title->GetHeight()) / 2);
    // hidden buttons give the title the whole width but keep their places
    bar.GetCloseButton()->ShowWindow(SW_HIDE);
    bar.GetMinimizeButton()->ShowWindow(SW_HIDE);
    bar.SendMessage(WM_SIZE, 0, 0);
    EXPECT_EQ(title->GetTextLimit().cx, 638 - 20);
    EXPECT_EQ(bar.GetMinimizeButton()->GetLeft(), 638 - 38 - 30);
    // a strip too narrow for the title still wraps it
    bar.GetCloseButton()->ShowWindow(SW_SHOW);
    bar.SetWindowPos(nullptr, 0, 0, 40, 36, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(title->GetTextLimit().cx, 1);
    f.DestroyWindow();
}

TEST(Frames, TitleBarButtonsCloseAndMinimise) {
    WidgetFrame f(nullptr);
    ASSERT_TRUE(CreateFrame(f));
    Ui::CTitleBar& bar = f.GetTitleBar();
    bar.SendMessage(WM_COMMAND, MAKEWPARAM(Ui::CTitleBar::kMinimizeId, 0), 0);
    EXPECT_TRUE(f.IsIconic());
    // the close button (0x8000) posts WM_CLOSE: the frame goes and the loop ends with 0
    Ui::CButton* close = bar.GetCloseButton();
    close->SendMessage(WM_LBUTTONDOWN, 0, 0);
    close->SendMessage(WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(PumpForQuit(), 0);
    EXPECT_EQ(f.m_hWnd, nullptr);

    // Close(code) of a widget frame quits with the code
    WidgetFrame g(nullptr);
    ASSERT_TRUE(CreateFrame(g));
    g.Close(3);
    EXPECT_EQ(PumpForQuit(), 3);
    EXPECT_EQ(g.m_hWnd, nullptr);
}

// A title bar without a frame drawing object has nothing to close or
// minimise: its buttons do nothing, and post nothing to the thread's queue.
TEST(Frames, TitleBarWithoutAFrameDoesNothing) {
    testui::Frame host;
    ASSERT_TRUE(host.CreateAt(0, 0, 300, 100));
    Ui::CTitleBar bar(nullptr);
    ASSERT_TRUE(bar.Create(host.m_hWnd));
    testui::TakeThreadMessages();
    bar.SendMessage(WM_COMMAND, MAKEWPARAM(Ui::CTitleBar::kCloseId, 0), 0);
    bar.SendMessage(WM_COMMAND, MAKEWPARAM(Ui::CTitleBar::kMinimizeId, 0), 0);
    EXPECT_EQ(testui::TakeThreadMessages(), 0);
    EXPECT_FALSE(host.IsIconic());
    host.DestroyWindow();
}

HWND g_dragged = nullptr;
void RecordDrag(HWND frame) { g_dragged = frame; }

void SendButton(DWORD flag) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flag;
    ::SendInput(1, &in, sizeof(in));
}

TEST(Frames, PressingTheTitleBarOrItsLabelDragsButNotItsButtons) {
    WidgetFrame f(nullptr);
    ASSERT_TRUE(CreateFrame(f));
    Ui::CTitleBar& bar = f.GetTitleBar();
    bar.GetTitleLabel()->SetText(L"Title", Ui::kAlignDefault);
    winkit::seams::caption_drag_fn old = winkit::seams::set_caption_drag(&RecordDrag);
    // The drag starts only while the button is held. The press is made in
    // the screen's far corner, where no test puts a window.
    POINT was;
    ::GetCursorPos(&was);
    ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 1, ::GetSystemMetrics(SM_CYSCREEN) - 1);
    SendButton(MOUSEEVENTF_LEFTDOWN);
    const bool held = (::GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
    if (held) {
        bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
        EXPECT_EQ(g_dragged, f.m_hWnd);
        g_dragged = nullptr;
        bar.GetTitleLabel()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
        EXPECT_EQ(g_dragged, f.m_hWnd);
        g_dragged = nullptr;
        bar.GetCloseButton()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
        bar.GetMinimizeButton()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
        EXPECT_EQ(g_dragged, nullptr);
    }
    SendButton(MOUSEEVENTF_LEFTUP);
    ::SetCursorPos(was.x, was.y);
    testui::PumpMessages();
    winkit::seams::set_caption_drag(old);
    f.DestroyWindow();
    if (!held) GTEST_SKIP() << "the display takes no button presses";
}

// Runs the hook once, for the next dialog that initialises.
class OnInit {
public:
    explicit OnInit(winkit::seams::dialog_init_fn hook) {
        m_old = winkit::seams::set_dialog_init(hook);
    }
    ~OnInit() { winkit::seams::set_dialog_init(m_old); }

private:
    winkit::seams::dialog_init_fn m_old;
};

TEST(Frames, DialogFrameRunsModallyAndEndsWithItsCode) {
    DialogFrame d(nullptr);
    RECT seen = {0, 0, 0, 0};
    LONG style = -1;
    {
        OnInit hook([&](HWND hwnd) {
            ::GetWindowRect(hwnd, &seen);
            style = ::GetWindowLongW(hwnd, GWL_STYLE);
            d.Close(7);
        });
        EXPECT_EQ(d.DoModal(nullptr), 7);
    }
    EXPECT_EQ(seen.right - seen.left, 400);  // pixels, whatever the template says
    EXPECT_EQ(seen.bottom - seen.top, 200);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME), 0);
    const RECT work = WorkArea();
    EXPECT_EQ(seen.left, (work.left + work.right) / 2 - 200);
    EXPECT_EQ(seen.top, (work.top + work.bottom) / 2 - 100);
    EXPECT_EQ(d.m_hWnd, nullptr);

    // WM_CLOSE (the title bar's close button posts it) ends with 0; the
    // template is reused
    {
        OnInit hook([](HWND hwnd) { ::PostMessageW(hwnd, WM_CLOSE, 0, 0); });
        EXPECT_EQ(d.DoModal(nullptr), 0);
    }
    // the minimise button minimises a dialog too
    bool iconic = false;
    {
        OnInit hook([&](HWND hwnd) {
            d.GetTitleBar().SendMessage(WM_COMMAND, MAKEWPARAM(Ui::CTitleBar::kMinimizeId, 0), 0);
            iconic = ::IsIconic(hwnd) != FALSE;
            d.Close(1);
        });
        EXPECT_EQ(d.DoModal(nullptr), 1);
    }
    EXPECT_TRUE(iconic);
}

// A dialog frame made at the given size; notes its size as the dialog
// manager made it, before the frame handles WM_INITDIALOG.
class SizedDialog : public DialogFrame {
public:
    explicit SizedDialog(SIZE createSize) : DialogFrame(nullptr) { m_createSize = createSize; }
    SIZE made = {0, 0};
    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                              DWORD mapId = 0) override {
        if (msg == WM_INITDIALOG) {
            RECT r;
            ::GetWindowRect(hwnd, &r);
            made = {r.right - r.left, r.bottom - r.top};
        }
        return DialogFrame::ProcessWindowMessage(hwnd, msg, wp, lp, result, mapId);
    }
};

// A frame is sized only when it was not made at its size: sizing the hidden
// window would also activate it before it is shown. Either way it ends at
// its size.
TEST(Frames, DialogMadeAtItsSizeIsNotSizedAgain) {
    int madeExact = 0;
    // Made at the fixed size (as near as the template's units come), or from
    // the template's default size in dialog units, which is never the pixels.
    for (SIZE size : {SIZE{400, 200}, SIZE{299, 152}, SIZE{301, 153}, SIZE{0, 0}}) {
        SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
        SizedDialog d(size);
        const SIZE want = size.cx ? size : SIZE{DialogFrame::kDefaultWidth, DialogFrame::kDefaultHeight};
        if (size.cx) d.SetFixedSize(size.cx, size.cy);
        RECT seen = {0, 0, 0, 0};
        HWND active = nullptr;
        {
            OnInit hook([&](HWND hwnd) {
                ::GetWindowRect(hwnd, &seen);
                active = ::GetActiveWindow();
                d.Close(3);
            });
            ASSERT_EQ(d.DoModal(nullptr), 3);
        }
        EXPECT_EQ(seen.right - seen.left, want.cx);
        EXPECT_EQ(seen.bottom - seen.top, want.cy);
        if (d.made.cx == want.cx && d.made.cy == want.cy) {
            ++madeExact;
            EXPECT_EQ(active, nullptr);
        }
    }
    EXPECT_GE(madeExact, 1);
}

TEST(Frames, DialogCentresOverTheTopLevelWindowOfItsParent) {
    testui::Frame owner;
    ASSERT_TRUE(owner.CreateAt(100, 80, 800, 600));
    Ui::CLabel child(&owner, 1);
    ASSERT_TRUE(child.Create(owner.m_hWnd));
    DialogFrame d(&child);
    d.SetFixedSize(300, 100);
    RECT seen = {0, 0, 0, 0};
    {
        OnInit hook([&](HWND hwnd) {
            ::GetWindowRect(hwnd, &seen);
            d.Close(2);
        });
        EXPECT_EQ(d.DoModal(owner.m_hWnd), 2);
    }
    EXPECT_EQ(seen.left, 100 + 400 - 150);
    EXPECT_EQ(seen.top, 80 + 300 - 50);
    owner.DestroyWindow();
}

// A stand-in for the new-style browse dialog: a control above the status
// line and a control under the status line's id.
class FakeBrowse : public testui::Frame {
public:
    HWND above = nullptr, status = nullptr;
    void Build(const wchar_t* statusClass) {
        ASSERT_TRUE(CreateAt(0, 0, 400, 300));
        above = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 20, 300, 200,
                                  m_hWnd, reinterpret_cast<HMENU>(14146), nullptr, nullptr);
        status = ::CreateWindowExW(0, statusClass, L"", WS_CHILD | WS_DISABLED, 5, 5, 50, 10,
                                   m_hWnd, reinterpret_cast<HMENU>(14145), nullptr, nullptr);
        LOGFONTW lf = {};
        lf.lfHeight = -12;
        wcscpy(lf.lfFaceName, L"Arial");
        font = ::CreateFontIndirectW(&lf);
        ::SendMessageW(above, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    ~FakeBrowse() override {
        DestroyWindow();
        if (font) ::DeleteObject(font);
    }
    HFONT font = nullptr;
};

TEST(BrowseFolder, StatusLineUnderTheControlAbove) {
    FakeBrowse d;
    d.Build(L"STATIC");
    Ui::CBrowseFolderDialog::FitStatusLine(d.m_hWnd);
    const RECT a = RectIn(d.above, d.m_hWnd), s = RectIn(d.status, d.m_hWnd);
    EXPECT_EQ(a.left, 10);
    EXPECT_EQ(a.top, 19);
    EXPECT_EQ(a.bottom, 220 - 12 - 1);
    EXPECT_EQ(a.right - a.left, 300);
    EXPECT_EQ(s.left, 10);
    EXPECT_EQ(s.top, 220 - 12 + 1);
    EXPECT_EQ(s.bottom - s.top, 18);
    EXPECT_EQ(s.right - s.left, 300);
    EXPECT_TRUE(::IsWindowVisible(d.status));
    EXPECT_TRUE(::IsWindowEnabled(d.status));
    const LONG style = ::GetWindowLongW(d.status, GWL_STYLE);
    EXPECT_EQ(style & (SS_NOPREFIX | SS_PATHELLIPSIS), SS_NOPREFIX | SS_PATHELLIPSIS);
}

TEST(BrowseFolder, AnotherKindOfControlUnderTheStatusIdIsLeftAlone) {
    FakeBrowse d;
    d.Build(L"SysTreeView32");
    Ui::CBrowseFolderDialog::FitStatusLine(d.m_hWnd);
    const RECT a = RectIn(d.above, d.m_hWnd), s = RectIn(d.status, d.m_hWnd);
    EXPECT_EQ(a.top, 20);
    EXPECT_EQ(a.bottom, 220);
    EXPECT_EQ(s.left, 5);
    EXPECT_EQ(s.bottom - s.top, 10);
    EXPECT_FALSE(::IsWindowEnabled(d.status));
}

class Browse : public Ui::CBrowseFolderDialog {
public:
    using CBrowseFolderDialog::CBrowseFolderDialog;
    RECT before = {0, 0, 0, 0}, after = {0, 0, 0, 0};
    bool tree = false;
    void OnInitialized() override {
        HWND c = ::GetDlgItem(m_hWnd, kStatusId);
        if (c) ::GetWindowRect(c, &before);
        CBrowseFolderDialog::OnInitialized();
        if (c) ::GetWindowRect(c, &after);
        tree = c && !HasStatusLine(m_hWnd);
        ::PostMessageW(m_hWnd, WM_COMMAND, IDOK, 0);
    }
};

TEST(BrowseFolder, SystemDialogRunsWithTheInstallerFlags) {
    ::OleInitialize(nullptr);
    wchar_t windir[MAX_PATH];
    ::GetWindowsDirectoryW(windir, MAX_PATH);
    Browse b(nullptr, L"Select directory :", 0x4D, windir);
    EXPECT_EQ(b.DoModal(), IDOK);
    EXPECT_EQ(_wcsicmp(b.GetFolderPath().c_str(), windir), 0);
    // whatever lies under the status id, only a static control is moved
    if (b.tree) {
        EXPECT_TRUE(::EqualRect(&b.before, &b.after));
    }
    ::OleUninitialize();
}

}  // namespace
