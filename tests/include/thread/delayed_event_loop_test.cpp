#include "thread/delayed_event_loop.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/chrono/duration.hpp>
#include <gtest/gtest.h>

#include "test_latch.h"
#include "trace_lines.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/trace.h"

namespace {

using util::event::delayed_event_loop;
using zm_test::latch;

// The loop under test reads this instead of the system's clock, and the
// tests call run_due themselves: one look at a time, no thread.
std::uint64_t g_now = 0;
std::uint64_t fake_clock() { return g_now; }

class DelayedLoopTest : public ::testing::Test {
protected:
    DelayedLoopTest() { g_now = 1000; }

    // A closure that records its name and gives the result asked for.
    delayed_event_loop::task_closure note(const std::string& name, bool finished = false) {
        return [this, name, finished] {
            ran.push_back(name);
            return finished;
        };
    }
    std::vector<std::string> look() {
        ran.clear();
        loop.run_due();
        return ran;
    }
    using names = std::vector<std::string>;

    boost::thread_group group;
    delayed_event_loop loop{&group, &fake_clock};
    names ran;
};

TEST_F(DelayedLoopTest, DueTimesAndAscendingIdOrder) {
    EXPECT_EQ(loop.post("late", 30000, -1, note("late")), 1);
    EXPECT_EQ(loop.post_now("now", 30000, -1, note("now")), 2);
    EXPECT_EQ(loop.post("zero", 0, 1, note("zero")), 3);
    // post waits one interval; post_now runs at once, then every interval.
    EXPECT_EQ(look(), (names{"now", "zero"}));
    g_now += 29999;
    EXPECT_EQ(look(), names{});
    g_now += 1;
    EXPECT_EQ(look(), (names{"late", "now"}));
    EXPECT_EQ(loop.size(), 2u);

    // Due at the same look: ascending id, not the order of the due times.
    loop.post_now("newer", 0, -1, note("newer"));
    g_now += 30000;
    EXPECT_EQ(look(), (names{"late", "now", "newer"}));
}

TEST_F(DelayedLoopTest, IdsFillFromTheTableSize) {
    for (int i = 0; i < 3; ++i) loop.post(std::to_string(i), 100, -1, note(std::to_string(i)));
    // Drop ids 0 and 1: only id 2 stays; the next task gets 1, the one after 3.
    loop.cancel("0");
    loop.cancel("1");
    loop.run_due();
    loop.post("a", 100, -1, note("a"));
    loop.post("b", 100, -1, note("b"));
    g_now += 100;
    EXPECT_EQ(look(), (names{"a", "2", "b"}));
}

TEST_F(DelayedLoopTest, RepeatCounts) {
    loop.post_now("three", 10, 3, note("three"));
    loop.post_now("done at once", 10, -1, note("done at once", true));
    loop.post_now("never", 10, 0, note("never"));
    loop.post_now("negative", 10, -5, note("negative"));
    EXPECT_EQ(look(), (names{"three", "done at once", "negative"}));
    EXPECT_EQ(loop.size(), 1u);
    for (int i = 0; i < 4; ++i) {
        g_now += 10;
        look();
    }
    EXPECT_EQ(loop.size(), 0u);

    // Counted: three runs in all.
    loop.post_now("count", 10, 3, note("count"));
    int runs = 0;
    for (int i = 0; i < 6; ++i, g_now += 10) runs += static_cast<int>(look().size());
    EXPECT_EQ(runs, 3);
}

TEST_F(DelayedLoopTest, IntervalCountsFromTheEndOfARun) {
    loop.post_now("slow", 100, -1, [this] {
        ran.push_back("slow");
        g_now += 40;  // the run itself takes 40 ms
        return false;
    });
    EXPECT_EQ(look(), names{"slow"});  // ends at 1040: next due 1140
    g_now = 1139;
    EXPECT_EQ(look(), names{});
    g_now = 1140;
    EXPECT_EQ(look(), names{"slow"});
}

TEST_F(DelayedLoopTest, CancelAndTriggerByName) {
    loop.post("a", 500, -1, note("a"));
    loop.post("b", 500, -1, note("b"));
    loop.post("a", 500, -1, note("a2"));
    EXPECT_EQ(loop.trigger("A"), 0);  // names are case-sensitive
    EXPECT_EQ(loop.trigger("missing"), 0);
    EXPECT_EQ(look(), names{});
    EXPECT_EQ(loop.trigger("a"), 2);
    EXPECT_EQ(look(), (names{"a", "a2"}));
    // Triggered tasks come back one interval after that run.
    g_now += 499;
    EXPECT_EQ(look(), names{});
    g_now += 1;
    EXPECT_EQ(look(), (names{"a", "b", "a2"}));

    EXPECT_EQ(loop.cancel("*"), 3);
    EXPECT_EQ(look(), names{});
    EXPECT_EQ(loop.size(), 0u);
    // A cancelled task is not brought back by a trigger.
    loop.post("c", 500, -1, note("c"));
    loop.cancel("c");
    EXPECT_EQ(loop.trigger("c"), 1);
    EXPECT_EQ(look(), names{});
    EXPECT_EQ(loop.size(), 0u);
}

TEST_F(DelayedLoopTest, ChangesMadeByAClosureDuringALook) {
    loop.post_now("poster", 1000, 1, [this] {
        ran.push_back("poster");
        loop.post_now("posted", 1000, 1, note("posted"));
        loop.trigger("sleeper");
        loop.cancel("victim");
        return true;
    });
    loop.post_now("victim", 1000, -1, note("victim"));
    loop.post("sleeper", 1000, -1, note("sleeper"));
    // The cancelled task was on this look's list already and still runs;
    // what was posted or triggered waits for the next look.
    EXPECT_EQ(look(), (names{"poster", "victim"}));
    EXPECT_EQ(look(), (names{"sleeper", "posted"}));
    EXPECT_EQ(loop.size(), 1u);  // only the sleeper, rescheduled
}

TEST_F(DelayedLoopTest, EmptyClosureIsRefused) {
    loop.post("kept", 10, 1, note("kept"));
    struct Case { bool now; int line; };
    for (const Case c : {Case{false, 122}, Case{true, 158}}) {
        try {
            c.now ? loop.post_now("x", 0, 1, {}) : loop.post("x", 0, 1, {});
            ADD_FAILURE() << "no CError";
        } catch (const CError& e) {
            EXPECT_EQ(e.GetCode(), 0xE0000001u);
            EXPECT_STREQ(e.what(), "An empty closure cannot be delivered to the event queue");
            EXPECT_EQ(e.GetFile(), "delayed_event_loop.h");
            EXPECT_EQ(e.GetLine(), c.line);
        }
    }
    EXPECT_EQ(loop.size(), 1u);
}

TEST(DelayedLoopThread, RunsOnItsThreadAndEndsWithAWarningWhenInterrupted) {
    zm_test::trace_lines trace;
    boost::thread_group group;
    delayed_event_loop loop(&group);
    latch ran;
    std::atomic<int> runs{0};
    boost::thread::id where;
    loop.post_now("tick", 10, -1, [&] {
        where = boost::this_thread::get_id();
        if (++runs == 3) ran.set();
        return false;
    });
    loop.start();
    loop.start();
    EXPECT_EQ(group.size(), 1u);
    ASSERT_TRUE(ran.wait());
    const boost::thread::id loop_thread = loop.thread()->get_id();
    group.interrupt_all();
    group.join_all();
    EXPECT_EQ(where, loop_thread);
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"*** Warning ***\r\n", "thread interrupted.\r\n"}));
    EXPECT_EQ(loop.size(), 0u);

    // Ended for good: posts are kept but nothing runs them.
    loop.post_now("late", 0, 1, [] { return true; });
    loop.start();
    EXPECT_EQ(group.size(), 1u);
    EXPECT_EQ(loop.size(), 1u);
}

TEST(DelayedLoopThread, AThrowingClosureEndsTheLoopAndDropsEveryTask) {
    zm_test::trace_lines trace;
    boost::thread_group group;
    delayed_event_loop loop(&group);
    std::atomic<bool> later_ran{false};
    loop.post_now("boom", 0, 1, []() -> bool { throw std::runtime_error("boom"); });
    loop.post_now("after", 0, 1, [&] { later_ran = true; return true; });
    loop.post("waiting", 60000, 1, [] { return true; });
    loop.start();
    ASSERT_TRUE(loop.thread()->try_join_for(boost::chrono::milliseconds(zm_test::kGenerousMs)));
    EXPECT_FALSE(later_ran);
    EXPECT_EQ(loop.size(), 0u);
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"*** Warning ***\r\n", "unhandled exception.\r\n"}));
}

// Out of memory, the warning cannot be written either: the loop still ends
// and drops its tasks, however it ends, and nothing leaves its thread.
TEST(DelayedLoopThread, WarningThatCannotBeWrittenStillEndsTheLoop) {
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "interrupted" : "a closure threw");
        zm_test::trace_throws throws;
        boost::thread_group group;
        delayed_event_loop loop(&group);
        latch ran;
        loop.post_now("first", 0, 1, [&]() -> bool {
            ran.set();
            if (!interrupted) throw std::bad_alloc();
            return true;
        });
        loop.post("waiting", 60000, 1, [] { return true; });
        loop.start();
        ASSERT_TRUE(ran.wait());
        if (interrupted) group.interrupt_all();
        ASSERT_TRUE(loop.thread()->try_join_for(boost::chrono::milliseconds(zm_test::kGenerousMs)));
        EXPECT_EQ(loop.size(), 0u);
    }
}

TEST(Clock, CountsWrapsOfTheTickCount) {
    util::detail::clock_state s;
    EXPECT_EQ(util::detail::clock_advance(s, 4294967290u), 4294967290u);
    const std::uint64_t before = util::detail::clock_advance(s, 4294967295u);
    const std::uint64_t after = util::detail::clock_advance(s, 5);
    EXPECT_EQ(after, (std::uint64_t(1) << 32) + 5);
    EXPECT_GT(after, before);
    EXPECT_EQ(util::detail::clock_advance(s, 5), after);  // the same tick again
    EXPECT_EQ(util::detail::clock_advance(s, 4), (std::uint64_t(2) << 32) + 4);

    const std::uint64_t a = util::clock_ms();
    Sleep(20);
    const std::uint64_t b = util::clock_ms();
    EXPECT_GE(b, a + 15);
}

}  // namespace
