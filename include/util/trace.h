// The debug trace (one line per call to the debugger output) and the text of
// a Windows error code.
#pragma once
#include <string>

namespace util {

void trace_message(const char* fmt, ...);
void trace(const char* fmt, ...);

// Where trace lines go; the default hands them to OutputDebugStringA. Tests
// install their own to read the lines. Returns the previous sink.
using trace_sink = void (*)(const char* line);
trace_sink set_trace_sink(trace_sink sink);

// Inside a catch handler only: writes "<step> failed" and the exception's
// text when it has one. A line that cannot be written (no memory, a sink
// that throws) is given up, so that what the handler does next still runs.
void trace_failure(const char* step) noexcept;

// The event loops' end: "*** Warning ***" and text, two lines, given up as
// trace_failure's line is when they cannot be written.
void trace_warning(const char* text) noexcept;

std::wstring system_error_text(unsigned long code);

}  // namespace util
