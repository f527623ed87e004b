/*
 * Implements the Windows file layer of util/file.h. Each fallible call has an out-parameter form
 * that clears and sets a ferror, and a throwing form that wraps it through throw_if. Opens turn a
 * mode string into CreateFileW flags through parse_mode, and reads and writes pass through usable,
 * which checks the handle and the 32-bit count before the system call. The sole-file calls hold
 * the parent with hold_folder, open the entry itself, check it with check_sole_file and rewrite
 * its content through that one handle with replace_content. Profile edits detect the file's
 * encoding, apply set_entry to text in that encoding and write the bytes back.
 */
#include "util/file.h"

#include <stdexcept>

#include "util/folder.h"
#include "util/path.h"
#include "util/string_conv.h"

namespace util {
namespace {

// Paired with code -1 whenever usable finds no valid handle.
const wchar_t kInvalidHandle[] = L"Invalid file handle";

// CreateFileW's access, share and creation arguments as parse_mode picks them; append asks
// file_open to move to the end once the file is open.
struct open_mode {
    DWORD access;
    DWORD share;
    DWORD creation;
    bool append;
};

// The first character other than a blank picks the row; every later one
// must be '+'.
bool parse_mode(const std::string& text, open_mode& mode) {
    // row stays 0 for empty or all-blank text, which the switch then refuses.
    char row = 0;
    bool plus = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (!row) {
            row = c;
        } else if (c == '+') {
            // Several '+' count as one, so "r++" parses like "r+".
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
    // '+' widens access to both directions but narrows sharing, so "r+" no longer lets others
    // write as "r" does; creation stays the row's, so "w+" still truncates.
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
    // Cleared first so an err left from an earlier call never outlives a success.
    err.clear();
    if (file.valid()) return true;
    err = ferror(-1, kInvalidHandle);
    return false;
}

// usable, and a count the system call can take.
bool usable(const file_handle& file, std::size_t count, const wchar_t* failed, ferror& err) {
    if (!usable(file, err)) return false;
    if (fits_dword(count)) return true;
    // The caller's own message goes with ERROR_INVALID_PARAMETER, so the refusal reads as a failed
    // read or write.
    err = ferror(ERROR_INVALID_PARAMETER, failed);
    return false;
}

// Shared by file_open, open_sole_file and write_profile_string.
const wchar_t* const kOpenFailed = L"Can't open file";

// Cuts the open file to nothing and writes data through the same handle.
void replace_content(const file_handle& file, const std::string& data, ferror& err) {
    // SetEndOfFile cuts at the current pointer, so the seek to 0 must come first; the write then
    // starts at that same position, and empty data leaves the file empty.
    file_seek(file, 0, FILE_BEGIN, err);
    if (err) return;
    if (!SetEndOfFile(file.get())) {
        err = last_error(L"File write failed");
        return;
    }
    file_write(file, data.data(), data.size(), err);
}

template <class Char>
bool is_blank(Char c) {
    return c == ' ' || c == '\t';
}

template <class Char>
Char lower(Char c) {
    // Folds only A to Z, so letters outside ASCII match only in the same case.
    return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

// text[from, to) with blanks around it trimmed equals name, letters of
// either case alike.
template <class String>
bool same_name(const String& text, std::size_t from, std::size_t to, const String& name) {
    while (from < to && is_blank(text[from])) ++from;
    while (to > from && is_blank(text[to - 1])) --to;
    // Compared after trimming: " Main " in the text against "main" trims to 4 characters and then
    // matches.
    if (to - from != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower(text[from + i]) != lower(name[i])) return false;
    }
    return true;
}

// The edit of set_profile_entry on text in its own encoding, from pos on
// (behind a byte-order mark).
template <class String>
void set_entry(String& text, std::size_t pos, const String& section, const String& key, const String& value) {
    using Char = typename String::value_type;
    // Zero-terminated so it can be appended to String as a C string.
    const Char crlf[] = {'\r', '\n', 0};
    // No blanks are put around '=': key "Size" and value "10" give "Size=10".
    const String line = key + Char('=') + value;
    // Kept so that a newline is never put in front of a byte-order mark.
    const std::size_t start = pos;
    bool inside = false;
    std::size_t insert_at = String::npos;  // behind the section's last line that is not blank
    // Each pass looks at one line: [pos, stop) is its text without the line ending, next is where
    // the following line starts.
    while (pos < text.size()) {
        const std::size_t end = text.find(Char('\n'), pos);
        const std::size_t next = end == String::npos ? text.size() : end + 1;
        std::size_t stop = end == String::npos ? text.size() : end;
        // The '\r' of a CRLF ending is left out of the line, so a replacement keeps the ending as
        // it was.
        if (stop > pos && text[stop - 1] == '\r') --stop;
        std::size_t first = pos;
        while (first < stop && is_blank(text[first])) ++first;
        // A line whose first non-blank is '[' is a header; reaching another one after the wanted
        // section ends the search, so a later repeat of the section is never looked at.
        if (first < stop && text[first] == '[') {
            if (inside) break;
            std::size_t close = text.find(Char(']'), first);
            // A header without ']' on its line takes the rest of the line as its name.
            if (close == String::npos || close > stop) close = stop;
            inside = same_name(text, first + 1, close, section);
            // Just after the header, so a section with no lines gets the new key right below it.
            if (inside) insert_at = next;
        } else if (inside && first < stop) {
            const std::size_t equals = text.find(Char('='), first);
            // The first matching key wins, and only its text before the line ending is replaced.
            if (equals != String::npos && equals < stop && same_name(text, first, equals, key)) {
                text.replace(pos, stop - pos, line);
                return;
            }
            // Any other non-blank line of the section, a comment or a line without '=' too, moves
            // the insertion point past it, so blank lines at the section's end stay after the new
            // key.
            insert_at = next;
        }
        pos = next;
    }
    String addition = line + crlf;
    // No section matched: the header and the line go at the end of the text.
    if (insert_at == String::npos) {
        insert_at = text.size();
        addition = Char('[') + section + Char(']') + crlf + addition;
    }
    // When the text does not end a line, a CRLF goes first: "[a]\r\nx=1" with key y gives
    // insert_at at the end after '1', so "\r\ny=1\r\n" is appended.
    if (insert_at > start && text[insert_at - 1] != '\n') addition = crlf + addition;
    text.insert(insert_at, addition);
}

// The encodings the system's profile functions keep a file in: UTF-16 with
// its byte-order mark either way round, and without one the little-endian
// form, which ANSI and UTF-8 text never is (they hold no zero byte).
enum class profile_encoding { ansi, utf16le, utf16be };

profile_encoding encoding_of(const std::string& bytes) {
    // The byte-order mark stays in the bytes; utf16_text reads it as U+FEFF in either order, which
    // the wide set_profile_entry then steps over.
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) return profile_encoding::utf16le;
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) return profile_encoding::utf16be;
    return bytes.find('\0') != std::string::npos ? profile_encoding::utf16le : profile_encoding::ansi;
}

// UTF-16 bytes of either order as wide text, and back.
std::wstring utf16_text(const std::string& bytes, bool big_endian) {
    // An odd trailing byte would be dropped; write_profile_string refuses odd sizes before
    // calling.
    std::wstring text(bytes.size() / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned first = static_cast<unsigned char>(bytes[2 * i]);
        const unsigned second = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Bytes 0x41 0x00 give L'A' little-endian; the same bytes read big-endian give 0x4100.
        text[i] = static_cast<wchar_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    }
    return text;
}

std::string utf16_bytes(const std::wstring& text, bool big_endian) {
    std::string bytes(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each unit as two bytes, low one first for little-endian, high one first for big-endian.
        const char low = static_cast<char>(text[i] & 0xFF), high = static_cast<char>((text[i] >> 8) & 0xFF);
        bytes[2 * i] = big_endian ? high : low;
        bytes[2 * i + 1] = big_endian ? low : high;
    }
    return bytes;
}

}  // namespace

// Section, key and value go to the ANSI code page through wide_to_ansi, and the bytes are edited
// as ANSI text.
void detail::set_profile_entry(std::string& text, const std::wstring& section, const std::wstring& key,
                               const std::wstring& value) {
    // UTF-8's byte-order mark stays before the first line.
    set_entry(text, text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0, wide_to_ansi(section), wide_to_ansi(key),
              wide_to_ansi(value));
}

void detail::set_profile_entry(std::wstring& text, const std::wstring& section, const std::wstring& key,
                               const std::wstring& value) {
    // A leading U+FEFF becomes the start, so nothing is inserted before it.
    set_entry(text, !text.empty() && text[0] == L'\uFEFF' ? 1 : 0, section, key, value);
}

file_handle file_open(const std::wstring& path, const std::string& mode_text, ferror& err) {
    err.clear();
    open_mode mode;
    // A refused mode returns an invalid handle with code -1 before any system call.
    if (!parse_mode(mode_text, mode)) {
        err = ferror(-1, L"Invalid file open mode");
        return file_handle();
    }
    // CreateFileW's result goes straight into the owning file_handle, so every path out closes it.
    file_handle file(
        CreateFileW(path.c_str(), mode.access, mode.share, nullptr, mode.creation, 0, nullptr));
    if (!file.valid()) {
        err = last_error(kOpenFailed);
        return file_handle();
    }
    // The end is sought once here; later writes go wherever the pointer is at that time.
    if (mode.append) file_seek(file, 0, FILE_END);
    return file;
}

// Throwing form: runs the out-parameter form and throws its ferror through throw_if, the pattern
// repeated for size, read, write and seek.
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
    // The cast cannot cut count, since usable has already refused any count above 32 bits.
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

// distance may be negative with FILE_CURRENT or FILE_END; the new position is not returned.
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
    // A missing file or a missing folder on the way leaves err clear; any other code is reported.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) err = last_error(L"Can't delete file");
}

void move_file(const std::wstring& from, const std::wstring& to, ferror& err) {
    err.clear();
    // MoveFileW is called without flags, so an existing target makes it fail.
    if (!MoveFileW(from.c_str(), to.c_str())) err = last_error(L"Can't move file");
}

bool exists(const std::wstring& path, ferror& err) {
    err.clear();
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // A search also finds files whose attributes cannot be read directly.
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        // Only the search handle is closed; the entry found is not used further.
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
    // Every call here throws; file_handle closes the file on any throw.
    file_handle file = file_open(path, "r");
    const std::uint64_t total = file_size(file);
    // In 64 bits: the offset and the size are 32-bit, the file may not be.
    const char too_short[] = "The file too short or param invalid.";
    // An empty file is refused even at offset 0, while offset equal to total passes and, with the
    // default size, leaves dest empty.
    if (total == 0 || offset > total) throw std::runtime_error(too_short);
    // 0xFFFFFFFF means up to the end: total 100 and offset 30 give wanted 70; total - offset
    // cannot wrap since offset > total was refused.
    const std::uint64_t wanted = size == 0xFFFFFFFFu ? total - offset : size;
    if (wanted > total - offset) throw std::runtime_error(too_short);
    if (offset != 0) file_seek(file, offset, FILE_BEGIN);
    if (wanted > kMaxSingleRead) throw std::runtime_error("A single read cannot be greater than 50MB");
    // Into a local first, so a failed read leaves dest as it was.
    std::string bytes(static_cast<std::size_t>(wanted), '\0');
    if (!bytes.empty()) file_read(file, &bytes[0], bytes.size());
    // Closed before dest changes hands, so the file is released before the caller sees the data.
    file.close();
    dest.swap(bytes);
    return dest;
}

void write_file(const std::wstring& path, const std::string& data) {
    // A parent that cannot be made is reported by the open below (error 3).
    const std::wstring parent = parent_path(path);
    // Errors of exists and create_dirs are dropped here.
    ferror ignored;
    if (!exists(parent, ignored)) create_dirs(parent, ignored);
    file_handle file = file_open(path, "w");
    file_write(file, data.data(), data.size());
}

DWORD check_sole_file(HANDLE file, entry_kind kind) {
    if (kind != entry_kind::file)
        return kind == entry_kind::link ? kReparsePointRefused
               : kind == entry_kind::folder ? ERROR_DIRECTORY
                                            : ERROR_INVALID_PARAMETER;
    BY_HANDLE_FILE_INFORMATION info;
    // A failed query with no last error still gives ERROR_INVALID_FUNCTION, so a check that cannot
    // be made never reads as 0.
    if (!GetFileInformationByHandle(file, &info)) return GetLastError() ? GetLastError() : ERROR_INVALID_FUNCTION;
    // Every name of a hard-linked file counts: two names give ERROR_TOO_MANY_LINKS.
    return info.nNumberOfLinks > 1 ? ERROR_TOO_MANY_LINKS : 0;
}

file_handle open_sole_file(const std::wstring& path, ferror& err) {
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    entry_kind kind;
    // New first: whatever stands at the name (a link among them) makes that
    // fail, and then the entry itself is opened and looked at.
    file_handle file = open_path_entry(path, access, FILE_SHARE_READ, CREATE_NEW, kind, err);
    // Both codes mean the name is taken; any other failure of the create is kept and ends the
    // open.
    if (err.code() == static_cast<std::int32_t>(ERROR_FILE_EXISTS) ||
        err.code() == static_cast<std::int32_t>(ERROR_ALREADY_EXISTS))
        file = open_path_entry(path, access, FILE_SHARE_READ, OPEN_EXISTING, kind, err);
    // A file just created passes through check_sole_file too.
    const DWORD refused = err ? 0 : check_sole_file(file.get(), kind);
    if (refused) err = ferror(static_cast<std::int32_t>(refused), kOpenFailed);
    // Any failure returns an invalid handle with err set.
    if (err) file.reset();
    return file;
}

void write_sole_file(const std::wstring& path, const std::string& data, ferror& err) {
    const std::wstring parent = parent_path(path);
    // Errors of these two calls are overwritten, since hold_folder clears err and its own outcome
    // alone decides.
    if (!exists(parent, err)) create_dirs(parent, err);
    // The held folder lives until return, so the parent cannot be renamed or replaced while the
    // file is opened and written.
    const file_handle folder = hold_folder(parent, err);
    if (!folder) return;
    const file_handle file = open_sole_file(path, err);
    // open_sole_file never truncates; replace_content does, through the checked handle.
    if (file) replace_content(file, data, err);
}

void write_profile_string(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                          const std::wstring& value, ferror& err) {
    // Unlike write_sole_file, the parent is not made when missing.
    const file_handle folder = hold_folder(parent_path(path), err);
    if (!folder) return;
    const file_handle file = open_sole_file(path, err);
    if (!file) return;
    const std::uint64_t size = file_size(file, err);
    if (err) return;
    // Also keeps the size_t cast below in range on either build.
    if (size > kMaxSingleRead) {
        err = ferror(ERROR_FILE_TOO_LARGE, kOpenFailed);
        return;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!bytes.empty()) file_read(file, &bytes[0], bytes.size(), err);
    if (err) return;
    // Read and written in the file's own encoding, as the profile functions
    // keep it; a UTF-16 file cut short by a byte is left as it is.
    const profile_encoding encoding = encoding_of(bytes);
    if (encoding == profile_encoding::ansi) {
        detail::set_profile_entry(bytes, section, key, value);
    } else if (bytes.size() % 2 != 0) {
        err = ferror(ERROR_UNSUPPORTED_TYPE, kOpenFailed);
        return;
    } else {
        // The order found is kept for writing back, so the mark and every unit keep their byte
        // order.
        const bool big_endian = encoding == profile_encoding::utf16be;
        std::wstring text = utf16_text(bytes, big_endian);
        detail::set_profile_entry(text, section, key, value);
        bytes = utf16_bytes(text, big_endian);
    }
    // The read left the pointer at the end; replace_content seeks back to 0, cuts the file and
    // writes the edited bytes.
    replace_content(file, bytes, err);
}

}  // namespace util
