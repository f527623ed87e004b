#include "ui/label.h"

#include <algorithm>
#include <cmath>

namespace Ui {

CLabel::~CLabel() = default;

void CLabel::SetText(const std::wstring& text, int align) {
    m_text = text;
    m_align = align;
    m_image.reset();
    if (m_hWnd) {
        ResizeToPreferred();
        Invalidate(true);
    }
}

void CLabel::SetImage(ImagePtr image) {
    m_image = std::move(image);
    if (m_hWnd) ResizeToPreferred();
}

int CLabel::SetTextColors(const std::vector<Gdiplus::ARGB>& colors) {
    int n = 0;
    for (; n < 4 && n < static_cast<int>(colors.size()); ++n) m_textColors[n] = colors[n];
    return n;
}

SIZE CLabel::GetPreferredSize() {
    if (HasFixedSize()) return GetFixedSize();
    if (!m_hWnd) return CParasite::GetPreferredSize();
    if (m_image)
        return {static_cast<LONG>(m_image->GetWidth()), static_cast<LONG>(m_image->GetHeight())};
    if (m_text.empty()) return {0, 0};
    // A limit squeezed to nothing still wraps (at one pixel): a layout width
    // of 0 would mean no wrapping at all.
    const int layout = HasTextLimit() ? std::max(static_cast<int>(GetTextLimit().cx), 1) : 0;
    Gdiplus::RectF box;
    MeasureText(m_text, nullptr, &box, layout);
    SIZE s = {static_cast<LONG>(std::ceil(box.Width)), static_cast<LONG>(std::ceil(box.Height))};
    s.cx = WidthKeepingLines(s.cx, s.cy, layout);
    return s;
}

// The text is painted wrapped at the window's width, but GDI+ does not always
// lay a text out in the lines it measured at that width: it may count the
// line feed that ends a line into the line, break it once more, and the
// extra line pushes the first words out of a bottom-aligned label (the last
// ones out of a top-aligned one). This gives the smallest width from `width`
// on that keeps the measured height; with a text limit (`layout`; 0 when
// none) the limit itself always does, so the label never grows past it.
int CLabel::WidthKeepingLines(int width, int height, int layout) {
    auto fits = [&](int w) {
        Gdiplus::RectF box;
        return MeasureText(m_text, nullptr, &box, w) && std::ceil(box.Height) <= height;
    };
    if (width <= 0 || fits(width)) return width;
    int bad = width, good = layout;
    if (layout <= 0) {
        good = 0;
        for (int w = width * 2; w <= kWidestLayout && !good; w *= 2) (fits(w) ? good : bad) = w;
        if (!good) return width;  // nothing helps: keep the measured width
    }
    if (good <= bad) return width;
    while (good - bad > 1) {
        const int mid = bad + (good - bad) / 2;
        (fits(mid) ? good : bad) = mid;
    }
    return good;
}

void CLabel::PaintContent(HDC dc, const RECT&, const RECT&, CParasite*) {
    Gdiplus::Graphics g(dc);
    if (m_image) {
        g.DrawImage(m_image.get(), 0, 0, static_cast<INT>(m_image->GetWidth()),
                    static_cast<INT>(m_image->GetHeight()));
        return;
    }
    Gdiplus::Font* font = GetFont();
    if (m_text.empty() || !font) return;
    if (m_antiAlias) g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    const Gdiplus::RectF layout(0, 0, static_cast<Gdiplus::REAL>(GetWidth()),
                                static_cast<Gdiplus::REAL>(GetHeight()));
    Gdiplus::StringFormat format;
    format.SetAlignment((m_align & kAlignLeft)     ? Gdiplus::StringAlignmentNear
                        : (m_align & kAlignCenter) ? Gdiplus::StringAlignmentCenter
                                                   : Gdiplus::StringAlignmentFar);
    format.SetLineAlignment((m_align & kAlignTop)       ? Gdiplus::StringAlignmentNear
                            : (m_align & kAlignVCenter) ? Gdiplus::StringAlignmentCenter
                                                        : Gdiplus::StringAlignmentFar);
    if (m_clickable) {
        const int e = EffectiveState();
        Gdiplus::ARGB color = (e >= 0 && e < 4) ? m_textColors[e] : m_textColors[0];
        if (color == 0xFF000000) color = m_textColors[0];
        Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
        g.DrawString(m_text.c_str(), static_cast<INT>(m_text.size()), font, layout, &format,
                     &brush);
    } else if (Gdiplus::SolidBrush* brush = GetTextBrush()) {
        g.DrawString(m_text.c_str(), static_cast<INT>(m_text.size()), font, layout, &format,
                     brush);
    }
}

LRESULT CLabel::OnDestroyLabel(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_image.reset();
    handled = FALSE;
    return 0;
}

LRESULT CLabel::OnMouseMove(UINT, WPARAM, LPARAM, BOOL&) {
    if (m_state == kStateHover) return 1;
    m_state = kStateHover;
    if (!m_tracking) {
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, m_hWnd, 0};
        if (::TrackMouseEvent(&tme)) m_tracking = true;
    }
    Repaint();
    return 1;
}

LRESULT CLabel::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
    m_state = kStateNormal;
    m_tracking = false;
    Repaint();
    return 1;
}

LRESULT CLabel::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
    m_state = kStatePressed;
    if (m_clickable) {
        Repaint();
    } else if (CParasite* parent = GetParentParasite()) {
        if (HWND w = parent->GetOwnerWindow()) ::SendMessageW(w, WM_LBUTTONDOWN, 0, 0);
    }
    return 0;
}

LRESULT CLabel::OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&) {
    m_state = kStateHover;
    if (m_clickable) {
        Repaint();
        ::PostMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(m_id, 0), 0);
    }
    return 1;
}

}  // namespace Ui
