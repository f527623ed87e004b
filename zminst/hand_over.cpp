#include "hand_over.h"

#include <boost/thread/thread.hpp>
#include <utility>

#include "util/trace.h"
#include "seams.h"

namespace {

zminst::seams::post_fn g_post = &::PostMessageW;

}  // namespace

zminst::seams::post_fn zminst::seams::set_post(post_fn fn) {
    return std::exchange(g_post, fn ? fn : &::PostMessageW);
}

namespace zminst {

bool closure_channel::post(const boost::function<void()>& closure) {
    if (!window_)
        return false;
    prepared_closure owned(new boost::function<void()>(closure));
    return post_prepared(owned);
}

bool closure_channel::post_prepared(prepared_closure& closure) noexcept {
    // Without a window the message would go to the posting thread's queue,
    // where nothing runs or frees it.
    const HWND window = window_;
    if (!window || !closure || !g_post(window, WM_INVOKE_CLOSURE, reinterpret_cast<WPARAM>(closure.get()), 0))
        return false;
    closure.release();  // the window deletes it
    return true;
}

void closure_channel::hand_over(prepared_closure& closure) {
    // The shutdown's interruption ends the wait.
    while (!post_prepared(closure) && closure && ::IsWindow(window_)) {
        ::Sleep(50);
        boost::this_thread::interruption_point();
    }
}

LRESULT closure_channel::run(WPARAM wp) {
    std::unique_ptr<boost::function<void()>> closure(reinterpret_cast<boost::function<void()>*>(wp));
    try {
        if (closure)
            (*closure)();  // an empty one raises boost::bad_function_call
    } catch (...) {
        util::trace_failure("a posted step");
    }
    return 1;
}

void closure_channel::free_waiting() noexcept {
    MSG msg;
    while (::PeekMessageW(&msg, window_, WM_INVOKE_CLOSURE, WM_INVOKE_CLOSURE, PM_REMOVE))
        delete reinterpret_cast<boost::function<void()>*>(msg.wParam);
}

}  // namespace zminst
