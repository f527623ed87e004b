// One owner type for every kind of Windows handle: unique_handle<Traits>
// closes what it holds with the traits' closer, is movable only, and knows
// which value means "none" for its kind (kernel objects from CreateFile use
// INVALID_HANDLE_VALUE, most others null). New kinds add a traits struct.
#pragma once
#include <windows.h>

#include <utility>

namespace ntfile {

template <class Traits>
class unique_handle {
public:
    using pointer = typename Traits::pointer;

    unique_handle() noexcept : h_(Traits::none()) {}
    explicit unique_handle(pointer h) noexcept : h_(h) {}
    unique_handle(unique_handle&& other) noexcept : h_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() { reset(); }

    pointer get() const noexcept { return h_; }
    bool valid() const noexcept { return Traits::valid(h_); }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without closing.
    pointer release() noexcept { return std::exchange(h_, Traits::none()); }
    // Closes what is held (when valid) and takes h.
    void reset(pointer h = Traits::none()) noexcept {
        pointer old = std::exchange(h_, h);
        if (Traits::valid(old)) Traits::close(old);
    }
    void close() noexcept { reset(); }
    // For out-parameters: closes what is held, then lends the slot.
    pointer* put() noexcept {
        reset();
        return &h_;
    }

private:
    pointer h_;
};

namespace handle_traits {

// Kernel objects whose "none" is null (processes, threads, events, mutexes,
// tokens, snapshots).
struct kernel {
    using pointer = HANDLE;
    static pointer none() noexcept { return nullptr; }
    static bool valid(pointer h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(pointer h) noexcept { ::CloseHandle(h); }
};

// Files and folders from CreateFile, whose "none" is INVALID_HANDLE_VALUE.
struct file : kernel {
    static pointer none() noexcept { return INVALID_HANDLE_VALUE; }
};

}  // namespace handle_traits

using kernel_handle = unique_handle<handle_traits::kernel>;
using file_handle = unique_handle<handle_traits::file>;

}  // namespace ntfile
