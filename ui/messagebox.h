// The system's own modal message boxes: a blue title bar, a light panel with
// an icon and a wrapped text (and, in the link box, a link that opens a web
// address), and a row of buttons chosen by a bit mask. A box returns the bit
// of the pressed button, or 0 when closed by its title bar or WM_CLOSE.
#pragma once
#include <string>

#include "ui/frame.h"
#include "ui/messagebox_private.h"

namespace Ui {

// One bit per button: also its control id and the box's result.
enum MessageBoxButtons {
    kMbOk = 1,
    kMbCancel = 2,
    kMbYes = 4,
    kMbNo = 8,
    kMbOpen = 16,
    kMbClose = 32,
    kMbIgnore = 64,
    kMbRetry = 128,
    kMbSave = 256,
};

template <class Content>
class CMessageBoxT : public CFrameT<CDialogBase> {
public:
    explicit CMessageBoxT(CParasite* owner);

    Content& GetContent() { return m_content; }
    void SetText(const std::wstring& text) { m_content.GetTextLabel().SetText(text, 0x81); }

    virtual void CreateContent() {
        RECT empty = {0, 0, 0, 0};
        m_content.Create(m_hWnd, &empty);
    }
    SIZE GetPreferredSize() override;

    WINKIT_BEGIN_MSG_MAP(CMessageBoxT)
        WINKIT_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINKIT_MESSAGE_HANDLER(WM_SIZE, OnSize)
        WINKIT_CHAIN_MSG_MAP(CFrameT<CDialogBase>)
    WINKIT_END_MSG_MAP()

protected:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled);

    Content m_content;
};

using CMessageBox = CMessageBoxT<DetailImp::CMessageBoxContent>;

class CLinkMessageBox : public CMessageBoxT<DetailImp::CLinkMessageBoxContent> {
public:
    using CMessageBoxT<DetailImp::CLinkMessageBoxContent>::CMessageBoxT;
    void SetLink(const std::wstring& text, const std::wstring& address) {
        m_content.SetLink(text, address);
    }
};

extern template class CMessageBoxT<DetailImp::CMessageBoxContent>;
extern template class CMessageBoxT<DetailImp::CLinkMessageBoxContent>;

// `value` is stored with the box and read by nothing.
int ShowErrorBox(CParasite* owner, const std::wstring& caption, const std::wstring& text,
                 int buttons, int value = 0);
int ShowInfoBox(CParasite* owner, const std::wstring& caption, const std::wstring& text,
                int buttons, int value = 0);
int ShowWarningBox(CParasite* owner, const std::wstring& caption, const std::wstring& text,
                   int buttons, int value = 0);
int ShowLinkMessageBox(CParasite* owner, const std::wstring& caption, const std::wstring& text,
                       const std::wstring& linkText, const std::wstring& linkAddress,
                       int buttons, int value = 0);

}  // namespace Ui
