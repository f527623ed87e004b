// The toolkit's drop-down list: the system combo box (drop-down list of
// owner-drawn fixed-height items with strings) with a face painted here in
// three looks and items drawn with a blue selection. It has no drawing object.
#pragma once
#include <windows.h>

#include "ui/gdiplus_api.h"
#include "ui/image.h"
#include "ui/winkit/controls.h"
#include "ui/winkit/window.h"

namespace Ui {

class MyCComboBox : public winkit::CWindowImpl<MyCComboBox, winkit::CWinTraits<0x56000000, 0>>,
                    public winkit::CComboBoxOps<MyCComboBox>,
                    public winkit::COwnerDraw<MyCComboBox> {
public:
    WINKIT_DECLARE_WND_SUPERCLASS(L"COMBOBOX")

    enum Look { kLookNormal = 0, kLookHover = 1, kLookDropped = 2 };
    static constexpr int kArrowImage = 246;
    static constexpr int kStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST |
                                  CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;

    MyCComboBox() = default;
    ~MyCComboBox() override;

    // The rectangle's height is the face's and the dropped list's together.
    HWND Create(HWND parent, const RECT& rc, UINT id);

    // After the list has closed: normal look, flags cleared, repainted.
    void ResetLook();
    int GetLook() const { return m_look; }
    bool IsClicked() const { return m_clicked; }
    bool IsTrackingLeave() const { return m_tracking; }

    void DrawItem(DRAWITEMSTRUCT* dis);
    void MeasureItem(MEASUREITEMSTRUCT* mis);

    WINKIT_BEGIN_MSG_MAP(MyCComboBox)
        WINKIT_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        WINKIT_MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
        WINKIT_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        WINKIT_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        WINKIT_REFLECTED_OWNER_DRAW()
        WINKIT_DEFAULT_REFLECTION_HANDLER()
    WINKIT_END_MSG_MAP()

private:
    LRESULT OnPaint(UINT, WPARAM wp, LPARAM, BOOL&);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& handled);
    void PaintFace(HDC dc);

    ImagePtr m_arrow;
    bool m_tracking = false;
    bool m_clicked = false;
    int m_look = kLookNormal;
};

}  // namespace Ui
