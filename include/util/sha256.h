// SHA-256 (FIPS 180-4), our own: the system's providers differ between
// Windows XP and later versions, and the signature check needs only this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace util {

class sha256 {
public:
    sha256();
    void update(const void* data, std::size_t size);
    // The 32-byte digest; the object is spent afterwards.
    std::string digest();

private:
    void block(const unsigned char* p);
    std::uint32_t h_[8];
    unsigned char buf_[64];
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

// Lower-case hexadecimal text of the digest of the bytes.
std::string sha256_hex(const void* data, std::size_t size);

}  // namespace util
