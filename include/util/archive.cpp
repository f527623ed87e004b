#include "util/archive.h"

#include <cstring>

namespace util {
namespace archive {
namespace {
const char kSignature[] = "serialization::archive";
constexpr std::uint32_t kSignatureLength = sizeof(kSignature) - 1;
}  // namespace

oarchive::oarchive() {
    put(std::string(kSignature, kSignatureLength));
    std::uint16_t version = library_version;
    put_raw(&version, 2);
    const unsigned char sizes[] = {4, 4, 4, 8};
    put_raw(sizes, sizeof sizes);
    put(std::int32_t(1));
}

void oarchive::put_raw(const void* p, std::size_t n) {
    // Both targets are little-endian, so memory order is archive order.
    out_.append(static_cast<const char*>(p), n);
}

void oarchive::put(const std::string& s) {
    put(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
}

void oarchive::preamble(std::type_index type) {
    if (!seen_.insert(type).second) return;
    out_.push_back('\0');
    put(std::uint32_t(0));
}

iarchive::iarchive(const std::string& bytes) : bytes_(bytes) {
    std::uint32_t length = 0;
    get_raw(&length, 4);
    // Read as a string first, the way it was written: a length beyond the
    // bytes is a short stream, any other mismatch a wrong signature.
    if (remaining() < length) throw archive_error("input stream error");
    if (length != kSignatureLength || bytes_.compare(pos_, length, kSignature) != 0)
        throw archive_error("invalid signature");
    pos_ += length;
    std::uint16_t version = 0;
    get_raw(&version, 2);
    if (version > library_version) throw archive_error("unsupported version");
    static const char* const names[] = {"size of int", "size of long", "size of float",
                                        "size of double"};
    const unsigned char expected[] = {4, 4, 4, 8};
    for (int i = 0; i < 4; ++i) {
        unsigned char size = 0;
        get_raw(&size, 1);
        if (size != expected[i])
            throw archive_error(std::string("incompatible native format - ") + names[i]);
    }
    std::int32_t order = 0;
    get_raw(&order, 4);
    if (order != 1) throw archive_error("incompatible native format - endian setting");
}

void iarchive::get_raw(void* p, std::size_t n) {
    if (remaining() < n) throw archive_error("input stream error");
    std::memcpy(p, bytes_.data() + pos_, n);
    pos_ += n;
}

void iarchive::get(std::string& s) {
    std::uint32_t n = 0;
    get(n);
    if (remaining() < n) throw archive_error("input stream error");
    s.assign(bytes_, pos_, n);
    pos_ += n;
}

void iarchive::preamble(std::type_index type) {
    if (!seen_.insert(type).second) return;
    unsigned char tracking = 0;
    get_raw(&tracking, 1);
    // A tracked class carries an object identifier before its fields, which
    // this reader does not take: read as untracked, every field would be
    // misread, so the record is refused.
    if (tracking != 0) throw archive_error("unsupported class tracking");
    std::uint32_t version = 0;
    get(version);
}

}  // namespace archive
}  // namespace util
