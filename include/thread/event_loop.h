// A worker thread that runs posted closures one at a time, oldest first.
#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "thread/interrupt.h"

namespace util {
namespace event {

using closure = boost::function<void()>;

namespace detail {
// Interrupts and joins a loop's thread that still runs, unless called on that
// very thread; for destructors, so a thread never outlives its loop.
void stop_thread(boost::thread* thread) noexcept;

// Makes a thread of body in group, and never a running thread that the group
// failed to take: the group's create_thread starts it before its list has
// room for it, and a thread object still joinable at its end ends the
// program. The room is made first, for an object that runs nothing yet.
// Throws what the making throws, with nothing started and the group as it
// was.
template <class Body>
boost::thread* start_in_group(boost::thread_group& group, Body body) {
    std::unique_ptr<boost::thread> idle(new boost::thread);
    group.add_thread(idle.get());
    boost::thread* t = idle.release();
    try {
        *t = boost::thread(std::move(body));
    } catch (...) {
        group.remove_thread(t);
        delete t;
        throw;
    }
    return t;
}
}  // namespace detail

// The loop's thread lives in a thread group that the owner supplies. To stop
// the loop the owner interrupts the group and joins it; the thread notices at
// its idle sleep or right after the running closure returns.
class event_loop {
public:
    explicit event_loop(boost::thread_group& group);
    // Interrupts and joins a thread that still runs (unless called on that
    // very thread), so that it never outlives the object it works on.
    // Closures still queued are destroyed without running.
    virtual ~event_loop();
    event_loop(const event_loop&) = delete;
    event_loop& operator=(const event_loop&) = delete;

    // Queues a copy; returns the queue's length after adding it. An empty
    // closure raises CError and leaves the queue as it was.
    std::size_t post(const closure& task);
    // Moves the oldest closure into task; false when none is queued.
    bool pop(closure& task);

    // The thread's body: runs until interrupted or until a closure throws.
    void run();
    // Creates the loop's thread in the group unless it is there already.
    void start();

    // Both may be read from any thread; null until set.
    boost::thread* thread() const { return thread_.load(); }
    interrupt::flag_type* interrupt_flag() const { return flag_.load(); }
    // True once run has returned: nothing posted runs any more. Any thread.
    bool ended() const { return ended_.load(); }

protected:
    // Runs a non-empty closure; a thread_interrupted from it only ends it.
    virtual void process(closure& task);
    // Receives each closure still queued when the loop ends.
    virtual void discard(closure& task);

private:
    std::atomic<boost::thread*> thread_{nullptr};
    boost::thread_group* group_;
    std::atomic<interrupt::flag_type*> flag_{nullptr};
    std::atomic<bool> ended_{false};
    std::deque<closure> queue_;
    boost::mutex lock_;
};

}  // namespace event
}  // namespace util
