#include "thread/event_loop.h"

#include <boost/bind/bind.hpp>
#include <boost/chrono/duration.hpp>

#include "util/error.h"
#include "util/trace.h"

namespace util {
namespace event {

event_loop::event_loop(boost::thread_group& group) : group_(&group) {}

namespace detail {
void stop_thread(boost::thread* t) noexcept {
    if (!t || t->get_id() == boost::this_thread::get_id()) return;
    try {
        if (t->joinable()) {
            t->interrupt();
            t->join();
        }
    } catch (...) {
        // A join that fails leaves nothing better to do here.
    }
}
}  // namespace detail

event_loop::~event_loop() { detail::stop_thread(thread_.load()); }

std::size_t event_loop::post(const closure& task) {
    if (task.empty()) {
        // Error logs name the header position where posting has always been
        // reported from.
        throw MakeCError(CErrorSource("include/thread/event_loop.h", 81),
                         "An empty closure cannot be delivered to the event queue");
    }
    boost::lock_guard<boost::mutex> guard(lock_);
    queue_.push_back(task);
    return queue_.size();
}

bool event_loop::pop(closure& task) {
    boost::lock_guard<boost::mutex> guard(lock_);
    if (queue_.empty()) return false;
    task = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void event_loop::process(closure& task) {
    if (task.empty()) return;
    try {
        task();
    } catch (const interrupt::thread_interrupted&) {
    }
}

void event_loop::discard(closure&) {}

void event_loop::run() {
    try {
        // Its allocation too may fail: the loop then ends as below.
        flag_.store(interrupt::this_thread_flag());
        for (;;) {
            closure task;
            if (pop(task)) {
                interrupt::take_flag(interrupt::own_flag());
                process(task);
            } else {
                boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
            }
            boost::this_thread::interruption_point();
        }
    } catch (const boost::thread_interrupted&) {
    } catch (...) {
        // The exception may be a failed allocation: the lines are given up
        // when they cannot be written, and the end below still runs.
        trace_warning("unhandled exception.");
    }
    closure task;
    while (pop(task)) {
        // Nothing may leave the thread's body, not even from a derived discard.
        try {
            discard(task);
        } catch (...) {
        }
    }
    ended_.store(true);
}

void event_loop::start() {
    boost::thread* t = thread_.load();
    if (t && group_->is_thread_in(t)) return;
    thread_.store(detail::start_in_group(*group_, boost::bind(&event_loop::run, this)));
}

}  // namespace event
}  // namespace util
