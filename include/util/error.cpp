/*
 * Builds the library's CError, which traces itself once on construction when its code is a traced
 * one, and turns the thread's last Windows error into a util::ferror.
 */
#include "util/error.h"

#include <windows.h>

#include <cstdarg>

#include "util/format_detail.h"
#include "util/path.h"
#include "util/trace.h"

// A null path yields an empty file name instead of a crash.
CErrorSource::CErrorSource(const char* path, int line_)
    : line(line_), file(util::file_name(std::string(path ? path : ""))) {}

CError::CError(std::uint32_t code, const std::string& message, void* context,
               const std::string& file, std::int32_t line)
    : std::runtime_error(message), code_(code), context_(context), line_(line), file_(file) {
    // Only here: copies made by a throw do not trace again.
    Trace();
}

void CError::Trace() const {
    // True for codes with the top three bits set, such as 0xE0000001 from MakeCError.
    if (IsTraced())
        util::trace_message("CError: 0x%08x %s \n\t at %s:%d", code_, what(), file_.c_str(), line_);
}

CError MakeCError(const CErrorSource& source, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = util::detail::vformat(fmt, args);
    va_end(args);
    return CError(0xE0000001u, message, nullptr, source.file, source.line);
}

namespace util {

ferror last_error(const std::wstring& message) {
    // Read first, before any other call can overwrite the thread's error code.
    const DWORD code = GetLastError();
    return ferror(code ? static_cast<std::int32_t>(code) : -1, message);
}

}  // namespace util
