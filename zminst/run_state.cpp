#include "run_state.h"

namespace zminst {

unsigned run_state::begin_run() {
    reset();
    running_ = true;
    return ++run_;
}

void run_state::download_started() {
    download_pending_ = false;
    download_run_ = run_;
}

bool run_state::accepts_completion(unsigned run) const {
    return run == run_ && run == download_run_ && running_ && !cancelled_ && !installing_ && !download_pending_;
}

bool run_state::begin_install() {
    if (!may_install()) return false;
    installing_ = true;
    download_pending_ = false;
    setup_started_ = false;
    return true;
}

bool run_state::may_start_setup(unsigned run) {
    if (run != run_ || !running_ || cancelled_ || !installing_ || setup_started_) return false;
    setup_started_ = true;
    return true;
}

void run_state::stop() {
    running_ = queue_open_ = false;
    cancelled_ = true;
    download_pending_ = false;
}

run_state::after run_state::fail() {
    running_ = queue_open_ = false;
    download_pending_ = false;
    return installing_ ? after::roll_back : after::reset;
}

void run_state::reset() {
    running_ = installing_ = itunes_stage_ = done_ = false;
    cancelled_ = false;
    download_pending_ = setup_started_ = queue_open_ = false;
}

bool run_state::begin_rollback() {
    if (!may_roll_back()) return false;
    rolling_back_ = true;
    close_after_rollback_ = close_when_ended_;
    return true;
}

bool run_state::end_rollback(bool close_asked) {
    const bool close = close_after_rollback_ || close_asked;
    rolling_back_ = close_after_rollback_ = false;
    return close;
}

}  // namespace zminst
