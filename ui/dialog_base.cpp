#include "ui/dialog_base.h"

namespace Ui {

// Plain, visible, with a minimise box; the frame strips and sizes it before
// it is first shown.
void CDialogBase::DoInitTemplate() {
    m_template.Create(WS_VISIBLE | WS_MINIMIZEBOX, 0, 0, 0, 400, 200);
}

}  // namespace Ui
