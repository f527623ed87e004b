/*
 * Reads and writes the resume record as lines of "key value" text and keeps done sorted and
 * joined, so missing can walk it in one pass; load_record rejects a record whose header, size or
 * spans do not fit.
 */
#include "httpkit/resume_record.h"

#include <algorithm>
#include <exception>

#include "httpkit/errors.h"
#include "httpkit/files.h"

namespace httpkit {

std::vector<range> merged(std::vector<range> v) {
    // Example: (3,4), (0,5), (10,10), (5,8) sort to (0,5), (3,4), (5,8), (10,10) and yield only
    // (0,8): the nested and the touching span join and the empty one is dropped.
    std::sort(v.begin(), v.end());
    std::vector<range> out;
    for (const auto& r : v) {
        if (r.first >= r.second) continue;
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = (std::max)(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

std::vector<range> resume_record::missing() const {
    std::vector<range> holes;
    std::int64_t at = 0;
    for (const auto& r : done) {
        // Relies on done being sorted and merged; example: size 100 with done (10,20) gives (0,10)
        // and (20,100).
        if (r.first > at) holes.emplace_back(at, r.first);
        at = r.second;
    }
    if (at < size) holes.emplace_back(at, size);
    return holes;
}

bool strong_etag(const std::string& etag) { return !etag.empty() && etag.compare(0, 2, "W/") != 0; }

const std::string& resume_record::validator() const { return strong_etag(etag) ? etag : modified; }

bool load_record(const held_folder& folder, const std::wstring& name, resume_record& rec,
                 boost::system::error_code& ec) {
    std::string text;
    ec = read_whole(folder, name, text, 1u << 20);
    if (ec) {
        // Only a link in the record's place is reported; any other read failure, a missing file
        // included, just means no record.
        if (ec != make_error(kit_error::reparse_point)) ec.clear();
        return false;
    }
    std::size_t pos = 0;
    bool header = false;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        std::size_t sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        // A bad number makes stoll throw, which ends in false, and rec may then be partly filled.
        try {
            // Keys not listed here are skipped.
            if (key == "zm-resume") header = value == "1";
            else if (key == "url") rec.url = value;
            else if (key == "size") rec.size = std::stoll(value);
            else if (key == "etag") rec.etag = value;
            else if (key == "modified") rec.modified = value;
            else if (key == "done") {
                std::size_t mid = value.find(' ');
                if (mid == std::string::npos) return false;
                rec.done.emplace_back(std::stoll(value.substr(0, mid)), std::stoll(value.substr(mid + 1)));
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    // A file without the header line, or whose size is missing or below zero, counts as no record.
    if (!header || rec.size < 0) return false;
    for (const auto& r : rec.done)
        if (r.first < 0 || r.second > rec.size || r.first > r.second) return false;
    rec.done = merged(rec.done);
    return true;
}

boost::system::error_code save_record(const held_folder& folder, const std::wstring& name, const resume_record& rec) {
    std::string text = "zm-resume 1\nurl " + rec.url + "\nsize " + std::to_string(rec.size) + "\netag " +
                       rec.etag + "\nmodified " + rec.modified + "\n";
    // Merging here keeps the saved spans sorted and joined, whatever order done is in.
    for (const auto& r : merged(rec.done))
        text += "done " + std::to_string(r.first) + " " + std::to_string(r.second) + "\n";
    return write_whole(folder, name, text);
}

}  // namespace httpkit
