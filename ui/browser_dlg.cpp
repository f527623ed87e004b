/*
 * Lays out the licence viewer. The constructor sets the fixed 640 by 420 size, the margins, the
 * border and the colours. OnInitDialog creates the OK button and the browser view, fills an empty
 * title from the owner window and shows the stored page. OnSize places the view under the title
 * bar and the button in the bottom-right corner. Both handlers leave handled false, so the frame's
 * own handling follows them.
 */
#include "ui/browser_dlg.h"

#include <vector>

#include "ui/look.h"
#include "ui/translator.h"

CBrowserDlg::CBrowserDlg(Ui::CParasite* parent)
    : Ui::CFrameT<Ui::CDialogBase>(parent), m_okButton(this, kOkId), m_view(this) {
    SetFixedSize(640, 420);
    m_marginLeft = 30;
    m_marginTop = 20;
    m_marginRight = 30;
    m_marginBottom = 20;
    m_borderWidth = 1.0f;
    m_borderColor = 0xFF000000;
    m_borderDashStyle = 0;
    SetBackgroundColor(0xFFF2F6FA);
    m_titleBar.SetBackgroundColor(Ui::kTitleBarColor);
    m_titleBar.m_marginLeft = 20;
    m_titleBar.m_marginTop = 0;
    m_titleBar.m_marginRight = 0;
    m_titleBar.m_marginBottom = 0;
    m_titleBar.GetTitleLabel()->SetTextColor(0xFFFFFFFF);
}

// See CLangeuageSwitch's destructor: an implicit one would be made, with its
// thunks, in every unit that destroys a licence viewer.
CBrowserDlg::~CBrowserDlg() = default;

LRESULT CBrowserDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_titleBar.GetCloseButton()->SetImages(Ui::CloseImages());
    m_titleBar.SetBackgroundColor(Ui::kTitleBarColor);
    m_okButton.Create(m_hWnd);
    m_view.Create(m_hWnd);
    m_okButton.SetBackgroundColors(Ui::kOrangeButtonColors);
    m_okButton.SetTextColors({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    m_okButton.SetFixedSize(100, 34);

    Ui::CLabel* title = m_titleBar.GetTitleLabel();
    // The owner window's caption is taken only when a parent exists and the title is still empty.
    if (GetParentParasite() && title->GetText().empty())
        title->SetText(winkit::CWindow(GetParentParasite()->GetOwnerWindow()).GetWindowText(),
                       Ui::kAlignDefault);
    m_okButton.SetText(Ui::Tr(L"120001,OK"), Ui::kAlignDefault);
    // Navigate needs the view's window, so it comes after Create; m_strFilePath must already be
    // set through SetPath.
    m_view.Navigate(m_strFilePath);  // the view shows what the control shows
    handled = FALSE;  // the frame's own set-up follows
    return 0;
}

LRESULT CBrowserDlg::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_titleBar.GetMinimizeButton()->SetVisible(false);
    const int bw = static_cast<int>(m_borderWidth);
    const int w = GetWidth(), h = GetHeight();
    // Each guard skips a child that is not yet created.
    if (m_view.m_hWnd) {
        // Example: width 640, margins 30 and border 1 give the view x 31 and width 640 - 60 - 2 =
        // 578; its height is always kViewHeight.
        m_view.MoveWindow(m_marginLeft + bw, m_titleBar.m_fixedHeight + m_marginTop + bw,
                          w - m_marginLeft - m_marginRight - 2 * bw, kViewHeight, true);
    }
    if (m_okButton.m_hWnd) {
        // Example: w 640, h 420 and a 100 by 34 button give x = 640 - 1 - 30 - 100 = 509 and y =
        // 420 - 1 - 20 - 34 = 365.
        m_okButton.SetWindowPos(nullptr, w - bw - m_marginRight - m_okButton.GetWidth(),
                                h - bw - m_marginBottom - m_okButton.GetHeight(), 0, 0,
                                SWP_NOSIZE | SWP_NOZORDER);
        m_okButton.Invalidate();
    }
    handled = FALSE;  // the frame lays out the title bar
    return 0;
}
