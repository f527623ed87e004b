// The child program of the process tests.
//   exit N                 ends with exit code N
//   hold READY GO N        sets the named event READY, waits for the named
//                          event GO, then ends with N (98 after a minute, so
//                          that a failed test leaves nothing running)
//   print TEXT             writes TEXT to standard output, ends with 0
// Anything else ends with 99: the tests read that as "my parameters did not
// arrive as parameters". With ZM_TEST_CHILD_LINE naming a file, the child
// first writes its command line there (UTF-16, written under another name
// and renamed, so that a test never reads half of it).
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

void WriteCommandLine() {
    wchar_t file[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"ZM_TEST_CHILD_LINE", file, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    const std::wstring partial = std::wstring(file) + L".part";
    HANDLE h = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const wchar_t* line = GetCommandLineW();
    DWORD written = 0;
    WriteFile(h, line, static_cast<DWORD>(std::wcslen(line) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(h);
    MoveFileExW(partial.c_str(), file, MOVEFILE_REPLACE_EXISTING);
}

int main() {
    WriteCommandLine();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 97;
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"exit" && argc == 3) return _wtoi(argv[2]);
    if (mode == L"hold" && argc == 5) {
        HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
        HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
        if (!ready || !go) return 96;
        SetEvent(ready);
        return WaitForSingleObject(go, 60000) == WAIT_OBJECT_0 ? _wtoi(argv[4]) : 98;
    }
    if (mode == L"print" && argc == 3) {
        const int units = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, nullptr, 0, nullptr, nullptr);
        std::string text(units > 0 ? units - 1 : 0, '\0');
        if (units > 1) WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, &text[0], units, nullptr, nullptr);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                  &written, nullptr);
        return 0;
    }
    return 99;
}
