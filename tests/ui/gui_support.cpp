#include "gui_support.h"

#include <gtest/gtest.h>

namespace testui {

namespace {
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

Gdiplus::Bitmap* SolidImage(int w, int h, Gdiplus::ARGB color) {
    auto* bmp = new Gdiplus::Bitmap(w, h, PixelFormat32bppARGB);
    Gdiplus::Graphics g(bmp);
    g.Clear(Gdiplus::Color(color));
    return bmp;
}

Gdiplus::Bitmap* GradientImage(int w, int h) {
    auto* bmp = new Gdiplus::Bitmap(w, h, PixelFormat32bppARGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp->SetPixel(x, y, Gdiplus::Color(0xFF000000 | GradientAt(x, y)));
    return bmp;
}

Canvas::Canvas(int w, int h, uint32_t fill) : m_w(w), m_h(h) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_dc = ::CreateCompatibleDC(nullptr);
    m_bmp = ::CreateDIBSection(m_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_bits = static_cast<uint32_t*>(bits);
    m_old = ::SelectObject(m_dc, m_bmp);
    for (int i = 0; i < w * h; ++i) m_bits[i] = fill;
}

Canvas::~Canvas() {
    ::SelectObject(m_dc, m_old);
    ::DeleteObject(m_bmp);
    ::DeleteDC(m_dc);
}

Canvas* Render(HWND hwnd) {
    RECT rc;
    ::GetClientRect(hwnd, &rc);
    auto* c = new Canvas(rc.right, rc.bottom);
    ::SendMessageW(hwnd, WM_PAINT, reinterpret_cast<WPARAM>(c->dc()), 0);
    ::GdiFlush();
    return c;
}

HWND Frame::CreateAt(int x, int y, int w, int h) {
    RECT rc = {x, y, x + w, y + h};
    return Create(nullptr, &rc, L"test frame", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
}

void PumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

const std::vector<WPARAM>& Frame::Pump() {
    PumpMessages();
    return commands;
}

}  // namespace testui
