// The run's state: every way through a run, step by step, with what each
// step is allowed and what is left at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    case EndRollBack: return s.end_rollback(false);
    }
    return -1;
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
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const int got = Apply(s, c.steps[i].ev);
            if (c.steps[i].answer >= 0) {
                EXPECT_EQ(got, c.steps[i].answer) << "step " << i;
            }
        }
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

}  // namespace
