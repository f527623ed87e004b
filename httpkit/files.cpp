#include "httpkit/files.h"

#include <atomic>
#include <cstring>

#include "httpkit/errors.h"

namespace httpkit {

boost::system::error_code last_error() {
    return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

namespace {

boost::system::error_code system_error(DWORD code) {
    return boost::system::error_code(static_cast<int>(code), boost::system::system_category());
}

std::atomic<detail::attributes_fn> attributes_probe{nullptr};

// What the held handle is; a reparse point is refused (and let go).
boost::system::error_code check_held(file_handle& h, const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    if (!GetFileInformationByHandle(h.get(), &info)) {
        boost::system::error_code ec = last_error();
        h.reset();
        return ec;
    }
    detail::attributes_fn probe = attributes_probe;
    if ((probe ? probe : &detail::held_attributes)(h.get(), path) & FILE_ATTRIBUTE_REPARSE_POINT) {
        h.reset();
        return make_error(kit_error::reparse_point);
    }
    return {};
}

// Opens a file as it stands, never through a link.
boost::system::error_code open_plain(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                                     file_handle& out, BY_HANDLE_FILE_INFORMATION& info) {
    out.reset(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid()) return last_error();
    return check_held(out, path, info);
}

boost::system::error_code open_plain(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                                     file_handle& out) {
    BY_HANDLE_FILE_INFORMATION info;
    return open_plain(path, access, share, disposition, out, info);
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

}  // namespace

DWORD detail::held_attributes(HANDLE held, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info;
    DWORD attributes = GetFileInformationByHandle(held, &info) ? info.dwFileAttributes : 0;
    DWORD by_name = GetFileAttributesW(path.c_str());
    return by_name == INVALID_FILE_ATTRIBUTES ? attributes : attributes | by_name;
}

detail::attributes_fn detail::set_attributes_probe(attributes_fn probe) { return attributes_probe.exchange(probe); }

boost::system::error_code hold_folder(const std::wstring& path, file_handle& out) {
    // Read access, so that the open takes part in sharing: without
    // FILE_SHARE_DELETE the folder cannot be renamed or deleted meanwhile.
    out.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid()) return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (auto ec = check_held(out, path, info)) return ec;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out.reset();
        return system_error(ERROR_DIRECTORY);
    }
    return {};
}

boost::system::error_code read_whole(const std::wstring& path, std::string& out, std::size_t limit) {
    file_handle h;
    if (auto ec = open_plain(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, h)) return ec;
    char chunk[4096];
    DWORD n = 0;
    out.clear();
    while (ReadFile(h.get(), chunk, sizeof chunk, &n, nullptr) && n > 0 && out.size() < limit)
        out.append(chunk, n);
    return {};
}

boost::system::error_code write_whole(const std::wstring& path, const std::string& text) {
    // Opened as it stands and only then emptied: a link found there is left
    // as it is and what it points to untouched.
    file_handle h;
    if (auto ec = open_plain(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, h)) return ec;
    DWORD n = 0;
    if (!WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) return last_error();
    if (n != text.size()) return system_error(ERROR_WRITE_FAULT);
    return cut_at(h, static_cast<std::int64_t>(text.size()));
}

boost::system::error_code file_length(const std::wstring& path, std::int64_t& length) {
    length = -1;
    file_handle h;
    BY_HANDLE_FILE_INFORMATION info;
    auto ec = open_plain(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         OPEN_EXISTING, h, info);
    if (absent(ec)) return {};
    if (ec == make_error(kit_error::reparse_point)) return ec;
    if (!ec && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        length = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return {};
}

boost::system::error_code part_file::open(const std::wstring& path, bool keep, std::int64_t size) {
    if (auto ec = open_plain(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, keep ? OPEN_EXISTING : OPEN_ALWAYS,
                             file_))
        return ec;
    if (!keep) {
        if (auto ec = cut_at(file_, 0)) return ec;
        // Reserve the whole file, so pieces can be written anywhere in it.
        if (size > 0)
            if (auto ec = cut_at(file_, size)) return ec;
    }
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

boost::system::error_code move_into_place(const std::wstring& from, const std::wstring& to) {
    std::int64_t ignored;
    if (auto ec = file_length(from, ignored)) return ec;
    if (auto ec = file_length(to, ignored)) return ec;
    // Both names are in one folder: a rename, never a copy through a link.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
    return {};
}

}  // namespace httpkit
