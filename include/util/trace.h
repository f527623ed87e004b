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

std::wstring system_error_text(unsigned long code);

}  // namespace util
