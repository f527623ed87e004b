/*
 * Implements a system combo box with its face and items drawn here. Mouse messages move the face
 * between three looks: a move turns normal into hover, a leave turns hover back to normal, and a
 * click toggles dropped and still passes on to the native control. Item drawing reads m_clicked,
 * so items keep plain colours until the first click. Create must run first: it resets the flags,
 * sets the selection field's height and loads the arrow image. ResetLook returns to the normal
 * look.
 */
#include "ui/combo_box.h"

#include <string>

#include "ui/parasite.h"

namespace Ui {

namespace {

struct LookColors {
    COLORREF fill;
    COLORREF frame;
};
// COLORREF values indexed by Look.
const LookColors kLooks[] = {
    {0xE1E1E1, 0xADADAD},  // normal
    {0xFBF1E5, 0xD77800},  // hover
    {0xF7E4CC, 0x995400},  // dropped
};

// A GDI font of the given size in tenths of a point on the screen.
HFONT PointFont(const wchar_t* face, int tenths) {
    LOGFONTW lf = {};
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    // A negative height asks for the character height. Example: at 96 dpi, 93 tenths gives
    // MulDiv(96, 93, 720) = 12, so lfHeight is -12. Without a screen DC, 96 dpi is assumed.
    lf.lfHeight = -::MulDiv(dpi, tenths, 720);
    lf.lfCharSet = DEFAULT_CHARSET;
    // The zeroed LOGFONTW keeps the name terminated even when it is cut short.
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return ::CreateFontIndirectW(&lf);
}

// Draws text in a font that is selected for the call only: the font is
// selected out again before it is deleted.
void DrawTextInFont(HDC dc, const wchar_t* text, RECT rc, int tenths, UINT format) {
    // A new font is made and deleted on each call. rc is a copy, so DrawTextW cannot change the
    // caller's rectangle.
    HFONT font = PointFont(L"Arial", tenths);
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    ::DrawTextW(dc, text, -1, &rc, format);
    if (font) {
        ::SelectObject(dc, old);
        ::DeleteObject(font);
    }
}

}  // namespace

MyCComboBox::~MyCComboBox() = default;

HWND MyCComboBox::Create(HWND parent, const RECT& rc, UINT id) {
    m_look = kLookNormal;
    m_clicked = false;
    m_tracking = false;
    HWND hwnd = CWindowImpl::Create(parent, &rc, nullptr, kStyle, 0, id);
    if (!hwnd) return nullptr;
    // Sets the selection field to 15 pixels once the window exists.
    SetItemHeight(-1, 15);
    m_arrow = Png(kArrowImage);
    return hwnd;
}

void MyCComboBox::ResetLook() {
    m_look = kLookNormal;
    m_clicked = false;
    m_tracking = false;
    Invalidate(false);
}

LRESULT MyCComboBox::OnPaint(UINT, WPARAM wp, LPARAM, BOOL&) {
    // A device context in wParam is painted whole, as by WM_PRINTCLIENT.
    if (wp) {
        PaintFace(reinterpret_cast<HDC>(wp));
        return 0;
    }
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    if (dc) PaintFace(dc);
    ::EndPaint(m_hWnd, &ps);
    return 0;
}

void MyCComboBox::PaintFace(HDC dc) {
    // A look outside 0..2 is drawn as normal.
    const LookColors& look = kLooks[(m_look >= 0 && m_look <= 2) ? m_look : 0];
    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    RECT rc;
    GetClientRect(&rc);
    HBRUSH fill = ::CreateSolidBrush(look.fill);
    HBRUSH frame = ::CreateSolidBrush(look.frame);
    if (fill) ::FillRect(dc, &rc, fill);
    if (frame) ::FrameRect(dc, &rc, frame);
    if (fill) ::DeleteObject(fill);
    if (frame) ::DeleteObject(frame);

    if (m_arrow) {
        const int w = static_cast<int>(m_arrow->GetWidth());
        const int h = static_cast<int>(m_arrow->GetHeight());
        Gdiplus::Graphics g(dc);
        // The arrow sits 5 pixels from the right edge and is centred vertically; for example, a
        // right edge of 120 and an arrow 9 wide put it at x 106.
        g.DrawImage(m_arrow.get(), rc.right - w - 5, (rc.bottom - h) / 2, w, h);
    }

    wchar_t text[255] = {0};
    // Shows the window text, at most 254 characters, at 9.3 points and 5 pixels from the left.
    GetWindowText(text, 255);
    if (text[0]) {
        RECT tr = rc;
        tr.left += 5;
        DrawTextInFont(dc, text, tr, 93, DT_SINGLELINE | DT_VCENTER);
    }
    ::SetBkMode(dc, oldMode);
}

LRESULT MyCComboBox::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
    // The system ends the leave request with this message, in every look.
    m_tracking = false;
    // Only hover returns to normal; the dropped look stays after the mouse leaves.
    if (m_look == kLookHover) {
        m_look = kLookNormal;
        Invalidate(false);
    }
    return 1;
}

LRESULT MyCComboBox::OnMouseMove(UINT, WPARAM, LPARAM, BOOL&) {
    if (!m_tracking) {
        TRACKMOUSEEVENT tme = {};
        tme.cbSize = sizeof(tme);
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        tme.dwHoverTime = 0;
        if (::TrackMouseEvent(&tme)) m_tracking = true;
    }
    // Only normal turns into hover, so a dropped face keeps its look.
    if (m_look == kLookNormal) {
        m_look = kLookHover;
        Invalidate(false);
    }
    return 1;
}

LRESULT MyCComboBox::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_clicked = true;
    // A second click toggles back to normal.
    m_look = (m_look == kLookDropped) ? kLookNormal : kLookDropped;
    Invalidate(false);
    handled = FALSE;  // the native control opens or closes its list
    return 0;
}

void MyCComboBox::MeasureItem(MEASUREITEMSTRUCT* mis) {
    if (!mis) return;
    // Item -1 is the selection field.
    mis->itemHeight = (mis->itemID == static_cast<UINT>(-1)) ? 17 : 16;
}

void MyCComboBox::DrawItem(DRAWITEMSTRUCT* dis) {
    if (!dis || dis->itemID == static_cast<UINT>(-1)) return;
    if (dis->itemState & ODS_COMBOBOXEDIT) {
        // The system asks for the selection field: that is our face.
        Invalidate(false);
        return;
    }
    HDC dc = dis->hDC;
    const std::wstring text = GetLBText(static_cast<int>(dis->itemID));
    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    COLORREF fill = 0xE1E1E1, ink = 0x000000;
    // Before the first click, every item uses the normal fill with black text.
    if (m_clicked) {
        if (dis->itemState & ODS_SELECTED) {
            fill = 0xD77800;
            ink = 0xFFFFFF;
        } else {
            fill = 0xFFFFFF;
        }
    }
    const COLORREF oldBk = ::SetBkColor(dc, fill);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &dis->rcItem, nullptr, 0, nullptr);
    ::SetBkColor(dc, oldBk);
    const COLORREF oldInk = ::SetTextColor(dc, ink);
    RECT rc = dis->rcItem;
    rc.left += 2;
    DrawTextInFont(dc, text.c_str(), rc, 87, DT_SINGLELINE | DT_TOP);
    ::SetTextColor(dc, oldInk);
    ::SetBkMode(dc, oldMode);
}

}  // namespace Ui
