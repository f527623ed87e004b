/*
 * Opens, lists, renames and deletes file-system entries relative to a held folder handle through
 * ntdll's native calls, which are looked up by name once, at first use, into one shared table.
 * Every open here ends in native_open, which adds synchronous I/O and complete-if-oplocked and
 * shows the name and options to a test hook. open_path turns a system path and a CreateFile
 * disposition into their native forms. The other helpers compare objects by volume and file index,
 * sort entries from their attributes, spot device names, and turn a held handle back into a drive
 * or UNC path that leads_to can check against the held object.
 */
#include "ntfile/ntfile.h"
#include "ntfile/seams.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <cwchar>

namespace ntfile {
namespace {

// Wraps a Win32 code in the system category, so callers compare results with ERROR_* values, as
// open_path does with ERROR_ALREADY_EXISTS.
boost::system::error_code system_error(DWORD code) {
    return boost::system::error_code(static_cast<int>(code), boost::system::system_category());
}

// The native calls that open, rename and delete relative to a folder handle.
// ntdll exports them on every Windows the installer runs on; they are looked
// up at run time, as the rest of the system's imports are by name only.

struct unicode_string {
    // Both lengths are in bytes, and the text needs no closing NUL: native_open sets them to
    // name.size() * sizeof(wchar_t), so a 5-character name gives 10.
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
};
// A non-null root makes name relative to that folder handle instead of a full native path.
struct object_attributes {
    ULONG length;
    HANDLE root;
    unicode_string* name;
    ULONG attributes;
    PVOID security;
    PVOID quality;
};
struct io_status {
    union {
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};
// The size handed to the system covers the header and only name_length bytes of name, so the
// characters after the name are not part of the request.
struct rename_information {
    BOOLEAN replace;
    HANDLE root;
    ULONG name_length;
    WCHAR name[MAX_PATH];   // a file name in the folder is shorter
};
struct disposition_information {
    BOOLEAN delete_file;
};

// case_insensitive goes in object_attributes.attributes; the others are create options combined
// per call, and open_in always adds open_reparse_point, so a link is opened as itself and not
// followed.
const ULONG case_insensitive = 0x40;
const ULONG synchronous_io = 0x20, non_directory = 0x40, open_reparse_point = 0x00200000;
// A user's oplock on what is opened never makes the open wait for its break:
// the open completes at once (STATUS_OPLOCK_BREAK_IN_PROGRESS is a success).
const ULONG complete_if_oplocked = 0x00000100, backup_intent = 0x00004000;
const int rename_class = 10, disposition_class = 13;

using create_fn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, object_attributes*, io_status*, LARGE_INTEGER*, ULONG, ULONG,
                               ULONG, ULONG, PVOID, ULONG);
using set_fn = LONG(NTAPI*)(HANDLE, io_status*, PVOID, ULONG, int);
using to_dos_fn = ULONG(NTAPI*)(LONG);
using query_dir_fn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, io_status*, PVOID, ULONG, int, BOOLEAN, unicode_string*,
                                  BOOLEAN);
using to_nt_path_fn = BOOLEAN(NTAPI*)(PCWSTR, unicode_string*, PCWSTR*, PVOID);

// Any export that is not found stays null. usable() needs only create, set and to_dos, so list and
// open_path check query_dir and to_nt_path themselves.
struct api {
    create_fn create = nullptr;
    set_fn set = nullptr;
    to_dos_fn to_dos = nullptr;
    query_dir_fn query_dir = nullptr;
    to_nt_path_fn to_nt_path = nullptr;
    api() {
        // ntdll is in every process from its start: nothing is loaded here.
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        // Without ntdll every pointer stays null and each call here fails with
        // ERROR_CALL_NOT_IMPLEMENTED.
        if (!ntdll) return;
        create = reinterpret_cast<create_fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
        set = reinterpret_cast<set_fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
        to_dos = reinterpret_cast<to_dos_fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        query_dir = reinterpret_cast<query_dir_fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
        to_nt_path = reinterpret_cast<to_nt_path_fn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U")));
    }
    bool usable() const { return create && set && to_dos; }
};

// As a function-local static, the lookups run once, at the first call, even when threads reach it
// together.
const api& calls() {
    static const api instance;
    return instance;
}

// Any non-negative status counts as success, the oplock-break status included; failures become
// Win32 codes through the system's own mapping.
boost::system::error_code status_error(LONG status) {
    if (status >= 0) return {};
    return system_error(calls().to_dos(status));
}

// Read atomically on every open and swapped by seams::set_open.
std::atomic<seams::open_fn> g_open_hook{nullptr};

// The one native open: name relative to folder (null: name is a native
// path), with the options given and, always, complete-if-oplocked.
boost::system::error_code native_open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                      ULONG disposition, ULONG options, file_handle& out, PVOID security) {
    if (!calls().usable()) return system_error(ERROR_CALL_NOT_IMPLEMENTED);
    // Calls on the handle then wait for completion, which set and list rely on because they pass
    // no event; SYNCHRONIZE is added to the access below for the same reason.
    options |= synchronous_io | complete_if_oplocked;
    // The hook sees the final options, so a test can check which flags reached the call.
    if (const seams::open_fn hook = g_open_hook.load()) hook(name, options);
    unicode_string text;
    text.buffer = const_cast<PWSTR>(name.c_str());
    text.length = text.maximum_length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_attributes attributes;
    // Zeroing leaves the quality field null before the fields set below.
    std::memset(&attributes, 0, sizeof attributes);
    attributes.length = sizeof attributes;
    attributes.root = folder;
    attributes.name = &text;
    attributes.attributes = case_insensitive;
    // Only open_or_make_in can pass a descriptor here, and it applies to an entry the call makes.
    attributes.security = security;
    io_status io;
    HANDLE h = INVALID_HANDLE_VALUE;
    // What the file is, is read through every handle (as CreateFile asks for).
    LONG status = calls().create(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0);
    // On failure out is left untouched; only open_path resets it beforehand.
    if (status < 0) return status_error(status);
    out.reset(h);
    return {};
}

boost::system::error_code open_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                  ULONG disposition, ULONG options, file_handle& out, PVOID security = nullptr) {
    // Every relative open adds open_reparse_point, so a link at name is opened itself.
    return native_open(folder, name, access, share, disposition, open_reparse_point | options, out, security);
}

// Shared by rename and mark_deleted: info_class picks which structure the system reads from info.
boost::system::error_code set(HANDLE h, void* info, std::size_t size, int info_class) {
    if (!calls().usable()) return system_error(ERROR_CALL_NOT_IMPLEMENTED);
    io_status io;
    return status_error(calls().set(h, &io, info, static_cast<ULONG>(size), info_class));
}

std::atomic<seams::list_fn> g_list_hook{nullptr};

}  // namespace

boost::system::error_code open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                               ULONG disposition, file_handle& out, ULONG options) {
    // non_directory makes the open fail when name is a folder, while open_or_make_in passes
    // options unchanged and can open or make one.
    return open_in(folder, name, access, share, disposition, non_directory | options, out);
}

boost::system::error_code open_or_make_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                          ULONG disposition, ULONG options, file_handle& out,
                                          PSECURITY_DESCRIPTOR security) {
    return open_in(folder, name, access, share, disposition, options, out, security);
}

boost::system::error_code open_entry_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                        file_handle& out) {
    // Opens an existing entry of any kind as it stands and never makes one.
    const ULONG kFileOpen = 1;
    return open_in(folder, name, access, share, kFileOpen, 0, out);
}

seams::list_fn seams::set_list(list_fn hook) { return g_list_hook.exchange(hook); }
seams::open_fn seams::set_open(open_fn hook) { return g_open_hook.exchange(hook); }

boost::system::error_code open_path(const std::wstring& path, ACCESS_MASK access, ULONG share, DWORD disposition,
                                    reach how, file_handle& out) {
    // Reset first, so a failure at any step leaves the caller holding nothing.
    out.reset();
    if (!calls().usable() || !calls().to_nt_path) return system_error(ERROR_CALL_NOT_IMPLEMENTED);
    ULONG native = 0;
    switch (disposition) {
        case CREATE_NEW: native = 2; break;         // FILE_CREATE
        case CREATE_ALWAYS: native = 5; break;      // FILE_OVERWRITE_IF
        case OPEN_EXISTING: native = 1; break;      // FILE_OPEN
        case OPEN_ALWAYS: native = 3; break;        // FILE_OPEN_IF
        case TRUNCATE_EXISTING: native = 4; break;  // FILE_OVERWRITE
        // Any other disposition is refused before the path is converted.
        default: return system_error(ERROR_INVALID_PARAMETER);
    }
    // The path as the system's own file functions take it (relative to the
    // current folder, a drive, a share), in its native form.
    unicode_string nt;
    std::memset(&nt, 0, sizeof nt);
    if (!calls().to_nt_path(path.c_str(), &nt, nullptr, nullptr)) return system_error(ERROR_PATH_NOT_FOUND);
    // The converted text is copied by its byte length, so the system's heap buffer can be freed
    // before the open.
    const std::wstring name(nt.buffer, nt.length / sizeof(wchar_t));
    HeapFree(GetProcessHeap(), 0, nt.buffer);
    // backup_intent goes with every path open; reach::as_it_stands adds open_reparse_point, so a
    // final link is opened as itself, and otherwise the system follows it.
    const boost::system::error_code ec = native_open(
        nullptr, name, access, share, native, backup_intent | (how == reach::as_it_stands ? open_reparse_point : 0),
        out, nullptr);
    // As CreateFileW reports a name that is taken.
    if (ec.value() == ERROR_ALREADY_EXISTS && disposition == CREATE_NEW) return system_error(ERROR_FILE_EXISTS);
    return ec;
}

// Lists every entry but "." and ".."; the first query restarts the scan, so earlier reads on the
// same handle do not shorten the list.
boost::system::error_code list(HANDLE folder, std::vector<listed_entry>& out) {
    out.clear();
    if (const seams::list_fn hook = g_list_hook.load()) hook(folder);
    if (!calls().usable() || !calls().query_dir) return system_error(ERROR_CALL_NOT_IMPLEMENTED);
    // FILE_DIRECTORY_INFORMATION: the attributes at 56, the name's length in
    // bytes at 60 and the name at 64, on either build.
    const int directory_information = 1;
    const LONG no_more_files = static_cast<LONG>(0x80000006), no_such_file = static_cast<LONG>(0xC000000F);
    // 8192 eight-byte elements give a 65,536-byte buffer aligned for the records' fields.
    std::vector<ULONGLONG> buffer(8192);
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        io_status io;
        const LONG status = calls().query_dir(folder, nullptr, nullptr, nullptr, &io, buffer.data(),
                                              static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)),
                                              directory_information, FALSE, nullptr, restart);
        // Either end status returns success with whatever out has gathered, possibly nothing.
        if (status == no_more_files || status == no_such_file) return {};
        if (status < 0) return status_error(status);
        const char* at = reinterpret_cast<const char*>(buffer.data());
        // Each record starts with the byte offset of the next; zero marks the last, so a next of
        // 72 moves at 72 bytes on.
        for (;;) {
            ULONG next = 0, attributes = 0, length = 0;
            std::memcpy(&next, at, sizeof next);
            std::memcpy(&attributes, at + 56, sizeof attributes);
            std::memcpy(&length, at + 60, sizeof length);
            // length is in bytes, so 10 gives a 5-character name, copied without a closing NUL.
            std::wstring name(length / sizeof(wchar_t), L'\0');
            if (length) std::memcpy(&name[0], at + 64, name.size() * sizeof(wchar_t));
            if (name != L"." && name != L"..") out.push_back(listed_entry{name, attributes});
            if (!next) break;
            at += next;
        }
    }
}

// Renames the open file to name in folder; replace says whether an entry already at name may be
// overwritten.
boost::system::error_code rename(HANDLE file, HANDLE folder, const std::wstring& name, bool replace) {
    rename_information info;
    // name holds MAX_PATH characters, so a longer name is refused before the copy, which carries
    // no NUL.
    if (name.size() >= MAX_PATH) return system_error(ERROR_FILENAME_EXCED_RANGE);
    info.replace = replace;
    info.root = folder;
    info.name_length = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(info.name, name.c_str(), name.size() * sizeof(wchar_t));
    return set(file, &info, offsetof(rename_information, name) + info.name_length, rename_class);
}

// The system removes the file once the last handle to it is closed.
boost::system::error_code mark_deleted(HANDLE file) {
    disposition_information info;
    info.delete_file = TRUE;
    return set(file, &info, sizeof info, disposition_class);
}

// known is set only after every field is filled from the handle.
identity identity_of(HANDLE held) {
    identity id;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(held, &info)) return id;
    id.volume = info.dwVolumeSerialNumber;
    id.index_high = info.nFileIndexHigh;
    id.index_low = info.nFileIndexLow;
    id.attributes = info.dwFileAttributes;
    id.known = true;
    return id;
}

// Compares the volume and file index read from the two handles through identity::same.
bool same_object(HANDLE a, HANDLE b) { return identity_of(a).same(identity_of(b)); }

// by_handle comes from the open handle and listed from the folder listing. Either unknown gives
// unknown, a reparse flag in either gives link, and a folder needs both to say so: a handle saying
// folder and a listing saying file give file.
entry_kind kind_of(DWORD by_handle, DWORD listed) {
    if (by_handle == INVALID_FILE_ATTRIBUTES || listed == INVALID_FILE_ATTRIBUTES) return entry_kind::unknown;
    if ((by_handle | listed) & FILE_ATTRIBUTE_REPARSE_POINT) return entry_kind::link;
    return (by_handle & listed & FILE_ATTRIBUTE_DIRECTORY) ? entry_kind::folder : entry_kind::file;
}

entry_kind kind_of(DWORD attributes) { return kind_of(attributes, attributes); }

// Only ASCII letters are folded: "com1.txt" gives base "COM1", a device; "LPT0" and "COM10" are
// not.
bool is_device_name(const std::wstring& name) {
    // What the system compares: the name up to its first dot or colon,
    // without the blanks before it.
    std::wstring base = name.substr(0, name.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    static const wchar_t* const fixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : fixed)
        if (base == device) return true;
    // The system counts the superscript digits one to three as digits too.
    const auto device_digit = [](wchar_t c) {
        return (c >= L'1' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
    };
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           device_digit(base[3]);
}

// Not sharing delete access keeps others from deleting or renaming the entry while out holds it.
boost::system::error_code hold(const std::wstring& path, file_handle& out, reach how, ACCESS_MASK extra_access) {
    return open_path(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE | extra_access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, how, out);
}

namespace {
std::atomic<seams::final_path_fn> g_final_path{nullptr};

// Looked up by name in kernel32 once; null where the export is missing, which final_path reports
// as ERROR_CALL_NOT_IMPLEMENTED unless a test hook is set.
seams::final_path_fn system_final_path() {
    static const seams::final_path_fn call = reinterpret_cast<seams::final_path_fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    return call;
}
}  // namespace

seams::final_path_fn seams::set_final_path(final_path_fn fn) { return g_final_path.exchange(fn); }

// Turns a held handle back into a plain drive or UNC path and refuses every other form.
boost::system::error_code final_path(HANDLE held, std::wstring& out) {
    out.clear();
    const seams::final_path_fn stand_in = g_final_path.load();
    const seams::final_path_fn call = stand_in ? stand_in : system_final_path();
    if (!call) return system_error(ERROR_CALL_NOT_IMPLEMENTED);
    const DWORD kNormalizedDos = 0;  // FILE_NAME_NORMALIZED | VOLUME_NAME_DOS
    std::wstring text(MAX_PATH, L'\0');
    // The first try uses MAX_PATH characters. When that is too small, the call returns the size
    // needed with the NUL, and the buffer grows to it for one more try: for a 300-character path
    // the first call gives 301, the second gives 300, and text keeps 300.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = call(held, &text[0], static_cast<DWORD>(text.size()), kNormalizedDos);
        if (n == 0) {
            const DWORD code = GetLastError();
            return system_error(code ? code : ERROR_BAD_PATHNAME);
        }
        if (n < text.size()) {
            text.resize(n);
            break;
        }
        text.assign(n, L'\0');  // n counts the terminating NUL here
    }
    const auto starts = [&text](const wchar_t* prefix) {
        return text.compare(0, std::wcslen(prefix), prefix) == 0;
    };
    const auto letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
    // "\\?\UNC\server\share\dir" becomes "\\server\share\dir".
    if (starts(L"\\\\?\\UNC\\")) {
        const std::wstring rest = text.substr(8);
        // A server and a share, each named.
        const std::size_t sep = rest.find(L'\\');
        // "\share" (sep 0), "srv" (no separator), "srv\" (nothing after it) and "srv\\share" (an
        // empty share) are all refused.
        if (sep == 0 || sep == std::wstring::npos || sep + 1 >= rest.size() || rest[sep + 1] == L'\\')
            return system_error(ERROR_BAD_PATHNAME);
        out = L"\\\\" + rest;
    } else if (starts(L"\\\\?\\") && text.size() >= 7 && letter(text[4]) && text[5] == L':' && text[6] == L'\\') {
        out = text.substr(4);
    } else {
        return system_error(ERROR_BAD_PATHNAME);
    }
    // Nothing the name would be read differently by: no "." or ".." level,
    // no NUL.
    if (out.find(L'\0') != std::wstring::npos || out.find(L"\\.\\") != std::wstring::npos ||
        out.find(L"\\..\\") != std::wstring::npos || out.size() >= 32767) {
        out.clear();
        return system_error(ERROR_BAD_PATHNAME);
    }
    while (out.size() > 3 && out.back() == L'\\') out.pop_back();
    return {};
}

// True only when path opens now and reaches the held object; a failed open gives false. Sharing
// delete access keeps this check from clashing with handles others hold.
bool leads_to(const std::wstring& path, HANDLE held, reach how) {
    file_handle by_name;
    return !open_path(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      OPEN_EXISTING, how, by_name) &&
           same_object(by_name.get(), held);
}

}  // namespace ntfile
