// A text or an image sized to its content. A plain label passes a press on to
// its parent widget's window (so windows drag by their labels); a clickable
// label is a link that follows the mouse with state colours and posts a click.
#pragma once
#include <string>
#include <vector>

#include "ui/button.h"

namespace Ui {

class CLabel : public CWidgetBase {
public:
    CLabel(CParasite* parent, int id) : CWidgetBase(parent), m_id(id) {}
    ~CLabel() override;

    void SetText(const std::wstring& text, int align);
    const std::wstring& GetText() const { return m_text; }
    // The label shows the image (held as a share) instead of the text.
    void SetImage(ImagePtr image);
    Gdiplus::Image* GetImage() const { return m_image.get(); }
    int SetTextColors(const std::vector<Gdiplus::ARGB>& colors);
    int GetState() const { return m_state; }
    int GetId() const { return m_id; }

    SIZE GetPreferredSize() override;
    void PaintContent(HDC dc, const RECT& rect, const RECT& screenRect,
                      CParasite* requester) override;

    // Public state the owner sets after construction.
    bool m_clickable = false;
    bool m_antiAlias = false;

    WINKIT_BEGIN_MSG_MAP(CLabel)
        WINKIT_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroyLabel)
        WINKIT_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        WINKIT_MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
        WINKIT_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        WINKIT_MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
        WINKIT_CHAIN_MSG_MAP(CWidgetBase)
    WINKIT_END_MSG_MAP()

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        ResizeToPreferred();
        return 1;
    }
    // The image goes; the widget base then releases the drawing resources.
    LRESULT OnDestroyLabel(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    int WidthKeepingLines(int width, int height, int layout);
    int EffectiveState() const {
        return (m_hWnd && !IsWindowEnabled()) ? kStateDisabled : m_state;
    }

    // Wider than any window the label can be given.
    static constexpr int kWidestLayout = 0x8000;

    int m_id;
    int m_state = kStateNormal;
    int m_align = kAlignDefault;
    bool m_tracking = false;
    std::wstring m_text;
    ImagePtr m_image;
    Gdiplus::ARGB m_textColors[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
};

}  // namespace Ui
