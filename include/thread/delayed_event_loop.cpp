/*
 * Keeps posted tasks in a map by id behind a recursive lock. post and post_now fill in a task, and
 * insert gives it an id; cancel and trigger edit the entries that match. The loop thread calls
 * run_due every 50 ms: it collects due tasks under the lock, runs their closures outside it, then
 * reschedules or drops them. When the thread ends, the table is emptied.
 */
#include "thread/delayed_event_loop.h"

#include <algorithm>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "thread/event_loop.h"
#include "util/error.h"
#include "util/trace.h"

namespace util {
namespace event {

namespace {
using guard = boost::lock_guard<boost::recursive_mutex>;

// Error logs name the header positions where posting has always been
// reported from.
constexpr char kHeader[] = "include/thread/delayed_event_loop.h";
constexpr char kEmptyClosure[] = "An empty closure cannot be delivered to the event queue";
}  // namespace

delayed_event_loop::delayed_event_loop(boost::thread_group* group, clock_source clock)
    : group_(group), clock_(clock) {}

delayed_event_loop::~delayed_event_loop() { detail::stop_thread(thread_.load()); }

void delayed_event_loop::start() {
    boost::thread* t = thread_.load();
    if (t && group_->is_thread_in(t)) return;
    thread_.store(detail::start_in_group(*group_, boost::bind(&delayed_event_loop::run, this)));
}

int delayed_event_loop::post(const std::string& name, std::uint32_t interval, std::int32_t repeat,
                             const task_closure& closure) {
    if (closure.empty()) throw MakeCError(CErrorSource(kHeader, 122), "%s", kEmptyClosure);
    auto task = boost::make_shared<delayed_task>();
    task->repeat = repeat;
    task->interval = interval;
    // Example: clock 5000 and interval 200 give due 5200.
    task->due = clock_() + interval;
    task->name = name;
    task->closure = closure;
    return insert(task);
}

int delayed_event_loop::post_now(const std::string& name, std::uint32_t interval,
                                 std::int32_t repeat, const task_closure& closure) {
    if (closure.empty()) throw MakeCError(CErrorSource(kHeader, 158), "%s", kEmptyClosure);
    auto task = boost::make_shared<delayed_task>();
    task->repeat = repeat;
    task->interval = interval;
    // A due of 0 is at or below any clock value, so the next look runs the task.
    task->due = 0;
    task->name = name;
    task->closure = closure;
    return insert(task);
}

int delayed_event_loop::insert(const task_ptr& task) {
    guard g(lock_);
    // The lowest free id from the table's size upwards.
    auto id = static_cast<std::int32_t>(table_.size());
    while (table_.count(id)) ++id;
    // Example: with ids 0 and 2 in a table of size 2, id 2 is taken, so the new task gets 3.
    task->id = id;
    table_[id] = task;
    return static_cast<int>(table_.size());
}

template <class Change>
int delayed_event_loop::change_matching(const std::string& name, Change change) {
    guard g(lock_);
    int n = 0;
    for (auto& entry : table_) {
        if (name != "*" && name != entry.second->name) continue;
        change(*entry.second);
        ++n;
    }
    return n;
}

int delayed_event_loop::cancel(const std::string& name) {
    return change_matching(name, [](delayed_task& task) {
        // Repeat 0 with due 0 makes the next look drop the task without running it, however far
        // off it was due.
        task.repeat = 0;
        task.due = 0;
    });
}

int delayed_event_loop::trigger(const std::string& name) {
    return change_matching(name, [](delayed_task& task) { task.due = 0; });
}

std::size_t delayed_event_loop::size() const {
    guard g(lock_);
    return table_.size();
}

bool delayed_event_loop::process(const task_closure& closure) {
    return closure.empty() ? false : closure();
}

void delayed_event_loop::run_due() {
    std::vector<task_ptr> to_run;
    std::vector<std::int32_t> to_drop;
    {
        guard g(lock_);
        for (auto& entry : table_) {
            if (clock_() < entry.second->due) continue;
            // Repeat 0 marks a cancelled or used-up task, which goes to the drop list without
            // running.
            if (entry.second->repeat != 0)
                to_run.push_back(entry.second);
            else
                to_drop.push_back(entry.first);
        }
    }
    // Closures run without the lock: they may post, cancel and trigger.
    for (const task_ptr& task : to_run) {
        const bool finished = process(task->closure);
        guard g(lock_);
        bool again = false;
        if (!finished) {
            // A task cancelled while its closure ran has repeat 0 here; the decrement below takes
            // it to -1, so it is dropped.
            if (task->repeat == -1) {
                again = true;
            } else {
                --task->repeat;
                // Example: a task with repeat 2 runs, drops to 1 and is kept; its next run drops
                // it to 0 and it is removed.
                again = task->repeat > 0;
            }
        }
        if (again)
            task->due = clock_() + task->interval;
        else
            to_drop.push_back(task->id);
    }
    if (to_drop.empty()) return;
    std::sort(to_drop.begin(), to_drop.end());
    guard g(lock_);
    for (std::int32_t id : to_drop) {
        // Looked up rather than erased by key, so an id no longer in the table is skipped.
        auto it = table_.find(id);
        if (it != table_.end()) table_.erase(it);
    }
}

void delayed_event_loop::run() {
    try {
        for (;;) {
            run_due();
            // The sleep is also an interruption point, so a stop request usually lands here.
            boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
            boost::this_thread::interruption_point();
        }
    } catch (const boost::thread_interrupted&) {
        trace_warning("thread interrupted.");
    } catch (...) {
        trace_warning("unhandled exception.");
    }
    guard g(lock_);
    // Clearing under the lock releases the table's closures as the thread ends; later posts still
    // enter the table, but nothing runs them.
    table_.clear();
}

}  // namespace event
}  // namespace util
