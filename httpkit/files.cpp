#include "httpkit/files.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "httpkit/errors.h"
#include "ntfile/ntfile.h"
#include "httpkit/seams.h"

namespace httpkit {

boost::system::error_code last_error() {
    return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

namespace {

boost::system::error_code system_error(DWORD code) {
    return boost::system::error_code(static_cast<int>(code), boost::system::system_category());
}

std::atomic<seams::attributes_fn> attributes_probe{nullptr};

// Whether what is held is a link, or cannot be told from one.
bool shows_link(HANDLE held, const std::wstring& path) {
    seams::attributes_fn probe = attributes_probe;
    const ntfile::entry_kind kind = ntfile::kind_of((probe ? probe : &detail::held_attributes)(held, path));
    return kind == ntfile::entry_kind::link || kind == ntfile::entry_kind::unknown;
}

// What the held handle is; a reparse point, or a file with a second name, is
// refused (and let go). Another name of the same file would let a write here
// change a file the user could not write.
boost::system::error_code check_held(ntfile::file_handle& h, const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    if (!GetFileInformationByHandle(h.get(), &info)) {
        boost::system::error_code ec = last_error();
        h.reset();
        return ec;
    }
    if (shows_link(h.get(), path) ||
        (ntfile::kind_of(info.dwFileAttributes) == ntfile::entry_kind::file && info.nNumberOfLinks > 1)) {
        h.reset();
        return make_error(kit_error::reparse_point);
    }
    return {};
}

// Opens a file of the folder as it stands, never through a link.
boost::system::error_code open_plain(const held_folder& folder, const std::wstring& name, DWORD access, DWORD share,
                                     DWORD disposition, ntfile::file_handle& out, BY_HANDLE_FILE_INFORMATION& info) {
    if (auto ec = ntfile::open(folder.get(), name, access, share, disposition, out)) return ec;
    return check_held(out, folder.path_of(name), info);
}

boost::system::error_code open_plain(const held_folder& folder, const std::wstring& name, DWORD access, DWORD share,
                                     DWORD disposition, ntfile::file_handle& out) {
    BY_HANDLE_FILE_INFORMATION info;
    return open_plain(folder, name, access, share, disposition, out, info);
}

// Truncates the held file where its file pointer stands.
boost::system::error_code cut_at(const ntfile::file_handle& h, std::int64_t pos) {
    LARGE_INTEGER at;
    at.QuadPart = pos;
    if (!SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(h.get())) return last_error();
    return {};
}

bool absent(const boost::system::error_code& ec) {
    return ec == system_error(ERROR_FILE_NOT_FOUND) || ec == system_error(ERROR_PATH_NOT_FOUND);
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

seams::attributes_fn seams::set_attributes(attributes_fn probe) { return attributes_probe.exchange(probe); }

boost::system::error_code held_folder::hold(const std::wstring& path, HANDLE folder) {
    path_ = path;
    HANDLE dup = INVALID_HANDLE_VALUE;
    if (folder != INVALID_HANDLE_VALUE) {
        if (!DuplicateHandle(GetCurrentProcess(), folder, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return last_error();
        h_.reset(dup);
    } else {
        if (auto ec = ntfile::hold(path.empty() ? L"." : path, h_)) return ec;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (auto ec = check_held(h_, path.empty() ? L"." : path, info)) return ec;
    // The path reported at the end must name the folder given.
    if (folder != INVALID_HANDLE_VALUE && !ntfile::leads_to(path, h_.get())) {
        h_.reset();
        return make_error(kit_error::reparse_point);
    }
    if (ntfile::kind_of(info.dwFileAttributes) != ntfile::entry_kind::folder) {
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
    ntfile::file_handle h;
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
    ntfile::file_handle h;
    if (auto ec = open_plain(folder, name, GENERIC_WRITE, FILE_SHARE_READ, nt_open_if, h)) return ec;
    DWORD n = 0;
    if (!WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) return last_error();
    if (n != text.size()) return system_error(ERROR_WRITE_FAULT);
    return cut_at(h, static_cast<std::int64_t>(text.size()));
}

boost::system::error_code file_length(const held_folder& folder, const std::wstring& name, std::int64_t& length) {
    length = -1;
    ntfile::file_handle h;
    BY_HANDLE_FILE_INFORMATION info;
    auto ec = open_plain(folder, name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nt_open, h, info);
    if (absent(ec)) return {};
    if (ec == make_error(kit_error::reparse_point)) return ec;
    if (!ec) length = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return {};
}

boost::system::error_code remove_file(const held_folder& folder, const std::wstring& name) {
    ntfile::file_handle h;
    if (auto ec = ntfile::open(folder.get(), name, DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nt_open, h))
        return absent(ec) ? boost::system::error_code() : ec;
    // Another name of a file goes with no harm to the file; a link is kept,
    // as what it points to might go with it.
    if (shows_link(h.get(), folder.path_of(name))) return make_error(kit_error::reparse_point);
    return ntfile::mark_deleted(h.get());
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
    if (!ntfile::leads_to(folder.path().empty() ? L"." : folder.path(), folder.get()))
        return make_error(kit_error::reparse_point);
    if (auto ec = ntfile::rename(file_.get(), folder.get(), name)) return ec;
    if (!ntfile::leads_to(folder.path_of(name), file_.get())) return make_error(kit_error::reparse_point);
    return {};
}

}  // namespace httpkit
