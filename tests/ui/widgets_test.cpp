/*
 * Exercises the label, text edit and progress widgets inside one owner window per test, judging
 * them by the sizes they report, by pixels rendered into an off-screen canvas and by the messages
 * they send up. The fixture creates a white popup owner before each test and destroys it after.
 * Every widget is built with that owner as its parent object and the owner's window as its parent
 * handle. Owner counts the left-button presses that reach it and records each WM_COMMAND pair, so
 * a test can tell whether a widget forwarded a press, posted a command, or did neither. Posted
 * commands only arrive once the queue is pumped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "gui_support.h"
#include "ui/label.h"
#include "ui/progress.h"
#include "ui/text_edit.h"

namespace {

using testui::Canvas;

// A top-level parent that records the presses its labels pass on and the
// commands its children post, with both parameters.
class Owner : public Ui::CWidgetBase {
public:
    // Passing nullptr as the parent object makes this the top-level widget, which the fixture then
    // creates as a popup.
    Owner() : Ui::CWidgetBase(nullptr) {}
    int presses = 0;
    // One (wParam, lParam) entry per WM_COMMAND, kept in arrival order.
    std::vector<std::pair<WPARAM, LPARAM>> commands;

    // Presses and commands are taken here first; every other message goes on to the base widget's
    // map.
    WINKIT_BEGIN_MSG_MAP(Owner)
        WINKIT_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnPress)
        WINKIT_MESSAGE_HANDLER(WM_COMMAND, OnCommand)
        WINKIT_CHAIN_MSG_MAP(Ui::CWidgetBase)
    WINKIT_END_MSG_MAP()

private:
    LRESULT OnPress(UINT, WPARAM, LPARAM, BOOL&) {
        ++presses;
        return 0;
    }
    LRESULT OnCommand(UINT, WPARAM wp, LPARAM lp, BOOL&) {
        commands.emplace_back(wp, lp);
        return 0;
    }
};

class Widgets : public ::testing::Test {
protected:
    // The owner is 700 by 400 pixels at (20,20), and WS_CLIPCHILDREN keeps its own painting out of
    // the children's areas. Its opaque white background is what tests read back, as 0xFFFFFF,
    // wherever a widget leaves a pixel unpainted.
    void SetUp() override {
        RECT rc = {20, 20, 720, 420};
        ASSERT_TRUE(owner.Create(nullptr, &rc, L"owner", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN));
        owner.SetBackgroundColor(0xFFFFFFFF);
    }
    void TearDown() override { owner.DestroyWindow(); }

    // Measures s with the widget's own text measurement and rounds up to whole pixels so the
    // result can be compared with integer widget sizes: a box of 41.2 by 15.6 becomes 42 by 16.
    SIZE Measure(Ui::CParasite& p, const std::wstring& s, int layout) {
        Gdiplus::RectF box;
        p.MeasureText(s, nullptr, &box, layout);
        return {static_cast<LONG>(std::ceil(box.Width)), static_cast<LONG>(std::ceil(box.Height))};
    }
    // Leftmost and rightmost columns holding a dark pixel; -1 when none.
    static std::pair<int, int> DarkColumns(const Canvas& c) {
        int first = -1, last = -1;
        // Columns are scanned left to right. The first hit fixes first, and every later column
        // with a hit moves last, so both stay -1 on a blank canvas. Darkness is judged from the
        // lowest byte of the pixel alone, and the inner loop stops at a column's first dark pixel.
        for (int x = 0; x < c.width(); ++x)
            for (int y = 0; y < c.height(); ++y)
                if ((c.At(x, y) & 0xFF) < 0x80) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        return {first, last};
    }

    Owner owner;
};

// Unwrapped, this text is well over 300 pixels wide, which the wrapping test asserts before
// applying its limit.
const wchar_t kLong[] =
    L"A rather long sentence that has to wrap over several lines when the label is narrow "
    L"enough, so that its height grows with every line it takes.";

TEST_F(Widgets, LabelSizesToItsTextOrImage) {
    Ui::CLabel l(&owner, 7);
    ASSERT_TRUE(l.Create(owner.m_hWnd));
    EXPECT_EQ(l.GetWidth(), 0);  // no text, no image
    l.SetText(L"Title", Ui::kAlignDefault);
    const SIZE one = Measure(l, L"Title", 0);
    EXPECT_EQ(l.GetWidth(), one.cx);
    EXPECT_EQ(l.GetHeight(), one.cy);

    // An image replaces the text-derived size with the image's 30 by 12 pixels exactly, and its
    // corners (0,0) and (29,11) read back as 0xFF0000.
    l.SetImage(testui::SolidImage(30, 12, 0xFFFF0000));
    EXPECT_EQ(l.GetWidth(), 30);
    EXPECT_EQ(l.GetHeight(), 12);
    std::unique_ptr<Canvas> c(testui::Render(l.m_hWnd));
    EXPECT_EQ(c->At(0, 0), 0xFF0000u);
    EXPECT_EQ(c->At(29, 11), 0xFF0000u);
    // text after an image: the image goes and the text shows
    l.SetText(L"Title", Ui::kAlignDefault);
    EXPECT_EQ(l.GetImage(), nullptr);
    EXPECT_EQ(l.GetWidth(), one.cx);
}

TEST_F(Widgets, LabelWrapsAtItsTextLimitAndNeverStopsWrapping) {
    Ui::CLabel l(&owner, 7);
    ASSERT_TRUE(l.Create(owner.m_hWnd));
    l.SetText(kLong, Ui::kAlignDefault);
    // The height of a single line of text, used as the unit for telling one line from several.
    const int oneLine = Measure(l, L"A", 0).cy;
    EXPECT_GT(l.GetWidth(), 300);
    EXPECT_LT(l.GetHeight(), 2 * oneLine);
    // With a 300-pixel limit the text breaks into lines. The width lands between 200 and 300
    // because the widest line is at most the limit yet still fills most of it.
    l.SetTextLimit(300, -1);
    EXPECT_LE(l.GetWidth(), 300);
    EXPECT_GT(l.GetWidth(), 200);
    EXPECT_GE(l.GetHeight(), 2 * oneLine);
    // a limit squeezed to nothing never turns into "no wrapping": the
    // label does not spread out to the whole unwrapped line
    for (int limit : {0, -40}) {
        l.SetTextLimit(limit, -1);
        EXPECT_LT(l.GetWidth(), 30) << limit;
    }
}

TEST_F(Widgets, LabelGivesEveryLineOfItsTextRoom) {
    // A line that ends in a line feed can take more room when drawn than
    // measured; too narrow a label then breaks it once more and loses words.
    const wchar_t prompt[] = L"Choose the language to be used during\ninstallation:";
    // Each case holds a text, an optional width limit that is set before the text, and an
    // alignment value passed straight to SetText.
    struct Case {
        const wchar_t* text;
        int limit;  // -1: none
        int align;
    } cases[] = {
        {prompt, -1, 0x01},  // bottom-aligned: the first words were pushed out
        {prompt, -1, 0x21},  // top-aligned: the last line was
        {prompt, -1, 0x84},
        {prompt, 300, 0x01},  // within a limit that holds the lines
        {L"One\nTwo three four five six\nseven", -1, 0x02},
    };
    for (const Case& k : cases) {
        // The case index is the pointer difference from the start of the array, so a failure names
        // the entry it came from.
        SCOPED_TRACE(::testing::Message() << "case " << (&k - cases));
        Ui::CLabel l(&owner, 1);
        ASSERT_TRUE(l.Create(owner.m_hWnd));
        l.SetPosition(10, 10);
        if (k.limit > 0) l.SetTextLimit(k.limit, -1);
        l.SetText(k.text, k.align);
        EXPECT_TRUE(testui::ShowsEveryLine(l));
        if (k.limit > 0) {
            EXPECT_LE(l.GetWidth(), k.limit);
        }
        l.DestroyWindow();
    }
    // A character that no font of the machine has (U+0378 is unassigned)
    // shows as a box: the check above must not pass it as shown.
    Ui::CLabel boxed(&owner, 1);
    ASSERT_TRUE(boxed.Create(owner.m_hWnd));
    boxed.SetPosition(10, 10);
    boxed.SetText(L"One \x0378 two", 0x02);
    EXPECT_FALSE(testui::ShowsEveryLine(boxed));
    boxed.DestroyWindow();
}

TEST_F(Widgets, LabelAlignment) {
    struct Case {
        int align;
        bool left;   // text hugs the left edge, else the right
    } cases[] = {{0x81, true}, {0x01, true}, {0x80, false}, {0x82, false}};
    for (const Case& k : cases) {
        Ui::CLabel l(&owner, 1);
        ASSERT_TRUE(l.Create(owner.m_hWnd));
        l.SetText(L"Wide", k.align);
        // The text is set before the fixed 200 by 30 size, so the alignment is applied inside a
        // box much wider than the word.
        l.SetFixedSize(200, 30);
        std::unique_ptr<Canvas> c(testui::Render(l.m_hWnd));
        const std::pair<int, int> cols = DarkColumns(*c);
        // Something must have been drawn; otherwise both columns are -1 and the side checks below
        // would mean nothing.
        ASSERT_GE(cols.first, 0) << k.align;
        // Left alignment puts the first ink within 5 pixels of column 0. Right alignment puts the
        // last ink in columns 195 to 199 of the 200.
        if (k.left)
            EXPECT_LT(cols.first, 5) << k.align;
        else
            EXPECT_GT(cols.second, 194) << k.align;
        l.DestroyWindow();
    }
}

TEST_F(Widgets, PlainLabelPassesThePressOnAndALinkClicks) {
    Ui::CLabel plain(&owner, 3);
    ASSERT_TRUE(plain.Create(owner.m_hWnd));
    plain.SetText(L"drag me", Ui::kAlignDefault);
    // Both the press and the release hit point (2,2) inside the label. Afterwards the label's
    // state is hover, not normal.
    plain.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    plain.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    // Pumping delivers anything the label posted before the owner's counts are read.
    testui::PumpMessages();
    EXPECT_EQ(owner.presses, 1);
    EXPECT_TRUE(owner.commands.empty());
    EXPECT_EQ(plain.GetState(), Ui::kStateHover);

    Ui::CLabel link(&owner, 10);
    ASSERT_TRUE(link.Create(owner.m_hWnd));
    // A clickable label enters the pressed state on a press and sends a command on release, and it
    // does not forward the press.
    link.m_clickable = true;
    link.SetText(L"link", Ui::kAlignDefault);
    // Five colours are given, and the call is expected to answer 4.
    EXPECT_EQ(link.SetTextColors({0xFF0000FF, 0xFF00FF00, 0xFF000000, 0xFF123456, 0xFF654321}), 4);
    link.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    EXPECT_EQ(link.GetState(), Ui::kStatePressed);
    link.SendMessage(WM_LBUTTONUP, 0, 0);
    testui::PumpMessages();
    EXPECT_EQ(owner.presses, 1);  // a link never drags
    ASSERT_EQ(owner.commands.size(), 1u);
    // The command's wParam carries the label's id 10 in the low word and 0 as the notification
    // code.
    EXPECT_EQ(owner.commands[0].first, MAKEWPARAM(10, 0));
    EXPECT_EQ(owner.commands[0].second, 0);

    // state colours: pressed is 0xFF000000, which stands for the normal colour
    link.SetFixedSize(60, 30);
    link.SendMessage(WM_LBUTTONDOWN, 0, 0);
    std::unique_ptr<Canvas> pressed(testui::Render(link.m_hWnd));
    int blue = 0, green = 0;
    // Pixels are counted as strongly blue or strongly green by channel thresholds, so antialiased
    // edges in between count as neither.
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 30; ++y) {
            const uint32_t p = pressed->At(x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (b > 0xA0 && r < 0x60 && g < 0x60) ++blue;
            if (g > 0xA0 && r < 0x60 && b < 0x60) ++green;
        }
    EXPECT_GT(blue, 0);
    EXPECT_EQ(green, 0);
    link.SendMessage(WM_LBUTTONUP, 0, 0);
    testui::PumpMessages();
    EXPECT_EQ(owner.commands.size(), 2u);
}

TEST(ArgbToColorref, KeepsTheColourAndDropsAlpha) {
    struct Case {
        Gdiplus::ARGB argb;
        COLORREF ref;
    } cases[] = {{0xFF000000, RGB(0, 0, 0)},
                 {0xFFFFFFFF, RGB(255, 255, 255)},
                 {0x80123456, RGB(0x12, 0x34, 0x56)},
                 {0x00FF0000, RGB(255, 0, 0)},
                 {0xFF0000FF, RGB(0, 0, 255)}};
    // COLORREF keeps red in its lowest byte, so the channels come out reordered: 0x80123456
    // becomes 0x00563412. The alpha byte, whether 0xFF, 0x80 or 0x00, never reaches the result.
    for (const Case& k : cases) EXPECT_EQ(Ui::ArgbToColorref(k.argb), k.ref) << std::hex << k.argb;
}

TEST_F(Widgets, TextEditLayoutFromMarginsBorderAndButton) {
    Ui::CTextEdit e(&owner, 0x44);
    ASSERT_TRUE(e.Create(owner.m_hWnd));
    // A fresh edit is 210 pixels wide and ten pixels taller than its font, and its inner control
    // sits at (5,5) with width 200. That matches five pixels of space on every side.
    EXPECT_EQ(e.GetWidth(), 210);
    EXPECT_EQ(e.GetHeight(), e.GetFontHeight() + 10);
    ASSERT_TRUE(e.GetEdit());
    // The inner control's screen rectangle is mapped into the widget's client space so its offsets
    // can be compared.
    RECT r;
    ::GetWindowRect(e.GetEdit(), &r);
    ::MapWindowPoints(nullptr, e.m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.right - r.left, 200);  // no button: the whole content width

    // Worked layout for 370 by 24 with margins 5,3,0,3 and a 1-pixel border. Content starts at
    // (1+5, 1+3) = (6,4) and is 370-2-5-0 = 363 wide and 24-2-3-3 = 16 high. The 24-pixel button
    // takes the right end, leaving the edit 339 wide. The button sits at 6+339 = 345 and is
    // centred vertically at 1+3+(16-10)/2 = 7.
    e.SetFixedSize(370, 24);
    e.m_marginLeft = 5;
    e.m_marginTop = 3;
    e.m_marginRight = 0;
    e.m_marginBottom = 3;
    e.m_borderWidth = 1.0f;
    Ui::CButton* b = e.CreateButton();
    b->SetFixedSize(24, 10);
    // The margins and border are plain fields, so a WM_SIZE is sent to lay the children out again
    // with the new values.
    e.SendMessage(WM_SIZE, 0, MAKELPARAM(370, 24));
    ::GetWindowRect(e.GetEdit(), &r);
    ::MapWindowPoints(nullptr, e.m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 6);
    EXPECT_EQ(r.top, 4);
    EXPECT_EQ(r.right - r.left, 339);
    EXPECT_EQ(r.bottom - r.top, 16);
    EXPECT_EQ(b->GetLeft(), 345);
    EXPECT_EQ(b->GetTop(), 1 + 3 + (16 - 10) / 2);

    // a button wider than the content leaves an empty edit control
    b->SetFixedSize(400, 10);
    // Lays out again with a 400-pixel button in 363 pixels of content. Only the width is read, and
    // width is the same in screen coordinates, so no mapping is needed.
    e.SendMessage(WM_SIZE, 0, 0);
    ::GetWindowRect(e.GetEdit(), &r);
    EXPECT_EQ(r.right - r.left, 0);
}

TEST_F(Widgets, TextEditReportsOnlyTheButtonClick) {
    Ui::CTextEdit e(&owner, 0x44);
    ASSERT_TRUE(e.Create(owner.m_hWnd));
    Ui::CButton* b = e.CreateButton();
    ASSERT_TRUE(b->m_hWnd);
    ::SetWindowTextW(e.GetEdit(), L"C:\\Folder");
    EXPECT_EQ(e.GetText(), L"C:\\Folder");
    ::SendMessageW(e.GetEdit(), WM_CHAR, L'x', 0);
    // An EN_UPDATE notification from the inner edit, carrying the id 0x44 in the low word, as the
    // widget would receive it.
    e.SendMessage(WM_COMMAND, MAKEWPARAM(0x44, EN_UPDATE), reinterpret_cast<LPARAM>(e.GetEdit()));
    testui::PumpMessages();
    EXPECT_TRUE(owner.commands.empty());

    b->SendMessage(WM_LBUTTONDOWN, 0, 0);
    b->SendMessage(WM_LBUTTONUP, 0, 0);
    testui::PumpMessages();
    ASSERT_EQ(owner.commands.size(), 1u);
    // The button click reaches the owner as the widget's own id 0x44, with lParam 1.
    EXPECT_EQ(owner.commands[0].first, 0x44u);
    EXPECT_EQ(owner.commands[0].second, 1);
}

TEST_F(Widgets, TextEditColours) {
    Ui::CTextEdit e(&owner, 0x44);
    ASSERT_TRUE(e.Create(owner.m_hWnd));
    e.SetTextColor(0xFF102030);
    e.SetBackgroundColor(0xFFFFFFFF);
    Canvas c(10, 10);
    // Asks for the edit control's colours the way the system would, handing over the canvas DC.
    // The text colour and background mode the widget sets can then be read back from that DC.
    auto ask = [&]() {
        return reinterpret_cast<HBRUSH>(e.SendMessage(WM_CTLCOLOREDIT,
                                                      reinterpret_cast<WPARAM>(c.dc()),
                                                      reinterpret_cast<LPARAM>(e.GetEdit())));
    };
    HBRUSH white = ask();
    ASSERT_TRUE(white);
    LOGBRUSH lb = {};
    ASSERT_TRUE(::GetObjectW(white, sizeof(lb), &lb));
    EXPECT_EQ(lb.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(lb.lbColor, RGB(255, 255, 255));
    EXPECT_EQ(::GetTextColor(c.dc()), RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(::GetBkMode(c.dc()), TRANSPARENT);
    EXPECT_EQ(ask(), white);  // kept while the colour stays

    e.SetBackgroundColor(0xFF00FF00);
    HBRUSH green = ask();
    ASSERT_TRUE(::GetObjectW(green, sizeof(lb), &lb));
    EXPECT_EQ(lb.lbColor, RGB(0, 255, 0));

    // see-through: the owner's background is painted under the control
    e.SetBackgroundColor(Ui::kNoBackground);
    EXPECT_EQ(ask(), static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH)));
    EXPECT_EQ(c.At(2, 2), 0xFFFFFFu);

    // the edit control itself paints white under black text
    e.SetTextColor(0xFF000000);
    e.SetBackgroundColor(0xFFFFFFFF);
    ::SetWindowTextW(e.GetEdit(), L"");
    RECT er;
    ::GetClientRect(e.GetEdit(), &er);
    // The canvas is prefilled with a non-white colour, so a white centre shows that the control
    // erased its client area itself.
    Canvas ec(er.right, er.bottom, 0x00FF00FF);
    ::SendMessageW(e.GetEdit(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(ec.dc()),
                   PRF_CLIENT | PRF_ERASEBKGND);
    ::GdiFlush();
    // GDI may batch drawing calls; the flush above makes sure the control's painting has landed
    // before the pixel is read.
    EXPECT_EQ(ec.At(er.right / 2, er.bottom / 2), 0xFFFFFFu);
}

TEST_F(Widgets, ProgressFill) {
    Ui::CProgress p(&owner);
    ASSERT_TRUE(p.Create(owner.m_hWnd));
    // On a 600-pixel bar each percent is 6 pixels, so the filled run is the value times 6 with the
    // fraction dropped.
    p.SetFixedSize(600, 10);
    p.SetTextColor(0xFFFF0000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // stored is what GetValue must return after SetValue(in): values are clamped to 0..100, and
    // NaN becomes 0. filled follows from truncation: 33.3 gives 199.8 and so 199 pixels, 0.1 gives
    // 0.6 and so none, and 150 is clamped to 100 and fills all 600.
    struct Case {
        double in;
        double stored;
        int filled;
    } cases[] = {{0, 0, 0},        {50, 50, 300}, {-5, 0, 0},  {150, 100, 600},
                 {nan, 0, 0},      {0.1, 0.1, 0}, {100, 100, 600}, {33.3, 33.3, 199}};
    for (const Case& k : cases) {
        p.SetValue(k.in);
        EXPECT_EQ(p.GetValue(), k.stored) << k.in;
        std::unique_ptr<Canvas> c(testui::Render(p.m_hWnd));
        // Counts red pixels from the left along row 5 until the first non-red one.
        int filled = 0;
        while (filled < 600 && c->At(filled, 5) == 0xFF0000u) ++filled;
        EXPECT_EQ(filled, k.filled) << k.in;
        // When the bar is not full, its right end shows the owner's white.
        if (k.filled < 600) {
            EXPECT_EQ(c->At(599, 5), 0xFFFFFFu) << k.in;  // the owner shows
        }
    }
    // The static helper gives no fill for these arguments, one of which is negative.
    EXPECT_EQ(Ui::CProgress::FilledWidth(-10, 50), 0);
}

}  // namespace
