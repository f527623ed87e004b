// Small PE32 and PE32+ images written byte by byte, and appended blocks.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pedata/pe_data.h"

struct PeImage {
    bool plus = false;                                    // PE32+ instead of PE32
    std::vector<std::uint32_t> raw_sizes{0x200, 0x400};   // one section each
    std::uint32_t certificate = 0;                        // the certificate entry's address
    std::uint32_t directories = 16;                       // NumberOfRvaAndSizes
    std::uint16_t magic = 0;                              // 0: the form's own
    bool section_data = true;  // false: the file ends behind the headers

    static constexpr std::size_t nt = 0x80;
    std::size_t optional_size() const { return (plus ? 112 : 96) + 8 * directories; }
    std::uint32_t size_of_headers() const {
        const std::size_t end = nt + 24 + optional_size() + 40 * raw_sizes.size();
        return static_cast<std::uint32_t>((end + 0x1FF) & ~std::size_t(0x1FF));
    }
    std::uint64_t end_of_image() const {
        std::uint64_t end = size_of_headers();
        for (std::uint32_t s : raw_sizes) end += s;
        return end;
    }

    std::string bytes() const {
        std::string s(size_of_headers(), '\0');
        s[0] = 'M';
        s[1] = 'Z';
        put32(s, 60, nt);
        std::memcpy(&s[nt], "PE\0\0", 4);
        put16(s, nt + 4, plus ? 0x8664 : 0x14c);
        put16(s, nt + 6, static_cast<std::uint16_t>(raw_sizes.size()));
        put16(s, nt + 20, static_cast<std::uint16_t>(optional_size()));
        put16(s, nt + 22, 0x0102);
        const std::size_t opt = nt + 24;
        put16(s, opt, magic ? magic : (plus ? 0x20b : 0x10b));
        put32(s, opt + 60, size_of_headers());
        put32(s, opt + (plus ? 108 : 92), directories);
        // Every other directory entry is set, so that a reader looking in the
        // wrong place sees a certificate where there is none.
        const std::size_t dirs = opt + (plus ? 112 : 96);
        for (std::uint32_t i = 0; i < directories; ++i) {
            put32(s, dirs + 8 * i, i == 4 ? certificate : 0x1000 * (i + 1));
            put32(s, dirs + 8 * i + 4, 0x100);
        }
        const std::size_t table = opt + optional_size();
        std::uint32_t raw = size_of_headers();
        for (std::size_t i = 0; i < raw_sizes.size(); ++i) {
            const std::size_t sec = table + 40 * i;
            std::memcpy(&s[sec], ".sect", 5);
            put32(s, sec + 16, raw_sizes[i]);
            put32(s, sec + 20, raw);
            raw += raw_sizes[i];
        }
        if (section_data)
            for (std::size_t i = 0; i < raw_sizes.size(); ++i)
                s.append(raw_sizes[i], static_cast<char>('a' + i));
        return s;
    }

    static void put16(std::string& s, std::size_t at, std::uint16_t v) { std::memcpy(&s[at], &v, 2); }
    static void put32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(&s[at], &v, 4); }
};

inline std::string pe_block(const std::string& payload) {
    return PEBeginMarker() + payload + PEEndMarker();
}
