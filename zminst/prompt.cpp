#include "prompt.h"

#include <cwchar>

#include "ui/messagebox.h"
#include "ui/translator.h"
#include "util/trace.h"
#include "seams.h"

namespace {

zminst::seams::prompt_fn& Seam() {
    static zminst::seams::prompt_fn fn;
    return fn;
}

}  // namespace

zminst::seams::prompt_fn zminst::seams::set_prompt(prompt_fn fn) {
    zminst::seams::prompt_fn old = Seam();
    Seam() = std::move(fn);
    return old;
}

int LiteralKey(const wchar_t* literal) {
    if (!literal || !std::wcschr(literal, L','))
        return 0;
    return static_cast<int>(std::wcstol(literal, nullptr, 10));
}

int ShowPrompt(Ui::CParasite* owner, zminst::box_kind kind, const wchar_t* literal, int buttons,
               const std::wstring& text) {
    // A box that ends by an exception (the window kit hands on what a window
    // procedure of the thread threw while the box's loop ran) is a box closed
    // without an answer: nothing leaves the handler that showed it.
    try {
        const std::wstring shown = text.empty() ? Ui::Tr(literal) : text;
        if (Seam())
            return Seam()(LiteralKey(literal), kind, shown, buttons);
        switch (kind) {
        case zminst::box_kind::error: return Ui::ShowErrorBox(owner, L"", shown, buttons);
        case zminst::box_kind::information: return Ui::ShowInfoBox(owner, L"", shown, buttons);
        case zminst::box_kind::warning: return Ui::ShowWarningBox(owner, L"", shown, buttons);
        case zminst::box_kind::link:
            return Ui::ShowLinkMessageBox(owner, L"", shown, Ui::Tr(L"130003,www.kavro.com"),
                                          Ui::Tr(L"130004,https://www.kavro.com/"), buttons);
        case zminst::box_kind::none: break;
        }
    } catch (...) {
        util::trace_failure("a message box");
    }
    return 0;
}
