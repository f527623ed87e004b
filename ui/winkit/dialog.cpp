/*
 * Runs modal dialogs from in-memory templates and routes their messages to the object that started
 * them. RunModal puts the object in the thread's creating slot and pushes a null modal entry. On
 * the dialog's first message, StartDialogProc binds the object to the window and swaps that entry
 * for the real handle. It then passes every message to the procedure GetDialogProc returns.
 * DialogProc runs the message map and the test init hook, and turns an exception into an ended
 * dialog with the exception kept in m_caught, which RunModal rethrows once the dialog is gone.
 */
#include "ui/winkit/dialog.h"

#include <cstring>
#include <cwchar>

#include "ui/winkit/module.h"
#include "util/trace.h"
#include "ui/winkit/seams.h"

namespace winkit {

namespace {
// The kind of binding of dialog objects (detail::Bind).
const wchar_t kDialogBinding[] = L"winkit.dialog";

// Messages whose dialog-procedure result is the answer itself rather than
// "handled", with the answer in DWLP_MSGRESULT.
bool ReturnsValueDirectly(UINT msg) {
    switch (msg) {
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return true;
    default:
        return false;
    }
}
// Holds the test hook. A default-constructed boost::function is empty, so DialogProc skips it
// until set_dialog_init installs one.
winkit::seams::dialog_init_fn& InitHook() {
    static winkit::seams::dialog_init_fn hook;
    return hook;
}
}  // namespace

// The previous hook is returned so a test can put it back; passing an empty function removes the
// hook.
winkit::seams::dialog_init_fn winkit::seams::set_dialog_init(dialog_init_fn hook) {
    winkit::seams::dialog_init_fn old = InitHook();
    InitHook() = std::move(hook);
    return old;
}

void CDialogTemplate::Create(DWORD style, DWORD exStyle, short x, short y, short cx, short cy,
                             const wchar_t* caption) {
    if (!caption) caption = L"";
    // Counts the terminating null too: a caption "OK" takes 3 units, 6 bytes.
    const size_t captionUnits = std::wcslen(caption) + 1;
    // header, then menu (0), class (0), caption; no font block
    const size_t bytes = sizeof(DLGTEMPLATE) + 2 * sizeof(WORD) + captionUnits * sizeof(WCHAR);
    // Rounds up to whole zero-filled DWORDs, so the two zero words for menu and class and any
    // padding are already in place. E.g. an 18-byte header, 4 bytes of words and a 6-byte caption
    // make 28 bytes, which is 7 DWORDs.
    m_data.assign((bytes + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    auto* base = reinterpret_cast<unsigned char*>(m_data.data());
    DLGTEMPLATE hdr = {};
    // DS_SETFONT is cleared because no font block follows the caption; with the flag set, the
    // dialog manager would read one.
    hdr.style = style & ~static_cast<DWORD>(DS_SETFONT);
    hdr.dwExtendedStyle = exStyle;
    hdr.cdit = 0;
    hdr.x = x;
    hdr.y = y;
    hdr.cx = cx;
    hdr.cy = cy;
    std::memcpy(base, &hdr, sizeof(hdr));
    // The caption starts after the header and the two zero words for menu and class.
    unsigned char* p = base + sizeof(DLGTEMPLATE) + 2 * sizeof(WORD);
    std::memcpy(p, caption, captionUnits * sizeof(WCHAR));
}

INT_PTR CDialogImplBase::RunModal(const DLGTEMPLATE* tmpl, HWND owner, LPARAM initParam) {
    // Refuses a missing template or an object whose dialog is already open; -1 is also
    // DialogBoxIndirectParamW's failure result.
    if (!tmpl || m_hWnd) return -1;
    m_caught = nullptr;
    // Notes whether an exception was already pending on the thread, so that one is left for the
    // outer loop rather than rethrown here.
    const bool pendingBefore = detail::HasPending();
    // The null modal entry stands for a dialog window that does not exist yet; CatchInProcedure's
    // IsWindow check ends nothing for it.
    detail::SetCreating(static_cast<CDialogImplBase*>(this));
    detail::EnterModal(nullptr);
    INT_PTR result = ::DialogBoxIndirectParamW(AppModule().GetModuleInstance(), tmpl, owner,
                                               &StartDialogProc, initParam);
    // Pops this run's modal entry: the dialog's handle, or null if the dialog never got a message.
    detail::LeaveModal();
    // Empties the creating slot in case the dialog failed before StartDialogProc took the object.
    detail::TakeCreating();
    // An exception from this dialog's own procedure is rethrown ahead of one pending from another
    // window of the thread.
    if (m_caught) {
        std::exception_ptr e = m_caught;
        m_caught = nullptr;
        std::rethrow_exception(e);
    }
    if (!pendingBefore) detail::RethrowPending();
    return result;
}

INT_PTR CALLBACK CDialogImplBase::StartDialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<CDialogImplBase*>(detail::Bound(kDialogBinding, hwnd));
    if (!self) {
        self = static_cast<CDialogImplBase*>(detail::TakeCreating());
        if (!self) return FALSE;
        // If binding fails, the dialog ends at once with -1, and RunModal returns that.
        if (!detail::Bind(kDialogBinding, hwnd, self)) {
            ::EndDialog(hwnd, -1);
            return FALSE;
        }
        self->m_hWnd = hwnd;
        // Replaces the null entry with the real handle, so an exception in any window procedure of
        // the thread now ends this dialog.
        detail::LeaveModal();
        detail::EnterModal(hwnd);
    }
    return self->GetDialogProc()(hwnd, msg, wp, lp);
}

INT_PTR CALLBACK CDialogImplBase::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<CDialogImplBase*>(detail::Bound(kDialogBinding, hwnd));
    if (!self) return FALSE;
    LRESULT result = 0;
    BOOL handled = FALSE;
    try {
        handled = self->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0);
        if (msg == WM_INITDIALOG) {
            const winkit::seams::dialog_init_fn hook = InitHook();  // it may replace itself
            if (hook) hook(hwnd);
        }
    } catch (...) {
        // Only the first exception is kept; later ones, for example during teardown, are only
        // traced.
        if (!self->m_caught) self->m_caught = std::current_exception();
        util::trace_failure("dialog procedure");
        // Clearing handled gives the message the dialog manager's default processing.
        handled = FALSE;
        ::EndDialog(hwnd, -1);
    }
    // WM_NCDESTROY is the last message for this handle, so the binding is released here through
    // detail::Unbind.
    if (msg == WM_NCDESTROY) {
        detail::Unbind(self, hwnd, kDialogBinding);
        return handled;
    }
    if (!handled) return FALSE;
    // E.g. a handled WM_CTLCOLORSTATIC returns its brush as the procedure's result.
    if (ReturnsValueDirectly(msg)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

}  // namespace winkit
