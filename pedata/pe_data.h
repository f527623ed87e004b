// A data block appended behind the image of a PE executable: its errors, its
// two markers, finding it, reading it and appending one.
//
// In the file the block is the begin marker, the payload and the end marker,
// with no length field and no padding; nothing checks its content, the
// markers only locate it. A search looks at the last 10 MiB of the file at
// most and takes the last begin marker there, so a newer block wins.
#pragma once
#include <cstdint>
#include <string>
#include <system_error>

#include "util/string_conv.h"

enum PEError : int {
    kInvalidPEFormat = 1,
    kDataHasAppended = 2,  // has its message; nothing reports it
    kDataCorruption = 3,
    kCanNotReadData = 4,
};

class PEErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// The one instance, made on first use.
const std::error_category& GetPEErrorCategory();
std::error_code MakePEErrorCode(int value);

// "begin." and "end." followed by the same braced GUID (44 and 42 bytes).
// Both are joined from shorter pieces before the entry function runs, so that
// neither occurs whole in a program that reads or writes blocks.
const std::string& PEBeginMarker();
const std::string& PEEndMarker();
void InitPEMarkers();

// The result of a search. It starts at zero; the file's own fields are filled
// once the file is known to be a PE file, the block's only when one is found.
struct PEDataLocation {
    std::uint32_t end_of_image = 0;  // the headers plus every section's raw data
    std::uint32_t file_size = 0;
    std::uint32_t data_offset = 0;  // of the payload, behind the begin marker
    std::uint32_t data_length = 0;
    bool has_certificate = false;
    bool truncated = false;  // the file is shorter than its image
};

// The header checks over a mapped file of size bytes. Every offset the file
// declares is checked against size before it is read; the optional header is
// read by its own size and magic, so PE32 and PE32+ files both work.
bool HasPESignature(const unsigned char* start, std::uint64_t size);
// Saturates at 0xFFFFFFFF; 0 for a file whose headers do not fit.
std::uint32_t GetPEEndOfImage(const unsigned char* start, std::uint64_t size);
bool HasPECertificate(const unsigned char* start, std::uint64_t size);

// True when a block was found. A file that is not a PE file (too small for
// the headers it declares, empty, or too large for 32-bit offsets) sets
// kInvalidPEFormat; a begin marker without an end marker behind it sets
// kDataCorruption; a file without a block gives false and leaves error as it
// was (callers pass a cleared one). A file that cannot be opened or mapped
// raises boost::interprocess::interprocess_exception.
bool LocatePEAppendedData(const util::xstring& path, PEDataLocation& location,
                          std::error_code& error);

// Whether the file carries both a block and a certificate table.
bool IsPEAppendedDataSigned(const util::xstring& path, std::error_code& error);

// Appends a block holding payload. A file that already carries one raises
// std::runtime_error and is left unchanged. A file the search refuses (its
// error stays in error) still gets the block. Write failures raise
// util::ferror.
bool AttachPEData(const util::xstring& path, const std::string& payload, std::error_code& error);

// The module needs no preparation of its own (the markers are made during
// static initialisation): reports success and does nothing else, for a
// caller that prepares each module before using it.
bool InitPEData();

// The payload of the file's block. False when LocatePEAppendedData finds none
// (its error stays) or the bytes cannot be read (kCanNotReadData).
bool ReadPEAppendedData(const util::xstring& path, std::string& payload, std::error_code& error);
