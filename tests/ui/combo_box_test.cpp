/*
 * Tests for an owner-drawn combo box, run under a parent that reflects owner-draw messages back to
 * it. SpyCombo logs each item-height request and then passes it on to the widget's own map, so
 * creation can be checked. The fixture creates the combo with two strings. Tests then send mouse,
 * measure and draw messages and check the look state and the colours of pixels rendered into
 * canvases. TearDown closes any open list before destroying the parent, which also destroys the
 * combo.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "gui_support.h"
#include "ui/combo_box.h"

namespace {

using Ui::MyCComboBox;

constexpr UINT kId = 0x8006;

// Sees the requests the widget makes of its own native control.
class SpyCombo : public MyCComboBox {
public:
    std::vector<std::pair<WPARAM, LPARAM>> itemHeights;
    WINKIT_BEGIN_MSG_MAP(SpyCombo)
        if (uMsg == CB_SETITEMHEIGHT) itemHeights.emplace_back(wParam, lParam);
        WINKIT_CHAIN_MSG_MAP(MyCComboBox)
    WINKIT_END_MSG_MAP()
};

// COLORREF 0x00BBGGRR as the canvas reports it (0x00RRGGBB).
uint32_t Rgb(COLORREF c) {
    // Example: COLORREF 0x00D77800 holds R 0x00, G 0x78 and B 0xD7, so this returns 0x0078D7.
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

class ComboTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(parent.m_hWnd);
        RECT rc = {10, 10, 160, 160};
        ASSERT_TRUE(combo.Create(parent.m_hWnd, rc, kId));
        combo.AddString(L"English");
        combo.AddString(L"Deutsch");
    }
    void TearDown() override {
        combo.SendMessage(CB_SHOWDROPDOWN, FALSE);
        parent.DestroyWindow();
    }
    void Click() { combo.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); }

    // Draws item `index` through the parent's reflection into a fresh canvas.
    std::unique_ptr<testui::Canvas> DrawItem(int index, UINT state) {
        auto canvas = std::make_unique<testui::Canvas>(60, 16);
        DRAWITEMSTRUCT dis = {};
        dis.CtlType = ODT_COMBOBOX;
        dis.CtlID = kId;
        dis.itemID = static_cast<UINT>(index);
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = state;
        dis.hwndItem = combo.m_hWnd;
        dis.hDC = canvas->dc();
        dis.rcItem = {0, 0, 60, 16};
        // The font selected before the draw is compared with the one selected after it, to prove
        // the widget restores the DC's font.
        HGDIOBJ fontBefore = ::GetCurrentObject(canvas->dc(), OBJ_FONT);
        parent.SendMessage(WM_DRAWITEM, kId, reinterpret_cast<LPARAM>(&dis));
        EXPECT_EQ(::GetCurrentObject(canvas->dc(), OBJ_FONT), fontBefore)
            << "the item font is selected out before it is deleted";
        ::GdiFlush();
        return canvas;
    }

    testui::ReflectingParent parent;
    SpyCombo combo;
};

// Inside the one-pixel frame of a face or over the whole height of an item.
bool HasPixelOtherThan(const testui::Canvas& c, uint32_t color, int x0, int x1,
                       bool inFrame = false) {
    // With inFrame set, the first and last rows are skipped; columns run over the half-open range
    // [x0, x1).
    for (int y = inFrame ? 1 : 0; y < c.height() - (inFrame ? 1 : 0); ++y)
        for (int x = x0; x < x1; ++x)
            if (c.At(x, y) != color) return true;
    return false;
}

TEST_F(ComboTest, CreatesADropDownListWithAFifteenPixelFace) {
    // (the system control hands WS_VSCROLL on to its list)
    const DWORD kShown = MyCComboBox::kStyle & ~WS_VSCROLL;
    // Requires every bit of the shown style to be set, allowing extra bits.
    EXPECT_EQ(static_cast<DWORD>(combo.GetStyle()) & kShown, kShown);
    EXPECT_EQ(combo.GetStyle() & WS_CLIPCHILDREN, 0) << "not the traits' default style";
    EXPECT_EQ(combo.GetExStyle() & ~WS_EX_NOPARENTNOTIFY, 0);
    ASSERT_EQ(combo.itemHeights.size(), 1u);
    // A wParam of -1 addresses the selection field, so the face is asked for 15 while list items
    // keep their own height.
    EXPECT_EQ(combo.itemHeights[0], std::make_pair(static_cast<WPARAM>(-1), LPARAM(15)));
    EXPECT_EQ(combo.SendMessage(CB_GETITEMHEIGHT, 0), 16);  // measured at creation
    EXPECT_EQ(combo.GetLook(), MyCComboBox::kLookNormal);
    EXPECT_FALSE(combo.IsClicked());

    // measuring through the parent: the face 17, each item 16
    MEASUREITEMSTRUCT mis = {};
    mis.CtlType = ODT_COMBOBOX;
    mis.CtlID = kId;
    mis.itemID = static_cast<UINT>(-1);
    // Item -1 is the face (17); any real item measures 16.
    parent.SendMessage(WM_MEASUREITEM, kId, reinterpret_cast<LPARAM>(&mis));
    EXPECT_EQ(mis.itemHeight, 17u);
    mis.itemID = 1;
    parent.SendMessage(WM_MEASUREITEM, kId, reinterpret_cast<LPARAM>(&mis));
    EXPECT_EQ(mis.itemHeight, 16u);
}

TEST(Combo, CreateFailsWithoutAParent) {
    MyCComboBox combo;
    RECT rc = {0, 0, 100, 100};
    EXPECT_EQ(combo.Create(nullptr, rc, kId), nullptr);  // a child needs a parent
    EXPECT_EQ(combo.m_hWnd, nullptr);
}

TEST_F(ComboTest, LooksFollowTheMouse) {
    struct Step {
        UINT msg;
        int look;
    };
    // Once clicked, the look stays dropped through moves and leaves; a second press returns it to
    // normal, and a third drops it again.
    const Step steps[] = {
        {WM_MOUSEMOVE, MyCComboBox::kLookHover},     {WM_MOUSELEAVE, MyCComboBox::kLookNormal},
        {WM_MOUSEMOVE, MyCComboBox::kLookHover},     {WM_LBUTTONDOWN, MyCComboBox::kLookDropped},
        {WM_MOUSEMOVE, MyCComboBox::kLookDropped},   {WM_MOUSELEAVE, MyCComboBox::kLookDropped},
        {WM_LBUTTONDOWN, MyCComboBox::kLookNormal},  {WM_LBUTTONDOWN, MyCComboBox::kLookDropped},
    };
    int i = 0;
    for (const Step& s : steps) {
        // Only presses carry MK_LBUTTON; every message lands at (5, 5) inside the face.
        combo.SendMessage(s.msg, s.msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(5, 5));
        EXPECT_EQ(combo.GetLook(), s.look) << "step " << i;
        if (s.msg == WM_MOUSELEAVE) {
            // A leave must end leave tracking, or the next move would not re-arm it.
            EXPECT_FALSE(combo.IsTrackingLeave()) << "step " << i;
        }
        ++i;
    }
    EXPECT_TRUE(combo.IsClicked());
    combo.ResetLook();
    EXPECT_EQ(combo.GetLook(), MyCComboBox::kLookNormal);
    EXPECT_FALSE(combo.IsClicked());
    EXPECT_FALSE(combo.IsTrackingLeave());
}

TEST_F(ComboTest, FaceShowsTheLookTheArrowAndTheSelection) {
    struct Case {
        int clicks;
        bool hover;
        COLORREF fill, frame;
    };
    const Case cases[] = {
        {0, false, 0xE1E1E1, 0xADADAD},
        {0, true, 0xFBF1E5, 0xD77800},
        {1, false, 0xF7E4CC, 0x995400},
    };
    RECT rc;
    combo.GetClientRect(&rc);
    ASSERT_GT(rc.bottom, 6);
    for (const Case& c : cases) {
        // Each case starts from the normal, unclicked look, so a click from the previous case
        // cannot carry over.
        combo.ResetLook();
        if (c.hover) combo.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
        for (int k = 0; k < c.clicks; ++k) Click();
        std::unique_ptr<testui::Canvas> face(testui::Render(combo.m_hWnd));
        EXPECT_EQ(face->At(0, 0), Rgb(c.frame));
        EXPECT_EQ(face->At(rc.right - 1, rc.bottom - 1), Rgb(c.frame));
        EXPECT_EQ(face->At(rc.right / 2, rc.bottom / 2), Rgb(c.fill));
        // the 2 x 3 test arrow, 5 pixels from the right edge, centred
        const int ax = rc.right - 2 - 5, ay = (rc.bottom - 3) / 2;
        EXPECT_EQ(face->At(ax, ay), 0xFF0000u);
        EXPECT_EQ(face->At(ax + 1, ay + 2), 0xFF0000u);
        // The pixel two columns right of the arrow's left edge is fill, which bounds the arrow to
        // 2 columns.
        EXPECT_EQ(face->At(ax + 2, ay), Rgb(c.fill));
        // nothing selected: no text
        EXPECT_FALSE(HasPixelOtherThan(*face, Rgb(c.fill), 1, rc.right / 2, true))
            << "fill " << std::hex << c.fill;
        // Closes the list the click opened, so the next case renders a closed face.
        combo.SendMessage(CB_SHOWDROPDOWN, FALSE);
    }
    combo.ResetLook();
    combo.SetCurSel(0);
    std::unique_ptr<testui::Canvas> face(testui::Render(combo.m_hWnd));
    EXPECT_TRUE(HasPixelOtherThan(*face, Rgb(0xE1E1E1), 5, rc.right / 2, true));
    // Columns 1 to 4 stay fill, so the selected text begins at x = 5.
    EXPECT_FALSE(HasPixelOtherThan(*face, Rgb(0xE1E1E1), 1, 5, true)) << "text starts 5 pixels in";
}

TEST_F(ComboTest, ItemsAreGreyUntilClickedThenBlueWhenSelected) {
    struct Case {
        bool clicked;
        UINT state;
        COLORREF fill;
    };
    const Case cases[] = {
        {false, ODS_SELECTED, 0xE1E1E1},
        {false, 0, 0xE1E1E1},
        {true, ODS_SELECTED, 0xD77800},
        {true, 0, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        combo.ResetLook();
        if (c.clicked) {
            Click();
            // Closes the list but leaves the widget clicked, which is what turns items from grey
            // to white or blue.
            combo.SendMessage(CB_SHOWDROPDOWN, FALSE);
        }
        std::unique_ptr<testui::Canvas> item = DrawItem(0, c.state);
        EXPECT_EQ(item->At(0, 0), Rgb(c.fill)) << "state " << c.state;
        EXPECT_EQ(item->At(59, 15), Rgb(c.fill));
        EXPECT_TRUE(HasPixelOtherThan(*item, Rgb(c.fill), 2, 40)) << "the text is drawn";
        // Columns 0 and 1 stay fill in every case, placing the text at x = 2.
        EXPECT_FALSE(HasPixelOtherThan(*item, Rgb(c.fill), 0, 2)) << "text starts 2 pixels in";
    }
}

TEST_F(ComboTest, NoItemAndTheSystemsSelectionFieldAreNotDrawn) {
    std::unique_ptr<testui::Canvas> none = DrawItem(-1, 0);
    // Every pixel is still 0xFF00FF, so item -1 paints nothing.
    EXPECT_FALSE(HasPixelOtherThan(*none, 0xFF00FF, 0, 60));
    // the selection field is the widget's own face, painted with WM_PAINT
    std::unique_ptr<testui::Canvas> field = DrawItem(0, ODS_COMBOBOXEDIT | ODS_SELECTED);
    // Drawing for the edit field is skipped, even when it is marked selected.
    EXPECT_FALSE(HasPixelOtherThan(*field, 0xFF00FF, 0, 60));
}

}  // namespace
