/*
 * Closes a widget by destroying its window and ending the message loop.
 */
#include "ui/widget_base.h"

namespace Ui {

void CWidgetBase::Close(int code) {
    DestroyWindow();
    ::PostQuitMessage(code);
}

}  // namespace Ui
