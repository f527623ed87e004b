// Installs a seam for one scope and puts the previous one back at its end.
#pragma once
#include <utility>

template <typename Fn>
class seam_guard {
public:
    seam_guard(Fn (*set)(Fn), Fn fn) : set_(set), previous_(set(std::move(fn))) {}
    ~seam_guard() { set_(std::move(previous_)); }
    seam_guard(const seam_guard&) = delete;
    seam_guard& operator=(const seam_guard&) = delete;

private:
    Fn (*set_)(Fn);
    Fn previous_;
};
