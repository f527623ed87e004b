// Helpers of the GUI tests: GDI+ for the whole program, solid and gradient
// images, rendering a window into a 32-bit DIB, and a top-level frame that
// records the WM_COMMAND its children post.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/label.h"
#include "ui/widget_base.h"

namespace testui {

// Every pixel of the image is `color`.
std::shared_ptr<Gdiplus::Bitmap> SolidImage(int w, int h, Gdiplus::ARGB color);
// Pixel (x, y) is opaque RGB(x, y, 0x80): offsets show in the colour.
std::shared_ptr<Gdiplus::Bitmap> GradientImage(int w, int h);
inline uint32_t GradientAt(int x, int y) {
    return (static_cast<uint32_t>(x & 0xFF) << 16) | (static_cast<uint32_t>(y & 0xFF) << 8) | 0x80;
}

// A top-down 32-bit DIB selected into a memory DC.
class Canvas {
public:
    Canvas(int w, int h, uint32_t fill = 0x00FF00FF);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return m_dc; }
    int width() const { return m_w; }
    int height() const { return m_h; }
    // 0x00RRGGBB
    uint32_t At(int x, int y) const { return m_bits[y * m_w + x] & 0x00FFFFFF; }

private:
    int m_w, m_h;
    HDC m_dc = nullptr;
    HBITMAP m_bmp = nullptr;
    HGDIOBJ m_old = nullptr;
    uint32_t* m_bits = nullptr;
};

// Paints the window's client area into a new canvas through WM_PAINT.
Canvas* Render(HWND hwnd);

// A line of dark text in a rendering: the rows and columns its dark pixels
// cover (right and bottom exclusive).
struct InkLine {
    int top, bottom, left, right;
};
// Runs of rows holding a dark pixel (dark text on a light background),
// split at every row without one.
std::vector<InkLine> InkLines(const Canvas& c);

// Whether the label shows every line of its text whole, top to bottom: its
// rendering holds one line of ink per line feed separated part, each as wide
// as that part drawn alone in the same font by a label of the same parent.
// For dark texts whose lines fit the label's text limit (they are not
// wrapped). A character that draws as the box of a missing glyph fails it:
// its width is no glyph's.
::testing::AssertionResult ShowsEveryLine(Ui::CLabel& label);

// A borderless top-level frame with a drawing object; logs WM_COMMAND.
class Frame : public Ui::CWidgetBase {
public:
    Frame() : Ui::CWidgetBase(nullptr) {}
    HWND CreateAt(int x, int y, int w, int h);

    std::vector<WPARAM> commands;
    // Delivers what is queued for this thread, then returns the commands seen.
    const std::vector<WPARAM>& Pump();

    WINKIT_BEGIN_MSG_MAP(Frame)
        WINKIT_MESSAGE_HANDLER(WM_COMMAND, OnCommand)
        WINKIT_CHAIN_MSG_MAP(Ui::CWidgetBase)
    WINKIT_END_MSG_MAP()

private:
    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL&) {
        commands.push_back(wp);
        return 0;
    }
};

// A hidden top-level window that reflects its children's notifications and
// owner-draw messages back to them.
class ReflectingParent
    : public winkit::CWindowImpl<ReflectingParent, winkit::CWinTraits<WS_POPUP, 0>> {
public:
    ReflectingParent() {
        RECT rc = {0, 0, 300, 300};
        Create(nullptr, &rc);
    }
    ~ReflectingParent() override { DestroyWindow(); }
    WINKIT_BEGIN_MSG_MAP(ReflectingParent)
        WINKIT_REFLECT_NOTIFICATIONS()
    WINKIT_END_MSG_MAP()
};

void PumpMessages();

// Takes every message posted to the thread itself (to no window) out of its
// queue; how many there were.
int TakeThreadMessages();

}  // namespace testui
