// The child-window base of all widgets: a window-kit window carrying a
// drawing object that paints it.
#pragma once
#include "ui/parasite.h"
#include "ui/winkit/window.h"

namespace Ui {

class CWidgetBase : public winkit::CWindowImpl<CWidgetBase>, public CParasite {
public:
    explicit CWidgetBase(CParasite* parent) : CParasite(&m_hWnd, parent) {}
    using CParasite::ShowWindow;

    // Destroys the window, then posts the quit message with the code.
    void Close(int code) override;

    WINKIT_BEGIN_MSG_MAP(CWidgetBase)
        WINKIT_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        WINKIT_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        WINKIT_MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    WINKIT_END_MSG_MAP()

protected:
    LRESULT OnPaint(UINT, WPARAM wp, LPARAM, BOOL&) { return PaintWindow(m_hWnd, wp, this); }
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnShowWindow(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
        ReleaseResources();
        return 0;
    }
    // Repaints the whole window without erasing.
    void Repaint() { Invalidate(false); }
};

}  // namespace Ui
