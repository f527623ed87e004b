/*
 * Wraps SHBrowseForFolderW. DoModal passes a Run record as the callback's data. BrowseCallback
 * stores the dialog window in m_hWnd and forwards initialization and selection changes to the
 * virtual hooks. An exception in a hook cancels the dialog and is rethrown from DoModal. The
 * chosen item list belongs to the object and is freed on the next run or on destruction.
 */
#include "ui/winkit/folder_dialog.h"

#include <exception>

#include "ui/winkit/window.h"
#include "util/trace.h"

namespace winkit {

CFolderDialogBase::CFolderDialogBase(HWND owner, const wchar_t* title, UINT flags)
    : m_flags(flags), m_owner(owner), m_title(title ? title : L"") {}

CFolderDialogBase::~CFolderDialogBase() {
    // The item list comes from SHBrowseForFolderW and is freed with CoTaskMemFree.
    if (m_pidl) ::CoTaskMemFree(m_pidl);
}

void CFolderDialogBase::SetInitialFolder(const std::wstring& path, bool expand) {
    m_initial = path;
    m_expand = expand;
}

void CFolderDialogBase::SetStatusText(const wchar_t* text) {
    // Without a running dialog, this request does nothing.
    if (m_hWnd) ::SendMessageW(m_hWnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(text));
}

void CFolderDialogBase::SetSelection(const wchar_t* path) {
    // TRUE in wParam marks lParam as a path string rather than an item list.
    if (m_hWnd) ::SendMessageW(m_hWnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(path));
}

namespace {
// Lives on DoModal's stack during the modal call, and the callback reaches it through its data
// argument.
struct Run {
    CFolderDialogBase* self;
    std::exception_ptr caught;
};
}  // namespace

int CALLBACK CFolderDialogBase::BrowseCallback(HWND hwnd, UINT msg, LPARAM lp, LPARAM data) {
    auto* run = reinterpret_cast<Run*>(data);
    CFolderDialogBase* self = run->self;
    try {
        switch (msg) {
        case BFFM_INITIALIZED:
            self->m_hWnd = hwnd;
            if (!self->m_initial.empty()) {
                self->SetSelection(self->m_initial.c_str());
                // Only the new dialog style accepts BFFM_SETEXPANDED.
                if (self->m_expand && (self->m_flags & BIF_NEWDIALOGSTYLE))
                    ::SendMessageW(hwnd, BFFM_SETEXPANDED, TRUE,
                                   reinterpret_cast<LPARAM>(self->m_initial.c_str()));
            }
            self->OnInitialized();
            break;
        case BFFM_SELCHANGED:
            self->m_hWnd = hwnd;
            self->OnSelChanged(reinterpret_cast<LPCITEMIDLIST>(lp));
            break;
        default:
            break;
        }
    } catch (...) {
        util::trace_failure("folder dialog callback");
        // Only the first exception is kept; later ones are only traced.
        if (!run->caught) run->caught = std::current_exception();
        // The dialog has no end call of its own: cancel it.
        ::PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    }
    // The browse dialog expects 0 from the callback for these notifications.
    return 0;
}

INT_PTR CFolderDialogBase::DoModal(HWND owner) {
    // A null owner keeps the one given to the constructor.
    if (owner) m_owner = owner;
    // Frees the previous result first, so a cancel leaves GetSelectedItem null and GetFolderPath
    // empty.
    if (m_pidl) {
        ::CoTaskMemFree(m_pidl);
        m_pidl = nullptr;
    }
    m_path.clear();
    Run run{this, nullptr};
    BROWSEINFOW bi = {};
    bi.hwndOwner = m_owner;
    bi.pszDisplayName = m_display;
    bi.lpszTitle = m_title.c_str();
    bi.ulFlags = m_flags;
    bi.lpfn = &BrowseCallback;
    bi.lParam = reinterpret_cast<LPARAM>(&run);
    m_pidl = ::SHBrowseForFolderW(&bi);
    // The dialog's window is gone by now; clearing it makes SetStatusText and SetSelection do
    // nothing.
    m_hWnd = nullptr;
    // Rethrown before the result is looked at. Any item list stays in m_pidl and is freed later.
    if (run.caught) std::rethrow_exception(run.caught);
    if (!m_pidl) return IDCANCEL;
    wchar_t path[MAX_PATH] = {0};
    // An item with no file-system path still gives IDOK, with an empty path.
    if (::SHGetPathFromIDListW(m_pidl, path)) m_path = path;
    return IDOK;
}

}  // namespace winkit
