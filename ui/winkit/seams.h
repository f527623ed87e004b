// The window kit's seams, for tests. A setter installs its function and
// returns the one it replaces; null (or empty) puts the real step back.
#pragma once
#include <windows.h>

#include <boost/function.hpp>

namespace winkit {
namespace seams {

// The step of DragByCaption that enters the system's move loop.
using caption_drag_fn = void (*)(HWND frame);
caption_drag_fn set_caption_drag(caption_drag_fn fn);

// Called with a dialog's window once its WM_INITDIALOG has been answered, so
// that tests can drive a modal run.
using dialog_init_fn = boost::function<void(HWND)>;
dialog_init_fn set_dialog_init(dialog_init_fn fn);

}  // namespace seams
}  // namespace winkit
