// The folder picker: the system's browse-for-folder dialog, with a status
// line under the tree in the new-style dialog, which has none of its own.
#pragma once
#include <string>

#include "ui/winkit/folder_dialog.h"

namespace Ui {

class CBrowseFolderDialog : public winkit::CFolderDialogBase {
public:
    static constexpr int kStatusId = 14145;
    static constexpr int kAboveStatusId = 14146;

    CBrowseFolderDialog(HWND owner, const wchar_t* title, UINT flags,
                        const wchar_t* initialFolder = nullptr, bool expand = true);

    void OnInitialized() override;
    void OnSelChanged(LPCITEMIDLIST item) override;

    // Makes room for a status line of one and a half text lines at the
    // bottom of the control above it. Only a static control is taken for
    // the status line: other dialogs (Wine's among them) keep another kind
    // of control under that id, which the change would make unusable.
    static void FitStatusLine(HWND dialog);
    static bool HasStatusLine(HWND dialog);
};

}  // namespace Ui
