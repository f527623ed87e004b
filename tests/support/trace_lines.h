// Collects the trace lines of a test; the lines may come from other threads.
#pragma once
#include <string>
#include <vector>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "util/trace.h"

namespace zm_test {

class trace_lines {
public:
    trace_lines() {
        clear();
        prev_ = util::set_trace_sink(&capture);
    }
    ~trace_lines() { util::set_trace_sink(prev_); }
    trace_lines(const trace_lines&) = delete;
    trace_lines& operator=(const trace_lines&) = delete;

    std::vector<std::string> get() const {
        boost::lock_guard<boost::mutex> guard(lock());
        return store();
    }
    void clear() {
        boost::lock_guard<boost::mutex> guard(lock());
        store().clear();
    }

private:
    static boost::mutex& lock() {
        static boost::mutex m;
        return m;
    }
    static std::vector<std::string>& store() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void capture(const char* line) {
        boost::lock_guard<boost::mutex> guard(lock());
        store().emplace_back(line);
    }
    util::trace_sink prev_;
};

}  // namespace zm_test
