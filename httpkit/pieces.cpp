/*
 * Splits the file still to fetch into pieces, each with a start, a write position and an end, kept
 * beside ranges already held. reset builds pieces from the gaps, take hands one to a connection,
 * splitting the largest once none is free, and done merges both into ranges.
 */
#include "httpkit/pieces.h"

#include <algorithm>

namespace httpkit {

// Held ranges are read in the given order: size 100 with held [10,20) and [50,60) gives pieces
// [0,10), [20,50), [60,100) and returns 20.
std::int64_t piece_table::reset(std::int64_t size, const std::vector<range>& held) {
    pieces_.clear();
    held_ = held;
    std::int64_t bytes = 0;
    if (held_.empty()) {
        pieces_.push_back({0, 0, size >= 0 ? size : no_end, false});
        return 0;
    }
    std::int64_t at = 0;
    for (const auto& r : held_) {
        if (r.first > at) pieces_.push_back({at, at, r.first, false});
        at = r.second;
        bytes += r.second - r.first;
    }
    if (at < size) pieces_.push_back({at, at, size, false});
    return bytes;
}

int piece_table::take(bool split, std::int64_t min_piece) {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (!pieces_[i].taken && pieces_[i].pos < pieces_[i].end) {
            pieces_[i].taken = true;
            return static_cast<int>(i);
        }
    }
    if (!split) return -1;
    int largest = -1;
    std::int64_t most = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        std::int64_t left = pieces_[i].end - pieces_[i].pos;
        if (left > most) {
            most = left;
            largest = static_cast<int>(i);
        }
    }
    if (largest < 0 || most < 2 * min_piece) return -1;
    piece& big = pieces_[static_cast<std::size_t>(largest)];
    // Halves what is left: pos 0, end 1,000,000 and min_piece 262,144 give a taken piece
    // [500000,1000000).
    std::int64_t mid = big.pos + most / 2;
    piece back{mid, mid, big.end, true};
    big.end = mid;
    pieces_.push_back(back);
    return static_cast<int>(pieces_.size() - 1);
}

int piece_table::starting_at(std::int64_t start) const {
    int found = -1;
    for (std::size_t i = 0; i < pieces_.size(); ++i)
        if (pieces_[i].start == start) found = static_cast<int>(i);
    return found;
}

bool piece_table::all_done() const {
    return std::all_of(pieces_.begin(), pieces_.end(), [](const piece& q) { return q.pos >= q.end; });
}

std::vector<range> piece_table::done() const {
    std::vector<range> held = held_;
    // Each piece counts only from its start to its write position.
    for (const auto& p : pieces_) held.emplace_back(p.start, p.pos);
    return merged(held);
}

}  // namespace httpkit
