// The resume record kept beside a partial file: what a later download of the
// same address needs to go on where this one stopped (the validators of the
// first answer, the size, and the spans already held).
#pragma once
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace httpkit {

using range = std::pair<std::int64_t, std::int64_t>;   // [first, second)

// Sorted, with empty spans dropped and touching or overlapping ones joined.
std::vector<range> merged(std::vector<range> v);

struct resume_record {
    std::string url;
    std::int64_t size = -1;
    std::string etag;
    std::string modified;
    std::vector<range> done;

    // The spans of the file not in done, in order.
    std::vector<range> missing() const;
    // The validator the server can be held to when the file goes on: a
    // strong ETag, else the Last-Modified; empty when the record has
    // neither, and then the partial file cannot be told from a changed one.
    const std::string& validator() const;
};

// Whether an ETag is a strong one: a weak one ("W/...") may name two
// different files of the same meaning, never two same bytes.
bool strong_etag(const std::string& etag);

class held_folder;

// Reads the record of that name in the folder. No record (absent or not well
// formed) gives false and no error; one that must not be used (a link) gives
// false and the error.
bool load_record(const held_folder& folder, const std::wstring& name, resume_record& rec,
                 boost::system::error_code& ec);
boost::system::error_code save_record(const held_folder& folder, const std::wstring& name, const resume_record& rec);

}  // namespace httpkit
