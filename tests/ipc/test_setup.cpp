// A stand-in for the product's setup program, for the tests: it takes the
// parameters the installer passes, reports over the setup queue and follows a
// scenario chosen by the test (file named by ZM_TEST_SETUP_SCENARIO), one
// command per line:
//   send <type> <value> [text]   a progress record
//   raw <hex>                    arbitrary message bytes (a broken record)
//   sleep <ms>                   a pause
//   wait <path>                  until the file exists (60 s at most)
//   touch <path>                 make a file (tells the test we got here)
//   child                        start a waiting child and report it as kind 0
//   file <relative path>         create a file below /dir= (and its folders), list it
//   reg <HKLM subkey>            create a key and list it
//   rollback                     write the listed items to RollBack.ini
//   unpack                       make a file in %TEMP%, as a setup unpacks its helpers
//   exit <code>                  end now with that code
// Without a scenario it reports the three stages and completion. When
// ZM_TEST_SETUP_LOG names a file, the command line, the parsed /dir= and
// /lang=, the program's own path, the size of that file and the TEMP and TMP
// it was given are written there first (UTF-8, one per line), and its whole
// environment, one entry a line, to the same name with ".env" appended.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/ipc_manager.h"
#include "util/string_conv.h"

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

// "/dir=" is followed by a quoted folder, "/lang=" by a code up to a blank.
std::wstring param(const std::wstring& cmd, const std::wstring& key) {
    auto p = cmd.find(key);
    if (p == std::wstring::npos) return L"";
    p += key.size();
    if (p < cmd.size() && cmd[p] == L'"') {
        auto e = cmd.find(L'"', p + 1);
        return cmd.substr(p + 1, e == std::wstring::npos ? std::wstring::npos : e - p - 1);
    }
    auto e = cmd.find(L' ', p);
    return cmd.substr(p, e == std::wstring::npos ? std::wstring::npos : e - p);
}

bool wait_for(const std::wstring& path) {
    for (int i = 0; i < 6000; ++i) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(10);
    }
    return false;
}

int child_main() {
    // Lives until its parent's test ends it, or a minute passes.
    Sleep(60000);
    return 0;
}

}  // namespace

int wmain() {
    const std::wstring cmd = GetCommandLineW();
    if (cmd.find(L" /child") != std::wstring::npos) return child_main();
    const std::wstring dir = param(cmd, L"/dir=");
    const std::wstring lang = param(cmd, L"/lang=");
    const std::wstring log = env(L"ZM_TEST_SETUP_LOG");
    if (!log.empty()) {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW(self, GetFileExInfoStandard, &data);
        std::ofstream out(log.c_str(), std::ios::binary);
        out << util::wide_to_utf8(cmd) << "\n" << util::wide_to_utf8(dir) << "\n"
            << util::wide_to_utf8(lang) << "\n" << util::wide_to_utf8(self) << "\n" << data.nFileSizeLow << "\n"
            << util::wide_to_utf8(env(L"TEMP")) << "\n" << util::wide_to_utf8(env(L"TMP")) << "\n";
        std::ofstream block((log + L".env").c_str(), std::ios::binary);
        if (wchar_t* all = GetEnvironmentStringsW()) {
            for (const wchar_t* e = all; *e; e += wcslen(e) + 1) block << util::wide_to_utf8(e) << "\n";
            FreeEnvironmentStringsW(all);
        }
    }
    const std::string queue = GetSetupQueueName();
    if (!ipc_open_queue(queue.c_str(), 0)) return 3;

    std::vector<std::string> lines;
    const std::wstring scenario = env(L"ZM_TEST_SETUP_SCENARIO");
    if (scenario.empty()) {
        lines = {"send 1 100", "send 2 100", "send 3 100", "send 4 0"};
    } else {
        std::ifstream in(scenario.c_str());
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
    }
    std::vector<std::wstring> files, keys;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string verb, rest;
        words >> verb;
        std::getline(words >> std::ws, rest);
        if (verb == "send") {
            int type = 0, value = 0;
            std::istringstream args(rest);
            args >> type >> value;
            std::string text;
            std::getline(args >> std::ws, text);
            if (!ipc_send_progress(queue.c_str(), type, text.c_str(), value)) return 4;
        } else if (verb == "raw") {
            std::string bytes;
            for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
                bytes.push_back(static_cast<char>(std::strtoul(rest.substr(i, 2).c_str(), nullptr, 16)));
            if (!ipc_send_bytes(queue.c_str(), bytes.data(), static_cast<int>(bytes.size()))) return 4;
        } else if (verb == "sleep") {
            Sleep(static_cast<DWORD>(std::atoi(rest.c_str())));
        } else if (verb == "wait") {
            if (!wait_for(util::utf8_to_wide(rest))) return 5;
        } else if (verb == "touch") {
            std::ofstream(util::utf8_to_wide(rest).c_str()).put('x');
        } else if (verb == "child") {
            wchar_t self[MAX_PATH];
            GetModuleFileNameW(nullptr, self, MAX_PATH);
            std::wstring line_w = L"\"" + std::wstring(self) + L"\" /child";
            STARTUPINFOW si = {};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi = {};
            if (!CreateProcessW(self, &line_w[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
                return 6;
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            if (!ipc_send_progress(queue.c_str(), 0, "child", static_cast<int>(pi.dwProcessId))) return 4;
        } else if (verb == "file") {
            const std::wstring path = dir + L"\\" + util::utf8_to_wide(rest);
            // As a setup does: the folders on the way are made first.
            for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
                CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
            std::ofstream(path.c_str()).put('x');
            files.push_back(path);
        } else if (verb == "reg") {
            HKEY key = nullptr;
            const std::wstring sub = util::utf8_to_wide(rest);
            // In the 32-bit view, as the product's 32-bit setup writes, on
            // either build.
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                                nullptr, &key, nullptr) == ERROR_SUCCESS)
                RegCloseKey(key);
            // Listed as the rollback reads it: the path below HKEY_LOCAL_MACHINE.
            keys.push_back(sub);
        } else if (verb == "rollback") {
            const std::wstring ini = dir + L"\\RollBack.ini";
            WritePrivateProfileStringW(L"RollBack", nullptr, nullptr, ini.c_str());
            for (std::size_t i = 0; i < files.size(); ++i)
                WritePrivateProfileStringW(L"RollBack", (L"File_" + std::to_wstring(i)).c_str(),
                                           files[i].c_str(), ini.c_str());
            for (std::size_t i = 0; i < keys.size(); ++i)
                WritePrivateProfileStringW(L"RollBack", (L"Rege_" + std::to_wstring(i)).c_str(),
                                           keys[i].c_str(), ini.c_str());
        } else if (verb == "unpack") {
            const std::wstring helper = env(L"TEMP") + L"\\helper.tmp";
            HANDLE h = CreateFileW(helper.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) return 7;
            CloseHandle(h);
        } else if (verb == "exit") {
            return std::atoi(rest.c_str());
        }
    }
    return 0;
}
