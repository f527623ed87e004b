#include "ui/dialog_base.h"

namespace Ui {

namespace {
// The dialog units that the dialog manager turns into the nearest number of
// pixels to px, for base units of base pixels per `per` dialog units.
short ToDialogUnits(LONG px, int base, int per) {
    const int guess = ::MulDiv(px, per, base);
    for (int n : {guess, guess + 1, guess - 1})
        if (n > 0 && ::MulDiv(n, base, per) == px) return static_cast<short>(n);
    return static_cast<short>(guess > 0 ? guess : 1);
}
}  // namespace

// Plain, visible, with a minimise box; the frame strips and sizes it before
// it is first shown.
void CDialogBase::DoInitTemplate() {
    const DWORD style = WS_VISIBLE | WS_MINIMIZEBOX;
    short cx = 400, cy = 200;
    if (m_createSize.cx > 0 && m_createSize.cy > 0) {
        // The template gives the client area, in units of the system font
        // (it names no font of its own); the dialog manager adds the frame.
        RECT frame = {0, 0, 0, 0};
        ::AdjustWindowRectEx(&frame, style, FALSE, 0);
        const LONG units = ::GetDialogBaseUnits();
        cx = ToDialogUnits(m_createSize.cx - (frame.right - frame.left), LOWORD(units), 4);
        cy = ToDialogUnits(m_createSize.cy - (frame.bottom - frame.top), HIWORD(units), 8);
    }
    m_template.Create(style, 0, 0, 0, cx, cy);
}

}  // namespace Ui
