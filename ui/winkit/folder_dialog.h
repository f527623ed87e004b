// Window kit: the system's browse-for-folder dialog.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <string>

namespace winkit {

class CFolderDialogBase {
public:
    CFolderDialogBase(HWND owner, const wchar_t* title, UINT flags);
    virtual ~CFolderDialogBase();
    CFolderDialogBase(const CFolderDialogBase&) = delete;
    CFolderDialogBase& operator=(const CFolderDialogBase&) = delete;

    // Folder selected when the dialog opens; expanded too when asked (only
    // the new-style dialog can expand).
    void SetInitialFolder(const std::wstring& path, bool expand = true);
    // IDOK with the chosen folder, or IDCANCEL. An exception caught in the
    // dialog's callbacks is rethrown here after the dialog has ended.
    INT_PTR DoModal(HWND owner = nullptr);
    const std::wstring& GetFolderPath() const { return m_path; }
    LPCITEMIDLIST GetSelectedItem() const { return m_pidl; }

    virtual void OnInitialized() {}
    virtual void OnSelChanged(LPCITEMIDLIST) {}

    // While the dialog runs: its window, and the standard requests to it.
    HWND m_hWnd = nullptr;
    void SetStatusText(const wchar_t* text);
    void SetSelection(const wchar_t* path);

protected:
    UINT m_flags;

private:
    static int CALLBACK BrowseCallback(HWND hwnd, UINT msg, LPARAM lp, LPARAM data);

    HWND m_owner;
    std::wstring m_title;
    std::wstring m_initial;
    bool m_expand = false;
    std::wstring m_path;
    LPITEMIDLIST m_pidl = nullptr;
    wchar_t m_display[MAX_PATH] = {0};
};

}  // namespace winkit
