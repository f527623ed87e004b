/*
 * Builds the message box body: an icon label, a text label with a 300-wide text limit, and one
 * button per set bit of the mask, all created with the content's window. WM_SIZE puts the icon top
 * left, the text beside it and the buttons right-aligned in the bottom band. A button's WM_COMMAND
 * asks the box to Close with its bit. The link variant chains to these handlers, adds a clickable
 * label below the text that opens its address, and splits the spare height between text and link.
 */
#include "ui/messagebox_private.h"

#include <algorithm>

#include "ui/look.h"
#include "ui/messagebox.h"
#include "ui/translator.h"
#include "util/shell_open.h"

namespace Ui {
namespace DetailImp {

namespace {
constexpr int kLastBit = 256;
bool IsOrange(int bit) { return bit == kMbOk || bit == kMbYes; }
}  // namespace

bool GetButtonCaption(int bit, std::wstring& caption) {
    const wchar_t* literal = nullptr;
    switch (bit) {
    case kMbOk: literal = L"110001,OK"; break;
    case kMbCancel: literal = L"110002,Cancel"; break;
    case kMbYes: literal = L"110003,Yes"; break;
    case kMbNo: literal = L"110004,No"; break;
    case kMbOpen: literal = L"110005,Open"; break;
    case kMbClose: literal = L"110006,Close"; break;
    case kMbIgnore: literal = L"110007,Ignore"; break;
    case kMbRetry: literal = L"110008,Retry"; break;
    case kMbSave: literal = L"110009,Save"; break;
    default: return false;
    }
    caption = Tr(literal);
    return true;
}

// Both labels share kLabelId, which is no button bit, so OnCommand never treats them as buttons.
CMessageBoxContent::CMessageBoxContent(CParasite* parent)
    : CWidgetBase(parent), m_icon(this, kLabelId), m_text(this, kLabelId) {
    m_text.SetTextLimit(300, -1);
}

CButton* CMessageBoxContent::GetButton(int bit) const {
    auto it = m_buttons.find(bit);
    return it == m_buttons.end() ? nullptr : it->second.get();
}

LRESULT CMessageBoxContent::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    RECT empty = {0, 0, 0, 0};
    m_icon.Create(m_hWnd, &empty);
    m_text.Create(m_hWnd, &empty);
    CreateButtons();
    return 1;
}

void CMessageBoxContent::CreateButtons() {
    for (int bit = 1; bit <= kLastBit; bit <<= 1) {
        std::wstring caption;
        // A bit outside the mask or without a caption gets no button, and a bit already in the map
        // is not made twice.
        if (!(m_mask & bit) || !GetButtonCaption(bit, caption) || m_buttons.count(bit)) continue;
        std::unique_ptr<CButton> b(new CButton(this, bit));
        b->Create(m_hWnd);
        // OK and Yes get the orange colours and a fixed 100 by 34 size; the other buttons fix only
        // their 34-pixel height.
        if (IsOrange(bit)) {
            b->SetBackgroundColors(kOrangeButtonColors);
            b->SetTextColors({0xFFFFFFFF});
            b->SetFixedSize(100, 34);
        } else {
            b->SetTextColors({0xFF000000, 0xFF444444, 0xFF888888});
            b->m_fixedHeight = 34;
        }
        b->SetText(caption, kAlignDefault);
        m_buttons[bit] = std::move(b);
    }
}

void CMessageBoxContent::Place(CWidgetBase& w, int x, int y, int cx, int cy) {
    w.SetWindowPos(nullptr, x, y, std::max(cx, 0), std::max(cy, 0), SWP_NOZORDER);
    w.Invalidate(false);
}

int CMessageBoxContent::PlaceIcon() {
    const RECT in = GetContentInsets();
    m_icon.SetWindowPos(nullptr, m_spaceLeft + in.left, m_spaceTop + in.top, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER);
    m_icon.Invalidate(false);
    // The text column starts one left space past the icon. With zero insets, a 32-wide icon at x
    // 25 ends at 57, so the text begins at 82.
    return m_icon.GetRight() + m_spaceLeft;
}

void CMessageBoxContent::PlaceButtons() {
    const RECT in = GetContentInsets();
    const int H = GetHeight();
    int x = GetWidth() - in.right;
    // The map runs in rising bit order while x walks leftward, so the lowest bit stands rightmost.
    // With OK and Cancel in a 400-wide body and no insets, OK spans 300 to 400 and Cancel ends 20
    // pixels left of it.
    for (auto& entry : m_buttons) {
        CButton& b = *entry.second;
        if (!b.m_hWnd) continue;
        x -= b.GetWidth();
        b.SetWindowPos(nullptr, x, H - in.bottom - b.GetHeight(), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        b.Invalidate(false);
        x -= kButtonGap;
    }
}

LRESULT CMessageBoxContent::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
    const RECT in = GetContentInsets();
    const int x = PlaceIcon();
    const int y = m_spaceTop + in.top;
    Place(m_text, x, y, GetWidth() - m_spaceRight - in.right - x,
          GetHeight() - kButtonBand - m_spaceBottom - in.bottom - y);
    PlaceButtons();
    return 1;
}

LRESULT CMessageBoxContent::OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    const int id = LOWORD(wp);
    // Only the ids of created buttons close the box, with the bit as the id. Handled stays FALSE,
    // so the rest of the chain still sees the message.
    if (m_buttons.count(id))
        if (CParasite* box = GetParentParasite()) box->Close(id);
    handled = FALSE;
    return 0;
}

SIZE CMessageBoxContent::GetTextAreaSize() {
    const SIZE icon = m_icon.GetPreferredSize(), text = m_text.GetPreferredSize();
    return {m_spaceLeft + m_spaceRight + icon.cx + text.cx + 27,
            m_spaceTop + m_spaceBottom + std::max(icon.cy, text.cy)};
}

SIZE CMessageBoxContent::GetPreferredSize() {
    const SIZE area = GetTextAreaSize();
    int n = 0, sumW = 0, maxH = 0;
    for (auto& entry : m_buttons) {
        if (!entry.second->m_hWnd) continue;
        ++n;
        sumW += entry.second->GetWidth();
        maxH = std::max(maxH, entry.second->GetHeight());
    }
    // Buttons without windows are left out, so before creation the row is 0 wide and no button
    // height is added.
    const int row = n ? sumW + kButtonGap * (n - 1) : 0;
    return {std::max(static_cast<int>(area.cx), row), area.cy + maxH + 30};
}

void CMessageBoxContent::PaintBackground(HDC dc, const RECT& rect, const RECT& screenRect,
                                         CParasite* requester) {
    CWidgetBase::PaintBackground(dc, rect, screenRect, requester);
    HWND hwnd = m_hWnd;
    if (!hwnd) return;
    // The light panel above the button band, in screen coordinates, so that
    // a child asking for its background gets the part behind it.
    RECT panel = {0, 0, GetWidth(), GetHeight() - kButtonBand - GetContentInsets().bottom};
    ::MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&panel), 2);
    RECT hit;
    if (!::IntersectRect(&hit, &panel, &screenRect)) return;
    Gdiplus::Graphics g(dc);
    Gdiplus::SolidBrush brush{Gdiplus::Color(0xFFFDFDFD)};
    // The overlap is shifted from screen coordinates into the target rect. With screenRect.left
    // 500, rect.left 0 and hit.left 520, the fill starts at x 20.
    g.FillRectangle(&brush, static_cast<INT>(rect.left + hit.left - screenRect.left),
                    static_cast<INT>(rect.top + hit.top - screenRect.top),
                    static_cast<INT>(hit.right - hit.left), static_cast<INT>(hit.bottom - hit.top));
}

// ---- link variant ----

CLinkMessageBoxContent::CLinkMessageBoxContent(CParasite* parent)
    : CMessageBoxContent(parent), m_link(this, kLinkId) {
    // kLinkId is no button bit, so a click on the link never closes the box through OnCommand.
    m_link.SetTextLimit(300, -1);
}

void CLinkMessageBoxContent::SetLink(const std::wstring& text, const std::wstring& address) {
    m_address = address;
    m_link.SetText(text, 0x81);
}

LRESULT CLinkMessageBoxContent::OnCreateLink(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
    OnCreate(msg, wp, lp, handled);
    RECT empty = {0, 0, 0, 0};
    m_link.Create(m_hWnd, &empty);
    m_link.m_clickable = true;
    // These three colours cover normal, hover and pressed. The fourth slot stays 0xFF000000, so a
    // disabled link paints in the normal colour.
    m_link.SetTextColors({0xFF7DB5F5, 0xFF2E8BF5, 0xFF2E8BF5});
    return 1;
}

LRESULT CLinkMessageBoxContent::OnLinkClick(WORD, WORD, HWND, BOOL&) {
    if (!m_address.empty()) util::shell_open(m_address);
    return 1;
}

LRESULT CLinkMessageBoxContent::OnSizeLink(UINT, WPARAM, LPARAM, BOOL&) {
    const RECT in = GetContentInsets();
    const int x = PlaceIcon();
    const int y = m_spaceTop + in.top;
    const int width = GetWidth() - m_spaceRight - in.right - x;
    const SIZE text = m_text.GetPreferredSize(), link = m_link.GetPreferredSize();
    const int free = static_cast<int>(GetHeight() - m_spaceTop - m_spaceBottom - in.top -
                                      in.bottom - text.cy - link.cy - kButtonBand);
    // Leftover height is split evenly. A 200-high body with 30+30 spaces, no insets, text 40, link
    // 20 and the 64 band leaves 16: the text gets 48, and the link, placed at the text's bottom,
    // gets 28. A negative remainder adds nothing.
    const int spare = std::max(free, 0) / 2;
    Place(m_text, x, y, width, text.cy + spare);
    Place(m_link, x, m_text.GetBottom(), width, link.cy + spare);
    PlaceButtons();
    return 1;
}

SIZE CLinkMessageBoxContent::GetTextAreaSize() {
    const SIZE icon = m_icon.GetPreferredSize(), text = m_text.GetPreferredSize();
    const SIZE link = m_link.GetPreferredSize();
    // The width adds the link's width to the text's; the height stacks the text over the link and
    // compares that against the icon.
    return {m_spaceLeft + m_spaceRight + icon.cx + text.cx + link.cx + 27,
            m_spaceTop + m_spaceBottom + std::max(icon.cy, text.cy + link.cy)};
}

}  // namespace DetailImp
}  // namespace Ui
