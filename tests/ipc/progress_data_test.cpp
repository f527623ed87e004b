/*
 * Checks the byte layout that encode_progress_data writes for a progress record and how
 * decode_progress_data reads it back: a fixed prefix, the three fields, then the text. Decoding
 * accepts a buffer longer than the record. Each kind of damage (a wrong header, a short or empty
 * buffer, a class-tracking prefix) ends in std::runtime_error rather than in fields read from the
 * wrong offsets.
 */
#include "ipc/progress_data.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ProgressData, GoldenBytes) {
    // The 36-byte archive header, 5 bytes before the fields, 12 bytes for type, value and the text
    // length, then the text: 36 + 5 + 12 + 2 = 55.
    const std::string expect =
        std::string("\x16\0\0\0serialization::archive\x10\0\x04\x04\x04\x08\x01\0\0\0", 36) +
        std::string("\0\0\0\0\0", 5) + std::string("\x01\0\0\0\x32\0\0\0\x02\0\0\0", 12) + "ab";
    progress_data rec;
    rec.type = 1;
    rec.value = 50;
    rec.text = "ab";
    const std::string bytes = detail::encode_progress_data(rec);
    EXPECT_EQ(bytes.size(), 55u);
    EXPECT_EQ(bytes, expect);
    // With no text the record is its fixed 53 bytes, so 971 text bytes make it exactly 1024.
    EXPECT_EQ(detail::encode_progress_data(progress_data()).size(), 53u);
    progress_data longest;
    longest.text.assign(971, 'x');
    EXPECT_EQ(detail::encode_progress_data(longest).size(), 1024u);
}

TEST(ProgressData, DecodesFromAPaddedBuffer) {
    progress_data rec;
    rec.type = 4;
    rec.value = -3;
    rec.text = "done";
    std::string buffer = detail::encode_progress_data(rec);
    // The trailing zero bytes fill the buffer out to its full size and are left unread.
    buffer.resize(1024, '\0');
    progress_data back;
    detail::decode_progress_data(back, buffer);
    EXPECT_EQ(back.type, 4);
    EXPECT_EQ(back.value, -3);
    EXPECT_EQ(back.text, "done");
}

TEST(ProgressData, DamageBecomesRuntimeError) {
    progress_data out;
    try {
        // An all-zero buffer fails at the header check first, so the message names the signature.
        detail::decode_progress_data(out, std::string(1024, '\0'));
        FAIL() << "zero bytes decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid signature");
    }
    std::string cut = detail::encode_progress_data(progress_data());
    // One byte short of the 53: the read runs out inside the record.
    cut.pop_back();
    EXPECT_THROW(detail::decode_progress_data(out, cut), std::runtime_error);
    EXPECT_THROW(detail::decode_progress_data(out, std::string()), std::runtime_error);
}

// A record from a sender that tracks the class: flag 1 and an object
// identifier before the fields, in the 1024-byte buffer the queue hands over.
// Read as untracked it would come out as kind 0 naming process 1.
TEST(ProgressData, TrackedRecordIsRefusedNotMisread) {
    std::string buffer = std::string("\x16\0\0\0serialization::archive\x10\0\x04\x04\x04\x08\x01\0\0\0", 36) +
                         std::string("\x01\0\0\0\0", 5) + std::string(4, '\0') +                // flag, version, id
                         std::string("\x01\0\0\0\x32\0\0\0\x02\0\0\0", 12) + "ab";  // type 1, 50, "ab"
    buffer.resize(1024, '\0');
    progress_data out;
    try {
        detail::decode_progress_data(out, buffer);
        FAIL() << "read as type " << out.type << ", value " << out.value;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unsupported class tracking");
    }
}

}  // namespace
