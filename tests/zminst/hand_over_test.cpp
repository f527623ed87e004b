// The hand-over of closures to a window's thread, on a message-only window:
// order and thread, posts that fail or find no window, the wait of a step's
// end, and what is freed when.
#include "zminst/hand_over.h"
#include "zminst/seams.h"

#include <windows.h>

#include <boost/thread/thread.hpp>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INVOKE_CLOSURE)
        return zminst::closure_channel::run(wp);
    return ::DefWindowProcW(window, message, wp, lp);
}

// Posts fail until this many have been tried (-1: always), then go through.
int g_failuresLeft = 0;
int g_posts = 0;
BOOL WINAPI FailingPost(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    ++g_posts;
    if (g_failuresLeft != 0) {
        if (g_failuresLeft > 0)
            --g_failuresLeft;
        return FALSE;
    }
    return ::PostMessageW(window, message, wp, lp);
}

class ClosureChannel : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"zm-closure-channel-test";
        ::RegisterClassW(&wc);  // registered already by an earlier case
        window = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                   nullptr);
        ASSERT_NE(window, nullptr);
        g_failuresLeft = 0;
        g_posts = 0;
    }
    void TearDown() override {
        zminst::seams::set_post(nullptr);
        if (window)
            ::DestroyWindow(window);
    }
    static void Pump() {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
    }
    // A closure that holds token while it lives and sets ran when it runs.
    static zminst::prepared_closure Made(const std::shared_ptr<int>& token, bool& ran) {
        return zminst::prepared_closure(new boost::function<void()>([token, &ran] { ran = true; }));
    }

    HWND window = nullptr;
    zminst::closure_channel channel{window};
};

TEST_F(ClosureChannel, ClosuresOfAnotherThreadRunOnTheWindowsThreadInTheirOrder) {
    std::vector<int> order;
    std::vector<DWORD> threads;
    bool allPosted = true;
    boost::thread poster([&] {
        for (int i = 0; i < 20; ++i)
            allPosted = channel.post([&order, &threads, i] {
                order.push_back(i);
                threads.push_back(::GetCurrentThreadId());
            }) && allPosted;
    });
    poster.join();
    EXPECT_TRUE(allPosted);
    EXPECT_TRUE(order.empty()) << "nothing runs before the window's thread takes its messages";
    Pump();
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(threads, std::vector<DWORD>(20, ::GetCurrentThreadId()));
}

// Without a window the message would reach the posting thread's own queue,
// where nothing runs or frees it: nothing is posted, and a closure made
// ahead stays the caller's, as it does when the post fails.
TEST_F(ClosureChannel, NoPostWithoutAWindowOrWhenThePostFails) {
    const auto token = std::make_shared<int>(0);
    bool ran = false;
    ASSERT_TRUE(::DestroyWindow(window));
    window = nullptr;  // as the window object clears its handle
    EXPECT_FALSE(channel.post([token, &ran] { ran = true; }));
    zminst::prepared_closure kept = Made(token, ran);
    EXPECT_FALSE(channel.post_prepared(kept));
    EXPECT_NE(kept, nullptr) << "still the caller's";
    zminst::prepared_closure none;
    EXPECT_FALSE(channel.post_prepared(none));

    SetUp();
    zminst::seams::set_post(&FailingPost);
    g_failuresLeft = -1;
    EXPECT_FALSE(channel.post([token, &ran] { ran = true; }));
    EXPECT_FALSE(channel.post_prepared(kept));
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(g_posts, 2);
    kept.reset();
    Pump();
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1) << "every closure that was not posted is freed";
}

TEST_F(ClosureChannel, AStepsEndIsOfferedAgainUntilTheWindowTakesIt) {
    const auto token = std::make_shared<int>(0);
    bool ran = false;
    zminst::seams::set_post(&FailingPost);
    g_failuresLeft = 2;
    zminst::prepared_closure end = Made(token, ran);
    channel.hand_over(end);
    EXPECT_EQ(g_posts, 3);
    EXPECT_EQ(end, nullptr) << "the window's now";
    Pump();
    EXPECT_TRUE(ran);
    EXPECT_EQ(token.use_count(), 1);
}

// A window that is gone takes nothing: the wait ends with the closure still
// the caller's. So does the shutdown's interruption of the waiting thread.
TEST_F(ClosureChannel, TheWaitEndsWhenTheWindowIsGoneOrTheThreadInterrupted) {
    const auto token = std::make_shared<int>(0);
    bool ran = false;
    zminst::seams::set_post(&FailingPost);
    g_failuresLeft = -1;
    zminst::prepared_closure end = Made(token, ran);
    bool interrupted = false;
    boost::thread waiter([&] {
        try {
            channel.hand_over(end);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    while (g_posts < 3)
        ::Sleep(10);
    waiter.interrupt();
    waiter.join();
    EXPECT_TRUE(interrupted);
    EXPECT_NE(end, nullptr);

    const HWND gone = window;
    ASSERT_TRUE(::DestroyWindow(gone));  // the handle stays set, the window is gone
    g_posts = 0;
    channel.hand_over(end);
    EXPECT_EQ(g_posts, 1);
    EXPECT_NE(end, nullptr);
    window = nullptr;
    end.reset();
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);
}

// The message's handler frees what it runs, and contains what a closure
// throws (an empty one included); a message without a closure does nothing.
TEST_F(ClosureChannel, RunFreesTheClosureAndContainsWhatItThrows) {
    const auto token = std::make_shared<int>(0);
    bool ran = false;
    EXPECT_EQ(zminst::closure_channel::run(0), 1);
    EXPECT_EQ(zminst::closure_channel::run(reinterpret_cast<WPARAM>(Made(token, ran).release())), 1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(zminst::closure_channel::run(reinterpret_cast<WPARAM>(new boost::function<void()>())), 1);
    EXPECT_EQ(zminst::closure_channel::run(reinterpret_cast<WPARAM>(
                  new boost::function<void()>([token] { throw std::runtime_error("step"); }))),
              1);
    EXPECT_EQ(token.use_count(), 1);
}

TEST_F(ClosureChannel, ClosuresLeftWaitingAreFreedUnrun) {
    const auto token = std::make_shared<int>(0);
    bool ran = false;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(channel.post([token, &ran] { ran = true; }));
    EXPECT_EQ(token.use_count(), 4);
    channel.free_waiting();
    EXPECT_EQ(token.use_count(), 1);
    Pump();
    EXPECT_FALSE(ran);
}

}  // namespace
