// Runs what loads the installer's delay-loaded DLLs and the message-text
// library, started the way the installer starts, linked with its imports:
// the signature check, a network text, the clock, the shell, the browser's
// strings, web requests and sockets. Writes one line per step to the file
// named first on its command line.
#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>
#include <mmsystem.h>
#include <wininet.h>
#include <winsock2.h>

#include <cstdio>
#include <string>

#include "util/authenticode.h"
#include "util/dll_search.h"
#include "util/trace.h"

int wmain(int argc, wchar_t** argv) {
    util::restrict_dll_search();
    if (argc < 2)
        return 2;
    FILE* out = _wfopen(argv[1], L"wb");
    if (!out)
        return 3;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const util::verified_file checked = util::verify_signed_file(self, L"");
    std::fprintf(out, "signature %lu\n", checked.result().code);
    std::fprintf(out, "text %ls\n", util::system_error_text(0x2FFFFFF0).c_str());
    std::fprintf(out, "clock %d\n", timeGetTime() != 0);
    wchar_t folder[MAX_PATH] = {};
    std::fprintf(out, "shell %d\n", SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 0, folder) == S_OK);
    BSTR text = SysAllocString(L"x");
    std::fprintf(out, "strings %d\n", text != nullptr);
    SysFreeString(text);
    HINTERNET web = InternetOpenW(L"probe", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    std::fprintf(out, "web %d\n", web != nullptr);
    if (web)
        InternetCloseHandle(web);
    WSADATA data;
    std::fprintf(out, "sockets %d\n", WSAStartup(MAKEWORD(2, 2), &data) == 0);
    WSACleanup();
    std::fclose(out);
    return 0;
}
