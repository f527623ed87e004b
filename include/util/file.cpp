#include "util/file.h"

#include <stdexcept>

#include "util/folder.h"
#include "util/path.h"

namespace util {
namespace {

const wchar_t kInvalidHandle[] = L"Invalid file handle";

struct open_mode {
    DWORD access;
    DWORD share;
    DWORD creation;
    bool append;
};

// The first character other than a blank picks the row; every later one
// must be '+'.
bool parse_mode(const std::string& text, open_mode& mode) {
    char row = 0;
    bool plus = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (!row) {
            row = c;
        } else if (c == '+') {
            plus = true;
        } else {
            return false;
        }
    }
    switch (row) {
    case 'r': mode = {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false}; break;
    case 'w': mode = {GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, false}; break;
    case 'a': mode = {GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, true}; break;
    default: return false;
    }
    if (plus) {
        mode.access = GENERIC_READ | GENERIC_WRITE;
        mode.share = FILE_SHARE_READ;
    }
    return true;
}

// ReadFile and WriteFile take 32-bit counts; a larger one would be cut short
// silently on the 64-bit build.
bool fits_dword(std::size_t count) { return (static_cast<std::uint64_t>(count) >> 32) == 0; }

// Clears err and tests the handle; false when err was set.
bool usable(const file_handle& file, ferror& err) {
    err.clear();
    if (file.valid()) return true;
    err = ferror(-1, kInvalidHandle);
    return false;
}

// usable, and a count the system call can take.
bool usable(const file_handle& file, std::size_t count, const wchar_t* failed, ferror& err) {
    if (!usable(file, err)) return false;
    if (fits_dword(count)) return true;
    err = ferror(ERROR_INVALID_PARAMETER, failed);
    return false;
}

}  // namespace

file_handle file_open(const std::wstring& path, const std::string& mode_text, ferror& err) {
    err.clear();
    open_mode mode;
    if (!parse_mode(mode_text, mode)) {
        err = ferror(-1, L"Invalid file open mode");
        return file_handle();
    }
    file_handle file(
        CreateFileW(path.c_str(), mode.access, mode.share, nullptr, mode.creation, 0, nullptr));
    if (!file.valid()) {
        err = last_error(L"Can't open file");
        return file_handle();
    }
    if (mode.append) file_seek(file, 0, FILE_END);
    return file;
}

file_handle file_open(const std::wstring& path, const std::string& mode) {
    ferror err;
    file_handle file = file_open(path, mode, err);
    throw_if(err);
    return file;
}

std::uint64_t file_size(const file_handle& file, ferror& err) {
    if (!usable(file, err)) return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) {
        err = last_error(L"Can't get file size");
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::uint64_t file_size(const file_handle& file) {
    ferror err;
    const std::uint64_t size = file_size(file, err);
    throw_if(err);
    return size;
}

void file_read(const file_handle& file, void* buffer, std::size_t count, ferror& err) {
    const wchar_t failed[] = L"File read failed";
    if (!usable(file, count, failed, err)) return;
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, static_cast<DWORD>(count), &got, nullptr)) {
        err = last_error(failed);
    } else if (got < count) {
        err = ferror(-1, L"The file was read successfully, but it was too short");
    }
}

void file_read(const file_handle& file, void* buffer, std::size_t count) {
    ferror err;
    file_read(file, buffer, count, err);
    throw_if(err);
}

void file_write(const file_handle& file, const void* data, std::size_t count, ferror& err) {
    const wchar_t failed[] = L"File write failed";
    if (!usable(file, count, failed, err)) return;
    DWORD written = 0;
    if (!WriteFile(file.get(), data, static_cast<DWORD>(count), &written, nullptr)) {
        err = last_error(failed);
    } else if (written < count) {
        err = ferror(-1, failed);
    }
}

void file_write(const file_handle& file, const void* data, std::size_t count) {
    ferror err;
    file_write(file, data, count, err);
    throw_if(err);
}

void file_seek(const file_handle& file, std::int64_t distance, DWORD method, ferror& err) {
    if (!usable(file, err)) return;
    LARGE_INTEGER to;
    to.QuadPart = distance;
    if (!SetFilePointerEx(file.get(), to, nullptr, method)) err = last_error(L"Can't set file pointer");
}

void file_seek(const file_handle& file, std::int64_t distance, DWORD method) {
    ferror err;
    file_seek(file, distance, method, err);
    throw_if(err);
}

void remove_file(const std::wstring& path, ferror& err) {
    err.clear();
    if (DeleteFileW(path.c_str())) return;
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) err = last_error(L"Can't delete file");
}

void move_file(const std::wstring& from, const std::wstring& to, ferror& err) {
    err.clear();
    if (!MoveFileW(from.c_str(), to.c_str())) err = last_error(L"Can't move file");
}

bool exists(const std::wstring& path, ferror& err) {
    err.clear();
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // A search also finds files whose attributes cannot be read directly.
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return true;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
        err = last_error(L"Can't get file attributes");
    return false;
}

std::string& read_file(const std::wstring& path, std::string& dest, std::uint32_t offset,
                       std::uint32_t size) {
    file_handle file = file_open(path, "r");
    const std::uint64_t total = file_size(file);
    // In 64 bits: the offset and the size are 32-bit, the file may not be.
    const char too_short[] = "The file too short or param invalid.";
    if (total == 0 || offset > total) throw std::runtime_error(too_short);
    const std::uint64_t wanted = size == 0xFFFFFFFFu ? total - offset : size;
    if (wanted > total - offset) throw std::runtime_error(too_short);
    if (offset != 0) file_seek(file, offset, FILE_BEGIN);
    if (wanted > kMaxSingleRead) throw std::runtime_error("A single read cannot be greater than 50MB");
    // Into a local first, so a failed read leaves dest as it was.
    std::string bytes(static_cast<std::size_t>(wanted), '\0');
    if (!bytes.empty()) file_read(file, &bytes[0], bytes.size());
    file.close();
    dest.swap(bytes);
    return dest;
}

void write_file(const std::wstring& path, const std::string& data) {
    // A parent that cannot be made is reported by the open below (error 3).
    const std::wstring parent = parent_path(path);
    ferror ignored;
    if (!exists(parent, ignored)) create_dirs(parent, ignored);
    file_handle file = file_open(path, "w");
    file_write(file, data.data(), data.size());
}

}  // namespace util
