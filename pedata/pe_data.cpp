/*
 * Finds, reads and appends the marker-framed block behind a PE image. LocatePEAppendedData maps
 * the file read-only and checks its headers through parse_pe_headers. It takes the image's end
 * from the section table, then searches the file's tail for the last begin marker and the first
 * end marker behind it. ReadPEAppendedData and IsPEAppendedDataSigned build on that result, and
 * AttachPEData appends only when no block is found. The two marker strings are filled by
 * InitPEMarkers during static initialisation, so later searches and appends read them ready.
 * Errors are std::error_code values in one shared PEErrorCategory.
 */
#include "pedata/pe_data.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include "util/file.h"

namespace bip = boost::interprocess;

const char* PEErrorCategory::name() const noexcept { return "PE Error"; }

// Known codes give their enumerator's name; any other value, such as 7, gives "PE Error: 7".
std::string PEErrorCategory::message(int value) const {
    switch (value) {
    case kInvalidPEFormat: return "kInvalidPEFormat";
    case kDataHasAppended: return "kDataHasAppended";
    case kDataCorruption: return "kDataCorruption";
    case kCanNotReadData: return "kCanNotReadData";
    default: return "PE Error: " + std::to_string(value);
    }
}

const std::error_category& GetPEErrorCategory() {
    // A function-local static, made once on first call; std::error_category compares by address,
    // so every code from MakePEErrorCode shares this one object.
    static const PEErrorCategory category;
    return category;
}

std::error_code MakePEErrorCode(int value) { return std::error_code(value, GetPEErrorCategory()); }

namespace {

std::string begin_marker;
std::string end_marker;
// After the two strings, so they exist when it fills them.
const struct marker_init {
    marker_init() { InitPEMarkers(); }
} marker_init_instance;

// Little-endian fields at an offset already checked against the size.
std::uint16_t read16(const unsigned char* p, std::uint64_t offset) {
    // memcpy avoids unaligned access; the bytes are taken in host order, which is little-endian on
    // Windows targets.
    std::uint16_t v;
    std::memcpy(&v, p + offset, 2);
    return v;
}
std::uint32_t read32(const unsigned char* p, std::uint64_t offset) {
    std::uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

constexpr std::uint16_t kMagicPE32 = 0x10b;
constexpr std::uint16_t kMagicPE32Plus = 0x20b;
constexpr std::uint64_t kDosHeaderSize = 64;
// The 4-byte "PE\0\0" signature plus the 20-byte COFF file header.
constexpr std::uint64_t kFileHeaderEnd = 24;  // signature and file header
constexpr std::uint64_t kSectionHeaderSize = 40;
// SizeOfHeaders sits at offset 60 of the optional header in both PE32 and PE32+.
constexpr std::uint64_t kSizeOfHeadersOffset = 60;  // the same in both forms
// The certificate table is entry 4 of the data directory.
constexpr unsigned kCertificateEntry = 4;
constexpr std::uint64_t kSearchWindow = 10485760;

// Where the headers a file declares lie, once they are known to fit in it.
struct pe_headers {
    std::uint64_t optional = 0;  // offset of the optional header
    std::uint16_t optional_size = 0;
    std::uint16_t magic = 0;
    std::uint16_t sections = 0;
};

bool parse_pe_headers(const unsigned char* start, std::uint64_t size, pe_headers& out) {
    if (!HasPESignature(start, size)) return false;
    // e_lfanew, at offset 60 of the DOS header; HasPESignature has already checked that the file
    // holds 64 bytes.
    const std::uint64_t nt = read32(start, 60);
    // With nt + 24 inside the file, NumberOfSections (nt + 6) and SizeOfOptionalHeader (nt + 20)
    // can be read.
    if (nt + kFileHeaderEnd > size) return false;
    out.sections = read16(start, nt + 6);
    out.optional_size = read16(start, nt + 20);
    out.optional = nt + kFileHeaderEnd;
    // The optional header must at least reach SizeOfHeaders.
    if (out.optional_size < kSizeOfHeadersOffset + 4) return false;
    // Example: nt 128, optional size 240 and 5 sections give 152 + 240 + 200 = 592, so a 500-byte
    // file is refused; later header and section reads stay inside this bound.
    if (out.optional + out.optional_size + kSectionHeaderSize * out.sections > size) return false;
    out.magic = read16(start, out.optional);
    return out.magic == kMagicPE32 || out.magic == kMagicPE32Plus;
}

}  // namespace

const std::string& PEBeginMarker() { return begin_marker; }
const std::string& PEEndMarker() { return end_marker; }

void InitPEMarkers() {
    // Joined at run time from pieces: a marker written out whole would make
    // this program's own file look as if it carried a block.
    static const char* const groups[] = {"8DAA7DAD", "23BE", "4320", "8A20", "B49BABE0B8B3"};
    std::string guid = ".{";
    guid += groups[0];
    for (unsigned i = 1; i < sizeof groups / sizeof groups[0]; ++i) {
        guid += "-";
        guid += groups[i];
    }
    guid += "}";
    begin_marker = "begin" + guid;
    end_marker = "end" + guid;
}

bool HasPESignature(const unsigned char* start, std::uint64_t size) {
    // A file must hold the whole DOS header and start with "MZ".
    if (size < kDosHeaderSize || start[0] != 'M' || start[1] != 'Z') return false;
    const std::uint64_t nt = read32(start, 60);
    // Only the two letters are checked, after the offset is bounded by the size.
    return nt + 2 <= size && start[nt] == 'P' && start[nt + 1] == 'E';
}

std::uint32_t GetPEEndOfImage(const unsigned char* start, std::uint64_t size) {
    pe_headers h;
    if (!parse_pe_headers(start, size, h)) return 0;
    // The image end is SizeOfHeaders plus each section's SizeOfRawData (offset 16 of a section
    // header). For example, 1024 + 0x2000 + 0x800 gives 11264. The 64-bit sum cannot wrap even
    // with 65535 sections.
    std::uint64_t end = read32(start, h.optional + kSizeOfHeadersOffset);
    const std::uint64_t table = h.optional + h.optional_size;
    for (std::uint64_t i = 0; i < h.sections; ++i)
        end += read32(start, table + i * kSectionHeaderSize + 16);
    // Past 32 bits the image cannot fit in any file we read: it reaches past the end.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu));
}

bool HasPECertificate(const unsigned char* start, std::uint64_t size) {
    pe_headers h;
    if (!parse_pe_headers(start, size, h)) return false;
    const bool plus = h.magic == kMagicPE32Plus;
    // NumberOfRvaAndSizes and the directory array lie 16 bytes further on in PE32+, whose image
    // base field is wider.
    const std::uint64_t count_at = plus ? 108 : 92;
    const std::uint64_t entries_at = plus ? 112 : 96;
    // Each field is read only when the declared optional header is long enough to hold it.
    if (h.optional_size < count_at + 4) return false;
    // The count must reach past index 4 for the certificate entry to exist.
    if (read32(start, h.optional + count_at) <= kCertificateEntry) return false;
    // Entries are 8 bytes each, so in PE32 the entry is at 96 + 32 = 128. A nonzero first field
    // means a table is present.
    const std::uint64_t entry = entries_at + kCertificateEntry * 8;
    if (h.optional_size < entry + 8) return false;
    return read32(start, h.optional + entry) != 0;
}

bool LocatePEAppendedData(const util::xstring& path, PEDataLocation& location,
                          std::error_code& error) {
    // Cleared first, so fields from an earlier search never survive into a failed one.
    location = PEDataLocation();
    const bip::file_mapping file(path.to_ansi().c_str(), bip::read_only);
    // Refused before mapping: an empty file cannot be mapped, and the
    // location's fields hold 32-bit offsets.
    LARGE_INTEGER file_bytes;
    // The size is read through the file handle the mapping object holds. A failure is thrown as
    // the same exception type as a failed open.
    if (!GetFileSizeEx(file.get_mapping_handle().handle, &file_bytes))
        throw bip::interprocess_exception(bip::error_info(static_cast<int>(GetLastError())));
    if (file_bytes.QuadPart <= 0 || file_bytes.QuadPart > 0xFFFFFFFFll) {
        error = MakePEErrorCode(kInvalidPEFormat);
        return false;
    }
    const bip::mapped_region region(file, bip::read_only);
    const auto* start = static_cast<const unsigned char*>(region.get_address());
    const std::uint64_t size = region.get_size();
    pe_headers headers;
    if (!parse_pe_headers(start, size, headers)) {
        error = MakePEErrorCode(kInvalidPEFormat);
        return false;
    }
    location.file_size = static_cast<std::uint32_t>(size);
    location.end_of_image = GetPEEndOfImage(start, size);
    location.has_certificate = HasPECertificate(start, size);

    std::uint64_t window;
    // Example: a size of 5,000,000 and an image end of 4,000,000 give a 1,000,000-byte window
    // covering only the bytes behind the image.
    if (location.end_of_image < size) {
        window = std::min(size - location.end_of_image, kSearchWindow);
    } else {
        window = std::min(size, kSearchWindow);
        // Truncated only when the image ends past the file; an exact fit leaves it false.
        location.truncated = location.end_of_image > size;
    }
    const char* first = reinterpret_cast<const char*>(start) + (size - window);
    const char* last = first + window;
    // find_end gives the last begin marker, so a newer block wins; with none, the result is false
    // and error is left untouched.
    const char* begin = std::find_end(first, last, begin_marker.begin(), begin_marker.end());
    if (begin == last) return false;
    const char* end = std::search(begin, last, end_marker.begin(), end_marker.end());
    if (end == last) {
        error = MakePEErrorCode(kDataCorruption);
        return false;
    }
    // Example: a begin marker 10 bytes into a window that starts at 4,000,000 puts the payload at
    // 4,000,010 + 44 = 4,000,054.
    location.data_offset =
        static_cast<std::uint32_t>(size - window + (begin - first) + begin_marker.size());
    location.data_length = static_cast<std::uint32_t>(end - begin - begin_marker.size());
    return true;
}

bool IsPEAppendedDataSigned(const util::xstring& path, std::error_code& error) {
    PEDataLocation location;
    // has_certificate is read only when a block was found.
    return LocatePEAppendedData(path, location, error) && location.has_certificate;
}

bool AttachPEData(const util::xstring& path, const std::string& payload, std::error_code& error) {
    PEDataLocation location;
    // When the search refuses the file, its code stays in error but appending still goes ahead.
    if (LocatePEAppendedData(path, location, error))
        throw std::runtime_error("Data has been written to this file and cannot be attached again");
    // Append mode, so the block lands behind every byte already in the file.
    const util::file_handle file = util::file_open(path, "a");
    util::file_write(file, begin_marker.data(), begin_marker.size());
    util::file_write(file, payload.data(), payload.size());
    util::file_write(file, end_marker.data(), end_marker.size());
    return true;
}

bool InitPEData() { return true; }

bool ReadPEAppendedData(const util::xstring& path, std::string& payload, std::error_code& error) {
    PEDataLocation location;
    if (!LocatePEAppendedData(path, location, error)) return false;
    try {
        // Exactly data_length bytes from data_offset; any exception from the read becomes
        // kCanNotReadData.
        util::read_file(path, payload, location.data_offset, location.data_length);
    } catch (...) {
        error = MakePEErrorCode(kCanNotReadData);
        return false;
    }
    return true;
}
