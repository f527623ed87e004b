/*
 * Exercises event_loop: closures handed to post queue up and, once start has put the loop's one
 * thread into the given thread_group, run there in posting order, one at a time. A
 * thread_interrupted thrown by a closure ends only that closure. Any other exception, or an
 * interruption of the thread, ends the loop for good, and each closure still queued is handed to
 * the virtual discard hook instead of running. Tests wait on latches set inside closures, and the
 * fixture interrupts and joins the group, so no loop thread outlives the objects its closures use.
 */
#include "thread/event_loop.h"

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/chrono/duration.hpp>
#include <boost/thread/lock_guard.hpp>
#include <gtest/gtest.h>

#include "test_latch.h"
#include "trace_lines.h"
#include "util/error.h"
#include "util/trace.h"

namespace {

using util::event::closure;
using util::event::event_loop;
using zm_test::latch;

// What the closures saw, written on the loop's thread and read after a latch.
struct Journal {
    void add(int n) {
        // The counter is raised on entry and lowered on exit, so any value other than 1 here means
        // two closures were inside add at once, which breaks the one-at-a-time rule the tests
        // check.
        if (++active != 1) overlapped = true;
        {
            // The vector is locked because the loop's thread writes it while seen() copies it on
            // the test thread.
            boost::lock_guard<boost::mutex> guard(lock);
            order.push_back(n);
        }
        --active;
    }
    std::vector<int> seen() {
        boost::lock_guard<boost::mutex> guard(lock);
        return order;
    }
    boost::mutex lock;
    std::vector<int> order;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
};

// Counts, through the discard hook, the closures an ending loop drops without running them.
class counting_loop : public event_loop {
public:
    using event_loop::event_loop;
    std::atomic<int> discarded{0};

protected:
    void discard(closure&) override { ++discarded; }
};

// Gives false at once for a loop that never started and so has no thread; otherwise waits up to
// the generous limit for the thread to finish.
bool ended(event_loop& loop) {
    boost::thread* t = loop.thread();
    return t && t->try_join_for(boost::chrono::milliseconds(zm_test::kGenerousMs));
}

class EventLoopTest : public ::testing::Test {
protected:
    // The body runs before any member is destroyed, so every loop thread is interrupted and joined
    // while the journal and latch its closures point to still exist.
    ~EventLoopTest() override {
        group.interrupt_all();
        group.join_all();
    }
    std::vector<std::string> lines() const { return trace.get(); }
    zm_test::trace_lines trace;
    boost::thread_group group;
    // Built on the fixture's group, so group.size() shows how many threads the loop has started.
    counting_loop loop{group};
    Journal journal;
    latch done;
};

TEST_F(EventLoopTest, RunsPostsInOrderOneAtATime) {
    // Posted before the start: the counts show nothing ran yet.
    for (int n = 1; n <= 3; ++n) {
        // Nothing consumes the queue before start, so each post returns the queue length: 1, 2,
        // then 3.
        EXPECT_EQ(loop.post([this, n] {
            journal.add(n);
            if (n == 3) done.set();
        }), static_cast<std::size_t>(n));
    }
    loop.start();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(journal.seen(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(journal.overlapped);

    // Another batch into the now idle loop keeps its order too.
    latch again;
    // The latch is captured by reference; it lives past the closures because the test waits on it
    // before returning.
    for (int n = 4; n <= 6; ++n) loop.post([this, n, &again] { journal.add(n); if (n == 6) again.set(); });
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(journal.seen(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(journal.overlapped);
    EXPECT_TRUE(lines().empty());
}

TEST_F(EventLoopTest, ClosurePostingToItsOwnLoopRunsAfterWhatWasQueued) {
    loop.post([this] {
        journal.add(1);
        // Posted from the running closure, this one lands behind closure 2, which was already
        // queued, so the journal reads 1, 2, 3.
        loop.post([this] { journal.add(3); done.set(); });
    });
    loop.post([this] { journal.add(2); });
    loop.start();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(journal.seen(), (std::vector<int>{1, 2, 3}));
}

TEST_F(EventLoopTest, EmptyClosureRaisesCErrorAndLeavesQueue) {
    EXPECT_EQ(loop.post([this] { journal.add(1); }), 1u);
    try {
        // The refused post raises a CError and also writes one trace line, checked below.
        loop.post(closure());
        FAIL() << "no CError";
    } catch (const CError& e) {
        EXPECT_EQ(e.GetCode(), 0xE0000001u);
        EXPECT_STREQ(e.what(), "An empty closure cannot be delivered to the event queue");
        EXPECT_EQ(e.GetFile(), "event_loop.h");
        EXPECT_EQ(e.GetLine(), 81);
    }
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0],
              "CError: 0xe0000001 An empty closure cannot be delivered to the event queue "
              "\n\t at event_loop.h:81\r\n");
    // Returns 2, not 3: the refused closure never entered the queue.
    EXPECT_EQ(loop.post([this] { journal.add(2); done.set(); }), 2u);
    loop.start();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(journal.seen(), (std::vector<int>{1, 2}));
}

TEST_F(EventLoopTest, ThreadInterruptedFromClosureOnlyEndsThatClosure) {
    loop.post([this] {
        journal.add(1);
        // Caught around this one closure: the loop goes on to closure 2 and writes nothing to the
        // trace.
        throw util::interrupt::thread_interrupted();
    });
    loop.post([this] { journal.add(2); done.set(); });
    loop.start();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(journal.seen(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(lines().empty());
}

TEST_F(EventLoopTest, OtherExceptionEndsLoopWithWarningAndDiscardsTheRest) {
    // This throw ends the loop before closures 2 and 3 run, so both go to discard and the trace
    // gets the two warning lines.
    loop.post([] { throw std::runtime_error("boom"); });
    loop.post([this] { journal.add(2); });
    loop.post([this] { journal.add(3); });
    EXPECT_FALSE(loop.ended());
    loop.start();
    ASSERT_TRUE(ended(loop));
    EXPECT_TRUE(loop.ended());
    EXPECT_TRUE(journal.seen().empty());
    EXPECT_EQ(loop.discarded, 2);
    EXPECT_EQ(lines(), (std::vector<std::string>{"*** Warning ***\r\n", "unhandled exception.\r\n"}));

    // An ended loop still takes posts but never runs them or starts again.
    boost::thread* first = loop.thread();
    // The ended loop's queue counts from 1 again, so the earlier two were removed when discarded.
    EXPECT_EQ(loop.post([this] { journal.add(4); }), 1u);
    EXPECT_EQ(loop.post([this] { journal.add(5); }), 2u);
    // A second start of an ended loop keeps the same thread object and adds none to the group.
    loop.start();
    EXPECT_EQ(loop.thread(), first);
    EXPECT_EQ(group.size(), 1u);
}

// Out of memory, the warning cannot be written either: the loop still ends
// as it would with its lines, and nothing leaves its thread.
TEST_F(EventLoopTest, WarningThatCannotBeWrittenStillEndsTheLoop) {
    // The warning fails to write, yet the loop still ends and discards the one closure left,
    // exactly as when the lines are written.
    zm_test::trace_throws throws;
    loop.post([] { throw std::bad_alloc(); });
    loop.post([this] { journal.add(2); });
    loop.start();
    ASSERT_TRUE(ended(loop));
    EXPECT_TRUE(loop.ended());
    EXPECT_EQ(loop.discarded, 1);
    EXPECT_TRUE(journal.seen().empty());
}

TEST_F(EventLoopTest, InterruptDuringClosureLetsItFinishAndDiscardsTheRest) {
    latch started, go;
    std::atomic<bool> finished{false};
    loop.post([&] {
        started.set();
        go.wait();  // not an interruption point: the closure is not cut short
        finished = true;
    });
    loop.post([this] { journal.add(2); });
    loop.post([this] { journal.add(3); });
    loop.start();
    ASSERT_TRUE(started.wait());
    // The interruption arrives while the first closure is blocked; that closure still finishes,
    // then the loop ends, discards closures 2 and 3, and writes no warning.
    group.interrupt_all();
    go.set();
    ASSERT_TRUE(ended(loop));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(journal.seen().empty());
    EXPECT_EQ(loop.discarded, 2);
    EXPECT_TRUE(lines().empty());
}

TEST_F(EventLoopTest, InterruptWhileIdleEndsSilently) {
    loop.post([this] { done.set(); });
    loop.start();
    // A second start while running adds no thread, as the group size of 1 shows.
    loop.start();
    EXPECT_EQ(group.size(), 1u);
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(loop.ended());
    // Interrupted while waiting for work with an empty queue: the loop ends silently and discards
    // nothing.
    group.interrupt_all();
    ASSERT_TRUE(ended(loop));
    EXPECT_TRUE(loop.ended());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(loop.discarded, 0);
}

TEST_F(EventLoopTest, FlagIsResetBeforeEachClosureAndVisibleToOthers) {
    std::atomic<util::interrupt::flag_type*> seen{nullptr};
    std::atomic<int> value_in_second{-1};
    loop.post([&] {
        seen = util::interrupt::thread_flag.get();
        // A nonzero value left in the thread's flag by one closure must not reach the next; the
        // second closure reading 0 shows the loop resets it before each run.
        seen.load()->store(1);  // a request left over from this closure
    });
    loop.post([&] {
        value_in_second = util::interrupt::thread_flag.get()->load();
        done.set();
    });
    // The loop has no flag before its thread exists; afterwards interrupt_flag returns the same
    // flag object the closures reach through thread_flag.
    EXPECT_EQ(loop.interrupt_flag(), nullptr);
    loop.start();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(value_in_second, 0);
    EXPECT_NE(seen.load(), nullptr);
    EXPECT_EQ(loop.interrupt_flag(), seen.load());
}

TEST(EventLoopLifetime, DestroyingRunningLoopStopsItsThread) {
    boost::thread_group group;
    auto* loop = new event_loop(group);
    latch ran;
    loop->post([&] { ran.set(); });
    loop->start();
    ASSERT_TRUE(ran.wait());
    boost::thread* t = loop->thread();
    ASSERT_NE(t, nullptr);
    // Deleting a started loop must stop and join its thread: afterwards the thread is no longer
    // joinable.
    delete loop;
    EXPECT_FALSE(t->joinable()) << "the thread outlived its loop";
    group.join_all();
}

TEST(EventLoopLifetime, DestroyingUnstartedLoopDropsItsClosures) {
    boost::thread_group group;
    std::atomic<bool> ran{false};
    {
        event_loop loop(group);
        loop.post([&] { ran = true; });
    }
    // A loop destroyed unstarted never runs its closures and never adds a thread to the group.
    EXPECT_FALSE(ran);
    EXPECT_EQ(group.size(), 0u);
}

TEST(InterruptFlag, TakeFlag) {
    using namespace util::interrupt;
    struct Seen {
        bool own_before = true, own_after = false, null = true, other = false;
        int own_value = -1, other_value = -1;
        bool fresh_is_zero = false;
    } s;
    boost::thread worker([&s] {
        // Before this_thread_flag is first called on this thread, take_flag on own_flag() reports
        // false.
        s.own_before = take_flag(own_flag());  // never given a flag
        flag_type* mine = this_thread_flag();
        mine->store(5);
        // take_flag reports whether the flag was nonzero and leaves it at 0, as the 5 read back as
        // 0 shows.
        s.own_after = take_flag(own_flag());
        s.own_value = mine->load();
        mine->store(9);
        // Reads 0 right after 9 was stored through the earlier pointer.
        s.fresh_is_zero = this_thread_flag()->load() == 0;
        // A null pointer gives false; a flag that is not the thread's own is tested and cleared in
        // the same way.
        s.null = take_flag(nullptr);
        flag_type other(7);
        s.other = take_flag(&other);
        s.other_value = other.load();
    });
    ASSERT_TRUE(worker.try_join_for(boost::chrono::milliseconds(zm_test::kGenerousMs)));
    EXPECT_FALSE(s.own_before);
    EXPECT_TRUE(s.own_after);
    EXPECT_EQ(s.own_value, 0);
    EXPECT_TRUE(s.fresh_is_zero);
    EXPECT_FALSE(s.null);
    EXPECT_TRUE(s.other);
    EXPECT_EQ(s.other_value, 0);
}

}  // namespace
