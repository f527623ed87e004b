// The language dialog with real fonts: its prompt in every language.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "langeuageSwitch.h"
#include "languages.h"
#include "resource.h"
#include "tests/ui/gui_support.h"
#include "ui/image.h"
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

// Whether a widget holds the decoded image of the resource: Png shares a
// live one, and else decodes one of its own that no one else holds.
bool Held(unsigned id) { return Ui::Png(id).use_count() > 1; }

bool SameRendering(HWND a, HWND b) {
    std::unique_ptr<testui::Canvas> x(testui::Render(a)), y(testui::Render(b));
    if (x->width() != y->width() || x->height() != y->height()) return false;
    for (int j = 0; j < x->height(); ++j)
        for (int i = 0; i < x->width(); ++i)
            if (x->At(i, j) != y->At(i, j)) return false;
    return true;
}

// The first paint decodes only the looks it shows; a hover or pressed look
// is decoded when the mouse first asks for it and drawn as a button given
// every image at once draws it.
TEST(LanguageDialog, DecodesHoverAndPressedLooksWhenFirstShown) {
    CLangeuageSwitch d;
    bool seen = false;
    const winkit::seams::dialog_init_fn old = winkit::seams::set_dialog_init([&](HWND hwnd) {
        seen = true;
        const unsigned later[] = {IDB_LANG_BUTTON_HOVER, IDB_LANG_BUTTON_PRESSED, IDB_LANG_CLOSE_HOVER,
                                  IDB_LANG_CLOSE_PRESSED};
        for (Ui::CSpeButton* b : {&d.OkButton(), &d.CancelButton(), &d.CloseButton()})
            delete testui::Render(b->m_hWnd);
        for (unsigned id : later) EXPECT_FALSE(Held(id)) << id;
        for (unsigned id : {IDB_LANG_BUTTON_NORMAL, IDB_LANG_BUTTON_SELECTED, IDB_LANG_CLOSE_NORMAL})
            EXPECT_TRUE(Held(id)) << id;

        Ui::CSpeButton& ok = d.OkButton();
        ok.SendMessage(WM_MOUSEMOVE);
        delete testui::Render(ok.m_hWnd);
        EXPECT_TRUE(Held(IDB_LANG_BUTTON_HOVER));
        EXPECT_FALSE(Held(IDB_LANG_BUTTON_PRESSED));
        RECT empty = {0, 0, 0, 0};
        Ui::CSpeButton eager(&d, 0);
        if (!eager.Create(hwnd, &empty)) {
            ADD_FAILURE() << "no button made";
            d.Close(0);
            return;
        }
        eager.SetImages({Ui::Png(IDB_LANG_BUTTON_NORMAL), Ui::Png(IDB_LANG_BUTTON_HOVER),
                         Ui::Png(IDB_LANG_BUTTON_PRESSED), Ui::Png(IDB_LANG_BUTTON_SELECTED)});
        eager.SetText(ok.GetText(), 0x84);
        eager.SetFixedSize(ok.GetWidth(), ok.GetHeight());
        eager.SetPosition(ok.GetLeft(), ok.GetTop());
        eager.SetState(Ui::kStateHover);
        EXPECT_TRUE(SameRendering(ok.m_hWnd, eager.m_hWnd));
        ok.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON);
        eager.SetState(Ui::kStatePressed);
        EXPECT_TRUE(SameRendering(ok.m_hWnd, eager.m_hWnd));
        eager.SetState(Ui::kStateSelected);
        EXPECT_FALSE(SameRendering(ok.m_hWnd, eager.m_hWnd));  // the looks differ
        ok.SendMessage(WM_MOUSELEAVE);  // the pair as it was: OK selected
        eager.DestroyWindow();
        d.Close(0);
    });
    EXPECT_EQ(d.DoModal(nullptr), 0);
    winkit::seams::set_dialog_init(old);
    EXPECT_TRUE(seen);
}

}  // namespace
