// The run's state: every way through a run, step by step, with what each
// step is allowed and what is left at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rollback.h"
#include "run_state.h"

namespace {

using zminst::run_state;

enum Ev {
    Ready,        // the downloader and the event loop run
    MayBegin,     // answer: may_begin
    Begin,        // begin_run
    Wanted,       // download_wanted
    Started,      // download_started
    Completion,   // answer: accepts_completion of this run
    OldCompletion,// answer: accepts_completion of the run before
    Install,      // answer: begin_install
    SetupStart,   // answer: may_start_setup of this run
    OldSetup,     // answer: may_start_setup of the run before
    QueueMade,    // the run's own setup queue is made
    ReadsQueue,   // answer: reads_queue
    Itunes,
    Done,
    Stop,
    Fail,         // answer: 0 nothing, 1 reset, 2 roll back
    Finish,
    Reset,
    RollBack,     // answer: begin_rollback
    KeepClose,
    EndRollBack,  // answer: the window closes (no close asked by the action)
    Exit,         // answer: what exit_requested does (0 nothing, 1 stop, 2 roll back)
};

struct Step {
    Ev ev;
    int answer = -1;  // -1: not looked at
};

// running cancelled installing itunes done rolling pending
std::string Flags(const run_state& s) {
    std::string f;
    auto add = [&f](bool on, const char* name) {
        if (on) f += std::string(f.empty() ? "" : " ") + name;
    };
    add(s.running(), "running");
    add(s.cancelled(), "cancelled");
    add(s.installing(), "installing");
    add(s.itunes(), "itunes");
    add(s.done(), "done");
    add(s.rolling_back(), "rolling");
    add(s.download_pending(), "pending");
    return f;
}

int Apply(run_state& s, Ev ev) {
    switch (ev) {
    case Ready: s.machinery_ready(); return -1;
    case MayBegin: return s.may_begin();
    case Begin: s.begin_run(); return -1;
    case Wanted: s.download_wanted(); return -1;
    case Started: s.download_started(); return -1;
    case Completion: return s.accepts_completion(s.run());
    case OldCompletion: return s.accepts_completion(s.run() - 1);
    case Install: return s.begin_install();
    case SetupStart: return s.may_start_setup(s.run());
    case OldSetup: return s.may_start_setup(s.run() - 1);
    case QueueMade: s.queue_made(); return -1;
    case ReadsQueue: return s.reads_queue();
    case Itunes: s.itunes_stage(); return -1;
    case Done: s.setup_done(); return -1;
    case Stop: s.stop(); return -1;
    case Fail: return static_cast<int>(s.fail());
    case Finish: s.finish(); return -1;
    case Reset: s.reset(); return -1;
    case RollBack: return s.begin_rollback();
    case KeepClose: s.keep_close(); return -1;
    case EndRollBack: return s.end_rollback(false) == run_state::after_rollback::close;
    case Exit: return static_cast<int>(s.exit_requested());
    }
    return -1;
}

// Applies the steps, checking each answer that a step gives.
void RunSteps(run_state& s, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int got = Apply(s, steps[i].ev);
        if (steps[i].answer >= 0) {
            EXPECT_EQ(got, steps[i].answer) << "step " << i;
        }
    }
}

TEST(RunState, EveryWayThroughARun) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* left;
    } cases[] = {
        {"no run before the machinery runs", {{MayBegin, 0}, {Ready}, {MayBegin, 1}}, ""},
        {"download, install, finish",
         {{Ready}, {Begin}, {MayBegin, 0}, {Started}, {Completion, 1}, {Install, 1}, {SetupStart, 1}, {Done}, {Finish},
          {MayBegin, 1}},
         "installing done"},
        {"reused file: straight to the install step", {{Ready}, {Begin}, {Install, 1}, {SetupStart, 1}}, "running installing"},
        // A second completion, or a second call, never makes a second step.
        {"one install step per run",
         {{Ready}, {Begin}, {Started}, {Install, 1}, {Completion, 0}, {Install, 0}, {SetupStart, 1}, {SetupStart, 0}},
         "running installing"},
        // The earlier run's completion arrives after the new run began.
        {"an earlier run's completion is dropped",
         {{Ready}, {Begin}, {Started}, {Stop}, {Begin}, {Wanted}, {OldCompletion, 0}, {Completion, 0}, {Started},
          {OldCompletion, 0}, {Completion, 1}},
         "running"},
        {"the download waits for the earlier worker", {{Ready}, {Begin}, {Wanted}, {Completion, 0}}, "running pending"},
        {"a cancel drops the completion and the wanted download",
         {{Ready}, {Begin}, {Wanted}, {Stop}, {Completion, 0}, {Install, 0}, {MayBegin, 1}}, "cancelled"},
        {"a cancel while the snapshot is taken: no setup, a rollback",
         {{Ready}, {Begin}, {Install, 1}, {Stop}, {SetupStart, 0}, {RollBack, 1}, {MayBegin, 0}},
         "cancelled installing rolling"},
        {"the snapshot of an earlier run starts nothing",
         {{Ready}, {Begin}, {Install, 1}, {Fail, 2}, {RollBack, 1}, {EndRollBack, 0}, {Reset}, {Begin}, {Install, 1},
          {OldSetup, 0}, {SetupStart, 1}},
         "running installing"},
        // The timer reads no queue from the install step's start until this
        // run's own is made, and none after the run has ended.
        {"only this run's own queue is read",
         {{Ready}, {Begin}, {Install, 1}, {ReadsQueue, 0}, {SetupStart, 1}, {QueueMade}, {ReadsQueue, 1}, {Stop},
          {ReadsQueue, 0}, {RollBack, 1}, {EndRollBack, 0}, {Reset}, {Begin}, {Install, 1}, {ReadsQueue, 0},
          {SetupStart, 1}, {QueueMade}, {ReadsQueue, 1}},
         "running installing"},
        {"an ended run reads no queue",
         {{Ready}, {Begin}, {Install, 1}, {SetupStart, 1}, {QueueMade}, {Fail, 2}, {ReadsQueue, 0}, {Reset}, {Begin},
          {Install, 1}, {ReadsQueue, 0}, {SetupStart, 1}, {QueueMade}, {Done}, {Finish}, {ReadsQueue, 0}},
         "installing done"},
        {"a failure before the install step resets", {{Ready}, {Begin}, {Started}, {Fail, 1}, {RollBack, 0}}, ""},
        {"a failure after it rolls back, once",
         {{Ready}, {Begin}, {Install, 1}, {SetupStart, 1}, {Itunes}, {Fail, 2}, {RollBack, 1}, {RollBack, 0}},
         "installing itunes rolling"},
        {"a close kept for the rollback's end",
         {{Ready}, {Begin}, {Install, 1}, {Stop}, {RollBack, 1}, {KeepClose}, {EndRollBack, 1}, {MayBegin, 1}},
         "cancelled installing"},
        {"no close kept without a rollback",
         {{Ready}, {Begin}, {Install, 1}, {KeepClose}, {Stop}, {RollBack, 1}, {EndRollBack, 0}},
         "cancelled installing"},
        {"reset clears every flag",
         {{Ready}, {Begin}, {Install, 1}, {Itunes}, {Done}, {Stop}, {Reset}, {MayBegin, 1}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_state s;
        RunSteps(s, c.steps);
        EXPECT_EQ(Flags(s), c.left);
    }
}

TEST(RunState, EachRunHasItsOwnNumberAndTheDownloadTakesIt) {
    run_state s;
    s.machinery_ready();
    const unsigned first = s.begin_run();
    s.download_started();
    EXPECT_EQ(s.download_run(), first);
    s.stop();
    const unsigned second = s.begin_run();
    EXPECT_NE(second, first);
    EXPECT_EQ(s.download_run(), first) << "taken only when the download starts";
    s.download_wanted();
    s.download_started();
    EXPECT_EQ(s.download_run(), second);
}

using Cancel = run_state::cancel_step;

// What a close request or a Cancel does in each state, before its question
// and after its Yes, and what it leaves: the flags and whether a close
// waits for the rollback's end.
TEST(RunState, CloseRequestsAndCancelsInEveryState) {
    struct Case {
        const char* name;
        std::vector<Step> before;
        bool close;
        bool loopEnded;
        bool confirmed;  // asked after the question's Yes
        Cancel expected;
        const char* left;
        bool closesAfterRollback;
    } cases[] = {
        {"nothing runs: go ahead, the run counts as stopped", {{Ready}}, false, false, false, Cancel::go_ahead,
         "cancelled", false},
        {"nothing runs, closing", {{Ready}}, true, false, false, Cancel::go_ahead, "cancelled", false},
        {"downloading: ask", {{Ready}, {Begin}, {Started}}, false, false, false, Cancel::ask, "running", false},
        {"the stage that cannot be cancelled: refuse",
         {{Ready}, {Begin}, {Install, 1}, {Itunes}}, true, false, false, Cancel::refuse, "running installing itunes",
         false},
        {"a Cancel while rolling back does nothing",
         {{Ready}, {Begin}, {Install, 1}, {Fail, 2}, {RollBack, 1}}, false, false, false, Cancel::stay,
         "installing rolling", false},
        {"a close while rolling back waits for its end",
         {{Ready}, {Begin}, {Install, 1}, {Fail, 2}, {RollBack, 1}}, true, false, false, Cancel::stay,
         "installing rolling", true},
        // Its loop has ended: the rollback never reaches its end action.
        {"a close while a rollback's loop has ended goes ahead",
         {{Ready}, {Begin}, {Install, 1}, {Fail, 2}, {RollBack, 1}}, true, true, false, Cancel::go_ahead,
         "cancelled installing", false},
        {"a Cancel while a rollback's loop has ended still does nothing",
         {{Ready}, {Begin}, {Install, 1}, {Fail, 2}, {RollBack, 1}}, false, true, false, Cancel::stay,
         "installing rolling", false},
        {"Yes while downloading: stop", {{Ready}, {Begin}, {Started}}, false, false, true, Cancel::stop, "running",
         false},
        {"Yes while installing: roll back", {{Ready}, {Begin}, {Install, 1}}, true, false, true, Cancel::roll_back,
         "running installing", false},
        {"Yes once the stage that cannot be cancelled began: refuse",
         {{Ready}, {Begin}, {Install, 1}, {Itunes}}, false, false, true, Cancel::refuse, "running installing itunes",
         false},
        {"Yes once the run finished: the page stays",
         {{Ready}, {Begin}, {Install, 1}, {Done}, {Finish}}, false, false, true, Cancel::run_ended, "installing done",
         false},
        {"Yes once the run failed and rolls back: stay",
         {{Ready}, {Begin}, {Install, 1}, {Fail, 2}, {RollBack, 1}}, false, false, true, Cancel::stay,
         "installing rolling", false},
        {"a close's Yes once the run failed waits for the rollback's end",
         {{Ready}, {Begin}, {Install, 1}, {Fail, 2}, {RollBack, 1}}, true, false, true, Cancel::stay,
         "installing rolling", true},
        {"a close's Yes once the run failed and the loop has ended",
         {{Ready}, {Begin}, {Install, 1}, {Fail, 2}, {RollBack, 1}}, true, true, true, Cancel::run_ended,
         "installing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_state s;
        RunSteps(s, c.before);
        const Cancel got = c.confirmed ? s.cancel_confirmed(c.close, c.loopEnded)
                                       : s.cancel_requested(c.close, c.loopEnded);
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.expected));
        EXPECT_EQ(Flags(s), c.left);
        if (s.rolling_back()) {
            EXPECT_EQ(s.end_rollback(false) == run_state::after_rollback::close, c.closesAfterRollback);
        }
    }
}

// An exit stops what can be stopped and is pending while the end that
// closes the window is still to come; the stage that cannot be cancelled
// goes on, and its rollback, if one follows, closes the window at its end.
TEST(RunState, AnExitInEveryState) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool loopEnded;
        bool pending;
        const char* left;
    } cases[] = {
        {"nothing runs", {{Ready}, {Exit, 0}, {KeepClose}}, false, false, ""},
        {"downloading: stopped", {{Ready}, {Begin}, {Started}, {Exit, 1}, {Stop}, {KeepClose}}, false, false,
         "cancelled"},
        {"installing: rolled back, pending until its end",
         {{Ready}, {Begin}, {Install, 1}, {Exit, 2}, {RollBack, 1}, {Stop}, {KeepClose}}, false, true,
         "cancelled installing rolling"},
        {"a rollback whose loop has ended is not waited for",
         {{Ready}, {Begin}, {Install, 1}, {Exit, 2}, {RollBack, 1}, {Stop}, {KeepClose}}, true, false,
         "cancelled installing rolling"},
        {"a rollback handed over closes at its end",
         {{Ready}, {Begin}, {Install, 1}, {Exit, 2}, {RollBack, 1}, {Stop}, {KeepClose}, {EndRollBack, 1}}, false,
         false, "cancelled installing"},
        {"the stage that cannot be cancelled goes on",
         {{Ready}, {Begin}, {Install, 1}, {Itunes}, {Exit, 0}, {KeepClose}}, false, true, "running installing itunes"},
        {"a rollback after that stage closes at its end",
         {{Ready}, {Begin}, {Install, 1}, {Itunes}, {Exit, 0}, {KeepClose}, {Fail, 2}, {RollBack, 1},
          {EndRollBack, 1}},
         false, false, "installing itunes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_state s;
        RunSteps(s, c.steps);
        EXPECT_EQ(s.exit_pending(c.loopEnded), c.pending);
        EXPECT_EQ(Flags(s), c.left);
    }
}

// The window closes at the setup's end once an exit asked for it, unless a
// rollback runs, which closes it at its own end.
TEST(RunState, TheSetupsEndClosesTheWindowOnlyAfterAnExit) {
    run_state s;
    s.machinery_ready();
    s.begin_run();
    s.begin_install();
    EXPECT_FALSE(s.closes_at_setup_end());
    EXPECT_EQ(s.exit_requested(), run_state::exit_step::roll_back);
    EXPECT_TRUE(s.closes_at_setup_end());
    s.fail();
    ASSERT_TRUE(s.begin_rollback());
    EXPECT_FALSE(s.closes_at_setup_end()) << "the rollback closes it";
}

TEST(RunState, TheGrantOwedIsPaidOnce) {
    run_state s;
    EXPECT_FALSE(s.grant_due());
    EXPECT_FALSE(s.take_grant());
    s.grant_owed();
    EXPECT_TRUE(s.grant_due());
    s.grant_paid();
    EXPECT_FALSE(s.take_grant()) << "paid by the step after finishing";
    s.grant_owed();
    EXPECT_TRUE(s.take_grant());
    EXPECT_FALSE(s.grant_due());
    EXPECT_FALSE(s.take_grant());
}

// The progress stays within the bar; an ended run's progress and snapshot
// go, the folder that passed the checks stays for the next run's checks.
TEST(RunState, TheRunsData) {
    run_state s;
    for (const auto& c : {std::make_pair(-5.0, 0.0), std::make_pair(42.5, 42.5), std::make_pair(150.0, 100.0)}) {
        EXPECT_EQ(s.set_progress(c.first), c.second);
        EXPECT_EQ(s.progress(), c.second);
    }
    s.set_checked_folder(L"C:\\Program Files\\Kavro Zelmora");
    const auto snapshot = std::make_shared<zminst::install_snapshot>();
    s.set_snapshot(snapshot);
    EXPECT_EQ(s.snapshot(), snapshot);
    s.clear_data();
    EXPECT_EQ(s.progress(), 0.0);
    EXPECT_EQ(s.snapshot(), nullptr);
    EXPECT_EQ(s.checked_folder(), L"C:\\Program Files\\Kavro Zelmora");
}

}  // namespace
