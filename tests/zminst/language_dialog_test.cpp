// The language dialog with real fonts: its prompt in every language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "langeuageSwitch.h"
#include "languages.h"
#include "tests/ui/gui_support.h"
#include "ui/translator.h"
#include "ui/winkit/dialog.h"
#include "ui/winkit/seams.h"

namespace {

RECT RectIn(HWND parent, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST(LanguageDialog, PromptShowsWholeAndFitsInEveryLanguage) {
    RegisterLanguages();
    for (const LanguageEntry& language : kLanguages) {
        SCOPED_TRACE(language.code);
        ASSERT_TRUE(Ui::CTranslator::Instance().SetLanguage(language.code));
        CLangeuageSwitch d;
        bool seen = false;
        const winkit::seams::dialog_init_fn old = winkit::seams::set_dialog_init([&](HWND hwnd) {
            seen = true;
            Ui::CLabel& prompt = d.Prompt();
            const RECT r = RectIn(hwnd, prompt.m_hWnd), list = RectIn(hwnd, d.List().m_hWnd);
            EXPECT_EQ(r.left, 57);
            EXPECT_EQ(r.top, 35);
            EXPECT_LE(r.right, d.GetWidth() - 1);  // inside the border
            EXPECT_LE(r.bottom, list.top);
            const std::wstring& text = prompt.GetText();
            EXPECT_EQ(text, Ui::Tr(L"112104,the built-in default"));
            EXPECT_TRUE(testui::ShowsEveryLine(prompt));
            d.Close(0);
        });
        EXPECT_EQ(d.DoModal(nullptr), 0);
        winkit::seams::set_dialog_init(old);
        EXPECT_TRUE(seen);
    }
    Ui::CTranslator::Instance().SetLanguage("en");
}

// Every size the dialog's window takes, from its creation on.
std::vector<SIZE> g_sizes;
LRESULT CALLBACK RecordSizes(int code, WPARAM wp, LPARAM lp) {
    const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lp);
    wchar_t cls[16] = {};
    if (code == HC_ACTION && GetClassNameW(m->hwnd, cls, 16) && std::wstring(cls) == L"#32770") {
        if (m->message == WM_NCCREATE) {
            const CREATESTRUCTW* cs = reinterpret_cast<const CREATESTRUCTW*>(m->lParam);
            g_sizes.push_back({cs->cx, cs->cy});
        } else if (m->message == WM_WINDOWPOSCHANGED) {
            const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(m->lParam);
            if (!(pos->flags & SWP_NOSIZE)) g_sizes.push_back({pos->cx, pos->cy});
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Resizing a window costs the first window's appearance a lot under Wine:
// the dialog is made at its background's size and never resized.
TEST(LanguageDialog, IsCreatedAtItsFinalSize) {
    g_sizes.clear();
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, RecordSizes, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    CLangeuageSwitch d;
    SIZE final = {};
    const winkit::seams::dialog_init_fn old = winkit::seams::set_dialog_init([&](HWND hwnd) {
        RECT r;
        GetWindowRect(hwnd, &r);
        final = {r.right - r.left, r.bottom - r.top};
        d.Close(0);
    });
    EXPECT_EQ(d.DoModal(nullptr), 0);
    winkit::seams::set_dialog_init(old);
    UnhookWindowsHookEx(hook);
    ASSERT_GT(final.cx, 0);
    ASSERT_FALSE(g_sizes.empty());
    for (const SIZE& s : g_sizes) {
        EXPECT_EQ(s.cx, final.cx);
        EXPECT_EQ(s.cy, final.cy);
    }
}

}  // namespace
