// Stops the first thread that traces a line beginning with a given text,
// right after that line, until the test releases it: a race is tested at
// the exact point.
#pragma once
#include <string>

#include <boost/chrono.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "util/trace.h"

namespace zm_test {

class trace_pause {
public:
    explicit trace_pause(const std::string& prefix) {
        shared& s = state();
        boost::lock_guard<boost::mutex> g(s.lock);
        s.prefix = prefix;
        s.paused = s.released = false;
        prev_ = util::set_trace_sink(&sink);
    }
    ~trace_pause() {
        release();
        util::set_trace_sink(prev_);
    }
    trace_pause(const trace_pause&) = delete;
    trace_pause& operator=(const trace_pause&) = delete;

    // True once a thread stands at the line (false after ms).
    bool wait(int ms = 30000) {
        boost::unique_lock<boost::mutex> g(state().lock);
        return state().changed.wait_for(g, boost::chrono::milliseconds(ms), [] { return state().paused; });
    }
    void release() {
        boost::lock_guard<boost::mutex> g(state().lock);
        state().released = true;
        state().changed.notify_all();
    }

private:
    struct shared {
        boost::mutex lock;
        boost::condition_variable changed;
        std::string prefix;
        bool paused = false, released = false;
    };
    static shared& state() {
        static shared s;
        return s;
    }
    static void sink(const char* line) {
        shared& s = state();
        boost::unique_lock<boost::mutex> g(s.lock);
        if (s.paused || std::string(line).compare(0, s.prefix.size(), s.prefix) != 0) return;
        s.paused = true;
        s.changed.notify_all();
        s.changed.wait(g, [&s] { return s.released; });
    }
    util::trace_sink prev_;
};

}  // namespace zm_test
