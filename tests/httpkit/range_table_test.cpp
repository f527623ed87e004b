// Piece scheduling: what a connection that comes free is given.
#include <gtest/gtest.h>

#include "httpkit/range_table.h"

namespace {

using httpkit::piece_table;
using httpkit::range;

TEST(HttpkitPieces, HeldSpansLeaveTheHolesAsPieces) {
    piece_table t;
    EXPECT_EQ(t.reset(1000, {{0, 100}, {300, 400}}), 200);
    ASSERT_EQ(t.take(false, 10), 0);
    EXPECT_EQ(t[0].start, 100);
    EXPECT_EQ(t[0].end, 300);
    ASSERT_EQ(t.take(false, 10), 1);
    EXPECT_EQ(t[1].start, 400);
    EXPECT_EQ(t[1].end, 1000);
    EXPECT_EQ(t.take(false, 10), -1);   // all taken, and no splitting asked
    EXPECT_EQ(t.starting_at(400), 1);
    t[0].pos = 150;
    EXPECT_EQ(t.done(), (std::vector<range>{{0, 150}, {300, 400}}));
    EXPECT_FALSE(t.all_done());
}

// A large file is cut into bounded pieces, taken in order, so that the
// connections work near one another; what is held is left out, and a file
// of unknown size stays one piece.
TEST(HttpkitPieces, BoundedPiecesAreTakenInOrder) {
    piece_table t;
    EXPECT_EQ(t.reset(1000, {{250, 300}}, 100), 50);
    std::vector<range> got;
    for (int i; (i = t.take(false, 10)) >= 0;) got.emplace_back(t[i].start, t[i].end);
    EXPECT_EQ(got, (std::vector<range>{{0, 100}, {100, 200}, {200, 250}, {300, 400}, {400, 500}, {500, 600},
                                       {600, 700}, {700, 800}, {800, 900}, {900, 1000}}));
    t[0].pos = 100;
    t[1].pos = 150;
    EXPECT_EQ(t.done(), (std::vector<range>{{0, 150}, {250, 300}}));

    t.reset(-1, {}, 100);
    ASSERT_EQ(t.take(false, 10), 0);
    EXPECT_EQ(t[0].end, httpkit::no_end);
    EXPECT_EQ(t.take(false, 10), -1);
}

// Two pieces in work: A with 9000 left on a connection at rate_a, B with
// 3000 left at rate_b; the taker reads at thief (0: not measured yet).
TEST(HttpkitPieces, TheFreeConnectionSplitsThePieceThatWouldEndLast) {
    struct row {
        const char* name;
        double rate_a, rate_b, thief;
        std::int64_t min_piece;
        int victim;             // 0: A, 1: B, -1: nothing taken
        std::int64_t kept;      // what the victim keeps
    };
    const row rows[] = {
        {"no rates: the most left, halved", 0, 0, 0, 100, 0, 4500},
        {"the slow one ends last though it has less", 16, 1, 16, 100, 1, 176},   // 3000 * 1/17
        {"split so both end together", 2, 1, 16, 100, 0, 1000},                   // 9000 * 2/18
        {"a taker not measured counts as the slowest", 4, 2, 0, 100, 0, 6000},    // 9000 * 4/6
        {"neither part below the least piece", 16, 1, 16, 1000, 1, 1000},
        {"too little left to split", 1, 1, 1, 5000, -1, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        piece_table t;
        t.reset(20000, {{0, 1000}, {10000, 17000}});   // holes: A [1000, 10000), B [17000, 20000)
        ASSERT_EQ(t.take(true, w.min_piece), 0);
        ASSERT_EQ(t.take(true, w.min_piece), 1);
        int got = t.take(true, w.min_piece, {w.rate_a, w.rate_b}, w.thief);
        if (w.victim < 0) {
            EXPECT_EQ(got, -1);
            continue;
        }
        ASSERT_EQ(got, 2);
        const auto& v = t[w.victim];
        EXPECT_EQ(v.end - v.pos, w.kept);
        EXPECT_EQ(t[2].start, v.end);
        EXPECT_EQ(t[2].end, w.victim == 0 ? 10000 : 20000);
        EXPECT_TRUE(t[2].taken);
    }
}

}  // namespace
