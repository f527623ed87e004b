/*
 * Hosts a native EDIT child inside the widget's margins and border, with an optional button at its
 * right end. The widget's GDI+ font becomes an HFONT for the edit control, and WM_CTLCOLOREDIT
 * answers with the text colour plus either a solid brush or the see-through background painted
 * behind the control. UpdateLayout runs on WM_SIZE and after a button is added; a button click
 * reaches the parent as WM_COMMAND with lParam 1.
 */
#include "ui/text_edit.h"

#include <algorithm>

#include "ui/winkit/module.h"

namespace Ui {

namespace {
Gdiplus::ARGB ColorOf(const Gdiplus::SolidBrush* brush, Gdiplus::ARGB fallback) {
    Gdiplus::Color c;
    if (!brush || brush->GetColor(&c) != Gdiplus::Ok) return fallback;
    return c.GetValue();
}
}  // namespace

CTextEdit::CTextEdit(CParasite* parent, int id) : CWidgetBase(parent), m_id(id) {
    // Margins of 5 on all sides frame the edit control.
    m_marginLeft = m_marginTop = m_marginRight = m_marginBottom = 5;
}

CTextEdit::~CTextEdit() {
    m_button.reset();
    if (m_editFont) ::DeleteObject(m_editFont);
    DropBrush();
}

void CTextEdit::DropBrush() {
    if (m_brush) ::DeleteObject(m_brush);
    m_brush = nullptr;
}

CButton* CTextEdit::CreateButton() {
    m_button.reset(new CButton(this, m_id));
    // Before the widget exists the button is only constructed; OnCreate creates its window later.
    if (m_hWnd) {
        m_button->Create(m_hWnd);
        UpdateLayout();
    }
    return m_button.get();
}

std::wstring CTextEdit::GetText() const { return m_edit.GetWindowText(); }

SIZE CTextEdit::GetPreferredSize() {
    if (HasFixedSize()) return GetFixedSize();
    const int border = static_cast<int>(m_borderWidth);
    // A 200-pixel content width: with the default margins and no border, 210 wide and font height
    // plus 10 high.
    return {200 + m_marginLeft + m_marginRight + 2 * border,
            GetFontHeight() + m_marginTop + m_marginBottom + 2 * border};
}

void CTextEdit::UpdateLayout() {
    if (!m_hWnd) return;
    const int border = static_cast<int>(m_borderWidth);
    // A button counts only once its window exists.
    const int bw = (m_button && m_button->m_hWnd) ? m_button->GetWidth() : 0;
    const int ch = GetContentHeight();
    // A button wider than the content leaves the edit control empty, not inside out.
    m_edit.SetWindowPos(nullptr, border + m_marginLeft, border + m_marginTop,
                        std::max(GetContentWidth() - bw, 0), ch, SWP_NOZORDER);
    if (bw) {
        const int x = GetWidth() - border - m_marginRight - bw;
        // Centred in the content height: ch 20 and a button height of 16 put it 2 below the top
        // margin.
        const int y = border + m_marginTop + (ch - m_button->GetHeight()) / 2;
        m_button->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        m_button->Invalidate(true);
    }
}

LRESULT CTextEdit::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    ResizeToPreferred();
    // The edit control needs a GDI font, so the GDI+ font is converted through its LOGFONT with a
    // few fields overridden.
    if (Gdiplus::Font* font = GetFont()) {
        HDC dc = GetDC();
        if (dc) {
            LOGFONTW lf = {};
            bool ok;
            {
                Gdiplus::Graphics g(dc);
                ok = font->GetLogFontW(&g, &lf) == Gdiplus::Ok;
            }
            ReleaseDC(dc);
            if (ok) {
                lf.lfCharSet = ANSI_CHARSET;
                lf.lfOutPrecision = OUT_DEVICE_PRECIS;
                lf.lfClipPrecision = CLIP_CHARACTER_PRECIS;
                lf.lfQuality = CLEARTYPE_QUALITY;
                lf.lfPitchAndFamily = 0;
                if (m_editFont) ::DeleteObject(m_editFont);
                m_editFont = ::CreateFontIndirectW(&lf);
            }
        }
    }
    RECT rc = GetRect();
    // The edit starts on GetRect's rectangle and carries the widget's id.
    m_edit = ::CreateWindowExW(0, L"EDIT", L"",
                               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN |
                                   WS_TABSTOP | ES_AUTOHSCROLL,
                               rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, m_hWnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(m_id)),
                               winkit::AppModule().GetModuleInstance(), nullptr);
    if (m_editFont) m_edit.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_editFont), TRUE);
    if (m_button) m_button->Create(m_hWnd);
    return 1;
}

LRESULT CTextEdit::OnDestroyEdit(UINT, WPARAM, LPARAM, BOOL&) {
    DropBrush();
    m_edit = nullptr;
    return 0;
}

LRESULT CTextEdit::OnCtlColorEdit(UINT, WPARAM wp, LPARAM lp, BOOL&) {
    HDC dc = reinterpret_cast<HDC>(wp);
    // Missing brushes fall back to black text on white.
    const Gdiplus::ARGB text = ColorOf(GetTextBrush(), 0xFF000000);
    const Gdiplus::ARGB back = ColorOf(GetBackgroundBrush(), 0xFFFFFFFF);
    ::SetTextColor(dc, ArgbToColorref(text));
    ::SetBkMode(dc, TRANSPARENT);
    // Only a fully opaque background gets a brush, cached until the colour changes; the default
    // kNoBackground has alpha 0 and takes the see-through path.
    if ((back >> 24) == 0xFF) {
        if (m_brush && m_brushColor != back) DropBrush();
        if (!m_brush) {
            m_brush = ::CreateSolidBrush(ArgbToColorref(back));
            m_brushColor = back;
        }
        return reinterpret_cast<LRESULT>(m_brush);
    }
    // See-through: what lies behind the control is drawn into its own area.
    HWND control = reinterpret_cast<HWND>(lp);
    RECT area = {0, 0, 0, 0};
    if (control) ::GetClientRect(control, &area);
    RECT screen = area;
    ::MapWindowPoints(control, nullptr, reinterpret_cast<POINT*>(&screen), 2);
    // The background behind the control is painted into its DC, and a null brush keeps the edit
    // from painting over it.
    PaintBackground(dc, area, screen, this);
    return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
}

LRESULT CTextEdit::OnCommand(WORD code, WORD, HWND, BOOL&) {
    // Focus and text changes are not the owner's business.
    if (code == EN_SETFOCUS || code == EN_KILLFOCUS || code == EN_CHANGE) return 0;
    // Notification code 0, a button click, is passed on to the parent with lParam 1.
    if (code == 0) ::PostMessageW(GetParent(), WM_COMMAND, m_id, 1);
    return 0;
}

}  // namespace Ui
