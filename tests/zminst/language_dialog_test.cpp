// The language dialog with real fonts: its prompt in every language.
#include <gtest/gtest.h>

#include <string>

#include "langeuageSwitch.h"
#include "languages.h"
#include "tests/ui/gui_support.h"
#include "ui/translator.h"
#include "ui/winkit/dialog.h"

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
        const winkit::DialogInitHook old = winkit::SetDialogInitHook([&](HWND hwnd) {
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
        winkit::SetDialogInitHook(old);
        EXPECT_TRUE(seen);
    }
    Ui::CTranslator::Instance().SetLanguage("en");
}

}  // namespace
