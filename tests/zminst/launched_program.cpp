// Stands in for the installed product: writes its command line (UTF-16) to
// "launched.txt" beside its own file and ends, so that a test sees that it
// was started, from where and with what. The file is written under another
// name and then renamed, so that a test never reads half of it.
#include <windows.h>

#include <cwchar>
#include <string>

int main() {
    wchar_t self[MAX_PATH] = {};
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
        return 2;
    std::wstring folder = self;
    folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
    const std::wstring partial = folder + L"launched.part", marker = folder + L"launched.txt";
    const wchar_t* line = GetCommandLineW();
    HANDLE h = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    WriteFile(h, line, static_cast<DWORD>(std::wcslen(line) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(h);
    return MoveFileW(partial.c_str(), marker.c_str()) ? 0 : 4;
}
