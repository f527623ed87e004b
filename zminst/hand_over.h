// Work handed to a window's thread from any other thread: a closure posted to
// the window as a message, run and freed by the window's thread in the order
// one thread posted them.
#pragma once
#include <windows.h>

#include <boost/function.hpp>
#include <memory>

// The message: wParam is a heap-allocated closure that the window runs and
// deletes; lParam is 0.
constexpr UINT WM_INVOKE_CLOSURE = WM_USER + 0x1000;

namespace zminst {

// A closure made ahead of the step that hands it over, so that handing it
// over needs no memory; freed unrun when never posted.
using prepared_closure = std::unique_ptr<boost::function<void()>>;

class closure_channel {
public:
    // The window's handle as its object holds it: read at every post, so
    // that nothing is posted once the window is gone (the handle is null).
    explicit closure_channel(const HWND& window) : window_(window) {}

    // Any thread; false when it was not posted.
    bool post(const boost::function<void()>& closure);
    // The same for a closure made beforehand; it is posted at most once, and
    // stays the caller's when it was not.
    bool post_prepared(prepared_closure& closure) noexcept;
    // A step's end is not dropped while the window lives: one its queue
    // cannot take now is offered again. A thread interruption ends the wait.
    void hand_over(prepared_closure& closure);

    // The window's thread, for the message: runs the closure of wParam and
    // deletes it; whatever it throws is traced. Returns 1.
    static LRESULT run(WPARAM wp);
    // The window's thread, while the window is destroyed: closures still
    // waiting would go with its queue, unrun and never freed.
    void free_waiting() noexcept;

private:
    const HWND& window_;
};

}  // namespace zminst
