// Per-thread interruption flag of the event-loop threads and the exception a
// closure may throw to end itself early.
#pragma once
#include <atomic>
#include <cstdint>

#include <boost/thread/tss.hpp>

namespace util {
namespace interrupt {

using flag_type = std::atomic<std::int32_t>;  // 0 = no request

// One slot for the whole process; each thread sees its own flag, deleted
// when the thread ends or replaces it.
extern boost::thread_specific_ptr<flag_type> thread_flag;

// Ends the running closure early; the event loop takes it as a normal end.
struct thread_interrupted {};

// Gives the calling thread a fresh flag of 0 and returns its address.
flag_type* this_thread_flag();

// The address that take_flag reads as "the calling thread's own flag".
inline flag_type* own_flag() {
    return reinterpret_cast<flag_type*>(static_cast<std::intptr_t>(-1));
}

// Resets a flag to 0: the calling thread's own for own_flag() (false when it
// has none), another one by address (false for null).
bool take_flag(flag_type* flag);

}  // namespace interrupt
}  // namespace util
