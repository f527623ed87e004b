#include "httpkit/files.h"

#include <cstring>

namespace httpkit {

boost::system::error_code last_error() {
    return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

boost::system::error_code read_whole(const std::wstring& path, std::string& out, std::size_t limit) {
    file_handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return last_error();
    char chunk[4096];
    DWORD n = 0;
    out.clear();
    while (ReadFile(h.get(), chunk, sizeof chunk, &n, nullptr) && n > 0 && out.size() < limit)
        out.append(chunk, n);
    return {};
}

boost::system::error_code write_whole(const std::wstring& path, const std::string& text) {
    file_handle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return last_error();
    DWORD n = 0;
    if (!WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) return last_error();
    if (n != text.size()) return boost::system::error_code(ERROR_WRITE_FAULT, boost::system::system_category());
    return {};
}

std::int64_t file_length(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

boost::system::error_code part_file::open(const std::wstring& path, bool keep, std::int64_t size) {
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            keep ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.valid()) return last_error();
    if (!keep && size > 0) {
        // Reserve the whole file, so pieces can be written anywhere in it.
        LARGE_INTEGER at;
        at.QuadPart = size;
        if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get())) return last_error();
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
    if (written != n) return boost::system::error_code(ERROR_WRITE_FAULT, boost::system::system_category());
    return {};
}

boost::system::error_code move_into_place(const std::wstring& from, const std::wstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return last_error();
    return {};
}

}  // namespace httpkit
