// Cancel and rollback on the main window's side: the question of a close or
// a Cancel, the stop of the download and the setup, the hand-over of the
// rollback to the event loop and its reports back, and the program's exit.
#include "installer.h"

#include <memory>

#include "installer_steps.h"
#include "prompt.h"
#include "ui/messagebox.h"
#include "util/trace.h"
#include "seams.h"

namespace {

zminst::seams::rollback_pause_fn g_pause = nullptr;

constexpr wchar_t kRollbackUnfinishedText[] =
    L"101023,The installation could not be undone completely: what it left in the folder \"%s\" is still there. "
    L"Please remove it yourself.";

}  // namespace

using zminst::steps::Prepare;
using zminst::steps::ProgressFormat;
using zminst::steps::RunTaskWork;
using zminst::steps::TextFormat;

zminst::seams::rollback_pause_fn zminst::seams::set_rollback_pause(rollback_pause_fn fn) {
    return std::exchange(g_pause, fn);
}

void CInstaller::QueryCancel(int kind, int& result) {
    using step = zminst::run_state::cancel_step;
    result = 0;
    const bool close = kind == kRollBackThenClose;
    step next = m_run.cancel_requested(close, m_eventLoop.ended());
    if (next == step::ask) {
        if (ShowPrompt(this, zminst::box_kind::warning,
                       L"101002,\u4EFB\u52A1\u6B63\u5728\u5B89\u88C5\u4E2D, \u4F60\u786E\u5B9A\u8981\u9000\u51FA\u5417?",
                       Ui::kMbYes | Ui::kMbNo) != Ui::kMbYes)
            return;
        // The question was open for a while: the setup may have entered the
        // stage that cannot be stopped, finished, or failed meanwhile.
        next = m_run.cancel_confirmed(close, m_eventLoop.ended());
    }
    switch (next) {
    case step::stay:
    case step::ask:
        return;
    case step::refuse:
        ShowPrompt(this, zminst::box_kind::warning,
                   L"101003,\u6B63\u5728\u5B89\u88C5Apple iTunes \u7EC4\u4EF6, \u8BE5\u9636\u6BB5"
                   L"\u4E0D\u80FD\u53D6\u6D88, \u8BF7\u8010\u5FC3\u7B49\u5F85\u5B89\u88C5\u5B8C\u6210",
                   Ui::kMbOk);
        return;
    case step::run_ended:
        result = 1;
        return;
    case step::roll_back:
        // Not handed over: the run has not been marked stopped, and the
        // timer sees the setup's end and fails it, which rolls back.
        if (StartRollBack(static_cast<RollBackAction>(kind), true))
            result = 2;
        return;
    case step::stop:
        StopTasks();
        break;
    case step::go_ahead:
        break;
    }
    result = 1;
    if (!close)
        SetState(kStateStart, true);
}

bool CInstaller::StopForExit() noexcept {
    if (!m_hWnd)
        return false;
    // As a confirmed close does, without its question. The stage that
    // refuses a cancel is left to end by itself (stopping it can leave the
    // components half installed): its end finishes or rolls back, and then
    // the window closes.
    try {
        switch (m_run.exit_requested()) {
        case zminst::run_state::exit_step::nothing:
            break;
        case zminst::run_state::exit_step::stop:
            StopTasks();
            break;
        case zminst::run_state::exit_step::roll_back:
            StartRollBack(kRollBackThenClose, true);
            break;
        }
    } catch (...) {
        util::trace_failure("the exit");
    }
    m_run.keep_close();
    // A run that could not be stopped goes on, and so does the loop.
    return m_run.exit_pending(m_eventLoop.ended());
}

void CInstaller::StopTasks() {
    StopDownloadAndSetup();
    m_run.stop();
    DropSetupQueue();
    ReleaseInstallFolder();
}

void CInstaller::StopDownloadAndSetup() {
    if (m_download && !http_download_wait(m_download, 0))
        http_download_stop(m_download);
    for (util::process* p : {&m_reportedProcess, &m_setupProcess}) {
        if (p->handle && !p->wait(0))
            p->terminate();
    }
}

bool CInstaller::StartRollBack(RollBackAction action, bool stop) {
    // Only after this run's install step, whose snapshot task is ahead of
    // this one on the loop.
    if (!m_run.may_roll_back() || !m_run.snapshot())
        return false;
    // All the task needs is made before the state says that a rollback
    // runs (or the run is stopped first, when asked), and the state is
    // undone when the loop cannot take it: nothing waits for an end that
    // cannot come, and the run is marked stopped only with a rollback
    // behind it.
    bool handed = true;
    try {
        CInstaller* w = this;
        const auto unfinished = std::make_shared<std::wstring>();
        const boost::function<void()> task =
            [this, folder = util::xstring(m_run.checked_folder()), percent = m_run.progress(), unfinished,
             end = Prepare([w, action, unfinished] {
                 // Told before the page changes: the box's loop may run
                 // other steps, and the rollback's state stays until then.
                 if (!unfinished->empty())
                     ShowPrompt(w, zminst::box_kind::error, kRollbackUnfinishedText, Ui::kMbOk, *unfinished);
                 if (w->m_run.end_rollback(action == kRollBackThenClose) == zminst::run_state::after_rollback::close)
                     w->Close(0);
                 else
                     w->ResetToStart();
             }),
             snapshot = std::shared_ptr<const zminst::install_snapshot>(m_run.snapshot()), held = m_installFolder] {
                RollBack(folder, percent, end, snapshot, held, unfinished);
            };
        if (stop)
            StopDownloadAndSetup();
        m_run.begin_rollback();
        try {
            m_eventLoop.post(task);
        } catch (...) {
            m_run.end_rollback(false);
            throw;
        }
        if (stop) {
            m_run.stop();
            DropSetupQueue();
        }
        // The rollback's from now on.
        m_installFolder.reset();
    } catch (...) {
        util::trace_failure("the rollback");
        handed = false;
    }
    // The page may stay as it is for a while (the rollback waits for the
    // snapshot walk): its Cancel has nothing left to stop from now on.
    UpdateCancelButton();
    return handed;
}

namespace {

// The rollback's reports, handed to the window's thread in their order.
class WindowRollbackSink : public zminst::rollback_sink {
public:
    WindowRollbackSink(CInstaller& window, int state) : m_window(window), m_state(state) {}
    void show_page() override {
        CInstaller* w = &m_window;
        const int state = StateOfRollBack(m_state);
        w->PostClosure([w, state] { w->SetState(state, true); });
    }
    void show_start_progress(double percent) override {
        CInstaller* w = &m_window;
        w->PostClosure([w, percent] { w->ShowRollBackStartProgress(percent); });
    }
    void show_progress(double percent) override {
        CInstaller* w = &m_window;
        w->PostClosure([w, percent] { w->ShowRollBackProgress(percent); });
    }
    void pause(unsigned milliseconds) override {
        rollback_sink::pause(g_pause ? g_pause(milliseconds) : milliseconds);
    }

private:
    CInstaller& m_window;
    int m_state;
};

}  // namespace

void CInstaller::RollBack(const util::xstring&, double percent, const std::shared_ptr<PreparedClosure>& end,
                          const std::shared_ptr<const zminst::install_snapshot>& snapshot,
                          const std::shared_ptr<zminst::held_install_folder>& held,
                          const std::shared_ptr<std::wstring>& unfinished) {
    // The snapshot was taken of this very folder, on this thread, before
    // this task; only the shutdown's interruption leaves here, and then no
    // end action follows. The rollback works through the run's hold, which
    // this task keeps until it ends.
    bool finished = false;
    const bool done = RunTaskWork("the rollback", [&] {
        WindowRollbackSink sink(*this, m_state.load());
        finished = !zminst::roll_back(*snapshot, percent, sink, zminst::product_registry_keys(),
                                      held ? held->folder() : INVALID_HANDLE_VALUE)
                        .unfinished();
    });
    // What the setup made may still be there: the box names the folder.
    if (!done || !finished) {
        try {
            *unfinished = util::format(TextFormat(kRollbackUnfinishedText).c_str(), snapshot->folder().c_str());
        } catch (...) {
            util::trace_failure("the rollback's box");
        }
    }
    if (held)
        held->remove_made_levels();
    HandOver(*end);
}

void CInstaller::ShowRollBackStartProgress(double percent) { ShowRollBackProgress(percent); }

void CInstaller::ShowRollBackProgress(double percent) {
    SetProgress(ProgressFormat(L"101045,\u6B63\u5728\u53D6\u6D88(%d%%)"), percent, 0);
}
