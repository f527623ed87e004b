/*
 * Builds the error's display text from its message, its code as 8 hex digits and the system's text
 * for that code.
 */
#include "tracking/native_error.h"

#include "util/format.h"
#include "util/trace.h"

namespace util {

std::wstring native_error::full_text() const {
    return L"Native system error: " + message_ +
           format(L"\r\nError details: 0x%08x, ", static_cast<unsigned>(code_)) +
           system_error_text(static_cast<unsigned long>(code_));
}

}  // namespace util
