#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gui_support.h"
#include "ui/button.h"

namespace {

using testui::Canvas;

class Buttons : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(frame.CreateAt(20, 20, 300, 200));
        frame.SetBackgroundColor(0xFFFFFFFF);
    }
    void TearDown() override { frame.DestroyWindow(); }

    // Width of the caption as the button measures it.
    int TextWidth(Ui::CParasite& p, const std::wstring& s) {
        Gdiplus::RectF box;
        p.MeasureText(s, nullptr, &box, 0);
        return static_cast<int>(std::ceil(box.Width));
    }
    // Leftmost column from `from` on holding a pixel darker than mid-grey.
    static int FirstDarkColumn(const Canvas& c, int from = 0) {
        for (int x = from; x < c.width(); ++x)
            for (int y = 0; y < c.height(); ++y)
                if ((c.At(x, y) & 0xFF) < 0x80 && ((c.At(x, y) >> 8) & 0xFF) < 0x80) return x;
        return -1;
    }

    testui::Frame frame;
};

TEST_F(Buttons, CaptionOnlyPreferredSizeIsTextByFontHeight) {
    Ui::CButton b(&frame, 0x10);
    ASSERT_TRUE(b.Create(frame.m_hWnd));
    b.SetText(L"OK", Ui::kAlignDefault);
    EXPECT_EQ(b.GetWidth(), TextWidth(b, L"OK"));
    EXPECT_EQ(b.GetHeight(), b.GetFontHeight());
    EXPECT_GT(b.GetHeight(), 5);
    // A fixed side replaces the computed one; both fixed give the fixed size.
    b.m_fixedWidth = 80;
    EXPECT_EQ(b.GetPreferredSize().cx, 80);
    EXPECT_EQ(b.GetPreferredSize().cy, b.GetFontHeight());
    // Centred both ways when wider than the caption.
    b.SetFixedSize(80, 40);
    std::unique_ptr<Canvas> c(testui::Render(b.m_hWnd));
    const int x = FirstDarkColumn(*c);
    EXPECT_NEAR(x, (80 - TextWidth(b, L"OK")) / 2, 3);

    // A new font resizes the window at once.
    b.m_fixedWidth = b.m_fixedHeight = -1;
    b.SetText(L"OK", Ui::kAlignDefault);
    const int small = b.GetHeight();
    ASSERT_TRUE(b.SetFont(L"Arial", 18.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint));
    EXPECT_GT(b.GetHeight(), small);
    EXPECT_EQ(b.GetWidth(), TextWidth(b, L"OK"));
}

TEST_F(Buttons, ImageAndCaptionLayouts) {
    Ui::CButton after(&frame, 1);
    ASSERT_TRUE(after.Create(frame.m_hWnd));
    after.SetImages({testui::SolidImage(16, 16, 0xFFFF0000)});
    after.SetText(L"Path", Ui::kTextAfterImage);
    const int tw = TextWidth(after, L"Path");
    EXPECT_EQ(after.GetWidth(), tw + 5 + 16);
    EXPECT_EQ(after.GetHeight(), std::max(16, after.GetFontHeight()));
    after.SetFixedSize(100, 30);
    std::unique_ptr<Canvas> c(testui::Render(after.m_hWnd));
    EXPECT_EQ(c->At(0, 7), 0xFF0000u);    // image at (0, (30 - 16) / 2)
    EXPECT_EQ(c->At(15, 22), 0xFF0000u);
    EXPECT_NE(c->At(0, 6), 0xFF0000u);
    EXPECT_NE(c->At(16, 10), 0xFF0000u);
    // caption starts right of the image and the gap
    const int firstText = FirstDarkColumn(*c, 17);
    EXPECT_GE(firstText, 21);
    EXPECT_LE(firstText, 24);

    Ui::CButton before(&frame, 2);
    ASSERT_TRUE(before.Create(frame.m_hWnd));
    before.SetImages({testui::SolidImage(16, 16, 0xFFFF0000)});
    before.SetText(L"Path", Ui::kTextBeforeImage);
    before.SetFixedSize(100, 30);
    const int tw2 = TextWidth(before, L"Path");
    std::unique_ptr<Canvas> d(testui::Render(before.m_hWnd));
    EXPECT_NE(d->At(5 + tw2 - 1, 15), 0xFF0000u);
    EXPECT_EQ(d->At(5 + tw2, 15), 0xFF0000u);  // image at gap + text width
    EXPECT_EQ(d->At(5 + tw2 + 15, 15), 0xFF0000u);

    // Alignment 2: the caption starts at gap + image width, not at the right.
    Ui::CButton right(&frame, 3);
    ASSERT_TRUE(right.Create(frame.m_hWnd));
    right.SetImages({testui::SolidImage(16, 16, 0xFFFF0000)});
    right.SetText(L"Path", Ui::kAlignRight | Ui::kAlignTop);
    right.SetFixedSize(150, 30);
    std::unique_ptr<Canvas> e(testui::Render(right.m_hWnd));
    const int first = FirstDarkColumn(*e, 17);
    EXPECT_GE(first, 21);
    EXPECT_LE(first, 24);
}

TEST_F(Buttons, ColourModeFallsBackOnlyForTheTransparentWhite) {
    Ui::CButton b(&frame, 1);
    ASSERT_TRUE(b.Create(frame.m_hWnd));
    EXPECT_EQ(b.SetBackgroundColors({0xFF0000FF, 0x00FFFFFF, 0xFF00FF00, 0xFF111111, 0xFF222222}), 4);
    b.SetFixedSize(20, 10);
    std::unique_ptr<Canvas> n(testui::Render(b.m_hWnd));
    EXPECT_EQ(n->At(3, 3), 0x0000FFu);
    b.SetState(Ui::kStateHover);  // 0x00FFFFFF stands for entry 0
    std::unique_ptr<Canvas> h(testui::Render(b.m_hWnd));
    EXPECT_EQ(h->At(3, 3), 0x0000FFu);
    b.SetState(Ui::kStatePressed);
    std::unique_ptr<Canvas> p(testui::Render(b.m_hWnd));
    EXPECT_EQ(p->At(3, 3), 0x00FF00u);

    Ui::CButton three(&frame, 2);
    ASSERT_TRUE(three.Create(frame.m_hWnd));
    three.SetBackgroundColors({0xFF0000FF, 0xFF00FF00, 0xFFFF0000});
    three.SetFixedSize(20, 10);
    three.EnableWindow(false);
    EXPECT_EQ(three.GetEffectiveState(), Ui::kStateDisabled);
    std::unique_ptr<Canvas> d(testui::Render(three.m_hWnd));
    EXPECT_EQ(d->At(3, 3), 0x000000u);  // the default opaque black
}

TEST_F(Buttons, TextColoursFallBackOnlyForBlack) {
    Ui::CButton b(&frame, 1);
    b.SetTextColors({0xFFFFFFFF});
    for (int s = 0; s < 4; ++s) EXPECT_EQ(b.StateTextColor(s), 0xFFFFFFFFu);
    Ui::CButton g(&frame, 2);
    g.SetTextColors({0xFF000000, 0xFF444444, 0xFF888888});
    EXPECT_EQ(g.StateTextColor(0), 0xFF000000u);
    EXPECT_EQ(g.StateTextColor(1), 0xFF444444u);
    EXPECT_EQ(g.StateTextColor(2), 0xFF888888u);
    EXPECT_EQ(g.StateTextColor(3), 0xFF000000u);

    // drawn: the caption in the hover colour over a black background
    ASSERT_TRUE(g.Create(frame.m_hWnd));
    g.SetBackgroundColors({0xFF000000});
    g.SetText(L"MMMM", Ui::kAlignDefault);
    g.SetState(Ui::kStatePressed);
    std::unique_ptr<Canvas> c(testui::Render(g.m_hWnd));
    uint32_t brightest = 0;
    for (int y = 0; y < c->height(); ++y)
        for (int x = 0; x < c->width(); ++x) brightest = std::max(brightest, c->At(x, y) & 0xFF);
    EXPECT_EQ(brightest, 0x88u);
}

TEST_F(Buttons, ClickProtocol) {
    Ui::CButton b(&frame, 0x8003);
    ASSERT_TRUE(b.Create(frame.m_hWnd));
    b.SetFixedSize(40, 20);
    frame.Pump();
    frame.commands.clear();

    // press, drag off (the mouse leaves), release elsewhere: no click
    b.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(b.GetState(), Ui::kStateHover);
    b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(b.GetState(), Ui::kStatePressed);
    b.SendMessage(WM_MOUSELEAVE);
    EXPECT_EQ(b.GetState(), Ui::kStateNormal);
    EXPECT_TRUE(frame.Pump().empty());

    // press outside, drag on, release: one click, posted not sent
    b.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 5));
    b.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(b.GetState(), Ui::kStateHover);
    EXPECT_TRUE(frame.commands.empty());
    ASSERT_EQ(frame.Pump().size(), 1u);
    EXPECT_EQ(frame.commands[0], MAKEWPARAM(0x8003, 0));

    // the first move after a press shows hover again
    b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    b.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(6, 5));
    EXPECT_EQ(b.GetState(), Ui::kStateHover);

    // disabled until enabled again
    b.EnableWindow(false);
    EXPECT_EQ(b.GetState(), Ui::kStateDisabled);
    b.EnableWindow(true);
    EXPECT_EQ(b.GetState(), Ui::kStateNormal);
}

TEST_F(Buttons, CheckBoxPostsItsValueInTheHighWord) {
    Ui::CCheckBox box(&frame, 0x8005);
    ASSERT_TRUE(box.Create(frame.m_hWnd));
    box.SetImages({testui::SolidImage(12, 12, 0xFFFF0000)});
    box.SetCheckedImages({testui::SolidImage(12, 12, 0xFF00FF00)});
    EXPECT_EQ(box.GetWidth(), 12);
    frame.Pump();
    frame.commands.clear();

    std::unique_ptr<Canvas> off(testui::Render(box.m_hWnd));
    EXPECT_EQ(off->At(6, 6), 0xFF0000u);

    box.SetCheck(1);
    ASSERT_EQ(frame.Pump().size(), 1u);
    EXPECT_EQ(frame.commands[0], MAKEWPARAM(0x8005, 1));
    std::unique_ptr<Canvas> on(testui::Render(box.m_hWnd));
    EXPECT_EQ(on->At(6, 6), 0x00FF00u);

    box.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    box.SendMessage(WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(box.GetCheck(), 0);
    ASSERT_EQ(frame.Pump().size(), 2u);
    EXPECT_EQ(frame.commands[1], MAKEWPARAM(0x8005, 0));

    // any other value draws nothing; the next click sets 0
    box.SetCheck(5);
    std::unique_ptr<Canvas> five(testui::Render(box.m_hWnd));
    EXPECT_EQ(five->At(6, 6), 0xFFFFFFu);  // the frame's white shows through
    box.SendMessage(WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(box.GetCheck(), 0);
    ASSERT_EQ(frame.Pump().size(), 4u);
    EXPECT_EQ(frame.commands[2], MAKEWPARAM(0x8005, 5));
    EXPECT_EQ(frame.commands[3], MAKEWPARAM(0x8005, 0));

    // a double click toggles twice
    box.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    box.SendMessage(WM_LBUTTONUP, 0, 0);
    box.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
    box.SendMessage(WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(box.GetCheck(), 0);
}

// Before its window exists a check box keeps the value and tells nobody: a
// post to its null parent would land in the thread's own queue.
TEST(CheckBox, SetCheckWithoutAWindowPostsNothing) {
    testui::TakeThreadMessages();
    Ui::CCheckBox box(nullptr, 0x8005);
    box.SetCheck(1);
    EXPECT_EQ(box.GetCheck(), 1);
    EXPECT_EQ(testui::TakeThreadMessages(), 0);
}

TEST_F(Buttons, SetImagesKeepsNullEntriesAndCutsLongLists) {
    Ui::CButton b(&frame, 1);
    ASSERT_TRUE(b.Create(frame.m_hWnd));
    b.SetImages({testui::SolidImage(10, 10, 0xFFFF0000), testui::SolidImage(10, 10, 0xFF00FF00)});
    b.SetImages({nullptr, nullptr, testui::SolidImage(10, 10, 0xFF0000FF), nullptr,
                 testui::SolidImage(10, 10, 0xFF000000)});
    b.SetState(Ui::kStateHover);
    std::unique_ptr<Canvas> h(testui::Render(b.m_hWnd));
    EXPECT_EQ(h->At(5, 5), 0x00FF00u);
    b.SetState(Ui::kStatePressed);
    std::unique_ptr<Canvas> p(testui::Render(b.m_hWnd));
    EXPECT_EQ(p->At(5, 5), 0x0000FFu);
    b.EnableWindow(false);  // no disabled image: the normal one
    std::unique_ptr<Canvas> d(testui::Render(b.m_hWnd));
    EXPECT_EQ(d->At(5, 5), 0xFF0000u);

    // One image for every state (and beyond): drawn for each.
    Ui::ImagePtr shared = testui::SolidImage(10, 10, 0xFF00FFFF);
    Ui::CSpeButton s(&frame, 2);
    ASSERT_TRUE(s.Create(frame.m_hWnd));
    s.SetImages({shared, shared, shared, shared, shared, shared});
    s.SetImages({shared});
    s.SetState(Ui::kStateSelected);
    std::unique_ptr<Canvas> e(testui::Render(s.m_hWnd));
    EXPECT_EQ(e->At(5, 5), 0x00FFFFu);
    EXPECT_EQ(shared->GetWidth(), 10u);  // still alive
}

// Whether a button holds the decoded image of the resource: Png shares a
// live one, and else decodes one of its own that no one else holds.
bool Held(unsigned id) { return Ui::Png(id).use_count() > 1; }

// A state's PNG is decoded when the state is first drawn (the normal one
// also to size the button) and drawn then; one that cannot be decoded then
// leaves its state as it was, so the normal image or an earlier one stands
// in; an image given afterwards wins over one still to decode.
TEST_F(Buttons, StateImagesAreDecodedWhenFirstDrawn) {
    Ui::CButton b(&frame, 1);
    ASSERT_TRUE(b.Create(frame.m_hWnd));
    b.SetPngImages({301, 302, 303});  // red 2 x 3, green 48 x 48, blue 38 x 38
    EXPECT_EQ(b.GetWidth(), 2);
    EXPECT_EQ(b.GetHeight(), 3);
    EXPECT_TRUE(Held(301));
    b.SetFixedSize(48, 48);
    auto drawn = [](Ui::CButton& button) {
        std::unique_ptr<Canvas> c(testui::Render(button.m_hWnd));
        return c->At(1, 23);
    };
    EXPECT_EQ(drawn(b), 0xFF0000u);
    EXPECT_FALSE(Held(302));
    EXPECT_FALSE(Held(303));
    b.SendMessage(WM_MOUSEMOVE);
    EXPECT_FALSE(Held(302));  // asked for, not drawn yet
    EXPECT_EQ(drawn(b), 0x00C000u);
    EXPECT_TRUE(Held(302));
    EXPECT_FALSE(Held(303));
    b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON);
    EXPECT_EQ(drawn(b), 0x2020E0u);
    EXPECT_TRUE(Held(303));

    Ui::CButton f(&frame, 2);
    ASSERT_TRUE(f.Create(frame.m_hWnd));
    f.SetImages({nullptr, nullptr, nullptr, testui::SolidImage(48, 48, 0xFF00FFFF)});
    f.SetPngImages({301, 999, 304, 999});  // no such resource, no image
    f.SetFixedSize(48, 48);
    f.SendMessage(WM_MOUSEMOVE);
    EXPECT_EQ(drawn(f), 0xFF0000u);
    f.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON);
    EXPECT_EQ(drawn(f), 0xFF0000u);
    f.EnableWindow(false);
    EXPECT_EQ(drawn(f), 0x00FFFFu);

    Ui::CButton g(&frame, 3);
    ASSERT_TRUE(g.Create(frame.m_hWnd));
    g.SetPngImages({301, 302});
    g.SetImages({nullptr, testui::SolidImage(48, 48, 0xFF123456)});
    g.SetFixedSize(48, 48);
    g.SendMessage(WM_MOUSEMOVE);
    EXPECT_EQ(drawn(g), 0x123456u);
    frame.Pump();
}

// Counts its own destruction.
class CountedImage : public Gdiplus::Bitmap {
public:
    explicit CountedImage(int* freed) : Gdiplus::Bitmap(8, 8, PixelFormat32bppARGB), m_freed(freed) {}
    ~CountedImage() override { ++*m_freed; }

private:
    int* m_freed;
};

// An image in several states, in both sets of a check box and in two buttons
// lives as long as its last holder, and is freed once.
TEST_F(Buttons, ASharedImageLivesUntilItsLastHolderAndIsFreedOnce) {
    int freed = 0;
    Ui::ImagePtr image(new CountedImage(&freed));
    std::unique_ptr<Ui::CCheckBox> box(new Ui::CCheckBox(&frame, 0x8006));
    {
        Ui::CButton other(&frame, 0x8007);
        ASSERT_TRUE(box->Create(frame.m_hWnd));
        box->SetImages({image, image});
        box->SetCheckedImages({image});
        other.SetImages({image});
        image.reset();
    }
    EXPECT_EQ(freed, 0);  // the box still shows it
    box.reset();
    EXPECT_EQ(freed, 1);
}

TEST_F(Buttons, SpecialPairShowsTheSidePressedLast) {
    Ui::CSpeButton::s_side1State = Ui::kStateSelected;
    Ui::CSpeButton::s_side2State = Ui::kStateNormal;
    Ui::CSpeButton::s_side1PressedLast = true;
    Ui::CSpeButton ok(&frame, 0x8003), cancel(&frame, 0x8004);
    const Gdiplus::ARGB colours[5] = {0xFF000010, 0xFF000020, 0xFF000030, 0xFF000040, 0xFF000050};
    for (Ui::CSpeButton* b : {&ok, &cancel}) {
        ASSERT_TRUE(b->Create(frame.m_hWnd));
        std::vector<Ui::ImagePtr> images;
        for (Gdiplus::ARGB c : colours) images.push_back(testui::SolidImage(20, 10, c));
        b->SetImages(images);
    }
    ok.SetPairSide(1);
    cancel.SetPairSide(2);
    cancel.SetPosition(30, 0);
    auto drawn = [](Ui::CSpeButton& b) {
        std::unique_ptr<Canvas> c(testui::Render(b.m_hWnd));
        return c->At(5, 5);
    };
    EXPECT_EQ(drawn(ok), 0x50u);      // selected
    EXPECT_EQ(drawn(cancel), 0x10u);  // normal

    // Pressing one member repaints the other too.
    frame.UpdateWindow();
    ::ValidateRect(ok.m_hWnd, nullptr);
    cancel.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    EXPECT_TRUE(::GetUpdateRect(ok.m_hWnd, nullptr, FALSE));
    EXPECT_EQ(drawn(cancel), 0x30u);  // pressed
    EXPECT_EQ(drawn(ok), 0x10u);
    cancel.SendMessage(WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(drawn(cancel), 0x30u);  // stays pressed until the mouse moves or leaves
    ::ValidateRect(ok.m_hWnd, nullptr);
    cancel.SendMessage(WM_MOUSELEAVE);
    EXPECT_TRUE(::GetUpdateRect(ok.m_hWnd, nullptr, FALSE));
    EXPECT_EQ(drawn(cancel), 0x50u);  // selected
    EXPECT_EQ(drawn(ok), 0x10u);
    ASSERT_EQ(frame.Pump().size(), 1u);
    EXPECT_EQ(frame.commands[0], MAKEWPARAM(0x8004, 0));

    // side 0: its own state, the fifth image only when set explicitly
    Ui::CSpeButton close(&frame, 0x8005);
    ASSERT_TRUE(close.Create(frame.m_hWnd));
    std::vector<Ui::ImagePtr> images;
    for (Gdiplus::ARGB c : colours) images.push_back(testui::SolidImage(20, 10, c));
    close.SetImages(images);
    close.SetState(Ui::kStateSelected);
    EXPECT_EQ(drawn(close), 0x50u);
    close.SendMessage(WM_MOUSEMOVE, 0, 0);
    EXPECT_EQ(drawn(close), 0x20u);
    EXPECT_EQ(drawn(cancel), 0x50u);  // untouched
}

}  // namespace
