/*
 * Checks util::sha256_hex against fixed input and digest pairs, then checks that streaming a long
 * input through util::sha256::update in pieces of changing size gives the same digest as one call.
 */
#include "util/sha256.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Sha256, KnownVectors) {
    struct Case { std::string in, hex; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block's padding.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    // The input is streamed into the failure message, so a mismatch names its row.
    for (const auto& c : cases) EXPECT_EQ(util::sha256_hex(c.in.data(), c.in.size()), c.hex) << c.in;
}

TEST(Sha256, PiecesOfAnySizeGiveTheSameDigest) {
    // A million 'a', fed in pieces that cross the block edges at every offset.
    std::string a(1000000, 'a');
    const std::string want = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    EXPECT_EQ(util::sha256_hex(a.data(), a.size()), want);
    util::sha256 h;
    std::size_t at = 0, step = 1;
    while (at < a.size()) {
        std::size_t n = std::min(step, a.size() - at);
        h.update(a.data() + at, n);
        at += n;
        // Step sizes cycle 1, 2, …, 131 and back to 1: at 130 the next is 130 % 131 + 1 = 131, and
        // at 131 it is 131 % 131 + 1 = 1.
        step = step % 131 + 1;
    }
    std::string d = h.digest();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // digest returns raw bytes. Each byte becomes two lowercase hex digits, high half first, so
    // byte 0xa5 gives "a5", to compare with want.
    for (unsigned char c : d) { hex += digits[c >> 4]; hex += digits[c & 15]; }
    EXPECT_EQ(hex, want);
}

}  // namespace
