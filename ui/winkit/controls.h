// Window kit: helpers for the system's controls. The operations are mixins
// over the window object's handle, so a control implementation can take them
// beside its own window implementation.
#pragma once
#include <windows.h>

#include <string>

#include "ui/winkit/window.h"

namespace winkit {

// Combo-box requests; T is a CWindow (or derives from one).
template <class T>
class CComboBoxOps {
public:
    int AddString(const wchar_t* text) { return Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
    int GetCount() { return Send(CB_GETCOUNT, 0, 0); }
    int GetCurSel() { return Send(CB_GETCURSEL, 0, 0); }
    int SetCurSel(int index) { return Send(CB_SETCURSEL, static_cast<WPARAM>(index), 0); }
    int SetItemHeight(int index, int height) {
        return Send(CB_SETITEMHEIGHT, static_cast<WPARAM>(index), height);
    }
    // The item's text; empty for an index that does not exist.
    std::wstring GetLBText(int index) {
        const int len = Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        if (len <= 0) return std::wstring();
        std::wstring text(static_cast<size_t>(len) + 1, L'\0');
        const int got = Send(CB_GETLBTEXT, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(&text[0]));
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return text;
    }

private:
    int Send(UINT msg, WPARAM wp, LPARAM lp) {
        return static_cast<int>(static_cast<T*>(this)->SendMessage(msg, wp, lp));
    }
};

class CComboBox : public CWindow, public CComboBoxOps<CComboBox> {
public:
    using CWindow::CWindow;
};

// Owner-draw items for a control whose parent reflects WM_DRAWITEM,
// WM_MEASUREITEM, WM_COMPAREITEM and WM_DELETEITEM to it. T may override
// DrawItem, MeasureItem, CompareItem and DeleteItem; the defaults draw and
// measure nothing, compare as equal and delete nothing.
template <class T>
class COwnerDraw {
public:
    void DrawItem(DRAWITEMSTRUCT*) {}
    void MeasureItem(MEASUREITEMSTRUCT*) {}
    int CompareItem(COMPAREITEMSTRUCT*) { return 0; }
    void DeleteItem(DELETEITEMSTRUCT*) {}

    BOOL ProcessReflectedOwnerDraw(UINT msg, LPARAM lp, LRESULT& result) {
        T* self = static_cast<T*>(this);
        switch (msg) {
        case kReflectBase + WM_DRAWITEM:
            self->DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lp));
            result = TRUE;
            return TRUE;
        case kReflectBase + WM_MEASUREITEM:
            self->MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lp));
            result = TRUE;
            return TRUE;
        case kReflectBase + WM_COMPAREITEM:
            result = self->CompareItem(reinterpret_cast<COMPAREITEMSTRUCT*>(lp));
            return TRUE;
        case kReflectBase + WM_DELETEITEM:
            self->DeleteItem(reinterpret_cast<DELETEITEMSTRUCT*>(lp));
            result = TRUE;
            return TRUE;
        default:
            return FALSE;
        }
    }
};

}  // namespace winkit

#define WINKIT_REFLECTED_OWNER_DRAW()                                                      \
    if (this->ProcessReflectedOwnerDraw(uMsg, lParam, lResult)) return TRUE;
