// The licence viewer: a borderless modal dialog with a title bar, the
// embedded browser view showing one page, and an orange OK button.
#pragma once
#include <string>

#include "ui/browser_view.h"
#include "ui/button.h"
#include "ui/frame.h"

class CBrowserDlg : public Ui::CFrameT<Ui::CDialogBase> {
public:
    static constexpr int kOkId = 0x8003;
    static constexpr int kViewHeight = 275;

    // parent: the owner's drawing object, or null.
    explicit CBrowserDlg(Ui::CParasite* parent);
    // Out of line for the same reason as the language dialog's: one unit
    // makes the destructor, its thunks and the table of virtual functions.
    ~CBrowserDlg() override;

    void SetPath(const std::wstring& path) { m_strFilePath = path; }

    Ui::CButton m_okButton;
    Ui::CBrowserView m_view;
    // The page to show; set before the dialog runs.
    std::wstring m_strFilePath;

    WINKIT_BEGIN_MSG_MAP(CBrowserDlg)
        WINKIT_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINKIT_MESSAGE_HANDLER(WM_SIZE, OnSize)
        WINKIT_COMMAND_ID_HANDLER(kOkId, OnOK)
        WINKIT_CHAIN_MSG_MAP(Ui::CFrameT<Ui::CDialogBase>)
    WINKIT_END_MSG_MAP()

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnOK(WORD, WORD, HWND, BOOL&) {
        Close(0);
        return 0;
    }
};
