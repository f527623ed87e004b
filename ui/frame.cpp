#include "ui/frame.h"

#include "ui/winkit/module.h"

namespace Ui {
namespace detail {

namespace {
void SetIcon(HWND frame, WPARAM which, int cxMetric, int cyMetric) {
    // Shared: the system keeps one copy per size, and no frame has to free it.
    HANDLE icon = ::LoadImageW(winkit::AppModule().GetResourceInstance(), MAKEINTRESOURCEW(128),
                               IMAGE_ICON, ::GetSystemMetrics(cxMetric),
                               ::GetSystemMetrics(cyMetric), LR_DEFAULTCOLOR | LR_SHARED);
    if (icon) ::SendMessageW(frame, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
}
}  // namespace

void StripFrame(HWND frame) {
    const LONG style = ::GetWindowLongW(frame, GWL_STYLE);
    ::SetWindowLongW(frame, GWL_STYLE, style & ~(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME));
    // The system recomputes the frame only when asked; without it the old
    // caption stays in the non-client area.
    ::SetWindowPos(frame, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetIcon(frame, ICON_BIG, SM_CXICON, SM_CYICON);
    SetIcon(frame, ICON_SMALL, SM_CXSMICON, SM_CYSMICON);
}

void CentreFrame(HWND frame, CParasite* parent) {
    HWND over = nullptr;
    if (parent) over = winkit::CWindow(parent->GetOwnerWindow()).GetTopLevelWindow();
    winkit::CWindow(frame).CenterWindow(over);
}

}  // namespace detail
}  // namespace Ui
