// Collects the trace lines of a test; the lines may come from other threads.
#pragma once
#include <new>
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

// While it lives every trace line throws, as a line that cannot be allocated
// does: what traces in a handler must still go on.
class trace_throws {
public:
    trace_throws() : prev_(util::set_trace_sink(&sink)) {}
    ~trace_throws() { util::set_trace_sink(prev_); }
    trace_throws(const trace_throws&) = delete;
    trace_throws& operator=(const trace_throws&) = delete;

private:
    static void sink(const char*) { throw std::bad_alloc(); }
    util::trace_sink prev_;
};

}  // namespace zm_test
