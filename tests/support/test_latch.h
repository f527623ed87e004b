// A one-shot latch for tests (a manual-reset Windows event, optionally named
// so that another process can open it). Waiting is never an interruption
// point of Boost.Thread, so a closure can block on it without being cut short.
#pragma once
#include <windows.h>

#include <string>

namespace zm_test {

// Long enough for a loaded machine; a passing test never waits this long.
constexpr DWORD kGenerousMs = 20000;

class latch {
public:
    latch() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    explicit latch(const std::wstring& name)
        : event_(CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
    ~latch() { if (event_) CloseHandle(event_); }
    latch(const latch&) = delete;
    latch& operator=(const latch&) = delete;

    void set() { SetEvent(event_); }
    bool wait(DWORD ms = kGenerousMs) const { return WaitForSingleObject(event_, ms) == WAIT_OBJECT_0; }
    bool is_set() const { return wait(0); }
    bool valid() const { return event_ != nullptr; }

private:
    HANDLE event_;
};

}  // namespace zm_test
