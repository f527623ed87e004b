// Makes a folder or file link for a test. Wine makes no junctions: there a
// Unix symbolic link reached through the drive mapping stands in for one
// (Wine lists a link to a folder with FILE_ATTRIBUTE_REPARSE_POINT, a link to
// a file with nothing that tells). On Windows a symbolic link is made.
#pragma once
#include <windows.h>

#include <string>

namespace zm_test {

inline std::string unix_name(const std::wstring& path) {
    using to_unix = char* (*)(const wchar_t*);
    const auto convert = reinterpret_cast<to_unix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return std::string();
    char* name = convert(path.c_str());
    if (!name) return std::string();
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

inline std::wstring from_utf8(const std::string& text) {
    std::wstring out(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0],
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Runs a Unix program (Wine starts one when given one) and waits for it.
inline bool run_unix(std::wstring command) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, 20000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// A link at link to target, and whether it reports itself as a reparse
// point; false when it could not be made.
inline bool make_link(const std::wstring& link, const std::wstring& target, bool folder) {
    const std::string from = unix_name(link), to = unix_name(target);
    if (from.empty() || to.empty()) {
        using make_link = BOOLEAN(WINAPI*)(const wchar_t*, const wchar_t*, DWORD);
        const auto make = reinterpret_cast<make_link>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
        return make && make(link.c_str(), target.c_str(), folder ? 1 : 0) &&
               (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    if (!run_unix(L"/bin/ln -s \"" + from_utf8(to) + L"\" \"" + from_utf8(from) + L"\"")) return false;
    // The handle Wine gives back may end before the Unix program does.
    const DWORD tells = folder ? FILE_ATTRIBUTE_REPARSE_POINT : 0;
    for (int i = 0; i < 400; ++i) {
        const DWORD a = GetFileAttributesW(link.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & tells) == tells) return true;
        Sleep(5);
    }
    return false;
}

// link becomes a link to target (a folder); false when it could not be made.
inline bool make_folder_link(const std::wstring& link, const std::wstring& target) {
    return make_link(link, target, true);
}

// link becomes a link to target (a file). Under Wine nothing shows it as a
// link: code that must see one needs a seam there.
inline bool make_file_link(const std::wstring& link, const std::wstring& target) {
    return make_link(link, target, false);
}

// Removes the link itself. (Wine deletes what a link to a file points to
// when asked to delete the link, and refuses to remove a link to a folder
// that holds anything.)
inline bool remove_link(const std::wstring& link) {
    const std::string name = unix_name(link);
    if (name.empty()) return RemoveDirectoryW(link.c_str()) || DeleteFileW(link.c_str());
    if (!run_unix(L"/bin/rm -f \"" + from_utf8(name) + L"\"")) return false;
    for (int i = 0; i < 400; ++i) {
        if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
        Sleep(5);
    }
    return false;
}

// Moves a folder on the Unix side, where Wine's sharing rules do not reach:
// the stand-in for what Windows' rules let through while the folder is
// held, such as an empty folder turned into a junction in place. False
// without a Unix side.
inline bool unix_move(const std::wstring& from, const std::wstring& to) {
    const std::string a = unix_name(from), b = unix_name(to);
    if (a.empty() || b.empty()) return false;
    if (!run_unix(L"/bin/mv \"" + from_utf8(a) + L"\" \"" + from_utf8(b) + L"\"")) return false;
    // Wine may hand back the end before the Unix program's.
    for (int i = 0; i < 400; ++i) {
        if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
        Sleep(5);
    }
    return false;
}

}  // namespace zm_test
