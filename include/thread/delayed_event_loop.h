// A worker thread that runs named tasks at given times, repeatedly if asked.
// It looks at its table every 50 ms; times come from util::clock_ms.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "util/clock.h"

namespace util {
namespace event {

class delayed_event_loop {
public:
    // Returns true when the task is finished (dropped whatever its repeat
    // count), false to run again as the repeat count allows.
    using task_closure = boost::function<bool()>;
    using clock_source = std::uint64_t (*)();

    // Shared, so that a task whose closure runs stays alive when the table
    // drops it meanwhile.
    struct delayed_task {
        std::int32_t id = 0;
        // Runs still allowed: -1 without end, 0 used up or cancelled.
        std::int32_t repeat = 0;
        // From the end of one run to the next; for post also the first delay.
        std::uint32_t interval = 0;
        // The clock value from which the task may run; 0 = at the next look.
        std::uint64_t due = 0;
        std::string name;
        task_closure closure;
    };

    // The thread is made in group by start; the group owns it. clock is what
    // due times are measured with (tests drive the loop with their own).
    explicit delayed_event_loop(boost::thread_group* group, clock_source clock = &util::clock_ms);
    // Interrupts and joins a thread that still runs (unless called on that
    // very thread), so that it never outlives the object it works on. The
    // owner normally stops the group first.
    virtual ~delayed_event_loop();
    delayed_event_loop(const delayed_event_loop&) = delete;
    delayed_event_loop& operator=(const delayed_event_loop&) = delete;

    // Creates the loop thread in the group unless it is there already; it is
    // never made twice, also after it has ended.
    void start();

    // A new task first due one interval from now (post) or at the next look
    // (post_now), then one interval after each run. repeat -1 runs without
    // end. Returns the number of tasks in the table. An empty closure raises
    // CError and leaves the table as it was.
    int post(const std::string& name, std::uint32_t interval, std::int32_t repeat,
             const task_closure& closure);
    int post_now(const std::string& name, std::uint32_t interval, std::int32_t repeat,
                 const task_closure& closure);
    // For every task of that name ("*": every task). cancel drops it at the
    // next look without running; trigger makes it due at the next look.
    // Both return how many tasks matched.
    int cancel(const std::string& name);
    int trigger(const std::string& name);

    // One look at the table: runs what is due, in ascending id.
    void run_due();
    // The loop thread's body.
    void run();

    boost::thread* thread() const { return thread_.load(); }
    std::size_t size() const;

protected:
    // Calls the closure; an empty one gives false.
    virtual bool process(const task_closure& closure);

private:
    using task_ptr = boost::shared_ptr<delayed_task>;
    int insert(const task_ptr& task);
    // Applies change to every task that name matches; returns how many.
    template <class Change>
    int change_matching(const std::string& name, Change change);

    std::atomic<boost::thread*> thread_{nullptr};
    boost::thread_group* group_;
    clock_source clock_;
    mutable boost::recursive_mutex lock_;
    std::map<std::int32_t, task_ptr> table_;
};

}  // namespace event
}  // namespace util
