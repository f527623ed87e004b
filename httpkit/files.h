// The kit's file I/O: the partial file the pieces are written into, the small
// whole-file reads and writes of the resume record, and the final move. The
// save folder may lie inside one that others can write (the installer's is
// below the shared data folder, where every user may make names), so no
// file is used through a link: each is opened as it stands (never following
// a reparse point), relative to the held folder, and refused with
// kit_error::reparse_point when the handle held shows one or a second name
// (a hard link to a file the user may not write), so what is checked is what
// is used.
#pragma once
#include <windows.h>

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ntfile/unique_handle.h"

namespace httpkit {

// The calling thread's last Windows error.
boost::system::error_code last_error();

namespace detail {
// The attributes of the file a handle holds, opened by path: those the handle
// reports, and those of the name while the handle is held (the open shares no
// delete, so the name cannot move meanwhile). Tests put their own in place
// (httpkit/seams.h).
DWORD held_attributes(HANDLE held, const std::wstring& path);
}  // namespace detail

// The save folder, held open so that it cannot be renamed or replaced while
// held (a folder that is a reparse point, a junction or a link, is refused).
// Its files are opened, renamed and deleted by name relative to this handle,
// never by a path looked up again.
class held_folder {
public:
    // Holds the folder at path; or, when folder is valid, a duplicate of that
    // handle, whose path is path. Either must be a plain folder that path
    // shows as no link.
    boost::system::error_code hold(const std::wstring& path, HANDLE folder = INVALID_HANDLE_VALUE);
    HANDLE get() const { return h_.get(); }
    const std::wstring& path() const { return path_; }
    // The path the name has in the folder as given: only for what a path is
    // needed for (the link probe, the identity check of the reported path).
    std::wstring path_of(const std::wstring& name) const;

private:
    ntfile::file_handle h_;
    std::wstring path_;
};

// Reads the whole file, or its first limit bytes and a little more.
boost::system::error_code read_whole(const held_folder& folder, const std::wstring& name, std::string& out,
                                     std::size_t limit);
// Makes the file hold exactly text.
boost::system::error_code write_whole(const held_folder& folder, const std::wstring& name, const std::string& text);
// The file's length, -1 when it is absent or a folder; a link is refused.
boost::system::error_code file_length(const held_folder& folder, const std::wstring& name, std::int64_t& length);
// Deletes the name through a handle of its own; absent is no error, a link
// is refused (and kept).
boost::system::error_code remove_file(const held_folder& folder, const std::wstring& name);

// The file the pieces are written into, each at its own offset.
class part_file {
public:
    // Opens an existing partial file to go on with (keep), or makes it anew
    // with size bytes reserved (size < 0: unknown, nothing reserved).
    boost::system::error_code open(const held_folder& folder, const std::wstring& name, bool keep,
                                   std::int64_t size);
    boost::system::error_code write_at(std::int64_t pos, const char* data, std::size_t n);
    // Gives the finished file its final name in the folder through its own
    // handle, replacing what is there (a link there is refused). When the
    // folder's path no longer leads to the held folder, or the final path to
    // this file, kit_error::reparse_point: the path reported would name
    // another file.
    boost::system::error_code move_into_place(const held_folder& folder, const std::wstring& name);
    void close() { file_.reset(); }

private:
    ntfile::file_handle file_;
};

}  // namespace httpkit
