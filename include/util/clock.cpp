#include "util/clock.h"

#include <windows.h>
#include <mmsystem.h>

#include "util/cs_mutex.h"

namespace util {
namespace detail {

std::uint64_t clock_advance(clock_state& state, std::uint32_t t) {
    if (t < state.last) state.base += std::uint64_t(1) << 32;
    state.last = t;
    return state.base + t;
}

}  // namespace detail

namespace {
// Made before the entry function runs; the clock is read from several threads.
cs_mutex g_clock_lock;
detail::clock_state g_clock;
}  // namespace

std::uint64_t clock_ms() {
    cs_guard guard(&g_clock_lock);
    return detail::clock_advance(g_clock, timeGetTime());
}

}  // namespace util
