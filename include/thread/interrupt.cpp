/*
 * Keeps each thread's interruption flag in one thread-specific slot: this_thread_flag installs a
 * fresh zero flag, and take_flag clears one.
 */
#include "thread/interrupt.h"

namespace util {
namespace interrupt {

boost::thread_specific_ptr<flag_type> thread_flag;

flag_type* this_thread_flag() {
    thread_flag.reset(new flag_type(0));
    return thread_flag.get();
}

bool take_flag(flag_type* flag) {
    // The own_flag() sentinel is never dereferenced; it is swapped for this thread's flag, which
    // is null if none was made.
    if (flag == own_flag()) flag = thread_flag.get();
    if (!flag) return false;
    flag->exchange(0);
    return true;
}

}  // namespace interrupt
}  // namespace util
