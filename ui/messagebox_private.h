// The body widgets of the message boxes: icon, wrapped text, an optional link
// and a row of buttons chosen by a bit mask.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "ui/button.h"
#include "ui/label.h"

namespace Ui {
namespace DetailImp {

// The translated caption of a button bit; false for anything but the nine bits.
bool GetButtonCaption(int bit, std::wstring& caption);

class CMessageBoxContent : public CWidgetBase {
public:
    static constexpr int kLabelId = 0x8000;
    static constexpr int kButtonBand = 64;  // the band at the bottom the buttons stand in
    static constexpr int kButtonGap = 20;

    explicit CMessageBoxContent(CParasite* parent);
    ~CMessageBoxContent() override = default;

    CLabel& GetIconLabel() { return m_icon; }
    CLabel& GetTextLabel() { return m_text; }
    void SetButtons(int mask) { m_mask = mask; }
    int GetButtons() const { return m_mask; }
    void SetValue(int value) { m_value = value; }
    CButton* GetButton(int bit) const;

    virtual SIZE GetTextAreaSize();
    SIZE GetPreferredSize() override;
    void PaintBackground(HDC dc, const RECT& rect, const RECT& screenRect,
                         CParasite* requester) override;

    WINKIT_BEGIN_MSG_MAP(CMessageBoxContent)
        WINKIT_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroyContent)
        WINKIT_MESSAGE_HANDLER(WM_SIZE, OnSize)
        WINKIT_MESSAGE_HANDLER(WM_COMMAND, OnCommand)
        WINKIT_CHAIN_MSG_MAP(CWidgetBase)
    WINKIT_END_MSG_MAP()

protected:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroyContent(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled);
    void CreateButtons();
    // Places the icon and returns the text column's x; the buttons go in the band.
    int PlaceIcon();
    void PlaceButtons();
    static void Place(CWidgetBase& w, int x, int y, int cx, int cy);

    CLabel m_icon;
    CLabel m_text;
    int m_spaceLeft = 25, m_spaceTop = 30, m_spaceRight = 25, m_spaceBottom = 30;
    int m_mask = 0;
    int m_value = 0;  // stored for callers; nothing reads it
    std::map<int, std::unique_ptr<CButton>> m_buttons;
};

class CLinkMessageBoxContent : public CMessageBoxContent {
public:
    static constexpr int kLinkId = 10;

    explicit CLinkMessageBoxContent(CParasite* parent);

    void SetLink(const std::wstring& text, const std::wstring& address);
    CLabel& GetLinkLabel() { return m_link; }
    void SetLinkAddress(const std::wstring& address) { m_address = address; }

    SIZE GetTextAreaSize() override;

    WINKIT_BEGIN_MSG_MAP(CLinkMessageBoxContent)
        WINKIT_MESSAGE_HANDLER(WM_CREATE, OnCreateLink)
        WINKIT_COMMAND_ID_HANDLER(kLinkId, OnLinkClick)
        WINKIT_MESSAGE_HANDLER(WM_SIZE, OnSizeLink)
        WINKIT_CHAIN_MSG_MAP(CMessageBoxContent)
    WINKIT_END_MSG_MAP()

private:
    LRESULT OnCreateLink(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLinkClick(WORD, WORD, HWND, BOOL&);
    LRESULT OnSizeLink(UINT, WPARAM, LPARAM, BOOL&);

    CLabel m_link;
    std::wstring m_address;
};

}  // namespace DetailImp
}  // namespace Ui
