// The language dialog shown before the main window: a list of the seven
// languages, OK, Cancel and its own close button.
#pragma once
#include <string>

#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/frame.h"
#include "ui/image.h"
#include "ui/label.h"

class CLangeuageSwitch : public Ui::CFrameT<Ui::CDialogBase> {
public:
    enum { kOkId = 0x8003, kCancelId = 0x8004, kCloseId = 0x8005, kListId = 0x8006 };

    CLangeuageSwitch();
    // Out of line, so that the destructor and its thunks for the other bases
    // are made in one unit only (see the .cpp).
    ~CLangeuageSwitch() override;

    // Runs the dialog, made at its background's size.
    INT_PTR DoModal(HWND owner);

    // The code chosen with OK; empty until then.
    const std::string& GetChosenCode() const { return m_code; }
    Ui::MyCComboBox& List() { return m_list; }
    Ui::CSpeButton& OkButton() { return m_ok; }
    Ui::CSpeButton& CancelButton() { return m_cancel; }
    Ui::CSpeButton& CloseButton() { return m_close; }
    Ui::CLabel& Prompt() { return m_prompt; }

    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                              DWORD mapId = 0) override;

private:
    LRESULT OnInitDialog();
    void OnSize();
    void OnComboCommand();
    void OnOK();

    Ui::CSpeButton m_ok;
    Ui::CSpeButton m_cancel;
    Ui::CSpeButton m_close;
    Ui::CLabel m_heading;
    Ui::CLabel m_prompt;
    Ui::MyCComboBox m_list;
    Ui::ImagePtr m_background;
    std::string m_code;
};
