// The main window's message boxes, by translation literal ("key,text").
// Tests put their own answerer in place of the real boxes, which would wait
// for a click: it sees the key, the kind, the final text and the buttons.
#pragma once
#include <boost/function.hpp>
#include <string>

#include "checks.h"

namespace Ui {
class CParasite;
}

// The number before the first comma of a literal; 0 when there is none.
int LiteralKey(const wchar_t* literal);

// Shows the box of the literal, owned by owner, with an empty caption. The
// text is the literal's translation unless one is given (a filled-in
// format). A link box links the translations of 130003 and 130004. Returns
// the pressed button's bit, 0 when the box was closed; a box that ends by an
// exception is traced and counts as closed, which no question takes for Yes.
int ShowPrompt(Ui::CParasite* owner, zminst::box_kind kind, const wchar_t* literal, int buttons,
               const std::wstring& text = std::wstring());
