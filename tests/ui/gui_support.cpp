/*
 * Supplies the pixel checks the GUI tests rely on. A window is rendered by sending it WM_PAINT
 * with the DC of a Canvas, a top-down 32-bit DIB whose bits are then read directly. InkLines scans
 * such a rendering for bands of dark rows, and ShowsEveryLine compares a label's bands with each
 * line of its text rendered alone by a throwaway sibling label. GDI+ is started by a global gtest
 * environment before any test runs, so tests can make images and fonts. Frame and the pump helpers
 * deliver posted input and expose the commands it produced.
 */
#include "gui_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace testui {

namespace {
// The parts of a text between its line feeds.
std::vector<std::wstring> LinesOf(const std::wstring& text) {
    // Splits at every line feed and keeps empty parts, so N line feeds give N + 1 parts: L"a\n\nb"
    // gives "a", "", "b", and L"" gives one empty part.
    std::vector<std::wstring> parts;
    for (size_t pos = 0;;) {
        const size_t nl = text.find(L'\n', pos);
        // For the last part nl is npos, which substr takes as "to the end".
        parts.push_back(text.substr(pos, nl == std::wstring::npos ? nl : nl - pos));
        if (nl == std::wstring::npos) return parts;
        pos = nl + 1;
    }
}

// Registered below through AddGlobalTestEnvironment, so gtest calls SetUp before the first test
// and TearDown after the last; shutdown needs the token from startup.
class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&m_token, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(m_token); }

private:
    ULONG_PTR m_token = 0;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);
}  // namespace

std::shared_ptr<Gdiplus::Bitmap> SolidImage(int w, int h, Gdiplus::ARGB color) {
    std::shared_ptr<Gdiplus::Bitmap> bmp(new Gdiplus::Bitmap(w, h, PixelFormat32bppARGB));
    Gdiplus::Graphics g(bmp.get());
    g.Clear(Gdiplus::Color(color));
    return bmp;
}

std::shared_ptr<Gdiplus::Bitmap> GradientImage(int w, int h) {
    std::shared_ptr<Gdiplus::Bitmap> bmp(new Gdiplus::Bitmap(w, h, PixelFormat32bppARGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp->SetPixel(x, y, Gdiplus::Color(0xFF000000 | GradientAt(x, y)));
    return bmp;
}

Canvas::Canvas(int w, int h, uint32_t fill) : m_w(w), m_h(h) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    // A negative height makes the DIB top-down, so row y starts at m_bits + y * w, which is how
    // Canvas::At indexes it.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_dc = ::CreateCompatibleDC(nullptr);
    m_bmp = ::CreateDIBSection(m_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_bits = static_cast<uint32_t*>(bits);
    m_old = ::SelectObject(m_dc, m_bmp);
    // Each pixel gets the fill, so areas a paint leaves untouched keep a known value.
    for (int i = 0; i < w * h; ++i) m_bits[i] = fill;
}

// The previous bitmap goes back into the DC first, because a bitmap still selected into a DC
// cannot be deleted.
Canvas::~Canvas() {
    ::SelectObject(m_dc, m_old);
    ::DeleteObject(m_bmp);
    ::DeleteDC(m_dc);
}

// The caller owns the returned canvas. The DC travels in wParam, for paint handlers that draw into
// a given DC; GdiFlush then pushes batched GDI drawing into the bits before they are read.
Canvas* Render(HWND hwnd) {
    RECT rc;
    ::GetClientRect(hwnd, &rc);
    auto* c = new Canvas(rc.right, rc.bottom);
    ::SendMessageW(hwnd, WM_PAINT, reinterpret_cast<WPARAM>(c->dc()), 0);
    ::GdiFlush();
    return c;
}

std::vector<InkLine> InkLines(const Canvas& c) {
    std::vector<InkLine> lines;
    bool open = false;
    for (int y = 0; y < c.height(); ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < c.width(); ++x)
            if ((c.At(x, y) & 0xFF) < 0x80) {
                if (left < 0) left = x;
                right = x + 1;
            }
        if (left < 0) {
            open = false;
            continue;
        }
        // An inked row after a blank row, or on the first row, starts a band; later inked rows
        // widen it. Rows 4 to 9 inked, 10 blank and 12 inked give bands {4, 10} and {12, 13};
        // right is exclusive the same way.
        if (!open) lines.push_back({y, y, left, right});
        InkLine& l = lines.back();
        l.bottom = y + 1;
        l.left = std::min(l.left, left);
        l.right = std::max(l.right, right);
        open = true;
    }
    return lines;
}

namespace {
// The text alone in a label of the label's parent, where the label is, over
// the same background, in the label's font.
Canvas* RenderAlone(Ui::CLabel& label, const std::wstring& text) {
    // The fresh label shares the original's parent, font, anti-aliasing and position, so only the
    // text differs; it is destroyed once rendered, and null means it could not be created.
    Ui::CLabel alone(label.GetParentParasite(), 0);
    if (!alone.Create(label.GetParent())) return nullptr;
    if (Gdiplus::Font* font = label.GetFont()) {
        Gdiplus::FontFamily family;
        wchar_t name[LF_FACESIZE] = {};
        font->GetFamily(&family);
        family.GetFamilyName(name);
        alone.SetFont(name, font->GetSize(), font->GetStyle(), font->GetUnit());
    }
    alone.m_antiAlias = label.m_antiAlias;
    alone.SetText(text, Ui::kAlignLeft | Ui::kAlignTop);
    alone.SetPosition(label.GetLeft(), label.GetTop());
    Canvas* c = Render(alone.m_hWnd);
    alone.DestroyWindow();
    return c;
}

// Compares RGB only, since At drops the top byte; canvases of different sizes never match.
bool SamePixels(const Canvas& a, const Canvas& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.At(x, y) != b.At(x, y)) return false;
    return true;
}
}  // namespace

::testing::AssertionResult ShowsEveryLine(Ui::CLabel& label) {
    const std::wstring& text = label.GetText();
    const std::vector<std::wstring> parts = LinesOf(text);
    std::unique_ptr<Canvas> c(Render(label.m_hWnd));
    const std::vector<InkLine> shown = InkLines(*c);
    if (shown.size() != parts.size())
        return ::testing::AssertionFailure() << shown.size() << " lines of ink for " << parts.size()
                                             << " lines of text, label " << label.GetWidth() << " x "
                                             << label.GetHeight();
    for (size_t i = 0; i < parts.size(); ++i) {
        std::unique_ptr<Canvas> a(RenderAlone(label, parts[i]));
        if (!a) return ::testing::AssertionFailure() << "no label";
        const std::vector<InkLine> ref = InkLines(*a);
        if (ref.size() != 1)
            return ::testing::AssertionFailure() << "part " << i << " alone: " << ref.size() << " lines";
        const int want = ref[0].right - ref[0].left, got = shown[i].right - shown[i].left;
        // Each band must be as wide as its part drawn alone, give or take one pixel, which catches
        // a line cut short at the label's edge.
        if (std::abs(got - want) > 1)
            return ::testing::AssertionFailure() << "line " << i << " is " << got
                                                 << " pixels wide, alone " << want;
    }
    // A character no font of the machine has draws as the font's empty box,
    // of a width unrelated to the real glyph's, so the widths above would
    // prove nothing. U+FFFF is in no font: what draws like it is such a box.
    std::unique_ptr<Canvas> box(RenderAlone(label, L"\xFFFF"));
    if (!box) return ::testing::AssertionFailure() << "no label";
    std::wstring seen;
    for (wchar_t ch : text) {
        // Skips spaces and control characters, which draw no ink to compare, and characters
        // already checked.
        if (ch <= L' ' || seen.find(ch) != std::wstring::npos) continue;
        seen += ch;
        std::unique_ptr<Canvas> g(RenderAlone(label, std::wstring(1, ch)));
        if (!g) return ::testing::AssertionFailure() << "no label";
        if (SamePixels(*g, *box)) {
            char code[8];
            std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(ch));
            return ::testing::AssertionFailure() << "U+" << code << " draws as the box of a missing glyph";
        }
    }
    return ::testing::AssertionSuccess();
}

HWND Frame::CreateAt(int x, int y, int w, int h) {
    RECT rc = {x, y, x + w, y + h};
    return Create(nullptr, &rc, L"test frame", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
}

void PumpMessages() {
    MSG msg;
    // Loops until the queue is empty, so messages posted while handling are delivered too.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

int TakeThreadMessages() {
    int n = 0;
    MSG msg;
    // (HWND)-1: only what was posted with no window.
    while (::PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) ++n;
    return n;
}

const std::vector<WPARAM>& Frame::Pump() {
    // WM_COMMAND messages reach OnCommand during the pump, which appends their wParam to commands.
    PumpMessages();
    return commands;
}

}  // namespace testui
