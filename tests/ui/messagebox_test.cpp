/*
 * Drives the modal message boxes from inside their own loops. Driver swaps in a dialog-init seam
 * that, each time a box initialises, records where its buttons and body lie and then runs the
 * test's action, which posts clicks or WM_CLOSE. The box handles those once its modal loop runs,
 * and the Show call returns the result the test checks. Widgets are found by the identifier of
 * their wrapper object; link clicks go through a replaced shell-open function that logs into a
 * global.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_support.h"
#include "ui/messagebox.h"
#include "util/shell_open.h"
#include "ui/winkit/seams.h"
#include "util/seams.h"

namespace {

// Widgets are known by their identifier, not by a window id: the first
// descendant of root that is a W with the identifier, or null.
template <class W = Ui::CButton>
HWND Child(HWND root, int id) {
    // EnumChildWindows visits every descendant, not only direct children; returning FALSE stops at
    // the first match, so with duplicate identifiers the first in enumeration order wins.
    struct Found {
        int id;
        HWND hwnd;
        static BOOL CALLBACK Next(HWND hwnd, LPARAM lp) {
            auto* f = reinterpret_cast<Found*>(lp);
            // Windows whose wrapper is not a W are skipped: dynamic_cast gives null and the walk
            // goes on.
            auto* w = dynamic_cast<W*>(winkit::CWindowImplBase::FromHandle(hwnd));
            if (w && w->GetId() == f->id) {
                f->hwnd = hwnd;
                return FALSE;
            }
            return TRUE;
        }
    } f = {id, nullptr};
    ::EnumChildWindows(root, &Found::Next, reinterpret_cast<LPARAM>(&f));
    return f.hwnd;
}

// Both messages are posted, not sent, so a click made from the init callback is handled only after
// initialisation returns and the modal loop runs; lParam 0 puts the pointer at the button's
// top-left corner.
void Click(HWND button) {
    ::PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    ::PostMessageW(button, WM_LBUTTONUP, 0, 0);
}

RECT RectIn(HWND child, HWND parent) {
    RECT r = {0, 0, 0, 0};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// What the test saw of a box when it had initialised.
struct Seen {
    HWND box = nullptr;
    RECT boxRect = {0, 0, 0, 0};
    RECT body = {0, 0, 0, 0};
    std::vector<int> buttons;    // ids of the buttons found, in ascending bit order
    std::vector<RECT> places;    // their rectangles in the body
};

// Runs `act` on each box that initialises while it lives, after recording it.
class Driver {
public:
    template <class F>
    explicit Driver(F act) {
        // The previous seam is kept and restored by the destructor, so each Driver affects only
        // boxes shown while it lives.
        m_old = winkit::seams::set_dialog_init([this, act](HWND box) {
            seen = Seen();
            seen.box = box;
            ::GetWindowRect(box, &seen.boxRect);
            // Probes the eleven single bits 1 to 1024 in ascending order, which fixes the order of
            // buttons and places; body ends as the last found button's parent within the box, and
            // stays empty when no button exists.
            for (int bit = 1; bit <= 1024; bit <<= 1)
                if (HWND b = Child(box, bit)) {
                    seen.buttons.push_back(bit);
                    seen.places.push_back(RectIn(b, ::GetParent(b)));
                    seen.body = RectIn(::GetParent(b), box);
                }
            // The action runs after recording, so a click that ends the box still leaves seen
            // complete.
            act(box);
        });
    }
    ~Driver() { winkit::seams::set_dialog_init(m_old); }
    Seen seen;

private:
    winkit::seams::dialog_init_fn m_old;
};

TEST(MessageBoxes, ButtonCaptionsByBit) {
    std::wstring caption;
    const wchar_t* expected[] = {L"OK", L"Cancel", L"Yes", L"No", L"Open",
                                 L"Close", L"Ignore", L"Retry", L"Save"};
    for (int i = 0; i < 9; ++i) {
        // Bit i maps to the i-th caption: 1 is OK, 256 is Save.
        ASSERT_TRUE(Ui::DetailImp::GetButtonCaption(1 << i, caption));
        EXPECT_EQ(caption, expected[i]);
    }
    EXPECT_FALSE(Ui::DetailImp::GetButtonCaption(0, caption));
    // Two bits together (3 is OK and Cancel) name no single button, and bit 512 lies beyond Save;
    // neither has a caption.
    EXPECT_FALSE(Ui::DetailImp::GetButtonCaption(3, caption));
    EXPECT_FALSE(Ui::DetailImp::GetButtonCaption(512, caption));
}

TEST(MessageBoxes, MaskZeroShowsOkAndCancelAndReturnsThePressedBit) {
    Driver d([](HWND box) { Click(Child(box, Ui::kMbCancel)); });
    // A mask of 0 shows OK and Cancel, and the result is the bit of the button pressed, 2 for
    // Cancel.
    EXPECT_EQ(Ui::ShowErrorBox(nullptr, L"Error", L"Short text.", 0), Ui::kMbCancel);
    ASSERT_EQ(d.seen.buttons, (std::vector<int>{1, 2}));
    // OK at the right, Cancel 20 pixels to its left; both in the bottom band
    const RECT ok = d.seen.places[0], cancel = d.seen.places[1];
    const int bodyW = d.seen.body.right - d.seen.body.left;
    const int bodyH = d.seen.body.bottom - d.seen.body.top;
    EXPECT_EQ(ok.right, bodyW);
    EXPECT_EQ(ok.right - ok.left, 100);
    EXPECT_EQ(ok.bottom - ok.top, 34);
    EXPECT_EQ(ok.bottom, bodyH);
    EXPECT_EQ(cancel.right, ok.left - 20);
    EXPECT_EQ(cancel.bottom - cancel.top, 34);
}

TEST(MessageBoxes, ShortTextGivesTheSmallestBox) {
    Driver d([](HWND box) { Click(Child(box, Ui::kMbOk)); });
    EXPECT_EQ(Ui::ShowInfoBox(nullptr, L"Info", L"Done.", Ui::kMbOk), Ui::kMbOk);
    // A one-word text still gets a 412 x 250 box with a 350 x 172 body at (31, 57), the smallest
    // size.
    EXPECT_EQ(d.seen.boxRect.right - d.seen.boxRect.left, 412);
    EXPECT_EQ(d.seen.boxRect.bottom - d.seen.boxRect.top, 250);
    EXPECT_EQ(d.seen.body.left, 31);
    EXPECT_EQ(d.seen.body.top, 57);
    EXPECT_EQ(d.seen.body.right - d.seen.body.left, 350);
    EXPECT_EQ(d.seen.body.bottom - d.seen.body.top, 172);
}

TEST(MessageBoxes, YesNoAndClosing) {
    struct Case {
        int press;      // a button bit, or 0 for the title bar's close button, -1 for WM_CLOSE
        int result;
    } cases[] = {{Ui::kMbYes, 4}, {Ui::kMbNo, 8}, {0, 0}, {-1, 0}};
    for (const Case& k : cases) {
        Driver d([&](HWND box) {
            if (k.press > 0)
                Click(Child(box, k.press));
            else if (k.press == 0)
                Click(Child(box, 0x8000));  // the title bar's close button
            else
                ::PostMessageW(box, WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(Ui::ShowWarningBox(nullptr, L"Warning", L"Go on?", Ui::kMbYes | Ui::kMbNo),
                  k.result)
            << k.press;
        // Buttons are recorded in bit order, so places[0] is Yes and places[1] is No.
        ASSERT_EQ(d.seen.buttons, (std::vector<int>{4, 8}));
        EXPECT_EQ(d.seen.places[1].right, d.seen.places[0].left - 20);  // No left of Yes
    }
}

TEST(MessageBoxes, WithoutButtonsOnlyClosingEndsTheBox) {
    for (int mask : {512, 1024}) {
        Driver d([](HWND box) { ::PostMessageW(box, WM_CLOSE, 0, 0); });
        // Masks 512 and 1024 name no captioned button, so none is shown; WM_CLOSE is the only way
        // out and gives 0.
        EXPECT_EQ(Ui::ShowErrorBox(nullptr, L"E", L"No buttons", mask), 0);
        EXPECT_TRUE(d.seen.buttons.empty()) << mask;
    }
}

// What the link handed to the shell's open, and whether the box still stood
// at the second click.
struct LinkOpens {
    std::vector<std::wstring> opened;
    HWND box = nullptr;
    bool openAtSecondClick = false;
} g_link;

// The shell-open seam takes a plain function, so its state lives in g_link. On the second open it
// checks the box still stands and then clicks OK, which is what ends the box in the link test.
bool RecordLinkOpen(const std::wstring& address) {
    g_link.opened.push_back(address);
    if (g_link.opened.size() == 2) {
        g_link.openAtSecondClick = ::IsWindow(g_link.box) != FALSE;
        Click(Child(g_link.box, Ui::kMbOk));
    }
    return true;
}

TEST(MessageBoxes, LinkOpensItsAddressAndTheBoxStaysOpen) {
    g_link = LinkOpens();
    // Set before the box is shown and cleared after, so other tests keep the real shell open.
    util::seams::set_shell_open(&RecordLinkOpen);
    Driver d([&](HWND b) {
        g_link.box = b;
        // Label 10 is the link; two clicks show that the first open leaves the box up and that
        // each click opens again.
        Click(Child<Ui::CLabel>(b, 10));
        Click(Child<Ui::CLabel>(b, 10));
    });
    EXPECT_EQ(Ui::ShowLinkMessageBox(nullptr, L"Failed", L"The download failed.",
                                     L"Download it by hand", L"https://example.com/setup",
                                     Ui::kMbOk),
              Ui::kMbOk);
    util::seams::set_shell_open(nullptr);
    ASSERT_EQ(g_link.opened.size(), 2u);
    EXPECT_EQ(g_link.opened[0], L"https://example.com/setup");
    EXPECT_EQ(g_link.opened[1], L"https://example.com/setup");
    EXPECT_TRUE(g_link.openAtSecondClick);
}

TEST(MessageBoxes, EmptyCaptionTakesTheOwnersTitle) {
    testui::Frame owner;
    ASSERT_TRUE(owner.CreateAt(50, 50, 300, 200));
    struct Case {
        Ui::CParasite* owner;
        std::wstring caption, title;
    } cases[] = {{&owner, L"", L"test frame"}, {&owner, L"Own", L"Own"}, {nullptr, L"", L""}};
    for (const Case& k : cases) {
        Ui::CMessageBox box(k.owner);
        box.SetTitle(k.caption);
        std::wstring title = L"?";
        Driver d([&](HWND) {
            title = box.GetTitleBar().GetTitleLabel()->GetText();
            // Close(5) ends DoModal with 5, proving the callback ran for this very box.
            box.Close(5);
        });
        EXPECT_EQ(box.DoModal(k.owner ? owner.m_hWnd : nullptr), 5);
        EXPECT_EQ(title, k.title);
    }
    owner.DestroyWindow();
}

TEST(MessageBoxes, EmptyLinkAddressDoesNothing) {
    g_link = LinkOpens();
    util::seams::set_shell_open(&RecordLinkOpen);
    Driver d([](HWND box) {
        Click(Child<Ui::CLabel>(box, 10));
        ::PostMessageW(box, WM_CLOSE, 0, 0);
    });
    // With an empty address the click opens nothing, and the box only ends through WM_CLOSE,
    // giving 0.
    EXPECT_EQ(Ui::ShowLinkMessageBox(nullptr, L"E", L"text", L"link", L"", Ui::kMbOk), 0);
    util::seams::set_shell_open(nullptr);
    EXPECT_TRUE(g_link.opened.empty());
}

}  // namespace
