/*
 * Builds the modal message boxes on the frame. The constructor sets the border, margins and
 * colours. WM_INITDIALOG creates the content and fills an empty title from the owner window's
 * text. WM_SIZE fits the content under the title bar, and GetPreferredSize wraps the box around
 * the content. Show fills in the title, icon, text, button mask and value, then runs DoModal.
 */
#include "ui/messagebox.h"

#include <algorithm>
#include <vector>

#include "ui/look.h"

namespace Ui {

namespace {

constexpr int kErrorIcon = 220, kInfoIcon = 221, kWarningIcon = 222;
}  // namespace

template <class Content>
CMessageBoxT<Content>::CMessageBoxT(CParasite* owner)
    : CFrameT<CDialogBase>(owner), m_content(this) {
    m_borderWidth = 1.0f;
    m_borderColor = 0xFF000000;
    m_borderDashStyle = 0;
    SetBackgroundColor(0xFFF1F5F9);
    m_marginLeft = 30;
    m_marginTop = 20;
    m_marginRight = 30;
    m_marginBottom = 20;
    m_titleBar.m_marginLeft = 20;
    m_titleBar.GetTitleLabel()->SetTextColor(0xFFFFFFFF);
}

template <class Content>
LRESULT CMessageBoxT<Content>::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_titleBar.GetCloseButton()->SetImages(CloseImages());
    m_titleBar.SetBackgroundColor(kTitleBarColor);
    // The content must exist before the frame's own WM_INITDIALOG handler runs, since that handler
    // sizes the box from the content's preferred size.
    CreateContent();
    CLabel* title = m_titleBar.GetTitleLabel();
    HWND owner = GetParentParasite() ? GetParentParasite()->GetOwnerWindow() : nullptr;
    if (owner && title->GetText().empty())
        title->SetText(winkit::CWindow(owner).GetWindowText(), kAlignDefault);
    handled = FALSE;  // the frame's own initialisation follows
    return 0;
}

template <class Content>
LRESULT CMessageBoxT<Content>::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    // Hidden again on every resize, so a box never shows a minimize button.
    m_titleBar.GetMinimizeButton()->ShowWindow(SW_HIDE);
    const int border = static_cast<int>(m_borderWidth);
    const int bar = m_titleBar.m_fixedHeight;
    // The content fills the area inside the margins and below the title bar, clamped at 0. With
    // the smallest preferred width of 412 (30+30 margins, a 1-pixel border on each side, a 350
    // body), it gets 412-30-30-2 = 350.
    m_content.SetWindowPos(nullptr, m_marginLeft + border, m_marginTop + bar + border,
                           std::max(GetWidth() - m_marginLeft - m_marginRight - 2 * border, 0),
                           std::max(GetHeight() - m_marginTop - m_marginBottom - 2 * border - bar, 0),
                           SWP_NOZORDER);
    handled = FALSE;  // the frame lays out the title bar
    return 0;
}

template <class Content>
SIZE CMessageBoxT<Content>::GetPreferredSize() {
    // The width keeps the body at least 350 wide. The height stacks margins, border, body and the
    // title bar's preferred height; for example, a 100-high body under a 30-high bar gives
    // 20+20+2+100+30 = 172.
    const int border = static_cast<int>(m_borderWidth);
    const SIZE body = m_content.GetPreferredSize();
    return {m_marginLeft + m_marginRight + 2 * border + std::max(static_cast<int>(body.cx), 350),
            m_marginTop + m_marginBottom + 2 * border + body.cy +
                m_titleBar.GetPreferredSize().cy};
}

// The members are defined in this file, so both content types are instantiated here to match the
// extern declarations.
template class CMessageBoxT<DetailImp::CMessageBoxContent>;
template class CMessageBoxT<DetailImp::CLinkMessageBoxContent>;

namespace {
template <class Box>
int Show(Box& box, CParasite* owner, const std::wstring& caption, const std::wstring& text,
         int icon, int buttons, int value) {
    box.SetTitle(caption);
    box.GetContent().GetIconLabel().SetImage(Png(icon));
    box.SetText(text);
    // A zero mask falls back to OK and Cancel. The mask must be set before DoModal, because the
    // content creates its buttons from it when its window is made during initialisation.
    box.GetContent().SetButtons(buttons == 0 ? kMbOk | kMbCancel : buttons);
    box.GetContent().SetValue(value);
    return static_cast<int>(box.DoModal(owner ? owner->GetOwnerWindow() : nullptr));
}

int ShowPlain(CParasite* owner, const std::wstring& caption, const std::wstring& text, int icon,
              int buttons, int value) {
    CMessageBox box(owner);
    return Show(box, owner, caption, text, icon, buttons, value);
}
}  // namespace

int ShowErrorBox(CParasite* owner, const std::wstring& caption, const std::wstring& text,
                 int buttons, int value) {
    return ShowPlain(owner, caption, text, kErrorIcon, buttons, value);
}

int ShowInfoBox(CParasite* owner, const std::wstring& caption, const std::wstring& text,
                int buttons, int value) {
    return ShowPlain(owner, caption, text, kInfoIcon, buttons, value);
}

int ShowWarningBox(CParasite* owner, const std::wstring& caption, const std::wstring& text,
                   int buttons, int value) {
    return ShowPlain(owner, caption, text, kWarningIcon, buttons, value);
}

int ShowLinkMessageBox(CParasite* owner, const std::wstring& caption, const std::wstring& text,
                       const std::wstring& linkText, const std::wstring& linkAddress,
                       int buttons, int value) {
    CLinkMessageBox box(owner);
    box.SetLink(linkText, linkAddress);
    // The link box always shows the error icon.
    return Show(box, owner, caption, text, kErrorIcon, buttons, value);
}

}  // namespace Ui
