// The base of the toolkit's modal dialogs: a window-kit dialog from an
// in-memory template that carries a drawing object and paints like a widget.
#pragma once
#include "ui/parasite.h"
#include "ui/winkit/dialog.h"

namespace Ui {

class CDialogBase : public winkit::CIndirectDialogImpl<CDialogBase>, public CParasite {
public:
    explicit CDialogBase(CParasite* parent) : CParasite(&m_hWnd, parent) {}
    using CParasite::ShowWindow;

    // The code given to EndDialog; -1 when the dialog cannot be created.
    INT_PTR DoModal(HWND owner, LPARAM initParam = 0) {
        return CIndirectDialogImpl<CDialogBase>::DoModal(owner, initParam);
    }
    // Ends the dialog with the code.
    void Close(int code) override { EndDialog(code); }
    void DoInitTemplate();

    WINKIT_BEGIN_MSG_MAP(CDialogBase)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        WINKIT_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        WINKIT_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    WINKIT_END_MSG_MAP()

protected:
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
        ReleaseResources();
        return 0;
    }
    LRESULT OnPaint(UINT, WPARAM wp, LPARAM, BOOL&) { return PaintWindow(m_hWnd, wp, this); }
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

    // The window's size in pixels when it is made, where it is known before;
    // a window made at its final size spares a slow first resize. The frame
    // still sizes the window, in case the system's rounding differs.
    SIZE m_createSize = {0, 0};
};

}  // namespace Ui
