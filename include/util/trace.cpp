/*
 * Formats trace lines and hands each one to a replaceable sink, and turns Windows error codes into
 * text. The sink is an atomic function pointer that starts as OutputDebugStringA. Both trace and
 * trace_message format through vtrace. trace_failure and trace_warning swallow anything thrown
 * while they write. system_error_text looks in the system's message table first, then in
 * netmsg.dll.
 */
#include "util/trace.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <exception>

#include "util/dll_search.h"
#include "util/format_detail.h"

namespace util {
namespace {

void debugger_sink(const char* line) { OutputDebugStringA(line); }

// Never null: set_trace_sink puts the default back when given null.
std::atomic<trace_sink> g_sink{&debugger_sink};

void vtrace(const char* fmt, va_list args) {
    std::string line = detail::vformat(fmt, args);
    // The line and its line break go to the sink in one call.
    line += "\r\n";
    g_sink.load()(line.c_str());
}

// Copies the text that FormatMessage allocated with LocalAlloc, then frees it; null gives an empty
// text.
std::wstring take_message(wchar_t* buffer) {
    std::wstring text = buffer ? buffer : L"";
    if (buffer) LocalFree(buffer);
    return text;
}

}  // namespace

trace_sink set_trace_sink(trace_sink sink) {
    // Returns the previous sink, so a test can restore it.
    return g_sink.exchange(sink ? sink : &debugger_sink);
}

void trace_message(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vtrace(fmt, args);
    va_end(args);
}

void trace(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vtrace(fmt, args);
    va_end(args);
}

void trace_failure(const char* step) noexcept {
    try {
        try {
            // Rethrows the exception being handled, so that its type can be tested. The outer
            // catch drops anything that writing the line throws.
            throw;
        } catch (const std::exception& e) {
            trace_message("%s failed: %s", step, e.what());
        } catch (...) {
            trace_message("%s failed", step);
        }
    } catch (...) {
    }
}

void trace_warning(const char* text) noexcept {
    try {
        trace_message("%s", "*** Warning ***");
        trace_message("%s", text);
    } catch (...) {
    }
}

std::wstring system_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text, and the address of the pointer is passed
    // in place of a buffer.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_FROM_SYSTEM,
                             nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&buffer),
                             0, nullptr);
    std::wstring text = take_message(n ? buffer : nullptr);
    if (n == 0 && buffer) LocalFree(buffer);
    if (n == 0) {
        buffer = nullptr;
        // The network texts, read as data from the system folder's file only.
        const std::wstring path = system_dll_path(L"netmsg.dll");
        // Loaded as a data file, so its messages are read without running its code; an empty path
        // skips it.
        HMODULE net = path.empty() ? nullptr : LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (net) {
            n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                   FORMAT_MESSAGE_FROM_HMODULE,
                               net, code, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&buffer), 0,
                               nullptr);
            text = take_message(n ? buffer : nullptr);
            if (n == 0 && buffer) LocalFree(buffer);
            FreeLibrary(net);
        }
    }
    if (n == 0) return L"Error message not available.";
    // System messages end in a line break, so the trailing "\n" and then "\r" are stripped.
    if (!text.empty() && text.back() == L'\n') text.pop_back();
    if (!text.empty() && text.back() == L'\r') text.pop_back();
    return text;
}

}  // namespace util
