// Turns a widget window or a dialog into a borderless top-level frame: the
// system caption and frame go, the application icon comes, a title bar lies
// across the top, the frame joins the thread's message loop, sizes itself
// and centres itself.
#pragma once
#include <algorithm>
#include <string>
#include <type_traits>

#include "ui/dialog_base.h"
#include "ui/title_bar.h"
#include "ui/winkit/module.h"

namespace Ui {

namespace detail {
// Removes the system caption and frame and gives the application icon.
void StripFrame(HWND frame);
// Over the top-level window above the parent's window, else over the owner
// or the work area.
void CentreFrame(HWND frame, CParasite* parent);
}  // namespace detail

template <class T>
class CFrameT : public T, public winkit::CMessageFilter, public winkit::CIdleHandler {
public:
    static constexpr int kDefaultWidth = 400;
    static constexpr int kDefaultHeight = 200;

    explicit CFrameT(CParasite* parent) : T(parent), m_titleBar(this) {}
    // An object destroyed while its window lives unbinds before the window
    // goes, so WM_DESTROY never reaches the frame: leave the loop here too.
    ~CFrameT() override { LeaveMessageLoop(); }

    CTitleBar& GetTitleBar() { return m_titleBar; }
    void SetTitle(const std::wstring& text) {
        m_titleBar.GetTitleLabel()->SetText(text, kAlignDefault);
    }

    SIZE GetPreferredSize() override {
        if (this->HasFixedSize()) return this->GetFixedSize();
        return {kDefaultWidth, kDefaultHeight};
    }
    BOOL PreTranslateMessage(MSG* msg) override {
        return this->m_hWnd && ::IsDialogMessageW(this->m_hWnd, msg);
    }
    BOOL OnIdle() override { return FALSE; }
    // Turns a press on the frame's own area into a drag; routed by owners
    // that want it.
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
        winkit::DragByCaption(this->m_hWnd);
        return 0;
    }

    WINKIT_BEGIN_MSG_MAP(CFrameT)
        WINKIT_MESSAGE_HANDLER(WM_CREATE, OnCreateFrame)
        WINKIT_MESSAGE_HANDLER(WM_INITDIALOG, OnCreateFrame)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroyFrame)
        WINKIT_MESSAGE_HANDLER(WM_SIZE, OnSizeFrame)
        WINKIT_MESSAGE_HANDLER(WM_CLOSE, OnCloseFrame)
        WINKIT_CHAIN_MSG_MAP(T)
    WINKIT_END_MSG_MAP()

protected:
    LRESULT OnCreateFrame(UINT, WPARAM, LPARAM, BOOL& handled) {
        m_titleBar.Create(this->m_hWnd);
        detail::StripFrame(this->m_hWnd);
        if (winkit::CMessageLoop* loop = winkit::AppModule().GetMessageLoop()) {
            loop->AddMessageFilter(this);
            loop->AddIdleHandler(this);
        }
        // A frame made at its size is not sized again: sizing a top-level
        // window costs round trips to the window system even when the size
        // stays, and activates the hidden window before its time.
        const SIZE preferred = this->GetPreferredSize();
        if (this->GetWidth() != preferred.cx || this->GetHeight() != preferred.cy) this->ResizeToPreferred();
        detail::CentreFrame(this->m_hWnd, this->GetParentParasite());
        handled = FALSE;
        return 0;
    }
    LRESULT OnDestroyFrame(UINT, WPARAM, LPARAM, BOOL& handled) {
        LeaveMessageLoop();
        handled = FALSE;
        return 0;
    }
    void LeaveMessageLoop() {
        if (winkit::CMessageLoop* loop = winkit::AppModule().GetMessageLoop()) {
            loop->RemoveMessageFilter(this);
            loop->RemoveIdleHandler(this);
        }
    }
    LRESULT OnSizeFrame(UINT, WPARAM, LPARAM, BOOL&) {
        if (m_titleBar.m_hWnd) {
            const int border = static_cast<int>(this->m_borderWidth);
            m_titleBar.MoveWindow(border, border, std::max(this->GetWidth() - 2 * border, 0),
                                  m_titleBar.m_fixedHeight, true);
        }
        return 1;
    }
    LRESULT OnCloseFrame(UINT, WPARAM, LPARAM, BOOL&) {
        if constexpr (std::is_base_of<CDialogBase, T>::value) {
            this->EndDialog(0);
        } else {
            this->DestroyWindow();
            ::PostQuitMessage(0);
        }
        return 0;
    }

    CTitleBar m_titleBar;
};

}  // namespace Ui
