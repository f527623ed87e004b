#include "langeuageSwitch.h"

#include "languages.h"
#include "resource.h"
#include "ui/image.h"
#include "ui/translator.h"

namespace {
// The list's items, in the order of their positions.
const wchar_t* const kItems[] = {
    L"112001,English", L"112002,French",   L"112003,German",
    L"112004,Italian", L"112005,Japanese", L"112007,Spanish",
    L"112008,Traditional Chinese",
};
}  // namespace

CLangeuageSwitch::CLangeuageSwitch()
    : Ui::CFrameT<Ui::CDialogBase>(nullptr),
      m_ok(this, kOkId),
      m_cancel(this, kCancelId),
      m_close(this, kCloseId),
      m_heading(this, 0x8000),
      m_prompt(this, 0x8000) {}

// Defined here, beside the table of the virtual functions: an implicit
// destructor would be made in every unit that destroys a dialog, each copy
// with its own set of thunks in a group keyed by whichever thunk that unit
// made first, so a whole-program link saw two different definitions.
CLangeuageSwitch::~CLangeuageSwitch() = default;

BOOL CLangeuageSwitch::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                                            DWORD mapId) {
    if (mapId != 0)
        return FALSE;
    switch (msg) {
    case WM_INITDIALOG:
        OnInitDialog();  // left unhandled: the frame's initialisation follows
        break;
    case WM_SIZE:
        OnSize();  // the frame fits its title bar afterwards
        break;
    case WM_COMMAND:
        if (LOWORD(wp) == kListId && HIWORD(wp) == CBN_CLOSEUP) {
            OnComboCommand();
        } else if (LOWORD(wp) == kOkId) {
            OnOK();
            result = 0;
            return TRUE;
        } else if (LOWORD(wp) == kCancelId || LOWORD(wp) == kCloseId) {
            EndDialog(0);
            result = 0;
            return TRUE;
        }
        break;
    case WM_SHOWWINDOW:
        result = 0;
        return TRUE;
    default:
        break;
    }
    BOOL handled = TRUE;
    result = ReflectNotifications(msg, wp, lp, handled);
    if (handled)
        return TRUE;
    return Ui::CFrameT<Ui::CDialogBase>::ProcessWindowMessage(hwnd, msg, wp, lp, result, mapId);
}

INT_PTR CLangeuageSwitch::DoModal(HWND owner) {
    m_background = Ui::Png(IDB_LANG_BACKGROUND);
    if (m_background)
        m_createSize = {static_cast<LONG>(m_background->GetWidth()), static_cast<LONG>(m_background->GetHeight())};
    return Ui::CDialogBase::DoModal(owner);
}

LRESULT CLangeuageSwitch::OnInitDialog() {
    SetBackgroundImage(m_background);
    if (m_background) {
        // The window was made at this size; the frame sizes it to it before
        // it is shown, where the system's rounding differed. Asking here for
        // the size it has costs a round trip to the window system.
        m_fixedWidth = static_cast<int>(m_background->GetWidth());
        m_fixedHeight = static_cast<int>(m_background->GetHeight());
    }
    m_borderWidth = 1.0f;
    m_borderColor = 0x00FFFFFF;
    m_borderDashStyle = 0;
    SetWindowText(Ui::Tr(L"100001,Kavro Zelmora Installer").c_str());

    RECT listRect = {57, 82, (m_background ? m_fixedWidth : GetWidth()) - 9, 300};
    m_list.Create(m_hWnd, listRect, kListId);
    RECT empty = {0, 0, 0, 0};
    for (Ui::CWidgetBase* w : std::initializer_list<Ui::CWidgetBase*>{&m_ok, &m_cancel, &m_close, &m_heading,
                                                                       &m_prompt})
        w->Create(m_hWnd, &empty);

    for (const wchar_t* item : kItems)
        m_list.AddString(Ui::Tr(item).c_str());
    m_list.SetCurSel(PreselectedDialogIndex(ReadRecordedLanguage(), ::GetSystemDefaultLangID()));

    // Each decoded when its look is first shown: the hover and pressed ones
    // wait for the mouse, after the first paint.
    const std::vector<unsigned> pair = {IDB_LANG_BUTTON_NORMAL, IDB_LANG_BUTTON_HOVER, IDB_LANG_BUTTON_PRESSED,
                                        IDB_LANG_BUTTON_SELECTED, IDB_LANG_BUTTON_SELECTED};
    m_ok.SetPngImages(pair);
    m_ok.SetState(Ui::kStateSelected);
    m_ok.SetPairSide(1);
    m_cancel.SetPngImages(pair);
    m_cancel.SetPairSide(2);
    m_close.SetPngImages({IDB_LANG_CLOSE_NORMAL, IDB_LANG_CLOSE_HOVER, IDB_LANG_CLOSE_PRESSED, IDB_LANG_CLOSE_NORMAL,
                          IDB_LANG_CLOSE_NORMAL});
    m_close.SetState(Ui::kStateSelected);

    m_ok.SetText(Ui::Tr(L"112101,Ok"), 0x84);
    m_cancel.SetText(Ui::Tr(L"112102,Cancel"), 0x84);
    m_heading.SetText(Ui::Tr(L"112103,Select installation language"), 0x84);
    m_prompt.SetText(Ui::Tr(L"112104,Select the language to be used during \ninstallation:"), 0x01);
    return 0;
}

void CLangeuageSwitch::OnSize() {
    if (m_hWnd) {
        // The dialog offers its own close button instead.
        GetTitleBar().GetMinimizeButton()->ShowWindow(SW_HIDE);
        GetTitleBar().GetCloseButton()->ShowWindow(SW_HIDE);
    }
    const int W = GetWidth();
    const int H = GetHeight();
    m_heading.SetPosition(0, 5);
    m_prompt.SetPosition(57, 35);
    m_cancel.SetFixedSize(73, 21);
    m_cancel.SetPosition(W - m_cancel.GetWidth() - 10, H - 32);
    m_close.SetPosition(W - m_close.GetWidth() - 1, 1);
    m_ok.SetFixedSize(73, 21);
    m_ok.SetPosition(W - m_ok.GetWidth() - m_cancel.GetWidth() - 18, H - 32);
}

void CLangeuageSwitch::OnComboCommand() {
    m_list.ResetLook();
    ::Sleep(100);
}

void CLangeuageSwitch::OnOK() {
    m_code = CodeOfDialogIndex(m_list.GetCurSel());
    Ui::CTranslator::Instance().SetLanguage(m_code);
    EndDialog(IDOK);
}
