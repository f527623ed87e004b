// No DLL comes from the installer's own folder. A copy of a program is put in
// a folder of its own with a DLL planted beside it under the names of the
// system DLLs it uses; Wine, told to prefer a DLL found there ("native,builtin"
// for the copy, as Windows does for a name it does not know), then loads the
// planted one wherever the program asks for a bare name.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "test_latch.h"

namespace {

std::wstring Beside(const wchar_t* name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

bool Present(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Content(const std::wstring& path) {
    std::string bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n)
        bytes.append(buffer, n);
    CloseHandle(f);
    return bytes;
}

// A copy of a program of the build, in a fresh folder, with the planted DLL
// beside it under each name and Wine's preference for those names set for
// the copy's file name.
class PlantedFolder : public ::testing::Test {
protected:
    void Plant(const wchar_t* program, const wchar_t* copyName, const std::vector<std::wstring>& dlls) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"zm_planted_" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << GetLastError();
        copy_ = folder_ + L"\\" + copyName;
        ASSERT_TRUE(CopyFileW(Beside(program).c_str(), copy_.c_str(), FALSE)) << GetLastError();
        key_ = std::wstring(L"Software\\Wine\\AppDefaults\\") + copyName + L"\\DllOverrides";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        for (const std::wstring& dll : dlls) {
            planted_.push_back(folder_ + L"\\" + dll + L".dll");
            ASSERT_TRUE(CopyFileW(Beside(L"zm_test_planted.dll").c_str(), planted_.back().c_str(), FALSE))
                << GetLastError();
            const wchar_t value[] = L"native,builtin";
            RegSetValueExW(key, dll.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
        }
        RegCloseKey(key);
    }
    void TearDown() override {
        if (!key_.empty())
            RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str());
        if (folder_.empty())
            return;
        WIN32_FIND_DATAW found;
        HANDLE list = FindFirstFileW((folder_ + L"\\*").c_str(), &found);
        if (list != INVALID_HANDLE_VALUE) {
            do
                DeleteFileW((folder_ + L"\\" + found.cFileName).c_str());
            while (FindNextFileW(list, &found));
            FindClose(list);
        }
        RemoveDirectoryW(folder_.c_str());
    }
    // Starts the copy with that command line; the process's handle.
    HANDLE Start(const std::wstring& arguments) {
        std::wstring line = L"\"" + copy_ + L"\" " + arguments;
        // No handles of the test's: a copy that fails on a planted DLL starts
        // the debugger, which must not hold the test's output open.
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(copy_.c_str(), &line[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                            folder_.c_str(), &si, &pi))
            return nullptr;
        CloseHandle(pi.hThread);
        return pi.hProcess;
    }
    // The planted DLLs that were loaded as programs.
    std::vector<std::wstring> Loaded() const {
        std::vector<std::wstring> loaded;
        for (const std::wstring& dll : planted_)
            if (Present(dll + L".loaded"))
                loaded.push_back(dll.substr(folder_.size() + 1));
        return loaded;
    }
    std::wstring folder_, copy_, key_;
    std::vector<std::wstring> planted_;
};

std::string Join(const std::vector<std::wstring>& names) {
    std::string all;
    for (const std::wstring& n : names)
        all += std::string(n.begin(), n.end()) + " ";
    return all;
}

// The paths that load each delay-loaded DLL and the message texts, in a
// program linked and started as the installer is.
TEST_F(PlantedFolder, DelayLoadedDllsAndTheMessageTextsComeFromTheSystemFolder) {
    Plant(L"zm_test_dll_probe.exe", L"zm_planted_probe.exe",
          {L"wintrust", L"crypt32", L"oleaut32", L"shell32", L"wininet", L"winmm", L"ws2_32", L"netmsg"});
    HANDLE process = Start(L"\"" + folder_ + L"\\steps.txt\"");
    ASSERT_TRUE(process) << GetLastError();
    const DWORD waited = WaitForSingleObject(process, zm_test::kGenerousMs);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, zm_test::kGenerousMs);
    }
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Join(Loaded()), "");
    const std::string steps = Content(folder_ + L"\\steps.txt");
    // Every step ran, with the system's own DLLs.
    for (const char* step : {"signature ", "text Error message not available.\n", "clock 1\n", "shell 1\n",
                             "strings 1\n", "web 1\n", "sockets 1\n"})
        EXPECT_NE(steps.find(step), std::string::npos) << step << " in:\n" << steps;
    EXPECT_EQ(steps.find("planted"), std::string::npos) << steps;
}

// The copy's language dialog, once shown.
bool DialogShown(DWORD pid) {
    HWND dialog = FindWindowW(L"#32770", L"Kavro Zelmora");
    DWORD owner = 0;
    GetWindowThreadProcessId(dialog, &owner);
    return dialog && owner == pid && IsWindowVisible(dialog);
}

// The installer itself, up to its first window: what it imports and loads
// at its start, GDI+ included. Not oleaut32: Wine's GDI+ imports it, and
// Wine, unlike Windows, where it is a known DLL, then takes the planted one.
TEST_F(PlantedFolder, TheInstallerStartsWithItsOwnDllsOnly) {
    Plant(L"zminst_loopback.exe", L"zm_planted_installer.exe",
          {L"gdiplus", L"wintrust", L"crypt32", L"shell32", L"wininet", L"winmm", L"ws2_32", L"netmsg"});
    HANDLE process = Start(L"");
    ASSERT_TRUE(process) << GetLastError();
    bool shown = false;
    for (DWORD waited = 0; !shown && waited < zm_test::kGenerousMs; waited += 50) {
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0)
            break;
        shown = DialogShown(GetProcessId(process));
    }
    TerminateProcess(process, 0);
    WaitForSingleObject(process, zm_test::kGenerousMs);
    CloseHandle(process);
    EXPECT_TRUE(shown) << "the language dialog did not show";
    EXPECT_EQ(Join(Loaded()), "");
}

}  // namespace
