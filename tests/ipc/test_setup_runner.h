// Runs the setup stand-in (zm_test_setup.exe) with a scenario file and the
// installer's parameters, and waits for it.
#pragma once
#include <windows.h>

#include <string>

// The exit code; 0xFFFFFFFF when it could not start, 0xFFFFFFFE when it ran
// for more than a minute.
inline DWORD run_test_setup(const std::wstring& program, const std::wstring& scenario, const std::wstring& dir) {
    std::wstring cmd = L"\"" + program + L"\" /verysilent /dir=\"" + dir + L"\" /lang=en";
    SetEnvironmentVariableW(L"ZM_TEST_SETUP_SCENARIO", scenario.c_str());
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"ZM_TEST_SETUP_SCENARIO", nullptr);
    if (!started) return 0xFFFFFFFFu;
    DWORD code = 0xFFFFFFFEu;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}
