/*
 * Checks that the browser dialog lays out its title bar, view and OK button at fixed positions,
 * and that it ends with 0 whichever way it is closed. ProbeDlg lets the base class handle
 * WM_INITDIALOG first. It then records the laid-out rectangles, the texts and the view's event
 * cookie, and posts one message that ends the modal loop. The test compares those records after
 * DoModal returns. The fixture brackets each test with OLE initialisation and an owner frame.
 */
#include <gtest/gtest.h>

#include <string>

#include "gui_support.h"
#include "ui/browser_dlg.h"

namespace {

// Records the laid-out dialog once it is set up, then ends it the given way.
class ProbeDlg : public CBrowserDlg {
public:
    // Chooses the message Record posts to end the dialog: the OK button's command, WM_CLOSE, or a
    // command aimed at the title bar's own window.
    enum End { kByOk, kByClose, kByTitleBarClose };
    ProbeDlg(Ui::CParasite* parent, End end) : CBrowserDlg(parent), m_end(end) {}

    RECT dialogRect = {};
    RECT viewRect = {};
    RECT okRect = {};
    RECT titleBarRect = {};
    std::wstring title;
    std::wstring caption;
    // Starts true, so the expected false can only have come from Record.
    bool minimizeVisible = true;
    DWORD cookie = 0;

    WINKIT_BEGIN_MSG_MAP(ProbeDlg)
        if (uMsg == WM_INITDIALOG) {
            // The base handler runs first, so the children exist and are laid out before Record
            // reads them.
            CBrowserDlg::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
            Record();
            return TRUE;
        }
        WINKIT_CHAIN_MSG_MAP(CBrowserDlg)
    WINKIT_END_MSG_MAP()

private:
    void Record() {
        GetWindowRect(&dialogRect);
        viewRect = m_view.GetRect();
        okRect = m_okButton.GetRect();
        titleBarRect = m_titleBar.GetRect();
        title = m_titleBar.GetTitleLabel()->GetText();
        caption = m_okButton.GetText();
        minimizeVisible = m_titleBar.GetMinimizeButton()->IsWindowVisible();
        cookie = m_view.GetEventCookie();
        switch (m_end) {
        case kByOk:
            // Posted, not sent, so the dialog ends from its own modal loop after WM_INITDIALOG has
            // returned.
            PostMessage(WM_COMMAND, MAKEWPARAM(kOkId, BN_CLICKED), 0);
            break;
        case kByClose:
            PostMessage(WM_CLOSE);
            break;
        // The command goes to the title bar's window rather than the dialog, so the dialog can
        // only end through the title bar passing it on.
        case kByTitleBarClose:
            ::PostMessageW(m_titleBar.m_hWnd, WM_COMMAND, MAKEWPARAM(0x8000, 0), 0);
            break;
        }
    }
    End m_end;
};

class BrowserDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
        ASSERT_TRUE(owner.CreateAt(50, 50, 300, 200));
    }
    void TearDown() override {
        owner.DestroyWindow();
        ::OleUninitialize();
    }
    testui::Frame owner;
};

TEST_F(BrowserDlgTest, LaysOutTitleViewAndOkAndEndsWithZeroEveryWay) {
    for (ProbeDlg::End end : {ProbeDlg::kByOk, ProbeDlg::kByClose, ProbeDlg::kByTitleBarClose}) {
        ProbeDlg dlg(&owner, end);
        dlg.m_strFilePath = L"about:blank";
        // Each of the three ways must end the modal loop with 0, closing included, not only OK.
        EXPECT_EQ(dlg.DoModal(owner.m_hWnd), 0) << "end " << end;
        EXPECT_EQ(dlg.dialogRect.right - dlg.dialogRect.left, 640);
        EXPECT_EQ(dlg.dialogRect.bottom - dlg.dialogRect.top, 420);
        EXPECT_EQ(dlg.viewRect.left, 31);
        EXPECT_EQ(dlg.viewRect.top, 36 + 21);
        EXPECT_EQ(dlg.viewRect.right - dlg.viewRect.left, 578);
        EXPECT_EQ(dlg.viewRect.bottom - dlg.viewRect.top, 275);
        EXPECT_EQ(dlg.okRect.left, 509);
        EXPECT_EQ(dlg.okRect.top, 365);
        EXPECT_EQ(dlg.okRect.right - dlg.okRect.left, 100);
        EXPECT_EQ(dlg.okRect.bottom - dlg.okRect.top, 34);
        EXPECT_EQ(dlg.titleBarRect.left, 1);
        EXPECT_EQ(dlg.titleBarRect.top, 1);
        EXPECT_EQ(dlg.title, L"test frame");  // the owner's window title
        EXPECT_EQ(dlg.caption, L"OK");
        EXPECT_FALSE(dlg.minimizeVisible);
        // While the dialog was up, the view held a live connection to its control.
        EXPECT_NE(dlg.cookie, winkit::kNoEventCookie);
        EXPECT_EQ(dlg.m_view.GetEventCookie(), winkit::kNoEventCookie);  // gone with the dialog
    }
}

// With no parent there is no owner title to copy, and no file path is set either; the dialog still
// opens and ends with 0.
TEST_F(BrowserDlgTest, WithoutAParentTheTitleStaysEmpty) {
    ProbeDlg dlg(nullptr, ProbeDlg::kByOk);
    EXPECT_EQ(dlg.DoModal(nullptr), 0);
    EXPECT_EQ(dlg.title, L"");
}

}  // namespace
