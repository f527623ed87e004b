/*
 * Checks the winkit window framework: binding a C++ object to the window it creates, message maps
 * with chaining and reflection to child controls, in-memory dialogs, the message loop with its
 * filters and idle handlers, the per-thread loop registry, centring, caption dragging through a
 * replaceable seam, the folder picker and a COM event sink. A recurring path is exception
 * handling. A handler that throws inside a call from the system is caught at that boundary, and
 * the call gives a failure answer. Where the tests show it, the exception is kept pending until
 * RethrowPending, Run or DoModal hands it back on the caller's side. The catch-all tests repeat
 * this while zm_test::trace_throws makes writing the trace line fail.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_support.h"
#include "ui/winkit/controls.h"
#include "trace_lines.h"
#include "ui/winkit/dialog.h"
#include "ui/winkit/event_sink.h"
#include "ui/winkit/folder_dialog.h"
#include "ui/winkit/module.h"
#include "ui/winkit/window.h"
#include "ui/winkit/seams.h"

namespace {

using winkit::CWindow;

TEST(WinkitWindow, NullHandleCallsDoNothing) {
    CWindow w;
    EXPECT_FALSE(w.IsWindow());
    EXPECT_FALSE(w.DestroyWindow());
    EXPECT_EQ(w.SendMessage(WM_USER), 0);
    EXPECT_FALSE(w.PostMessage(WM_USER));
    EXPECT_FALSE(w.ShowWindow(SW_SHOW));
    EXPECT_FALSE(w.Invalidate());
    EXPECT_FALSE(w.CenterWindow());
    EXPECT_EQ(w.GetParent(), nullptr);
    EXPECT_EQ(w.GetStyle(), 0);
    RECT rc = {1, 2, 3, 4};
    EXPECT_FALSE(w.GetWindowRect(&rc));
    // The buffer starts non-empty, which shows that GetWindowText still writes a terminator at
    // index 0 when there is no window.
    wchar_t buf[4] = {L'x', 0};
    EXPECT_EQ(w.GetWindowText(buf, 4), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(w.GetWindowText(), L"");
}

// Records the first messages and the object's binding.
class Probe : public winkit::CWindowImpl<Probe, winkit::CWinTraits<WS_OVERLAPPEDWINDOW, 0>> {
public:
    // The types of the first messages, at most eight, kept so the creation order can be checked.
    std::vector<UINT> seen;
    // Whether m_hWnd already equalled the handle when the very first message arrived, that is,
    // whether the object was bound before any handling.
    bool boundAtFirst = false;
    int finals = 0;
    int baseCalls = 0;
    int derivedCalls = 0;
    int commands = 0;
    UINT throwOn = 0;  // a creation message whose handling throws
    bool throwInFinal = false;

    // The statements before the handlers run for every message. hWnd and uMsg are the arguments
    // the map receives, and the throw makes a chosen creation message fail.
    WINKIT_BEGIN_MSG_MAP(Probe)
        if (seen.empty()) boundAtFirst = (m_hWnd == hWnd);
        if (seen.size() < 8) seen.push_back(uMsg);
        if (throwOn != 0 && uMsg == throwOn) throw std::runtime_error("creation failed");
        // WM_USER+1 reaches OnPassOn first. Because that handler clears handled, the message goes
        // on to the chained Base map, whose 7 becomes the answer.
        WINKIT_MESSAGE_HANDLER(WM_USER + 1, OnPassOn)
        WINKIT_COMMAND_ID_HANDLER(42, OnCommand42)
        WINKIT_MESSAGE_HANDLER(WM_USER + 2, OnThrow)
        WINKIT_CHAIN_MSG_MAP_MEMBER(base)
    WINKIT_END_MSG_MAP()

    void OnFinalMessage(HWND) override {
        // Counted so tests can check the hook runs exactly once on every path, including failed
        // creation.
        ++finals;
        if (throwInFinal) throw std::bad_alloc();
    }

    // A separate message map reached only through WINKIT_CHAIN_MSG_MAP_MEMBER. Probe's constructor
    // sets owner so that this map's handler can count into Probe.
    struct Base : winkit::CMessageMap {
        Probe* owner = nullptr;
        WINKIT_BEGIN_MSG_MAP(Base)
            WINKIT_MESSAGE_HANDLER(WM_USER + 1, OnBase)
        WINKIT_END_MSG_MAP()
        LRESULT OnBase(UINT, WPARAM, LPARAM, BOOL&) {
            ++owner->baseCalls;
            return 7;
        }
    } base;

    Probe() { base.owner = this; }

private:
    LRESULT OnPassOn(UINT, WPARAM, LPARAM, BOOL& handled) {
        ++derivedCalls;
        handled = FALSE;  // the chained map answers
        return 0;
    }
    LRESULT OnCommand42(WORD, WORD, HWND, BOOL&) {
        ++commands;
        return 0;
    }
    // Throws on every call, giving tests an exception raised inside the window procedure.
    LRESULT OnThrow(UINT, WPARAM, LPARAM, BOOL&) { throw std::runtime_error("boom"); }
};

TEST(WinkitWindow, BindsOnTheFirstMessageAndUnbindsAfterNcDestroy) {
    Probe p;
    RECT rc = {10, 10, 200, 150};
    // No style is passed, so the style comes from the traits, as the check below confirms.
    HWND hwnd = p.Create(nullptr, &rc, L"probe");
    ASSERT_TRUE(hwnd);
    ASSERT_FALSE(p.seen.empty());
    EXPECT_TRUE(p.boundAtFirst);
    EXPECT_EQ(p.seen[0], static_cast<UINT>(WM_GETMINMAXINFO));  // before WM_NCCREATE
    // FromHandle finds the object from the bare handle while the window lives.
    EXPECT_EQ(winkit::CWindowImplBase::FromHandle(hwnd), &p);
    EXPECT_EQ(p.GetStyle() & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));

    EXPECT_EQ(p.SendMessage(WM_USER + 1), 7);
    EXPECT_EQ(p.derivedCalls, 1);
    EXPECT_EQ(p.baseCalls, 1);
    p.SendMessage(WM_COMMAND, MAKEWPARAM(42, 0), 0);
    // Command id 43 matches no entry and is not counted.
    p.SendMessage(WM_COMMAND, MAKEWPARAM(43, 0), 0);
    EXPECT_EQ(p.commands, 1);

    // an exception stays inside the window procedure
    EXPECT_EQ(p.SendMessage(WM_USER + 2), 0);
    EXPECT_TRUE(winkit::detail::HasPending());
    // The kept exception is thrown again with its own type.
    EXPECT_THROW(winkit::detail::RethrowPending(), std::runtime_error);

    // a second window for the same object is refused
    EXPECT_EQ(p.Create(nullptr, &rc), nullptr);

    // Destroying the window runs OnFinalMessage once, clears m_hWnd and removes the binding from
    // handle to object.
    EXPECT_TRUE(p.DestroyWindow());
    EXPECT_EQ(p.m_hWnd, nullptr);
    EXPECT_EQ(p.finals, 1);
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(winkit::CWindowImplBase::FromHandle(hwnd), nullptr);
}

// An object destroyed before its window lets the window go: the handle no
// longer finds it, and the window is gone with it.
TEST(WinkitWindow, ObjectDestroyedFirstUnbindsItsWindow) {
    HWND hwnd = nullptr;
    {
        Probe p;
        RECT rc = {10, 10, 200, 150};
        hwnd = p.Create(nullptr, &rc, L"probe");
        ASSERT_TRUE(hwnd);
        Probe other;
        ASSERT_TRUE(other.Create(nullptr, &rc, L"other"));
        EXPECT_EQ(winkit::CWindowImplBase::FromHandle(other.m_hWnd), &other);
        EXPECT_EQ(winkit::CWindowImplBase::FromHandle(hwnd), &p);
        EXPECT_TRUE(other.DestroyWindow());
        EXPECT_EQ(winkit::CWindowImplBase::FromHandle(hwnd), &p);  // the other binding is untouched
    }
    // Leaving the scope destroyed p, which took its window down and removed the binding, so the
    // stale handle finds nothing.
    EXPECT_EQ(winkit::CWindowImplBase::FromHandle(hwnd), nullptr);
    EXPECT_FALSE(::IsWindow(hwnd));
}

// A window whose creation throws is not made: it never lives on half made.
TEST(WinkitWindow, ExceptionDuringCreationFailsTheCreation) {
    // A throw in either WM_NCCREATE or WM_CREATE makes Create return null and keep no handle.
    // OnFinalMessage still runs exactly once, and the exception is left pending.
    for (UINT msg : {static_cast<UINT>(WM_NCCREATE), static_cast<UINT>(WM_CREATE)}) {
        SCOPED_TRACE(msg);
        Probe p;
        p.throwOn = msg;
        RECT rc = {10, 10, 200, 150};
        EXPECT_EQ(p.Create(nullptr, &rc, L"probe"), nullptr);
        EXPECT_EQ(p.m_hWnd, nullptr);
        EXPECT_EQ(p.finals, 1);
        EXPECT_THROW(winkit::detail::RethrowPending(), std::runtime_error);
    }
}

// A superclass of the system's edit control.
class Edit : public winkit::CWindowImpl<Edit> {
public:
    // Messages this map leaves unhandled go on to the system edit procedure, which OnChar relies
    // on.
    WINKIT_DECLARE_WND_SUPERCLASS(L"EDIT")
    int chars = 0;
    int reflected = 0;
    // kReflectBase + WM_COMMAND is the message under which the parent hands the control's own
    // notification back to it.
    WINKIT_BEGIN_MSG_MAP(Edit)
        WINKIT_MESSAGE_HANDLER(WM_CHAR, OnChar)
        WINKIT_MESSAGE_HANDLER(winkit::kReflectBase + WM_COMMAND, OnReflected)
    WINKIT_END_MSG_MAP()
    LRESULT OnChar(UINT, WPARAM, LPARAM, BOOL& handled) {
        ++chars;
        handled = FALSE;  // the edit control still takes the character
        return 0;
    }
    LRESULT OnReflected(UINT, WPARAM wp, LPARAM, BOOL&) {
        // Keeps the notification code from the high word of wParam; the answer 99 travels back as
        // the parent's result.
        reflected = HIWORD(wp);
        return 99;
    }
};

using Parent = testui::ReflectingParent;

TEST(WinkitWindow, SuperclassAndReflection) {
    Parent parent;
    ASSERT_TRUE(parent.m_hWnd);
    Edit edit;
    RECT rc = {0, 0, 100, 20};
    // Id 7 is what the parent's WM_COMMAND below carries in its low word, so the parent can find
    // this control.
    ASSERT_TRUE(edit.Create(parent.m_hWnd, &rc, L"abc", 0, 0, 7));
    wchar_t buf[16];
    EXPECT_EQ(edit.GetWindowText(buf, 16), 3);
    EXPECT_STREQ(buf, L"abc");
    // The caret starts at position 0, so the typed x lands before abc and the text grows to four
    // characters.
    edit.SendMessage(WM_CHAR, L'x');
    EXPECT_EQ(edit.chars, 1);
    EXPECT_EQ(edit.GetWindowTextLength(), 4);
    EXPECT_EQ(edit.GetWindowText(), L"xabc");

    // A notification from the control comes back to it reflected.
    EXPECT_EQ(parent.SendMessage(WM_COMMAND, MAKEWPARAM(7, EN_CHANGE),
                                 reinterpret_cast<LPARAM>(edit.m_hWnd)),
              99);
    EXPECT_EQ(edit.reflected, EN_CHANGE);
    // Destroying the parent takes the child with it, which clears edit's handle.
    parent.DestroyWindow();
    EXPECT_EQ(edit.m_hWnd, nullptr);
}

// An owner-drawn superclass of the system combo box.
class Combo : public winkit::CWindowImpl<Combo>,
              public winkit::CComboBoxOps<Combo>,
              public winkit::COwnerDraw<Combo> {
public:
    WINKIT_DECLARE_WND_SUPERCLASS(L"COMBOBOX")
    int measured = 0;
    std::vector<int> drawn;
    // Reflected owner-draw messages become MeasureItem and DrawItem calls; any other reflected
    // message goes to the default reflection handler.
    WINKIT_BEGIN_MSG_MAP(Combo)
        WINKIT_REFLECTED_OWNER_DRAW()
        WINKIT_DEFAULT_REFLECTION_HANDLER()
    WINKIT_END_MSG_MAP()
    void MeasureItem(MEASUREITEMSTRUCT* mis) {
        ++measured;
        // Every item is made 16 pixels tall.
        mis->itemHeight = 16;
    }
    void DrawItem(DRAWITEMSTRUCT* dis) { drawn.push_back(static_cast<int>(dis->itemID)); }
};

TEST(WinkitWindow, OwnerDrawnItemsThroughReflection) {
    Parent parent;
    ASSERT_TRUE(parent.m_hWnd);
    Combo combo;
    RECT rc = {0, 0, 150, 150};
    // CBS_OWNERDRAWFIXED makes the system ask for an item height during creation, and the request
    // reaches MeasureItem through the parent's reflection. Id 0x8006 identifies the control in the
    // draw messages below.
    ASSERT_TRUE(combo.Create(parent.m_hWnd, &rc, nullptr,
                             WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED |
                                 CBS_HASSTRINGS,
                             0, 0x8006));
    EXPECT_GE(combo.measured, 1);  // measured while it was being created
    EXPECT_EQ(combo.AddString(L"English"), 0);
    EXPECT_EQ(combo.AddString(L"Deutsch"), 1);
    EXPECT_EQ(combo.SetCurSel(1), 1);
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(combo.GetLBText(1), L"Deutsch");
    // An index past the two items gives an empty string.
    EXPECT_EQ(combo.GetLBText(7), L"");

    DRAWITEMSTRUCT dis = {};
    dis.CtlType = ODT_COMBOBOX;
    dis.CtlID = 0x8006;
    dis.itemID = 1;
    dis.hwndItem = combo.m_hWnd;
    // The parent reflects the draw request to the combo, whose DrawItem records item 1, and the
    // parent answers TRUE.
    EXPECT_EQ(parent.SendMessage(WM_DRAWITEM, 0x8006, reinterpret_cast<LPARAM>(&dis)), TRUE);
    ASSERT_FALSE(combo.drawn.empty());
    EXPECT_EQ(combo.drawn.back(), 1);
    COMPAREITEMSTRUCT cis = {};
    cis.hwndItem = combo.m_hWnd;
    EXPECT_EQ(parent.SendMessage(WM_COMPAREITEM, 0x8006, reinterpret_cast<LPARAM>(&cis)), 0);
    parent.DestroyWindow();
}

class Dialog : public winkit::CIndirectDialogImpl<Dialog> {
public:
    int initResult = 0;
    bool throwInInit = false;
    LPARAM initParam = 0;
    LRESULT userAnswer = 0;

    // Fills the in-memory template the dialog is built from, with no controls in it.
    void DoInitTemplate() { m_template.Create(WS_POPUP | WS_VISIBLE, 0, 0, 0, 100, 50); }

    WINKIT_BEGIN_MSG_MAP(Dialog)
        WINKIT_MESSAGE_HANDLER(WM_INITDIALOG, OnInit)
        WINKIT_MESSAGE_HANDLER(WM_USER + 5, OnUser)
        WINKIT_MESSAGE_HANDLER(WM_USER + 6, OnEnd)
        WINKIT_MESSAGE_HANDLER(WM_CTLCOLORDLG, OnColor)
    WINKIT_END_MSG_MAP()

    HBRUSH brushAnswer = nullptr;
    LRESULT OnColor(UINT, WPARAM, LPARAM, BOOL&) {
        return reinterpret_cast<LRESULT>(::GetStockObject(BLACK_BRUSH));
    }

    // Records DoModal's init parameter and checks two kinds of answer from inside the dialog. It
    // then posts WM_USER+6, which ends the dialog with 7 once the modal loop picks it up.
    LRESULT OnInit(UINT, WPARAM, LPARAM lp, BOOL&) {
        initParam = lp;
        if (throwInInit) throw std::runtime_error("init failed");
        userAnswer = SendMessage(WM_USER + 5);
        brushAnswer = reinterpret_cast<HBRUSH>(SendMessage(WM_CTLCOLORDLG, 0, 0));
        PostMessage(WM_USER + 6);
        // TRUE lets the system set the default focus.
        return TRUE;
    }
    LRESULT OnUser(UINT, WPARAM, LPARAM, BOOL&) { return 42; }
    LRESULT OnEnd(UINT, WPARAM, LPARAM, BOOL&) {
        EndDialog(7);
        return 0;
    }
};

TEST(WinkitDialog, ModalRunFromAnInMemoryTemplate) {
    Dialog d;
    // 7 is the code OnEnd passes to EndDialog.
    EXPECT_EQ(d.DoModal(nullptr, 1234), 7);
    EXPECT_EQ(d.initParam, 1234);
    EXPECT_EQ(d.userAnswer, 42);  // DWLP_MSGRESULT carries a handled message's answer
    // ... but a colour message answers with the brush itself
    EXPECT_EQ(d.brushAnswer, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(d.m_hWnd, nullptr);
    // the template is kept and reused
    EXPECT_EQ(d.DoModal(nullptr, 5), 7);
}

TEST(WinkitDialog, CaughtExceptionIsHandedBackAfterTheDialogEnded) {
    Dialog d;
    d.throwInInit = true;
    try {
        d.DoModal(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "init failed");
    }
    // The exception left through DoModal, so none remains pending.
    EXPECT_EQ(d.m_hWnd, nullptr);
    EXPECT_FALSE(winkit::detail::HasPending());
}

struct Filter : winkit::CMessageFilter {
    std::vector<int>* log;
    int id;
    bool consume = false;
    winkit::CMessageLoop* loop = nullptr;
    Filter* removeOnCall = nullptr;
    // Ignores every message except WM_USER+9. For that one it logs its id, may remove another
    // filter from inside the call, and consumes the message when consume is set.
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message != WM_USER + 9) return FALSE;
        log->push_back(id);
        if (removeOnCall) loop->RemoveMessageFilter(removeOnCall);
        return consume;
    }
};

struct Idle : winkit::CIdleHandler {
    int calls = 0;
    winkit::CMessageLoop* loop = nullptr;
    int quitWith = -1;  // posts the quit message on its first call
    // Answers FALSE every time. With loop set it removes itself, so it runs only once; with
    // quitWith set it posts the quit code on its first call.
    BOOL OnIdle() override {
        if (++calls == 1 && quitWith >= 0) ::PostQuitMessage(quitWith);
        if (loop) loop->RemoveIdleHandler(this);
        return FALSE;
    }
};

TEST(WinkitLoop, FiltersNewestFirstAndRemovalDuringDispatch) {
    winkit::CMessageLoop loop;
    std::vector<int> log;
    Filter a, b, c;
    a.log = b.log = c.log = &log;
    a.id = 1; b.id = 2; c.id = 3;
    c.loop = &loop;
    c.removeOnCall = &b;  // the newest removes the next one while called
    loop.AddMessageFilter(&a);
    loop.AddMessageFilter(&b);
    loop.AddMessageFilter(&c);
    MSG m = {};
    m.message = WM_USER + 9;
    // c runs first and removes b before b's turn, so only 3 and 1 are logged. No filter consumes
    // the message, so the answer is FALSE.
    EXPECT_FALSE(loop.PreTranslateMessage(&m));
    EXPECT_EQ(log, (std::vector<int>{3, 1}));
    log.clear();
    c.removeOnCall = nullptr;
    a.consume = true;
    c.consume = true;
    EXPECT_TRUE(loop.PreTranslateMessage(&m));
    EXPECT_EQ(log, (std::vector<int>{3}));  // consumed: older filters are not asked
    // c already removed b, so a second removal is refused.
    EXPECT_FALSE(loop.RemoveMessageFilter(&b));

    Idle i1, i2;
    i1.loop = &loop;
    loop.AddIdleHandler(&i1);
    loop.AddIdleHandler(&i2);
    // i1 removes itself during the first idle pass, so only i2 is called on the second.
    loop.OnIdle(0);
    loop.OnIdle(1);
    EXPECT_EQ(i1.calls, 1);
    EXPECT_EQ(i2.calls, 2);
}

// A timer callback with no window, set for 10000 ms, that ends a run with 99 as a fallback.
void CALLBACK QuitWith99(HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(99); }

TEST(WinkitLoop, RunReturnsTheQuitCodeAndHandsBackExceptions) {
    winkit::CMessageLoop loop;
    // Drains earlier leftovers so the loop finds an empty queue and goes idle at once.
    testui::PumpMessages();
    // With nothing queued the loop goes idle at once; the handler's quit
    // ends the run with its code.
    Idle idle;
    idle.quitWith = 5;
    loop.AddIdleHandler(&idle);
    // A loop that never went idle would wait for ever: end it with 99.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 10000, &QuitWith99);
    // An answer of 5 rather than 99 shows that the idle handler, not the timer, ended the run.
    EXPECT_EQ(loop.Run(), 5);
    ::KillTimer(nullptr, timer);
    EXPECT_EQ(idle.calls, 1);
    loop.RemoveIdleHandler(&idle);

    Probe p;
    RECT rc = {0, 0, 50, 50};
    ASSERT_TRUE(p.Create(nullptr, &rc));
    p.PostMessage(WM_USER + 2);  // throws in the window procedure
    ::PostQuitMessage(0);
    // The runtime_error from the window procedure is handed back by Run on this side instead of
    // leaving through the system's frames.
    EXPECT_THROW(loop.Run(), std::runtime_error);
    // Pumps whatever the interrupted run left queued before the window goes.
    testui::PumpMessages();
    p.DestroyWindow();
}

TEST(WinkitModule, MessageLoopPerThread) {
    winkit::CAppModule& m = winkit::AppModule();
    // The module instance is the executable's own.
    EXPECT_EQ(m.GetModuleInstance(), ::GetModuleHandleW(nullptr));
    winkit::CMessageLoop loop;
    EXPECT_EQ(m.GetMessageLoop(), nullptr);
    EXPECT_TRUE(m.AddMessageLoop(&loop));
    EXPECT_EQ(m.GetMessageLoop(), &loop);
    // The registry is keyed by thread: an id other than this thread's has no loop.
    EXPECT_EQ(m.GetMessageLoop(::GetCurrentThreadId() + 1), nullptr);
    EXPECT_TRUE(m.RemoveMessageLoop());
    EXPECT_EQ(m.GetMessageLoop(), nullptr);

    // A scope's registration: a second one of the thread is not added, and
    // its end leaves the first in place.
    {
        winkit::CMessageLoopRegistration first(&loop);
        EXPECT_TRUE(first.Added());
        {
            winkit::CMessageLoop other;
            winkit::CMessageLoopRegistration second(&other);
            EXPECT_FALSE(second.Added());
        }
        EXPECT_EQ(m.GetMessageLoop(), &loop);
    }
    // The end of the first registration removes its loop.
    EXPECT_EQ(m.GetMessageLoop(), nullptr);
}

TEST(WinkitWindow, CenterWindowOverTheWorkAreaOrItsOwner) {
    Probe owner;
    RECT orc = {100, 100, 500, 400};
    ASSERT_TRUE(owner.Create(nullptr, &orc, L"owner", WS_POPUP | WS_VISIBLE));
    Probe p;
    RECT rc = {0, 0, 100, 60};
    ASSERT_TRUE(p.Create(owner.m_hWnd, &rc, L"owned", WS_POPUP));
    ASSERT_TRUE(p.CenterWindow());
    RECT r;
    p.GetWindowRect(&r);
    // The owner spans (100,100)-(500,400) with its centre at (300,250). Half of the 100 by 60
    // window is subtracted, giving left 250 and top 220.
    EXPECT_EQ(r.left, 300 - 50);
    EXPECT_EQ(r.top, 250 - 30);

    owner.ShowWindow(SW_HIDE);  // an invisible owner: the work area
    ASSERT_TRUE(p.CenterWindow());
    RECT work;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    p.GetWindowRect(&r);
    // Centred on the work area the same way: its midpoint less half the window size.
    EXPECT_EQ(r.left, (work.left + work.right) / 2 - 50);
    EXPECT_EQ(r.top, (work.top + work.bottom) / 2 - 30);

    // larger than the area: kept inside it, top-left first
    p.SetWindowPos(nullptr, 0, 0, work.right - work.left + 100, 60, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(p.CenterWindow());
    p.GetWindowRect(&r);
    // The window is 100 pixels wider than the work area, so centring would put its left edge 50
    // pixels outside; it lands on work.left instead.
    EXPECT_EQ(r.left, work.left);
    p.DestroyWindow();
    owner.DestroyWindow();
}

// The last frame handle the replacement seam was handed.
HWND g_dragged = nullptr;
void RecordDrag(HWND frame) { g_dragged = frame; }

TEST(WinkitWindow, CaptionDragNeedsAPressedButton) {
    Probe p;
    RECT rc = {0, 0, 50, 50};
    ASSERT_TRUE(p.Create(nullptr, &rc, L"drag", WS_POPUP | WS_VISIBLE));
    // The seam is swapped for RecordDrag so no real move loop starts, and the previous seam is
    // kept for restoring.
    winkit::seams::caption_drag_fn old = winkit::seams::set_caption_drag(&RecordDrag);
    // Under the test display no button is down: the move loop is not entered.
    const bool started = winkit::DragByCaption(p.m_hWnd);
    // DragByCaption reports a start exactly when it has called the seam with this window.
    EXPECT_EQ(started, g_dragged == p.m_hWnd);
    if (!(::GetAsyncKeyState(VK_LBUTTON) & 0x8000)) {
        EXPECT_FALSE(started);
    }
    EXPECT_FALSE(winkit::DragByCaption(nullptr));
    winkit::seams::set_caption_drag(old);
    p.DestroyWindow();
}

class Folder : public winkit::CFolderDialogBase {
public:
    using CFolderDialogBase::CFolderDialogBase;
    int initialized = 0;
    bool throwInInit = false;
    // Runs once the picker is ready. It either throws or posts IDOK, so the modal run ends without
    // user input.
    void OnInitialized() override {
        ++initialized;
        if (throwInInit) throw std::bad_alloc();
        ::PostMessageW(m_hWnd, WM_COMMAND, IDOK, 0);
    }
};

TEST(WinkitFolderDialog, InitialFolderIsSelectedAndReturned) {
    ::OleInitialize(nullptr);
    wchar_t windir[MAX_PATH];
    ::GetWindowsDirectoryW(windir, MAX_PATH);
    Folder f(nullptr, L"Pick", BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
    f.SetInitialFolder(windir);
    EXPECT_EQ(f.DoModal(), IDOK);
    EXPECT_EQ(f.initialized, 1);
    // Paths are compared case-insensitively, and the returned length is printed on failure.
    EXPECT_EQ(_wcsicmp(f.GetFolderPath().c_str(), windir), 0) << f.GetFolderPath().size();
    ::OleUninitialize();
}

// A sink whose one event handler throws.
const IID kTestEvents = {0x5d1e0c3a, 0x7b21, 0x4c8e, {0x9a, 0x11, 0x30, 0x52, 0x6f, 0x0d, 0xe4, 0x17}};

class ThrowingSink : public winkit::CDispEventSink<ThrowingSink, &kTestEvents> {
public:
    // The sink's dispatch table maps dispid 7 to OnEvent, and an entry with a null handler ends
    // the table.
    static const winkit::CEventEntry<ThrowingSink>* GetSinkMap() {
        static const winkit::CEventEntry<ThrowingSink> map[] = {{7, 0, {}, &ThrowingSink::OnEvent}, {0, 0, {}, nullptr}};
        return map;
    }
    int calls = 0;

private:
    void OnEvent(VARIANT* const*) {
        ++calls;
        throw std::bad_alloc();
    }
};

// An exception handled where the system called in, with a trace line that
// cannot be written (out of memory, as the exception itself may be): the
// handler still gives its failure answer and keeps the exception for its
// run, and nothing leaves into the system's frames.
TEST(WinkitCatchAll, WindowProcedureAndFinalHookGoOnWhenTheirTraceLineFails) {
    // For the lifetime of this object, writing a trace line fails.
    zm_test::trace_throws throws;
    Probe p;
    RECT rc = {0, 0, 50, 50};
    ASSERT_TRUE(p.Create(nullptr, &rc));
    // The window procedure still answers 0 and keeps the error, even though logging it failed.
    EXPECT_EQ(p.SendMessage(WM_USER + 2), 0);
    EXPECT_THROW(winkit::detail::RethrowPending(), std::runtime_error);
    p.throwInFinal = true;
    // A throw in OnFinalMessage does not stop destruction. DestroyWindow succeeds, the hook runs
    // once, the handle is cleared and the bad_alloc is left pending.
    EXPECT_TRUE(p.DestroyWindow());
    EXPECT_EQ(p.finals, 1);
    EXPECT_EQ(p.m_hWnd, nullptr);
    EXPECT_THROW(winkit::detail::RethrowPending(), std::bad_alloc);
}

TEST(WinkitCatchAll, DialogProcedureGoesOnWhenItsTraceLineFails) {
    zm_test::trace_throws throws;
    Dialog d;
    d.throwInInit = true;
    // DoModal hands the init error back and leaves nothing pending, despite the failed trace line.
    EXPECT_THROW(d.DoModal(nullptr), std::runtime_error);
    EXPECT_EQ(d.m_hWnd, nullptr);
    EXPECT_FALSE(winkit::detail::HasPending());
}

TEST(WinkitCatchAll, EventSinkGoesOnWhenItsTraceLineFails) {
    zm_test::trace_throws throws;
    ThrowingSink sink;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // Invoke with no arguments reaches OnEvent once. The handler's throw becomes DISP_E_EXCEPTION
    // instead of leaving the call.
    EXPECT_EQ(sink.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(sink.calls, 1);
}

TEST(WinkitCatchAll, FolderDialogCallbackGoesOnWhenItsTraceLineFails) {
    zm_test::trace_throws throws;
    ::OleInitialize(nullptr);
    Folder f(nullptr, L"Pick", BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
    f.throwInInit = true;
    EXPECT_THROW(f.DoModal(), std::bad_alloc);  // cancelled, then handed back
    EXPECT_EQ(f.initialized, 1);
    ::OleUninitialize();
}

}  // namespace
