// The 36-pixel caption strip of a borderless frame: a title label, a minimise
// and a close button; it closes, minimises and drags the frame it belongs to
// (the window of its parent drawing object).
#pragma once
#include "ui/button.h"
#include "ui/label.h"

namespace Ui {

class CTitleBar : public CWidgetBase {
public:
    static constexpr int kCloseId = 0x8000;  // also the title label's
    static constexpr int kMinimizeId = 0x8001;
    static constexpr int kHeight = 36;

    explicit CTitleBar(CParasite* parent);

    CButton* GetCloseButton() { return &m_close; }
    CButton* GetMinimizeButton() { return &m_minimize; }
    CLabel* GetTitleLabel() { return &m_title; }

    WINKIT_BEGIN_MSG_MAP(CTitleBar)
        WINKIT_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        WINKIT_MESSAGE_HANDLER(WM_SIZE, OnSize)
        WINKIT_COMMAND_ID_HANDLER(kCloseId, OnClose)
        WINKIT_COMMAND_ID_HANDLER(kMinimizeId, OnMinimize)
        WINKIT_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        WINKIT_CHAIN_MSG_MAP(CWidgetBase)
    WINKIT_END_MSG_MAP()

private:
    HWND Frame() const;
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnClose(WORD, WORD, HWND, BOOL&);
    LRESULT OnMinimize(WORD, WORD, HWND, BOOL&);
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);

    CLabel m_title;
    CButton m_minimize;
    CButton m_close;
};

}  // namespace Ui
