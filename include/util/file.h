// Files over Windows handles: the owning handle, opening by mode, exact reads
// and writes, seeks and sizes, removal, moves, the existence test, and reading
// and writing a whole file.
//
// Each fallible function has an out-parameter form (trailing util::ferror,
// cleared first, set on failure) and, where declared, a throwing form that
// throws that util::ferror. Messages are fixed English texts.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/error.h"
#include "util/unique_handle.h"

namespace ntfile {
enum class entry_kind;
}  // namespace ntfile

namespace util {

// file_handle (util/unique_handle.h) owns one file handle; INVALID_HANDLE_VALUE
// and null both mean none.

// mode: "r" (read, shared for reading and writing, must exist), "w" (write,
// truncates or creates), "a" (write at the end, creates), each optionally with
// "+" for reading and writing (then shared for reading only). Blanks are
// ignored. Failures: "Invalid file open mode" (-1), "Can't open file".
// Exception to the out-parameter rule: when the "a" mode cannot move to the
// end of the file, even the out-parameter form throws.
file_handle file_open(const std::wstring& path, const std::string& mode, ferror& err);
file_handle file_open(const std::wstring& path, const std::string& mode);

// The size in bytes; 0 on failure.
std::uint64_t file_size(const file_handle& file, ferror& err);
std::uint64_t file_size(const file_handle& file);

// Reads exactly count bytes into buffer. Fewer bytes (end of file) set
// "The file was read successfully, but it was too short" (-1). A count beyond
// 32 bits is refused with ERROR_INVALID_PARAMETER before anything is read.
void file_read(const file_handle& file, void* buffer, std::size_t count, ferror& err);
void file_read(const file_handle& file, void* buffer, std::size_t count);

// Writes all count bytes; a short write sets "File write failed" with -1. A
// count beyond 32 bits is refused like file_read's.
void file_write(const file_handle& file, const void* data, std::size_t count, ferror& err);
void file_write(const file_handle& file, const void* data, std::size_t count);

// method: FILE_BEGIN, FILE_CURRENT or FILE_END.
void file_seek(const file_handle& file, std::int64_t distance, DWORD method, ferror& err);
void file_seek(const file_handle& file, std::int64_t distance, DWORD method);

// A missing file or folder on the way counts as removed.
void remove_file(const std::wstring& path, ferror& err);
void move_file(const std::wstring& from, const std::wstring& to, ferror& err);

// True for an existing file or folder, also one whose attributes cannot be
// read (found by a search, so wildcards match too). Errors other than "not
// found" set "Can't get file attributes" and give false.
bool exists(const std::wstring& path, ferror& err);

// The most that one read_file call reads: 50 MiB.
constexpr std::uint32_t kMaxSingleRead = 0x3200000u;

// Reads size bytes from offset into dest (size 0xFFFFFFFF: up to the end) and
// returns dest. Throws std::runtime_error "The file too short or param
// invalid." for an empty file or a range past its end, "A single read cannot
// be greater than 50MB" above 0x3200000 bytes, and util::ferror from the file
// functions.
std::string& read_file(const std::wstring& path, std::string& dest, std::uint32_t offset = 0,
                       std::uint32_t size = 0xFFFFFFFFu);

// Creates the missing parent folders, then replaces the file's content with
// data. Throws util::ferror.
void write_file(const std::wstring& path, const std::string& data);

using ntfile::entry_kind;  // ntfile/ntfile.h, with its rule kind_of
// For the files an elevated run writes where others can write too: an entry
// that is a junction or link (kReparsePointRefused), a folder
// (ERROR_DIRECTORY), or a file with more than one name, a hard link
// (ERROR_TOO_MANY_LINKS), would carry the write to what another name stands
// for. 0 when file, opened as that kind (open_path_entry), is none of them; else
// the code, or the system's when the check cannot be made.
DWORD check_sole_file(HANDLE file, entry_kind kind);

// Opens path for reading and writing, shared for reading only: made new when
// missing, else the existing entry itself, which must pass check_sole_file
// before anything in it changes. Nothing is truncated. "Can't open file".
file_handle open_sole_file(const std::wstring& path, ferror& err);

// write_file for such a place: the parent folder (made when missing, as
// write_file does) is held while the file is opened with open_sole_file, cut
// to nothing and written through that handle.
void write_sole_file(const std::wstring& path, const std::string& data, ferror& err);

// Sets key in section of the profile file (an ini file) to value, with the
// profile functions' rules (names compared without regard to case, blanks
// around them ignored; a missing key goes to the end of its section, a
// missing section to the end of the file), keeping everything else in it.
// The file is read and written through one handle from open_sole_file while
// its folder, which must exist, is held. The file is edited in its own
// encoding, as the profile functions keep it: UTF-16 with its byte-order mark
// (either order) or little-endian without one (a file that holds a zero
// byte), else bytes in the ANSI code page. A UTF-16 file of an odd size is
// refused and left as it is (ERROR_UNSUPPORTED_TYPE).
void write_profile_string(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                          const std::wstring& value, ferror& err);

namespace detail {
// The edit of write_profile_string on the file's bytes (a UTF-8 byte-order
// mark stays first).
void set_profile_entry(std::string& bytes, const std::wstring& section, const std::wstring& key,
                       const std::wstring& value);
// The same on UTF-16 text (its byte-order mark stays first).
void set_profile_entry(std::wstring& text, const std::wstring& section, const std::wstring& key,
                       const std::wstring& value);
}  // namespace detail

}  // namespace util
