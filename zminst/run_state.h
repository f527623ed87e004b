// The state of one run of the main window, from the main button to the
// start page or the final page, as rules without windows. The window asks
// it before every step and tells it what happened; each answer is the one
// place where a step is allowed or refused.
//
// A run: begin_run, then the download (at once, or once the worker of an
// earlier download has ended), then one install step: the snapshot on the
// event loop, then the setup's queue and its start; it ends in finish, fail
// or a confirmed cancel (stop), and then reset or a rollback.
#pragma once
#include <atomic>

namespace zminst {

class run_state {
public:
    // What a failure or a confirmed cancel leaves to do.
    enum class after { nothing, reset, roll_back };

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
    // The rollback's end: true when the window closes then.
    bool end_rollback(bool close_asked);
    // The program ends once the run has: a rollback begun after this closes
    // the window at its end.
    void close_when_ended() { close_when_ended_ = true; }
    bool closes_when_ended() const { return close_when_ended_; }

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
    // The event loop's last step after the finish sets and clears it; the
    // shutdown takes it.
    std::atomic<bool> grant_pending{false};

private:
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
};

}  // namespace zminst
