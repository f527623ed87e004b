// The process-wide 64-bit millisecond clock: the system's 32-bit tick count
// with its wraps counted, so that readings never go backwards.
#pragma once
#include <cstdint>

namespace util {

// Any thread. Stays monotonic as long as it is read at least once every
// 2^32 ms (about 49.7 days).
std::uint64_t clock_ms();

namespace detail {

struct clock_state {
    std::uint64_t base = 0;
    std::uint32_t last = 0;
};

// One reading: t is the new 32-bit tick count. A value below the previous one
// means the counter wrapped.
std::uint64_t clock_advance(clock_state& state, std::uint32_t t);

}  // namespace detail
}  // namespace util
