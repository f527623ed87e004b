/*
 * Turns the gaps between held spans into pieces (reset), gives each connection the first unclaimed
 * piece or a slice cut off the one expected to end last (take), and reports progress as the held
 * spans plus each piece's start to pos (done). Callers advance pos through operator[], and
 * all_done turns true once every piece's pos reaches its end.
 */
#include "httpkit/range_table.h"

#include <algorithm>

namespace httpkit {

std::int64_t piece_table::reset(std::int64_t size, const std::vector<range>& held, std::int64_t max_piece) {
    pieces_.clear();
    held_ = held;
    if (held_.empty() && size < 0) {
        // With an unknown size and nothing held there is one open-ended piece, and take can claim
        // it because pos stays below no_end.
        pieces_.push_back({0, 0, no_end, false});
        return 0;
    }
    auto add = [&](std::int64_t from, std::int64_t to) {
        while (from < to) {
            // Example: the gap [0,10) with max_piece 4 gives [0,4), [4,8) and [8,10).
            std::int64_t end = max_piece > 0 && to - from > max_piece ? from + max_piece : to;
            pieces_.push_back({from, from, end, false});
            from = end;
        }
    };
    std::int64_t bytes = 0, at = 0;
    for (const auto& r : held_) {
        add(at, r.first);
        at = r.second;
        bytes += r.second - r.first;
    }
    add(at, size);
    // Size 0 with nothing held still yields one empty piece, which all_done counts as finished at
    // once.
    if (pieces_.empty() && held_.empty()) pieces_.push_back({0, 0, 0, false});
    return bytes;
}

int piece_table::take(bool split, std::int64_t min_piece, const std::vector<double>& rates, double thief) {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (!pieces_[i].taken && pieces_[i].pos < pieces_[i].end) {
            pieces_[i].taken = true;
            return static_cast<int>(i);
        }
    }
    if (!split) return -1;
    auto rate_of = [&](std::size_t i) { return i < rates.size() ? rates[i] : 0.0; };
    // Pieces whose connection has no rate yet count at the mean of the known
    // ones, so that the one that would end last is chosen among all.
    double known = 0, slowest = 0;
    int counted = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (rate_of(i) <= 0) continue;
        known += rate_of(i);
        ++counted;
        if (slowest == 0 || rate_of(i) < slowest) slowest = rate_of(i);
    }
    double typical = counted ? known / counted : 1.0;
    // A taker not yet measured counts as the slowest: taking too little
    // costs one more request, taking too much a long wait at the end.
    if (thief <= 0) thief = slowest;
    int victim = -1;
    double latest = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        std::int64_t left = pieces_[i].end - pieces_[i].pos;
        if (left <= 0) continue;
        // Without any known rate, typical is 1.0, so ends is just the bytes left and the piece
        // with the most left wins.
        double ends = static_cast<double>(left) / (rate_of(i) > 0 ? rate_of(i) : typical);
        if (ends > latest) {
            latest = ends;
            victim = static_cast<int>(i);
        }
    }
    if (victim < 0) return -1;
    piece& big = pieces_[static_cast<std::size_t>(victim)];
    std::int64_t left = big.end - big.pos;
    if (left < 2 * min_piece) return -1;
    double owner = rate_of(static_cast<std::size_t>(victim));
    std::int64_t keep = left / 2;
    if (owner > 0 && thief > 0)
        keep = static_cast<std::int64_t>(static_cast<double>(left) * owner / (owner + thief));
    // Both parts stay at least min_piece, and the earlier check that left is at least twice
    // min_piece keeps this range from inverting.
    keep = (std::max)(min_piece, (std::min)(keep, left - min_piece));
    std::int64_t mid = big.pos + keep;
    piece back{mid, mid, big.end, true};
    big.end = mid;
    // The back part is pushed already taken, and its new index is what the caller gets.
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
    // Pieces with no progress give empty spans, which merged drops.
    for (const auto& p : pieces_) held.emplace_back(p.start, p.pos);
    return merged(held);
}

}  // namespace httpkit
