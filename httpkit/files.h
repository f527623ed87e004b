// The kit's file I/O: the partial file the pieces are written into, the small
// whole-file reads and writes of the resume record, and the final move.
#pragma once
#include <windows.h>

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace httpkit {

// The calling thread's last Windows error.
boost::system::error_code last_error();

// A file handle from CreateFile, closed when it goes. (The kit links nothing
// of the rest of the system, so it keeps an owner of its own.)
class file_handle {
public:
    file_handle() = default;
    explicit file_handle(HANDLE h) : h_(h) {}
    file_handle(file_handle&& o) noexcept : h_(o.release()) {}
    file_handle& operator=(file_handle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    ~file_handle() { reset(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Reads the whole file, or its first limit bytes and a little more.
boost::system::error_code read_whole(const std::wstring& path, std::string& out, std::size_t limit);
// Makes the file hold exactly text.
boost::system::error_code write_whole(const std::wstring& path, const std::string& text);
// The file's length; -1 when it is absent or a folder.
std::int64_t file_length(const std::wstring& path);

// The file the pieces are written into, each at its own offset.
class part_file {
public:
    // Opens an existing partial file to go on with (keep), or makes it anew
    // with size bytes reserved (size < 0: unknown, nothing reserved).
    boost::system::error_code open(const std::wstring& path, bool keep, std::int64_t size);
    boost::system::error_code write_at(std::int64_t pos, const char* data, std::size_t n);
    void close() { file_.reset(); }

private:
    file_handle file_;
};

// Gives the finished partial file its final name, replacing what is there.
boost::system::error_code move_into_place(const std::wstring& from, const std::wstring& to);

}  // namespace httpkit
