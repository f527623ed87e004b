// The state of one run of the main window, from the main button to the
// start page or the final page, as rules without windows. The window asks
// it before every step and tells it what happened; each answer is the one
// place where a step is allowed or refused.
//
// A run: begin_run, then the download (at once, or once the worker of an
// earlier download has ended), then one install step: the snapshot on the
// event loop, then the setup's queue and its start; it ends in finish, fail
// or a confirmed cancel (stop), and then reset or a rollback.
//
// It holds the run's data as well: the folder that passed the checks, the
// progress shown and the snapshot of the install step.
#pragma once
#include <atomic>
#include <memory>
#include <string>

namespace zminst {

class install_snapshot;

class run_state {
public:
    // What a failure or a confirmed cancel leaves to do.
    enum class after { nothing, reset, roll_back };
    // What the window does with a close request or a Cancel: stay as it is;
    // go ahead (close, or show the start page); go ahead with the page as it
    // is, since the run has ended meanwhile; show the refusal of the stage
    // that cannot be cancelled; ask; roll the run back; stop it.
    enum class cancel_step { stay, go_ahead, run_ended, refuse, ask, roll_back, stop };
    // What follows a rollback: the window closes, or the start page.
    enum class after_rollback { close, restart };
    // What an exit does to a run: nothing (none runs, or it is in the stage
    // that refuses a cancel and must end by itself), stop it, roll it back.
    enum class exit_step { nothing, stop, roll_back };

    // ------------------------------------------------- the window's thread
    // The downloader and the event loop run; until then no run starts.
    void machinery_ready() { ready_ = true; }
    bool ready() const { return ready_; }
    // The main button may start a run: nothing runs, nothing rolls back.
    bool may_begin() const { return ready_ && !running_ && !rolling_back_; }
    // All flags cleared, running set; a new run number.
    unsigned begin_run();
    // The download of this run waits for an earlier worker to end.
    void download_wanted() { download_pending_ = running_ && !cancelled_; }
    bool download_pending() const { return download_pending_; }
    // The download of this run has been handed to the downloader.
    void download_started();
    // A completion of the download that run started is this run's, while it
    // downloads; any other is dropped.
    bool accepts_completion(unsigned run) const;
    // The one install step of a run: false when it has begun already or the
    // run has ended.
    bool may_install() const { return running_ && !cancelled_ && !installing_; }
    bool begin_install();
    // The snapshot of the run has been taken: the setup may start, once.
    bool may_start_setup(unsigned run);
    // This run's own setup queue has been made: from now on the timer reads
    // it. Records in the queue of an earlier run never reach this one.
    void queue_made() { queue_open_ = installing_ && running_; }
    bool reads_queue() const { return installing_ && queue_open_; }
    void itunes_stage() { itunes_stage_ = true; }
    void setup_done() { done_ = true; }
    // A confirmed cancel: nothing runs, later completions are dropped.
    void stop();
    // The failure step: what follows it.
    after fail();
    // The finish: nothing runs; the final page.
    void finish() { running_ = queue_open_ = false; }
    // Back on the start page: all flags cleared.
    void reset();

    // A rollback is handed to the event loop: only after an install step,
    // so that it has this run's snapshot, and only once.
    bool may_roll_back() const { return installing_ && !rolling_back_; }
    bool begin_rollback();
    bool rolling_back() const { return rolling_back_; }
    // A close request while rolling back is kept for the rollback's end.
    void keep_close() { close_after_rollback_ = close_after_rollback_ || rolling_back_; }
    // The rollback's end: the window closes when its action asks for it or
    // a close request was kept for it; otherwise the start page follows.
    after_rollback end_rollback(bool close_asked);

    // A close request (close) or a Cancel, before any question. While a
    // rollback runs, a close request is kept for its end and a Cancel does
    // nothing: stay. A rollback whose loop has ended (loop_ended) never
    // reaches its end, so it counts as ended for a close request. Nothing
    // running: the run counts as stopped, go ahead. The stage that cannot
    // be cancelled: refuse. Otherwise ask.
    cancel_step cancel_requested(bool close, bool loop_ended);
    // The same after the question's Yes: it was open for a while, and the
    // setup may have entered the stage that cannot be cancelled (refuse),
    // or finished or failed meanwhile: nothing is left to stop, and a
    // finished installation is never rolled back (run_ended, or stay while
    // a rollback runs). A run past its install step rolls back; one before
    // it stops.
    cancel_step cancel_confirmed(bool close, bool loop_ended);

    // The program must end: it ends once the run has (a rollback begun from
    // now on closes the window at its end). What is done to the run now.
    exit_step exit_requested();
    // True while the end that closes the window is still to come: a run that
    // goes on, or a rollback whose loop still runs. Call keep_close first.
    bool exit_pending(bool loop_ended) const { return running_ || (rolling_back_ && !loop_ended); }
    // The setup's run has ended: the window closes now when the program is
    // to end, unless a rollback runs, which closes it at its own end.
    bool closes_at_setup_end() const { return close_when_ended_ && !rolling_back_; }

    bool running() const { return running_; }
    bool installing() const { return installing_; }
    bool itunes() const { return itunes_stage_; }
    bool done() const { return done_; }
    unsigned run() const { return run_; }

    // -------------------------------------------------- any thread
    // The downloader's worker reads these two.
    bool cancelled() const { return cancelled_.load(); }
    unsigned download_run() const { return download_run_.load(); }
    // The worker has posted the end of that run's download.
    void completion_handed(unsigned run) { handed_run_ = run; }
    // This run's download worker has ended (the caller looked) without
    // handing its end over: the download has failed.
    bool download_lost() const { return accepts_completion(run_) && handed_run_ != run_; }
    // The shared folder's access list is owed from the finish on, until the
    // event loop's step after finishing has set it; the shutdown pays what
    // is still owed.
    void grant_owed() { grant_pending_ = true; }
    void grant_paid() { grant_pending_ = false; }
    bool grant_due() const { return grant_pending_.load(); }
    // True once for a grant owed, which counts as paid from then on.
    bool take_grant() { return grant_pending_.exchange(false); }

    // -------------------------------------------------- the run's data
    // The window's thread. The folder that passed the main button's checks,
    // as the setup and the rollback get it.
    const std::wstring& checked_folder() const { return checked_folder_; }
    void set_checked_folder(const std::wstring& folder) { checked_folder_ = folder; }
    // The progress shown, within 0..100: the floor of the download's and the
    // start of the rollback's.
    double progress() const { return progress_; }
    // Kept within 0..100; returns what is kept.
    double set_progress(double percent);
    // What the install step found below the folder: filled on the event
    // loop's thread, read there by the rollback.
    const std::shared_ptr<install_snapshot>& snapshot() const { return snapshot_; }
    void set_snapshot(const std::shared_ptr<install_snapshot>& snapshot) { snapshot_ = snapshot; }
    // The progress and the snapshot of an ended run go.
    void clear_data();

private:
    // A close request while a rollback runs waits for its end.
    void hold_close_request(bool close, bool loop_ended);

    bool ready_ = false;
    bool running_ = false;
    std::atomic<bool> cancelled_{false};
    bool installing_ = false;
    bool itunes_stage_ = false;
    bool done_ = false;
    bool download_pending_ = false;
    bool setup_started_ = false;
    bool queue_open_ = false;
    bool rolling_back_ = false;
    bool close_after_rollback_ = false;
    bool close_when_ended_ = false;
    unsigned run_ = 0;
    std::atomic<unsigned> download_run_{0};
    std::atomic<unsigned> handed_run_{0};
    std::atomic<bool> grant_pending_{false};
    std::wstring checked_folder_;
    double progress_ = 0.0;
    std::shared_ptr<install_snapshot> snapshot_;
};

}  // namespace zminst
