/*
 * Checks how widgets draw through to their ancestors and report geometry. The SeeThrough fixture
 * nests a child and a grandchild in a frame whose background is the gradient image, where pixel
 * (x, y) encodes x and y, so each pixel of a rendering shows which frame point it came from. Tests
 * render a widget into a Canvas and compare with GradientAt at the widget's offset. The last tests
 * check content insets, inherited text colour, deferred visibility and resource loading with no
 * window.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gui_support.h"
#include "ui/parasite.h"

namespace {

using testui::Canvas;
using testui::GradientAt;

// Layout in frame client coordinates: child at (100, 50) sized 40 x 30, grandchild at (5, 6)
// within it, so at (105, 56) in the frame.
class SeeThrough : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(frame.CreateAt(50, 40, 200, 150));
        frame.SetBackgroundImage(testui::GradientImage(200, 150));
        ASSERT_TRUE(child.Create(frame.m_hWnd));
        child.MoveWindow(100, 50, 40, 30);
        ASSERT_TRUE(grandchild.Create(child.m_hWnd));
        grandchild.MoveWindow(5, 6, 20, 10);
    }
    // Destroying the frame also destroys both widgets' windows.
    void TearDown() override { frame.DestroyWindow(); }

    // frame is declared first so it exists before child and grandchild take its address as parent,
    // and it is destroyed after them.
    testui::Frame frame;
    Ui::CWidgetBase child{&frame};
    Ui::CWidgetBase grandchild{&child};
};

TEST_F(SeeThrough, DefaultWidgetShowsItsAncestorsAtItsOffset) {
    std::unique_ptr<Canvas> c(testui::Render(child.m_hWnd));
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 9) ASSERT_EQ(c->At(x, y), GradientAt(100 + x, 50 + y)) << x << "," << y;
    std::unique_ptr<Canvas> g(testui::Render(grandchild.m_hWnd));
    EXPECT_EQ(g->At(0, 0), GradientAt(105, 56));
    // Grandchild corner (19, 9) lies at frame (105 + 19, 56 + 9).
    EXPECT_EQ(g->At(19, 9), GradientAt(124, 65));
}

TEST_F(SeeThrough, BufferedPaintOfPartOfTheWindowKeepsClientCoordinates) {
    // The fill marks pixels the buffered paint must leave alone.
    Canvas c(40, 30, 0x00123456);
    RECT area = {10, 8, 30, 20};
    RECT screen = area;
    ::MapWindowPoints(child.m_hWnd, nullptr, reinterpret_cast<POINT*>(&screen), 2);
    // Only the 20 x 12 area is painted, at its client position: canvas (10, 8) receives frame
    // point (110, 58), not (100, 50).
    Ui::PaintBuffered(c.dc(), area, screen, &child);
    ::GdiFlush();
    EXPECT_EQ(c.At(10, 8), GradientAt(110, 58));
    EXPECT_EQ(c.At(29, 19), GradientAt(129, 69));
    EXPECT_EQ(c.At(9, 8), 0x123456u);   // outside the area: untouched
    EXPECT_EQ(c.At(30, 19), 0x123456u);
}

struct ColourCase {
    Gdiplus::ARGB colour;
    bool changes;
};

TEST_F(SeeThrough, BackgroundColours) {
    const uint32_t under = GradientAt(100, 50);
    // A colour with zero alpha leaves the ancestors visible whatever its RGB; only opaque green
    // replaces them.
    const ColourCase cases[] = {{0x00FFFFFF, false}, {0x00000000, false}, {0xFF00FF00, true}};
    for (const ColourCase& k : cases) {
        child.SetBackgroundColor(k.colour);
        std::unique_ptr<Canvas> c(testui::Render(child.m_hWnd));
        if (k.changes)
            EXPECT_EQ(c->At(0, 0), k.colour & 0x00FFFFFF) << std::hex << k.colour;
        else
            EXPECT_EQ(c->At(0, 0), under) << std::hex << k.colour;
    }
    // Half-transparent red blends over what lies behind.
    child.SetBackgroundColor(0x80FF0000);
    std::unique_ptr<Canvas> c(testui::Render(child.m_hWnd));
    const uint32_t p = c->At(0, 0);
    // About half alpha over the gradient at (100, 50), whose red is 100 and blue 0x80: red lands
    // near (255 + 100) / 2 and blue near 0x80 / 2, with 3 allowed for rounding.
    EXPECT_NEAR(static_cast<int>(p >> 16), (0xFF + 100) / 2, 3);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x80 / 2, 3);
    // A child painting through sees the parent's colour too.
    std::unique_ptr<Canvas> g(testui::Render(grandchild.m_hWnd));
    // Grandchild (0, 0) sits at child (5, 6), so it must show the blend as drawn there.
    EXPECT_EQ(g->At(0, 0), c->At(5, 6));
}

TEST_F(SeeThrough, BorderIsDrawnOnlyForTheWindowItself) {
    child.m_borderWidth = 1.0f;
    child.m_borderColor = 0xFFFF0000;
    std::unique_ptr<Canvas> c(testui::Render(child.m_hWnd));
    // A 1-pixel border covers the outermost row and column on each side, while (1, 1) is already
    // inside.
    EXPECT_EQ(c->At(0, 0), 0xFF0000u);
    EXPECT_EQ(c->At(39, 15), 0xFF0000u);  // x = W - 1
    EXPECT_EQ(c->At(20, 29), 0xFF0000u);  // y = H - 1
    EXPECT_EQ(c->At(1, 1), GradientAt(101, 51));
    grandchild.MoveWindow(0, 0, 10, 10);
    std::unique_ptr<Canvas> g(testui::Render(grandchild.m_hWnd));
    // The grandchild at the child's corner sees the gradient, not red: a border is not part of
    // what descendants paint through.
    EXPECT_EQ(g->At(0, 0), GradientAt(100, 50));
}

TEST_F(SeeThrough, GeometryIsInParentClientCoordinates) {
    RECT r = child.GetRect();
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(child.GetWidth(), 40);
    EXPECT_EQ(child.GetHeight(), 30);
    // Without a parent drawing object: screen coordinates.
    EXPECT_EQ(frame.GetLeft(), 50);
    EXPECT_EQ(frame.GetTop(), 40);
    child.SetPosition(7, 8);
    EXPECT_EQ(child.GetLeft(), 7);
    EXPECT_EQ(child.GetTop(), 8);
    child.m_marginLeft = 30;
    child.m_marginRight = 30;
    child.m_marginTop = 50;
    // Margins beyond the size give 0, not a negative size: 40 - 30 - 30 would be -20.
    EXPECT_EQ(child.GetContentWidth(), 0);
    EXPECT_EQ(child.GetContentHeight(), 0);
}

TEST_F(SeeThrough, AfterDestroyTheWidgetHasNoGeometryAndIgnoresMoves) {
    child.DestroyWindow();
    EXPECT_EQ(child.m_hWnd, nullptr);
    EXPECT_EQ(child.GetWidth(), 0);
    EXPECT_EQ(child.GetRight(), 0);
    EXPECT_EQ(child.GetFont(), nullptr);  // released with the window
    child.SetPosition(1, 1);
    child.SetFixedSize(5, 5);
    // Without a window, text and font measures are 0 and moves are ignored.
    EXPECT_EQ(child.GetTextWidth(L"abc"), 0);
    EXPECT_EQ(child.GetFontHeight(), 0);
    EXPECT_EQ(grandchild.m_hWnd, nullptr);  // destroyed with its parent
}

TEST_F(SeeThrough, BaseMessageAnswers) {
    // Answering 1 to WM_ERASEBKGND reports the background as erased.
    EXPECT_EQ(child.SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(::GetDC(nullptr))), 1);
    EXPECT_EQ(child.SendMessage(WM_SHOWWINDOW, TRUE, 0), 0);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wchar_t name[64];
    ::GetClassNameW(child.m_hWnd, name, 64);
    ASSERT_TRUE(::GetClassInfoExW(::GetModuleHandleW(nullptr), name, &wc));
    EXPECT_TRUE(wc.style & CS_DBLCLKS);
    // Every bit of the mask must be set in the widget's style.
    EXPECT_EQ(child.GetStyle() & 0x56000000, 0x56000000);
}

TEST(Parasite, ContentRectNeverTurnsInsideOut) {
    struct Case {
        RECT r, insets, expected;
    };
    // Insets are left, top, right, bottom. An edge that crosses the opposite one is clamped to it:
    // in the third case left 30 and top 20 exceed 20 x 10 and stop at 20 and 10; in the fourth the
    // right edge, 20 - 30, is raised to the left edge 5.
    const Case cases[] = {
        {{0, 0, 100, 50}, {0, 0, 0, 0}, {0, 0, 100, 50}},
        {{10, 10, 100, 50}, {5, 6, 7, 8}, {15, 16, 93, 42}},
        {{0, 0, 20, 10}, {30, 20, 0, 0}, {20, 10, 20, 10}},
        {{0, 0, 20, 10}, {5, 5, 30, 30}, {5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        RECT got = Ui::CParasite::ContentRect(c.r, c.insets);
        EXPECT_EQ(got.left, c.expected.left);
        EXPECT_EQ(got.top, c.expected.top);
        EXPECT_EQ(got.right, c.expected.right);
        EXPECT_EQ(got.bottom, c.expected.bottom);
    }
}

TEST(Parasite, BasePreferredSizeAndInheritedLook) {
    HWND none = nullptr;
    Ui::CParasite p(&none, nullptr);
    EXPECT_EQ(p.GetPreferredSize().cx, 8);
    EXPECT_EQ(p.GetPreferredSize().cy, 10);
    p.m_fixedHeight = 36;
    EXPECT_EQ(p.GetPreferredSize().cx, 8);
    EXPECT_EQ(p.GetPreferredSize().cy, 36);
    p.m_borderWidth = 1.9f;
    p.m_marginLeft = 2;
    // The left inset is the margin plus the border width truncated: 2 + 1 from 1.9 gives 3; top
    // has no margin and gives 1.
    EXPECT_EQ(p.GetContentInsets().left, 3);
    EXPECT_EQ(p.GetContentInsets().top, 1);
    // Geometry needs a window.
    EXPECT_EQ(p.GetRect().right, 0);

    p.SetTextColor(0xFF123456);
    // The child copies the parent's text colour when constructed and does not follow later
    // changes.
    Ui::CParasite child(&none, &p);
    Gdiplus::Color c;
    child.GetTextBrush()->GetColor(&c);
    EXPECT_EQ(c.GetValue(), 0xFF123456u);
    p.SetTextColor(0xFF000000);  // later changes do not propagate
    child.GetTextBrush()->GetColor(&c);
    EXPECT_EQ(c.GetValue(), 0xFF123456u);
}

TEST(Parasite, PendingVisibilityAppliesOnDestruction) {
    int calls = 0;
    bool seen = true;
    {
        // The callback runs once, with the stored value, when v goes out of scope.
        Ui::CPendingVisibility v(false, [&](bool b) { ++calls; seen = b; });
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(seen);
}

TEST(Loaders, ResourcesAndFiles) {
    EXPECT_EQ(Ui::LoadUiImage(MAKEINTRESOURCEW(4711), L"PNG"), nullptr);
    EXPECT_TRUE(Ui::LoadResourceData(MAKEINTRESOURCEW(4711), L"Lang").empty());
    // Resource 300 of type Lang holds the 8 bytes "100001=A".
    EXPECT_EQ(Ui::LoadResourceData(MAKEINTRESOURCEW(300), L"Lang"), std::string("100001=A", 8));

    std::unique_ptr<Gdiplus::Image> fromRes(Ui::LoadUiImage(MAKEINTRESOURCEW(301), L"PNG"));
    ASSERT_NE(fromRes, nullptr);
    EXPECT_EQ(fromRes->GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(fromRes->GetWidth(), 2u);
    EXPECT_EQ(fromRes->GetHeight(), 3u);

    std::unique_ptr<Gdiplus::Image> bad(Ui::LoadUiImage(L"Z:\\no\\such\\file.png", L"PNG"));
    // A missing file still yields an image object; the failure shows only in its status.
    ASSERT_NE(bad, nullptr);  // an image in an error state
    EXPECT_NE(bad->GetLastStatus(), Gdiplus::Ok);
}

}  // namespace
