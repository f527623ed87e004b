// Starts a program and prints how many milliseconds passed until one of its
// top-level windows was shown, then ends it. Both programs of the start-up
// benchmark are started through this, so they are started the same way.
//   first_shown <program> [timeout-ms]   prints "<ms>" or "timeout"
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {
struct Search {
    DWORD pid;
    bool found;
};

BOOL CALLBACK Visit(HWND hwnd, LPARAM lp) {
    Search* search = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid == search->pid && ::IsWindowVisible(hwnd)) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

double Since(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency) {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_shown <program> [timeout-ms]\n");
        return 2;
    }
    const DWORD timeout = argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 20000;
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    LARGE_INTEGER start, frequency;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    if (!::CreateProcessW(argv[1], &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "cannot start the program (error %lu)\n", ::GetLastError());
        return 1;
    }
    // Polled at about a millisecond: the window list is all a hook would
    // report, and polling needs nothing of the program under test.
    ::timeBeginPeriod(1);
    double shown = -1;
    for (;;) {
        Search search = {pi.dwProcessId, false};
        ::EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
        const double t = Since(start, frequency);
        if (search.found) {
            shown = t;
            break;
        }
        if (t > timeout || ::WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    ::timeEndPeriod(1);
    ::TerminateProcess(pi.hProcess, 0);
    ::WaitForSingleObject(pi.hProcess, 5000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    if (shown < 0) {
        std::printf("timeout\n");
        return 1;
    }
    std::printf("%.1f\n", shown);
    return 0;
}
