/*
 * Extends the system folder browser. In the new-style dialog with status text requested, a static
 * control under a fixed id is resized into a status line. OnInitialized fits that line once.
 * OnSelChanged then writes each selection's file-system path there, or to the dialog's own status
 * text otherwise.
 */
#include "ui/browse_folder_dialog.h"

#include "util/string_conv.h"

namespace Ui {

CBrowseFolderDialog::CBrowseFolderDialog(HWND owner, const wchar_t* title, UINT flags,
                                         const wchar_t* initialFolder, bool expand)
    : CFolderDialogBase(owner, title, flags) {
    // A null or empty initial folder leaves the dialog's default starting point.
    if (initialFolder && *initialFolder) SetInitialFolder(initialFolder, expand);
}

bool CBrowseFolderDialog::HasStatusLine(HWND dialog) {
    HWND status = dialog ? ::GetDlgItem(dialog, kStatusId) : nullptr;
    wchar_t name[16] = {0};
    // The class name is read into 16 characters and compared ignoring case; no dialog, no control
    // or another class gives false.
    return status && ::GetClassNameW(status, name, 16) && util::same_ignoring_case(name, L"Static");
}

void CBrowseFolderDialog::FitStatusLine(HWND dialog) {
    if (!HasStatusLine(dialog)) return;
    const UINT flags = SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER;
    // Fallback text height, kept when the font above gives no negative character height.
    int h = 11;
    RECT r = {0, 0, 0, 0};
    // The control above moves up one pixel and loses h from its bottom. Its rectangle in dialog
    // coordinates then places the status line. Example: top 100, bottom 300, h 12 gives the
    // control height 188, and the status line top 289 and height 18.
    if (HWND above = ::GetDlgItem(dialog, kAboveStatusId)) {
        LOGFONTW lf = {};
        HFONT font = reinterpret_cast<HFONT>(::SendMessageW(above, WM_GETFONT, 0, 0));
        // A negative lfHeight is a character height: -12 gives h 12.
        if (font && ::GetObjectW(font, sizeof(lf), &lf) && lf.lfHeight < 0) h = -lf.lfHeight;
        ::GetWindowRect(above, &r);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        ::SetWindowPos(above, nullptr, r.left, r.top - 1, r.right - r.left, r.bottom - h - r.top,
                       flags);
    }
    HWND status = ::GetDlgItem(dialog, kStatusId);
    ::EnableWindow(status, TRUE);
    const LONG style = ::GetWindowLongW(status, GWL_STYLE);
    // No-prefix shows "&" as it is, and path ellipsis shortens a long path in its middle.
    if ((style & (SS_NOPREFIX | SS_PATHELLIPSIS)) != (SS_NOPREFIX | SS_PATHELLIPSIS))
        ::SetWindowLongW(status, GWL_STYLE, style | SS_NOPREFIX | SS_PATHELLIPSIS);
    ::SetWindowPos(status, nullptr, r.left, r.bottom - h + 1, r.right - r.left, h + h / 2, flags);
}

void CBrowseFolderDialog::OnInitialized() {
    // Only the new-style dialog that asked for status text gets the fitted line.
    if ((m_flags & BIF_NEWDIALOGSTYLE) && (m_flags & BIF_STATUSTEXT)) FitStatusLine(m_hWnd);
}

void CBrowseFolderDialog::OnSelChanged(LPCITEMIDLIST item) {
    if (!(m_flags & BIF_STATUSTEXT) || !item) return;
    wchar_t path[MAX_PATH] = {0};
    // An item with no file-system path leaves the status unchanged.
    if (!::SHGetPathFromIDListW(item, path)) return;
    if ((m_flags & BIF_NEWDIALOGSTYLE) && HasStatusLine(m_hWnd))
        ::SetDlgItemTextW(m_hWnd, kStatusId, path);
    else
        SetStatusText(path);
}

}  // namespace Ui
