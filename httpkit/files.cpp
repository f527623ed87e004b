#include "httpkit/files.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "httpkit/errors.h"
#include "httpkit/nt_file.h"

namespace httpkit {

boost::system::error_code last_error() {
    return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

namespace {

boost::system::error_code system_error(DWORD code) {
    return boost::system::error_code(static_cast<int>(code), boost::system::system_category());
}

}  // namespace

// The native calls that open, rename and delete relative to a folder handle.
// ntdll exports them on every Windows the installer runs on; they are looked
// up at run time, as the rest of the system's imports are by name only.
namespace nt {

struct unicode_string {
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
};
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
struct rename_information {
    BOOLEAN replace;
    HANDLE root;
    ULONG name_length;
    WCHAR name[MAX_PATH];   // a file name in the folder is shorter
};
struct disposition_information {
    BOOLEAN delete_file;
};

const ULONG case_insensitive = 0x40;
const ULONG synchronous_io = 0x20, non_directory = 0x40, open_reparse_point = 0x00200000;
const int rename_class = 10, disposition_class = 13;

using create_fn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, object_attributes*, io_status*, LARGE_INTEGER*, ULONG, ULONG,
                               ULONG, ULONG, PVOID, ULONG);
using set_fn = LONG(NTAPI*)(HANDLE, io_status*, PVOID, ULONG, int);
using to_dos_fn = ULONG(NTAPI*)(LONG);
using query_dir_fn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, io_status*, PVOID, ULONG, int, BOOLEAN, unicode_string*,
                                  BOOLEAN);

struct api {
    create_fn create = nullptr;
    set_fn set = nullptr;
    to_dos_fn to_dos = nullptr;
    query_dir_fn query_dir = nullptr;
    api() {
        // ntdll is in every process from its start: nothing is loaded here.
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (!ntdll) return;
        create = reinterpret_cast<create_fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
        set = reinterpret_cast<set_fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
        to_dos = reinterpret_cast<to_dos_fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        query_dir = reinterpret_cast<query_dir_fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
    }
    bool usable() const { return create && set && to_dos; }
};

const api& calls() {
    static const api instance;
    return instance;
}

boost::system::error_code status_error(LONG status) {
    if (status >= 0) return {};
    return system_error(calls().to_dos(status));
}

namespace {

boost::system::error_code open_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                  ULONG disposition, ULONG options, file_handle& out, PVOID security = nullptr) {
    if (!calls().usable()) return system_error(ERROR_CALL_NOT_IMPLEMENTED);
    unicode_string text;
    text.buffer = const_cast<PWSTR>(name.c_str());
    text.length = text.maximum_length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_attributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.length = sizeof attributes;
    attributes.root = folder;
    attributes.name = &text;
    attributes.attributes = case_insensitive;
    attributes.security = security;
    io_status io;
    HANDLE h = INVALID_HANDLE_VALUE;
    // What the file is, is read through every handle (as CreateFile asks for).
    LONG status = calls().create(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                 disposition, synchronous_io | open_reparse_point | options, nullptr, 0);
    if (status < 0) return status_error(status);
    out.reset(h);
    return {};
}

}  // namespace

boost::system::error_code open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                               ULONG disposition, file_handle& out, ULONG options) {
    return open_in(folder, name, access, share, disposition, non_directory | options, out);
}

boost::system::error_code open_in_folder(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                         ULONG disposition, ULONG options, file_handle& out,
                                         PSECURITY_DESCRIPTOR security) {
    return open_in(folder, name, access, share, disposition, options, out, security);
}

boost::system::error_code open_entry(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                     file_handle& out) {
    const ULONG kFileOpen = 1;
    return open_in(folder, name, access, share, kFileOpen, 0, out);
}

namespace {
std::atomic<list_hook> g_list_hook{nullptr};
}  // namespace

list_hook set_list_hook(list_hook hook) { return g_list_hook.exchange(hook); }

boost::system::error_code list(HANDLE folder, std::vector<listed_entry>& out) {
    out.clear();
    if (const list_hook hook = g_list_hook.load()) hook(folder);
    if (!calls().usable() || !calls().query_dir) return system_error(ERROR_CALL_NOT_IMPLEMENTED);
    // FILE_DIRECTORY_INFORMATION: the attributes at 56, the name's length in
    // bytes at 60 and the name at 64, on either build.
    const int directory_information = 1;
    const LONG no_more_files = static_cast<LONG>(0x80000006), no_such_file = static_cast<LONG>(0xC000000F);
    std::vector<ULONGLONG> buffer(8192);
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        io_status io;
        const LONG status = calls().query_dir(folder, nullptr, nullptr, nullptr, &io, buffer.data(),
                                              static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)),
                                              directory_information, FALSE, nullptr, restart);
        if (status == no_more_files || status == no_such_file) return {};
        if (status < 0) return status_error(status);
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            ULONG next = 0, attributes = 0, length = 0;
            std::memcpy(&next, at, sizeof next);
            std::memcpy(&attributes, at + 56, sizeof attributes);
            std::memcpy(&length, at + 60, sizeof length);
            std::wstring name(length / sizeof(wchar_t), L'\0');
            if (length) std::memcpy(&name[0], at + 64, name.size() * sizeof(wchar_t));
            if (name != L"." && name != L"..") out.push_back(listed_entry{name, attributes});
            if (!next) break;
            at += next;
        }
    }
}

boost::system::error_code set(HANDLE h, void* info, std::size_t size, int info_class) {
    if (!calls().usable()) return system_error(ERROR_CALL_NOT_IMPLEMENTED);
    io_status io;
    return status_error(calls().set(h, &io, info, static_cast<ULONG>(size), info_class));
}

boost::system::error_code rename(HANDLE file, HANDLE folder, const std::wstring& name, bool replace) {
    rename_information info;
    if (name.size() >= MAX_PATH) return system_error(ERROR_FILENAME_EXCED_RANGE);
    info.replace = replace;
    info.root = folder;
    info.name_length = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(info.name, name.c_str(), name.size() * sizeof(wchar_t));
    return set(file, &info, offsetof(rename_information, name) + info.name_length, rename_class);
}

boost::system::error_code mark_deleted(HANDLE file) {
    disposition_information info;
    info.delete_file = TRUE;
    return set(file, &info, sizeof info, disposition_class);
}

}  // namespace nt

namespace {

std::atomic<detail::attributes_fn> attributes_probe{nullptr};

bool shows_link(HANDLE held, const std::wstring& path) {
    detail::attributes_fn probe = attributes_probe;
    return ((probe ? probe : &detail::held_attributes)(held, path) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// What the held handle is; a reparse point, or a file with a second name, is
// refused (and let go). Another name of the same file would let a write here
// change a file the user could not write.
boost::system::error_code check_held(file_handle& h, const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    if (!GetFileInformationByHandle(h.get(), &info)) {
        boost::system::error_code ec = last_error();
        h.reset();
        return ec;
    }
    if (shows_link(h.get(), path) || (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nNumberOfLinks > 1)) {
        h.reset();
        return make_error(kit_error::reparse_point);
    }
    return {};
}

// Opens a file of the folder as it stands, never through a link.
boost::system::error_code open_plain(const held_folder& folder, const std::wstring& name, DWORD access, DWORD share,
                                     DWORD disposition, file_handle& out, BY_HANDLE_FILE_INFORMATION& info) {
    if (auto ec = nt::open(folder.get(), name, access, share, disposition, out)) return ec;
    return check_held(out, folder.path_of(name), info);
}

boost::system::error_code open_plain(const held_folder& folder, const std::wstring& name, DWORD access, DWORD share,
                                     DWORD disposition, file_handle& out) {
    BY_HANDLE_FILE_INFORMATION info;
    return open_plain(folder, name, access, share, disposition, out, info);
}

// Truncates the held file where its file pointer stands.
boost::system::error_code cut_at(const file_handle& h, std::int64_t pos) {
    LARGE_INTEGER at;
    at.QuadPart = pos;
    if (!SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(h.get())) return last_error();
    return {};
}

bool absent(const boost::system::error_code& ec) {
    return ec == system_error(ERROR_FILE_NOT_FOUND) || ec == system_error(ERROR_PATH_NOT_FOUND);
}

// Whether path, looked up now, leads to the file or folder held.
bool leads_to(const std::wstring& path, HANDLE held) {
    file_handle by_name(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION a, b;
    return by_name.valid() && GetFileInformationByHandle(by_name.get(), &a) && GetFileInformationByHandle(held, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The native dispositions: the file as it stands, a new one, either.
const DWORD nt_open = 1, nt_create = 2, nt_open_if = 3;

}  // namespace

DWORD detail::held_attributes(HANDLE held, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info;
    DWORD attributes = GetFileInformationByHandle(held, &info) ? info.dwFileAttributes : 0;
    DWORD by_name = GetFileAttributesW(path.c_str());
    return by_name == INVALID_FILE_ATTRIBUTES ? attributes : attributes | by_name;
}

detail::attributes_fn detail::set_attributes_probe(attributes_fn probe) { return attributes_probe.exchange(probe); }

boost::system::error_code held_folder::hold(const std::wstring& path, HANDLE folder) {
    path_ = path;
    HANDLE dup = INVALID_HANDLE_VALUE;
    if (folder != INVALID_HANDLE_VALUE) {
        if (!DuplicateHandle(GetCurrentProcess(), folder, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return last_error();
        h_.reset(dup);
    } else {
        // Read access, so that the open takes part in sharing: without
        // FILE_SHARE_DELETE the folder cannot be renamed or deleted meanwhile.
        h_.reset(CreateFileW(path.empty() ? L"." : path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
    }
    if (!h_.valid()) return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (auto ec = check_held(h_, path.empty() ? L"." : path, info)) return ec;
    // The path reported at the end must name the folder given.
    if (folder != INVALID_HANDLE_VALUE && !leads_to(path, h_.get())) {
        h_.reset();
        return make_error(kit_error::reparse_point);
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        h_.reset();
        return system_error(ERROR_DIRECTORY);
    }
    return {};
}

std::wstring held_folder::path_of(const std::wstring& name) const {
    std::wstring path = path_;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + name;
}

boost::system::error_code read_whole(const held_folder& folder, const std::wstring& name, std::string& out,
                                     std::size_t limit) {
    file_handle h;
    if (auto ec = open_plain(folder, name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nt_open, h))
        return ec;
    char chunk[4096];
    DWORD n = 0;
    out.clear();
    while (ReadFile(h.get(), chunk, sizeof chunk, &n, nullptr) && n > 0 && out.size() < limit)
        out.append(chunk, n);
    return {};
}

boost::system::error_code write_whole(const held_folder& folder, const std::wstring& name, const std::string& text) {
    // Opened as it stands and only then emptied: a link found there is left
    // as it is and what it points to untouched.
    file_handle h;
    if (auto ec = open_plain(folder, name, GENERIC_WRITE, FILE_SHARE_READ, nt_open_if, h)) return ec;
    DWORD n = 0;
    if (!WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) return last_error();
    if (n != text.size()) return system_error(ERROR_WRITE_FAULT);
    return cut_at(h, static_cast<std::int64_t>(text.size()));
}

boost::system::error_code file_length(const held_folder& folder, const std::wstring& name, std::int64_t& length) {
    length = -1;
    file_handle h;
    BY_HANDLE_FILE_INFORMATION info;
    auto ec = open_plain(folder, name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nt_open, h, info);
    if (absent(ec)) return {};
    if (ec == make_error(kit_error::reparse_point)) return ec;
    if (!ec) length = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return {};
}

boost::system::error_code remove_file(const held_folder& folder, const std::wstring& name) {
    file_handle h;
    if (auto ec = nt::open(folder.get(), name, DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nt_open, h))
        return absent(ec) ? boost::system::error_code() : ec;
    // Another name of a file goes with no harm to the file; a link is kept,
    // as what it points to might go with it.
    if (shows_link(h.get(), folder.path_of(name))) return make_error(kit_error::reparse_point);
    return nt::mark_deleted(h.get());
}

boost::system::error_code part_file::open(const held_folder& folder, const std::wstring& name, bool keep,
                                          std::int64_t size) {
    const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
    if (keep) return open_plain(folder, name, access, FILE_SHARE_READ, nt_open, file_);
    // Made new: what stood at the name before is never written.
    if (auto ec = remove_file(folder, name)) return ec;
    if (auto ec = open_plain(folder, name, access, FILE_SHARE_READ, nt_create, file_)) return ec;
    // Reserve the whole file, so pieces can be written anywhere in it.
    if (size > 0)
        if (auto ec = cut_at(file_, size)) return ec;
    return {};
}

boost::system::error_code part_file::write_at(std::int64_t pos, const char* data, std::size_t n) {
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD written = 0;
    if (!WriteFile(file_.get(), data, static_cast<DWORD>(n), &written, &at)) return last_error();
    if (written != n) return system_error(ERROR_WRITE_FAULT);
    return {};
}

boost::system::error_code part_file::move_into_place(const held_folder& folder, const std::wstring& name) {
    std::int64_t ignored;
    if (auto ec = file_length(folder, name, ignored)) return ec;
    // The rename itself is relative to the held folder; the path checks say
    // whether the path reported will name the file that was downloaded.
    if (!leads_to(folder.path().empty() ? L"." : folder.path(), folder.get()))
        return make_error(kit_error::reparse_point);
    if (auto ec = nt::rename(file_.get(), folder.get(), name)) return ec;
    if (!leads_to(folder.path_of(name), file_.get())) return make_error(kit_error::reparse_point);
    return {};
}

}  // namespace httpkit
