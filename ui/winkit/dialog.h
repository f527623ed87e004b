// Window kit: modal dialogs built from an in-memory template.
#pragma once
#include <boost/function.hpp>
#include <exception>
#include <vector>

#include "ui/winkit/window.h"

namespace winkit {

// An in-memory dialog template (plain DLGTEMPLATE, no controls). The words are
// kept DWORD-aligned as the dialog manager requires.
class CDialogTemplate {
public:
    bool IsEmpty() const { return m_data.empty(); }
    void Create(DWORD style, DWORD exStyle, short x, short y, short cx, short cy,
                const wchar_t* caption = L"");
    const DLGTEMPLATE* Get() const {
        return m_data.empty() ? nullptr : reinterpret_cast<const DLGTEMPLATE*>(m_data.data());
    }
    void Clear() { m_data.clear(); }

private:
    std::vector<DWORD> m_data;
};

class CDialogImplBase : public CMapWindow {
public:
    CDialogImplBase() = default;
    CDialogImplBase(const CDialogImplBase&) = delete;
    CDialogImplBase& operator=(const CDialogImplBase&) = delete;
    ~CDialogImplBase() override = default;

    virtual DLGPROC GetDialogProc() { return &DialogProc; }
    virtual void OnFinalMessage(HWND) {}

    bool EndDialog(INT_PTR code) { return m_hWnd && ::EndDialog(m_hWnd, code); }

    static INT_PTR CALLBACK StartDialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

protected:
    // Runs the dialog modally. An exception caught in its procedure (or in a
    // window procedure of its thread while it runs) ends the dialog and is
    // rethrown here once the dialog is gone.
    INT_PTR RunModal(const DLGTEMPLATE* tmpl, HWND owner, LPARAM initParam);

    std::exception_ptr m_caught;
};

// T provides DoInitTemplate(), which fills m_template, and its message map.
template <class T>
class CIndirectDialogImpl : public CDialogImplBase {
public:
    INT_PTR DoModal(HWND owner = ::GetActiveWindow(), LPARAM initParam = 0) {
        if (m_template.IsEmpty()) static_cast<T*>(this)->DoInitTemplate();
        return RunModal(m_template.Get(), owner, initParam);
    }

protected:
    CDialogTemplate m_template;
};

}  // namespace winkit
