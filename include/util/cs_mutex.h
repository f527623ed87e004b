// A recursive lock on a Windows critical section, and its scope guard.
#pragma once
#include <windows.h>

namespace util {

class cs_mutex {
public:
    cs_mutex() { InitializeCriticalSectionAndSpinCount(&cs_, 2000); }
    ~cs_mutex() { DeleteCriticalSection(&cs_); }
    cs_mutex(const cs_mutex&) = delete;
    cs_mutex& operator=(const cs_mutex&) = delete;
    void lock() { EnterCriticalSection(&cs_); }
    void unlock() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

class cs_guard {
public:
    explicit cs_guard(cs_mutex* m) : m_(m) { m_->lock(); }
    ~cs_guard() { m_->unlock(); }
    cs_guard(const cs_guard&) = delete;
    cs_guard& operator=(const cs_guard&) = delete;

private:
    cs_mutex* m_;
};

}  // namespace util
