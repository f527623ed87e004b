/*
 * Lays out a caption strip's title label and its minimise and close buttons on each resize. Their
 * commands and a left-button press on the strip become closing, minimising or dragging the parent
 * drawing object's window.
 */
#include "ui/title_bar.h"

#include <algorithm>

namespace Ui {

CTitleBar::CTitleBar(CParasite* parent)
    : CWidgetBase(parent), m_title(this, kCloseId), m_minimize(this, kMinimizeId),
      m_close(this, kCloseId) {
    // The width stays unfixed (-1); only the height is fixed at kHeight.
    SetFixedSize(-1, kHeight);
}

HWND CTitleBar::Frame() const {
    CParasite* parent = GetParentParasite();
    return parent ? parent->GetOwnerWindow() : nullptr;
}

LRESULT CTitleBar::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_close.Create(m_hWnd);
    m_minimize.Create(m_hWnd);
    m_title.Create(m_hWnd);
    handled = FALSE;  // on to the default processing
    return 0;
}

LRESULT CTitleBar::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
    const int W = GetWidth(), H = GetHeight();
    const int border = static_cast<int>(m_borderWidth);
    const int closeWidth = m_close.GetWidth();
    if (m_title.m_hWnd) {
        // Hidden buttons take no room. Width 400, no border, both buttons 36 wide and margin 10
        // give a title limit of 318.
        const int cw = m_close.IsWindowVisible() ? closeWidth : 0;
        const int mw = m_minimize.IsWindowVisible() ? m_minimize.GetWidth() : 0;
        // However narrow the strip, the title still wraps: a limit of 0
        // would turn wrapping off.
        m_title.SetTextLimit(std::max(W - border - mw - cw - m_marginLeft, 1), -1);
        m_title.SetWindowPos(nullptr, border + m_marginLeft, (H - m_title.GetHeight()) / 2, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER);
        m_title.Invalidate(true);
    }
    if (m_close.m_hWnd) {
        m_close.SetWindowPos(nullptr, W - closeWidth, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        m_close.Invalidate(true);
    }
    if (m_minimize.m_hWnd) {
        // Placed left of the close button's width even when the close button is hidden.
        m_minimize.SetWindowPos(nullptr, W - closeWidth - m_minimize.GetWidth(), 0, 0, 0,
                                SWP_NOSIZE | SWP_NOZORDER);
        m_minimize.Invalidate(true);
    }
    return 1;
}

LRESULT CTitleBar::OnClose(WORD, WORD, HWND, BOOL&) {
    winkit::CWindow(Frame()).PostMessage(WM_CLOSE);  // nothing without a frame
    return 0;
}

LRESULT CTitleBar::OnMinimize(WORD, WORD, HWND, BOOL&) {
    if (HWND frame = Frame()) ::ShowWindow(frame, SW_SHOWMINIMIZED);
    return 0;
}

LRESULT CTitleBar::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
    // The frame is passed, so the drag acts on the frame rather than on the strip.
    winkit::DragByCaption(Frame());
    return 0;
}

}  // namespace Ui
