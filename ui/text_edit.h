// A single-line text field: a native edit control inside the widget's
// margins and border, with an optional attached button at its right end whose
// click goes to the owner as WM_COMMAND (identifier, lParam 1).
#pragma once
#include <memory>
#include <string>

#include "ui/button.h"

namespace Ui {

// A GDI colour of an ARGB value: red, green and blue kept, alpha dropped.
inline COLORREF ArgbToColorref(Gdiplus::ARGB argb) {
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

class CTextEdit : public CWidgetBase {
public:
    CTextEdit(CParasite* parent, int id);
    ~CTextEdit() override;

    // Replaces the attached button with a new one (images are the owner's
    // to give); creates its window and lays out when the widget exists.
    CButton* CreateButton();
    CButton* GetButton() const { return m_button.get(); }
    HWND GetEdit() const { return m_edit; }
    std::wstring GetText() const;
    void UpdateLayout();

    SIZE GetPreferredSize() override;
    void PaintContent(HDC, const RECT&, const RECT&, CParasite*) override {}

    WINKIT_BEGIN_MSG_MAP(CTextEdit)
        WINKIT_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroyEdit)
        WINKIT_MESSAGE_HANDLER(WM_SIZE, OnSize)
        WINKIT_MESSAGE_HANDLER(WM_CTLCOLOREDIT, OnCtlColorEdit)
        WINKIT_MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorEdit)
        WINKIT_COMMAND_ID_HANDLER(m_id, OnCommand)
        WINKIT_CHAIN_MSG_MAP(CWidgetBase)
    WINKIT_END_MSG_MAP()

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroyEdit(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&) {
        UpdateLayout();
        return 1;
    }
    LRESULT OnCtlColorEdit(UINT, WPARAM wp, LPARAM lp, BOOL&);
    LRESULT OnCommand(WORD code, WORD, HWND, BOOL&);
    void DropBrush();

    int m_id;
    HFONT m_editFont = nullptr;
    winkit::CWindow m_edit;
    std::unique_ptr<CButton> m_button;
    // The GDI brush of an opaque background, kept while the colour stays.
    HBRUSH m_brush = nullptr;
    Gdiplus::ARGB m_brushColor = 0;
};

}  // namespace Ui
