/*
 * Keeps the installer to one copy: a named mutex is created and its handle kept in a
 * function-local static until released, its prior existence tells whether another copy runs, and a
 * window found by exact title can be brought forward.
 */
#include "instance.h"

#include "names.h"

HANDLE& InstanceMutex() {
    static HANDLE handle = nullptr;
    return handle;
}

bool AnotherCopyRuns() {
    HANDLE h = ::CreateMutexA(nullptr, FALSE, GetInstanceMutexName().c_str());
    // Read straight after the creation, before any other call can overwrite it; the handle is kept
    // even when the mutex existed already.
    DWORD error = ::GetLastError();
    if (h)
        InstanceMutex() = h;
    return h && error == ERROR_ALREADY_EXISTS;
}

HWND RaiseWindowTitled(const std::wstring& title) {
    HWND found = ::FindWindowExW(nullptr, nullptr, nullptr, title.c_str());
    if (found) {
        ::ShowWindow(found, SW_RESTORE);
        ::BringWindowToTop(found);
        ::SetForegroundWindow(found);
    }
    return found;
}

void ReleaseInstanceMutex() {
    HANDLE& h = InstanceMutex();
    if (h) {
        ::CloseHandle(h);
        h = nullptr;
    }
}
