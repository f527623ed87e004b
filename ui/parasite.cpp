/*
 * Holds the drawing state of one window: font, text and background brushes, background image,
 * fixed size, text limits, margins and border. It turns that state into painting, geometry and
 * text measurement on the window whose handle it reads through a pointer to the owner's HWND
 * variable. Painting runs Paint, then PaintBackground, which first has the parent paint the same
 * area so ancestors show through, then PaintContent inside the insets. PaintWindow and
 * PaintBuffered drive this from WM_PAINT through an off-screen bitmap. Geometry and measuring
 * calls return zeros or false while there is no window, and resource images and raw resource bytes
 * are loaded here too.
 */
#include "ui/parasite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ui/winkit/module.h"

namespace Ui {

namespace {

// Copies only the colour into a new brush the caller owns, so a child starts with its parent's
// colours but never shares its brush objects; a null or unreadable brush gives the fallback.
Gdiplus::SolidBrush* CloneBrush(const Gdiplus::SolidBrush* b, Gdiplus::ARGB fallback) {
    if (b) {
        Gdiplus::Color c;
        if (b->GetColor(&c) == Gdiplus::Ok) return new Gdiplus::SolidBrush(c);
    }
    return new Gdiplus::SolidBrush(Gdiplus::Color(fallback));
}

Gdiplus::ARGB BrushColor(const Gdiplus::SolidBrush* b) {
    Gdiplus::Color c;
    if (!b || b->GetColor(&c) != Gdiplus::Ok) return kNoBackground;
    return c.GetValue();
}

}  // namespace

// Without a parent the font is 9-point Arial, the text black and the background kNoBackground. The
// handle is read through m_owner on each call, so it follows the owner's variable, null or not.
CParasite::CParasite(HWND* ownerWindow, CParasite* parent) : m_parent(parent), m_owner(ownerWindow) {
    if (parent && parent->m_font)
        m_font = parent->m_font->Clone();
    else
        m_font = new Gdiplus::Font(L"Arial", 9.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    m_textBrush = CloneBrush(parent ? parent->m_textBrush : nullptr, 0xFF000000);
    m_backgroundBrush = CloneBrush(parent ? parent->m_backgroundBrush : nullptr, kNoBackground);
}

CParasite::~CParasite() { ReleaseResources(); }

void CParasite::Close(int) {}

SIZE CParasite::GetPreferredSize() {
    // Each axis falls back on its own: a fixed width of 120 and no fixed height give 120 x 10.
    return {m_fixedWidth != -1 ? m_fixedWidth : 8, m_fixedHeight != -1 ? m_fixedHeight : 10};
}

void CParasite::Paint(HDC dc, const RECT& rect, const RECT& screenRect, CParasite* requester) {
    PaintBackground(dc, rect, screenRect, requester);
    const RECT insets = GetContentInsets();
    // Content gets rect less margins plus border: rect 0,0,100,40 with margins 4 and border 1
    // gives 5,5,95,35.
    PaintContent(dc, ContentRect(rect, insets), ContentRect(screenRect, insets), requester);
}

void CParasite::PaintBackground(HDC dc, const RECT& rect, const RECT& screenRect,
                                CParasite* requester) {
    // The parent paints the same area into the same DC with this object as requester, and so on up
    // the chain, so ancestors lie beneath and an object without fill or image looks see-through.
    if (m_parent) m_parent->Paint(dc, rect, screenRect, this);

    // The image is copied from where the area sits in this window's client coordinates, so an
    // ancestor painting for a child copies the part of its image behind the child.
    RECT src = screenRect;
    if (HWND hwnd = GetOwnerWindow())
        ::MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&src), 2);
    // The border belongs to the object being painted, not to ancestors painting beneath a
    // descendant.
    const bool border = m_borderWidth != 0.0f && requester == this;
    const Gdiplus::ARGB color = BrushColor(m_backgroundBrush);
    const bool fill = m_backgroundBrush && color != kNoBackground;
    if (!m_backgroundImage && !border && !fill) return;

    Gdiplus::Graphics g(dc);
    if (m_backgroundImage) {
        g.DrawImage(m_backgroundImage.get(), static_cast<INT>(rect.left), static_cast<INT>(rect.top),
                    static_cast<INT>(src.left), static_cast<INT>(src.top),
                    static_cast<INT>(src.right - src.left), static_cast<INT>(src.bottom - src.top),
                    Gdiplus::UnitPixel);
    }
    if (fill) {
        g.FillRectangle(m_backgroundBrush, static_cast<INT>(rect.left), static_cast<INT>(rect.top),
                        static_cast<INT>(rect.right - rect.left),
                        static_cast<INT>(rect.bottom - rect.top));
    }
    if (border) {
        Gdiplus::Pen pen(Gdiplus::Color(m_borderColor), m_borderWidth);
        pen.SetDashStyle(static_cast<Gdiplus::DashStyle>(m_borderDashStyle));
        g.DrawRectangle(&pen, 0, 0, static_cast<INT>(GetWidth() - m_borderWidth),
                        static_cast<INT>(GetHeight() - m_borderWidth));
    }
}

void CParasite::PaintContent(HDC, const RECT&, const RECT&, CParasite*) {}

bool CParasite::SetFont(const wchar_t* face, float size, int style, Gdiplus::Unit unit) {
    delete m_font;
    m_font = new Gdiplus::Font(face, size, style, unit);
    if (HasWindow()) ResizeToPreferred();
    return m_font != nullptr;
}

bool CParasite::SetTextColor(Gdiplus::ARGB color) {
    delete m_textBrush;
    m_textBrush = new Gdiplus::SolidBrush(Gdiplus::Color(color));
    return m_textBrush != nullptr;
}

bool CParasite::SetBackgroundColor(Gdiplus::ARGB color) {
    delete m_backgroundBrush;
    m_backgroundBrush = new Gdiplus::SolidBrush(Gdiplus::Color(color));
    return m_backgroundBrush != nullptr;
}

// Only stored and exposed through GetTextLimit; -1 means no limit, and HasTextLimit checks the
// width alone.
void CParasite::SetTextLimit(int width, int height) {
    m_textLimitWidth = width;
    m_textLimitHeight = height;
    if (HasWindow()) ResizeToPreferred();
}

void CParasite::SetFixedSize(int width, int height) {
    m_fixedWidth = width;
    m_fixedHeight = height;
    // Applied straight away, without GetPreferredSize; -1 marks its axis as not fixed, and
    // HasFixedSize needs both axes fixed.
    if (HWND hwnd = GetOwnerWindow())
        ::SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
}

void CParasite::SetBackgroundImage(ImagePtr image) { m_backgroundImage = std::move(image); }

void CParasite::ResizeToPreferred() {
    HWND hwnd = GetOwnerWindow();
    if (!hwnd) return;
    const SIZE s = GetPreferredSize();
    ::SetWindowPos(hwnd, nullptr, 0, 0, s.cx, s.cy, SWP_NOZORDER | SWP_NOMOVE);
}

RECT CParasite::GetRect() const {
    RECT r = {0, 0, 0, 0};
    HWND hwnd = GetOwnerWindow();
    // A failed GetWindowRect also gives all zeros. With a parent that has a window, the screen
    // rectangle is mapped into that window's client coordinates.
    if (!hwnd || !::GetWindowRect(hwnd, &r)) return RECT{0, 0, 0, 0};
    if (m_parent) {
        if (HWND parentWnd = m_parent->GetOwnerWindow())
            ::MapWindowPoints(nullptr, parentWnd, reinterpret_cast<POINT*>(&r), 2);
    }
    return r;
}

int CParasite::GetWidth() const {
    const RECT r = GetRect();
    return r.right - r.left;
}

int CParasite::GetHeight() const {
    const RECT r = GetRect();
    return r.bottom - r.top;
}

// Invalidated with erase after moving, because the see-through background depends on where the
// window sits.
void CParasite::SetPosition(int x, int y) {
    HWND hwnd = GetOwnerWindow();
    if (!hwnd) return;
    ::SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::InvalidateRect(hwnd, nullptr, TRUE);
}

RECT CParasite::GetContentInsets() const {
    const int b = static_cast<int>(m_borderWidth);
    return {m_marginLeft + b, m_marginTop + b, m_marginRight + b, m_marginBottom + b};
}

RECT CParasite::ContentRect(const RECT& r, const RECT& in) {
    RECT c;
    // No edge crosses the opposite one: width 10 with left and right insets of 8 gives left 8 and
    // right max(2, 8) = 8, an empty rectangle.
    c.left = std::min(r.left + in.left, r.right);
    c.top = std::min(r.top + in.top, r.bottom);
    c.right = std::max(r.right - in.right, c.left);
    c.bottom = std::max(r.bottom - in.bottom, c.top);
    return c;
}

int CParasite::GetContentWidth() const {
    const RECT c = ContentRect(GetRect(), GetContentInsets());
    return c.right - c.left;
}

int CParasite::GetContentHeight() const {
    const RECT c = ContentRect(GetRect(), GetContentInsets());
    return c.bottom - c.top;
}

// Later horizontal flags win (left, then centre, then right); vertically centre beats top and
// bottom beats both. Client width 800 and window width 200 centre to x = 300. Without a parent the
// desktop window's client area is used.
void CParasite::Align(int flags) {
    HWND parentWnd = m_parent ? m_parent->GetOwnerWindow() : ::GetDesktopWindow();
    RECT client = {0, 0, 0, 0};
    if (parentWnd) ::GetClientRect(parentWnd, &client);
    const RECT r = GetRect();
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int cw = client.right - client.left, ch = client.bottom - client.top;
    int x = r.left, y = r.top;
    if (flags & kAlignLeft) x = client.left;
    if (flags & kAlignCenter) x = (cw - w) / 2;
    if (flags & kAlignRight) x = client.right - w;
    if (flags & kAlignVCenter)
        y = (ch - h) / 2;
    else if (flags & kAlignTop)
        y = client.top;
    if (flags & kAlignBottom) y = client.bottom - h;
    SetPosition(x, y);
}

void CParasite::Resize(int width, int height) {
    if (HWND hwnd = GetOwnerWindow())
        ::SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
}

void CParasite::SetVisible(bool visible) { ShowWindow(visible ? SW_SHOWNORMAL : SW_HIDE); }
void CParasite::Show() { ShowWindow(SW_SHOWNORMAL); }
void CParasite::Minimize() { ShowWindow(SW_SHOWMINIMIZED); }

void CParasite::ShowWindow(int cmd) {
    if (HWND hwnd = GetOwnerWindow()) ::ShowWindow(hwnd, cmd);
}

bool CParasite::MeasureText(const std::wstring& text, Gdiplus::Font* font, Gdiplus::RectF* box,
                            int layoutWidth) {
    // box is zeroed first so callers see zeros after a failure; a null font means this object's
    // font.
    if (box) *box = Gdiplus::RectF();
    HWND hwnd = GetOwnerWindow();
    if (!font) font = m_font;
    if (!hwnd || !font || !box) return false;
    HDC dc = ::GetDC(hwnd);
    if (!dc) return false;
    bool ok;
    {
        Gdiplus::Graphics g(dc);
        Gdiplus::StringFormat format(0, LANG_NEUTRAL);
        // A zero width, also used for a negative layoutWidth, leaves GDI+ without a width limit,
        // so the text does not wrap.
        const Gdiplus::RectF layout(0, 0, static_cast<Gdiplus::REAL>(std::max(layoutWidth, 0)), 0);
        ok = g.MeasureString(text.c_str(), static_cast<INT>(text.size()), font, layout, &format,
                             box) == Gdiplus::Ok;
    }
    ::ReleaseDC(hwnd, dc);
    return ok;
}

int CParasite::GetTextWidth(const std::wstring& text) {
    Gdiplus::RectF box;
    MeasureText(text, nullptr, &box, 0);
    // Rounded up so text is not cut: 37.2 becomes 38; a failed measure gives 0.
    return static_cast<int>(std::ceil(box.Width));
}

int CParasite::GetFontHeight() {
    HWND hwnd = GetOwnerWindow();
    if (!hwnd || !m_font) return 0;
    HDC dc = ::GetDC(hwnd);
    if (!dc) return 0;
    Gdiplus::REAL h;
    {
        Gdiplus::Graphics g(dc);
        h = m_font->GetHeight(&g);
    }
    ::ReleaseDC(hwnd, dc);
    return static_cast<int>(std::ceil(h));
}

void CParasite::ReleaseResources() {
    // Also run by the destructor. Afterwards the font and brush getters return null until a setter
    // allocates anew, and each public setting holds its default.
    delete m_font;
    m_font = nullptr;
    delete m_textBrush;
    m_textBrush = nullptr;
    delete m_backgroundBrush;
    m_backgroundBrush = nullptr;
    m_backgroundImage.reset();
    m_fixedWidth = m_fixedHeight = -1;
    m_textLimitWidth = m_textLimitHeight = -1;
    m_marginLeft = m_marginTop = m_marginRight = m_marginBottom = 0;
    m_borderWidth = 0.0f;
    m_borderColor = 0xFF000000;
    m_borderDashStyle = 0;
}

void PaintBuffered(HDC dc, const RECT& area, const RECT& screenArea, CParasite* parasite) {
    const int w = area.right - area.left, h = area.bottom - area.top;
    if (w <= 0 || h <= 0) return;
    HDC mem = ::CreateCompatibleDC(dc);
    if (!mem) return;
    HBITMAP bmp = ::CreateCompatibleBitmap(dc, w, h);
    if (bmp) {
        HGDIOBJ old = ::SelectObject(mem, bmp);
        // Client coordinates of the area draw into the bitmap's origin.
        ::SetViewportOrgEx(mem, -area.left, -area.top, nullptr);
        // Area 10,20,110,70 gives a 100 x 50 bitmap; the object paints with itself as requester,
        // so its own border is drawn, and BitBlt copies from the same logical 10,20 back to dc.
        parasite->Paint(mem, area, screenArea, parasite);
        ::BitBlt(dc, area.left, area.top, w, h, mem, area.left, area.top, SRCCOPY);
        ::SelectObject(mem, old);
        ::DeleteObject(bmp);
    }
    ::DeleteDC(mem);
}

LRESULT PaintWindow(HWND hwnd, WPARAM wParam, CParasite* parasite) {
    // A DC in wParam gets the whole client area, with the window rectangle as its screen position.
    if (HDC dc = reinterpret_cast<HDC>(wParam)) {
        RECT area, screen;
        ::GetClientRect(hwnd, &area);
        ::GetWindowRect(hwnd, &screen);
        PaintBuffered(dc, area, screen, parasite);
        return 0;
    }
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(hwnd, &ps);
    if (dc) {
        // Only the invalid rectangle is painted; its screen copy positions the background image.
        RECT screen = ps.rcPaint;
        ::MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&screen), 2);
        PaintBuffered(dc, ps.rcPaint, screen, parasite);
    }
    ::EndPaint(hwnd, &ps);
    return 0;
}

CPendingVisibility::~CPendingVisibility() {
    if (m_setter) {
        try {
            m_setter(m_visible);
        } catch (...) {
            // A destructor must not throw; the change is simply not applied.
        }
    }
}

namespace {

// GDI+'s image constructors choose between the plain loader and the colour-
// managed one at run time; the latter is missing from Windows XP's GDI+.
// Inlined here, the choice folds to the plain loader and only it is imported,
// whatever the optimiser does with the constructors elsewhere.
template <class Source>
__attribute__((flatten)) Gdiplus::Image* NewPlainImage(Source source) {
    return new Gdiplus::Image(source, FALSE);
}

}  // namespace

Gdiplus::Image* LoadUiImage(const wchar_t* name, const wchar_t* type) {
    if (!IS_INTRESOURCE(name)) return NewPlainImage(name);
    HMODULE module = winkit::AppModule().GetResourceInstance();
    HRSRC res = ::FindResourceW(module, name, type);
    if (!res) return nullptr;
    const DWORD size = ::SizeofResource(module, res);
    HGLOBAL loaded = ::LoadResource(module, res);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes || size == 0) return nullptr;
    // CreateStreamOnHGlobal needs an HGLOBAL, so the resource bytes are copied into a movable
    // global block.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    void* dst = ::GlobalLock(block);
    if (!dst) {
        ::GlobalFree(block);
        return nullptr;
    }
    std::memcpy(dst, bytes, size);
    ::GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, which frees it on its last release, so the block is
    // freed here only when no stream was made.
    if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
        ::GlobalFree(block);
        return nullptr;
    }
    Gdiplus::Image* image = NewPlainImage(stream);
    stream->Release();  // the image keeps its own reference
    return image;
}

std::string LoadResourceData(const wchar_t* name, const wchar_t* type) {
    HMODULE module = winkit::AppModule().GetResourceInstance();
    HRSRC res = ::FindResourceW(module, name, type);
    if (!res) return std::string();
    const DWORD size = ::SizeofResource(module, res);
    HGLOBAL loaded = ::LoadResource(module, res);
    const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    // A zero-size resource gives an empty string too; running out of memory is caught and also
    // gives empty.
    if (!bytes) return std::string();
    try {
        return std::string(bytes, size);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

}  // namespace Ui
