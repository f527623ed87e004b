/*
 * Checks util::archive save and load against exact bytes: a fixed header with a signature, a
 * version and native type sizes, then each class with a tracking flag and a version word before
 * its fields, and each list with a count. Load must refuse a damaged header, any class marked as
 * tracked, every truncated input and lengths too large to allocate, each with its own
 * archive_error message.
 */
#include "util/archive.h"

#include <cstdint>
#include <list>
#include <string>

#include <gtest/gtest.h>

namespace {

using util::archive::archive_error;

std::string header() {
    // The length is given explicitly because the literal holds NUL bytes; built from the pointer
    // alone, the string would stop at the first one.
    return std::string("\x16\0\0\0serialization::archive\x10\0\x04\x04\x04\x08\x01\0\0\0", 36);
}
// Copies the value's bytes in host order, so these expectations hold only where that order matches
// what save writes.
std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct item {
    std::int32_t a = 0;
    std::string s;
    template <class Ar> void serialize(Ar& ar) { ar & a; ar & s; }
};
struct holder {
    std::uint64_t big = 0;
    std::list<item> items;
    template <class Ar> void serialize(Ar& ar) { ar & big; ar & items; }
};

TEST(Archive, HeaderAndCollectionBytes) {
    EXPECT_EQ(util::archive::save(std::int32_t(7)), header() + u32(7));
    holder h;
    h.big = 0x0102030405060708ull;
    h.items = {{1, "x"}, {2, ""}};
    // Order of the expected bytes: the holder's flag byte and version word, big's bytes lowest
    // first, the list's flag and version, the count 2 and one more zero word, then the first item
    // with its own preamble, an int and a length-prefixed string, then the second item's fields
    // alone.
    const std::string expect = header() + std::string("\0", 1) + u32(0) +          // holder
                               "\x08\x07\x06\x05\x04\x03\x02\x01" +               // big
                               std::string("\0", 1) + u32(0) + u32(2) + u32(0) +  // list
                               std::string("\0", 1) + u32(0) + u32(1) + u32(1) + "x" +
                               u32(2) + u32(0);  // the second element has no preamble
    const std::string bytes = util::archive::save(h);
    EXPECT_EQ(bytes, expect);
    holder back;
    util::archive::load(bytes, back);
    EXPECT_EQ(back.big, h.big);
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items.front().s, "x");
    EXPECT_EQ(back.items.back().a, 2);
}

TEST(Archive, RejectsDamagedHeaders) {
    struct Case { const char* name; int offset; char value; const char* what; };
    const Case cases[] = {
        {"signature length", 0, 0, "invalid signature"},
        {"signature text", 4, 'S', "invalid signature"},
        {"version 17", 26, 17, "unsupported version"},
        {"size of int", 28, 8, "incompatible native format - size of int"},
        {"size of long", 29, 8, "incompatible native format - size of long"},
        {"size of float", 30, 8, "incompatible native format - size of float"},
        {"size of double", 31, 4, "incompatible native format - size of double"},
        {"endian", 32, 2, "incompatible native format - endian setting"},
    };
    for (const auto& c : cases) {
        // Each case starts from a valid record and overwrites a single byte at the offset named in
        // its row.
        std::string bytes = util::archive::save(std::int32_t(1));
        bytes[c.offset] = c.value;
        std::int32_t v = 0;
        try {
            util::archive::load(bytes, v);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const archive_error& e) {
            EXPECT_STREQ(e.what(), c.what) << c.name;
        }
    }
    std::string older = util::archive::save(std::int32_t(5));
    // A lower version value than the one written is still accepted, while 17 is refused.
    older[26] = 15;
    std::int32_t v = 0;
    EXPECT_NO_THROW(util::archive::load(older, v));
    EXPECT_EQ(v, 5);
}

// A sender that ever saves a class through a pointer marks it tracked and
// writes an object identifier before the fields; read as untracked, those
// bytes would shift every field by one. Such a record is refused, wherever
// the class occurs.
TEST(Archive, TrackedClassesAreRefused) {
    // The header is 36 bytes and byte 36 is the holder's tracking flag, so substr(37) is
    // everything after that flag, letting a case swap in only the flag.
    const std::string untracked = util::archive::save(holder());
    // Header, the holder's preamble and 8 zero bytes for big, so the next byte written is the
    // list's own tracking flag.
    const std::string list_flag = header() + std::string("\0", 1) + u32(0) + std::string(8, '\0');
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        {"outer object, flag 1", header() + "\x01" + u32(0) + u32(0) + std::string(8, '\0') +
                                     std::string("\0", 1) + u32(0) + u32(0) + u32(0)},
        {"outer object, flag 2", header() + "\x02" + untracked.substr(37)},
        {"outer object, flag 255", header() + "\xff" + untracked.substr(37)},
        {"list", list_flag + "\x01" + u32(0) + u32(0) + u32(0) + u32(0)},
        {"first element", list_flag + std::string("\0", 1) + u32(0) + u32(1) + u32(0) + "\x01" + u32(0) +
                              u32(0) + u32(3) + u32(1) + "x"},
    };
    for (const auto& c : cases) {
        holder back;
        try {
            util::archive::load(c.bytes, back);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const archive_error& e) {
            EXPECT_STREQ(e.what(), "unsupported class tracking") << c.name;
        }
    }
    holder back;
    EXPECT_NO_THROW(util::archive::load(untracked, back)) << "flag 0 still reads";
}

TEST(Archive, EveryTruncationIsAStreamError) {
    holder h;
    h.items = {{3, "abc"}};
    const std::string bytes = util::archive::save(h);
    // Every prefix shorter than the full record, the empty one included, must fail with the same
    // stream message.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        holder back;
        try {
            util::archive::load(bytes.substr(0, n), back);
            ADD_FAILURE() << "accepted " << n << " bytes";
        } catch (const archive_error& e) {
            // Cut inside the signature's announced length still reads as a
            // short stream; only a complete wrong header is something else.
            EXPECT_STREQ(e.what(), "input stream error") << n;
        }
    }
}

TEST(Archive, HugeLengthsAreRejectedNotAllocated) {
    // A string length of 0x7FFFFFFF followed by only 10 bytes must throw instead of trying to
    // reserve that much memory; the list count 0xFFFFFFFF below is checked the same way.
    std::string s = header() + u32(0x7FFFFFFF) + std::string(10, 'a');
    std::string out;
    EXPECT_THROW(util::archive::load(s, out), archive_error);
    holder h;
    std::string list = header() + std::string("\0", 1) + u32(0) + std::string(8, '\0') +
                       std::string("\0", 1) + u32(0) + u32(0xFFFFFFFF) + u32(0);
    EXPECT_THROW(util::archive::load(list, h), archive_error);
}

}  // namespace
