/*
 * Keeps the rules of one installer run as flags on the window's thread, with a run number that
 * sets each run apart. begin_run clears the flags and numbers the run; download_started,
 * begin_install and may_start_setup each open the next step only when the flags before it allow
 * it. stop, fail and finish end the run, and the cancel and exit methods decide from the same
 * flags what the window does next.
 */
#include "run_state.h"

#include <algorithm>

#include "rollback.h"

namespace zminst {

// reset comes before the increment, so the first run is numbered 1 and any completion carrying an
// earlier number fails accepts_completion.
unsigned run_state::begin_run() {
    reset();
    running_ = true;
    return ++run_;
}

// The run number is stored in an atomic, so the downloader's worker can compare it with its own.
void run_state::download_started() {
    download_pending_ = false;
    download_run_ = run_;
}

bool run_state::accepts_completion(unsigned run) const {
    return run == run_ && run == download_run_ && running_ && !cancelled_ && !installing_ && !download_pending_;
}

// Clearing setup_started_ lets may_start_setup succeed exactly once per install step.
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

// A rollback is chosen only after the install step, because only then does the run have a snapshot
// to roll back.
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
    // An exit asked for earlier makes this rollback close the window at its end.
    close_after_rollback_ = close_when_ended_;
    return true;
}

run_state::after_rollback run_state::end_rollback(bool close_asked) {
    const bool close = close_after_rollback_ || close_asked;
    rolling_back_ = close_after_rollback_ = false;
    return close ? after_rollback::close : after_rollback::restart;
}

void run_state::hold_close_request(bool close, bool loop_ended) {
    if (!close)
        return;
    // A rollback whose loop has ended never reaches its end action: the
    // close has nothing left to wait for.
    if (loop_ended)
        end_rollback(false);
    keep_close();
}

run_state::cancel_step run_state::cancel_requested(bool close, bool loop_ended) {
    hold_close_request(close, loop_ended);
    if (rolling_back_)
        return cancel_step::stay;
    if (!running_) {
        stop();
        return cancel_step::go_ahead;
    }
    return itunes_stage_ ? cancel_step::refuse : cancel_step::ask;
}

run_state::cancel_step run_state::cancel_confirmed(bool close, bool loop_ended) {
    // The stage that refuses a cancel is checked first: it wins even when the run has ended
    // meanwhile.
    if (itunes_stage_)
        return cancel_step::refuse;
    if (!running_) {
        hold_close_request(close, loop_ended);
        return rolling_back_ ? cancel_step::stay : cancel_step::run_ended;
    }
    return installing_ ? cancel_step::roll_back : cancel_step::stop;
}

run_state::exit_step run_state::exit_requested() {
    close_when_ended_ = true;
    if (!running_ || itunes_stage_)
        return exit_step::nothing;
    return installing_ ? exit_step::roll_back : exit_step::stop;
}

double run_state::set_progress(double percent) {
    // For example, 120 becomes 100 and -5 becomes 0; a NaN also becomes 0, since neither
    // comparison holds.
    progress_ = std::min(100.0, std::max(0.0, percent));
    return progress_;
}

void run_state::clear_data() {
    snapshot_.reset();
    progress_ = 0.0;
}

}  // namespace zminst
