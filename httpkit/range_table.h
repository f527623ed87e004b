// Piece scheduling: the parts of the file still to fetch, each a span with
// the position it has reached and taken by at most one connection. When
// nothing is left unclaimed, a connection that comes free takes the back of
// the piece that would end last, split so that both end together at the
// rates their connections read at: connections that get uneven rates from
// the server then all end at about the same time.
#pragma once
#include <cstdint>
#include <limits>
#include <vector>

#include "httpkit/resume_record.h"

namespace httpkit {

const std::int64_t no_end = (std::numeric_limits<std::int64_t>::max)();

struct piece {
    std::int64_t start, pos, end;
    bool taken;
};

class piece_table {
public:
    // The pieces of [0, size) outside held (sorted and merged), in order and
    // each at most max_piece long when that is above 0; a size below zero
    // gives one piece without an end. Returns how many bytes are held.
    std::int64_t reset(std::int64_t size, const std::vector<range>& held, std::int64_t max_piece = 0);
    // An untaken piece with bytes left; else, with split, a new piece made of
    // the back of the one that would end last, when that has at least twice
    // min_piece left; neither part is then below min_piece. rates[i] is how
    // fast the connection with piece i reads and thief how fast the taker
    // does, in bytes a second, 0 where not known yet: without both rates the
    // piece with the most left is split in half. -1 when there is none.
    int take(bool split, std::int64_t min_piece, const std::vector<double>& rates = std::vector<double>(),
             double thief = 0);
    // The piece that begins at start, or -1.
    int starting_at(std::int64_t start) const;
    bool all_done() const;
    // What is held: the held spans and what each piece has reached.
    std::vector<range> done() const;

    piece& operator[](int i) { return pieces_[static_cast<std::size_t>(i)]; }
    const piece& operator[](int i) const { return pieces_[static_cast<std::size_t>(i)]; }

private:
    std::vector<piece> pieces_;
    std::vector<range> held_;
};

}  // namespace httpkit
