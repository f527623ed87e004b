// Cancel and rollback on the main window's side: the question of a close or
// a Cancel, the stop of the download and the setup, the hand-over of the
// rollback to the event loop and its reports back, and the program's exit.
#include "installer.h"

#include <memory>

#include "installer_steps.h"
#include "prompt.h"
#include "ui/messagebox.h"
#include "util/trace.h"

namespace {

PauseFn g_pause = nullptr;

}  // namespace

using zminst::steps::Prepare;
using zminst::steps::ProgressFormat;
using zminst::steps::RunTaskWork;

PauseFn SetRollBackPauseSeam(PauseFn fn) {
    return std::exchange(g_pause, fn);
}

void CInstaller::QueryCancel(int kind, int& result) {
    result = 0;
    // Nothing runs, yet the folder is still being rolled back: a close
    // request is kept for the rollback's end, a Cancel does nothing.
    auto rollingBack = [this, kind] {
        if (kind == kRollBackThenClose) {
            // A rollback whose loop has ended never reaches its end action:
            // the close has nothing left to wait for.
            if (m_eventLoop.ended())
                m_run.end_rollback(false);
            m_run.keep_close();
        }
        return m_run.rolling_back();
    };
    if (rollingBack())
        return;
    if (!m_run.running()) {
        m_run.stop();
        result = 1;
        if (kind == kRollBackThenRestart)
            SetState(kStateStart, true);
        return;
    }
    const wchar_t* const refusal = L"101003,\u6B63\u5728\u5B89\u88C5Apple iTunes \u7EC4\u4EF6, \u8BE5\u9636\u6BB5"
                                   L"\u4E0D\u80FD\u53D6\u6D88, \u8BF7\u8010\u5FC3\u7B49\u5F85\u5B89\u88C5\u5B8C\u6210";
    if (m_run.itunes()) {
        ShowPrompt(this, zminst::box_kind::warning, refusal, Ui::kMbOk);
        return;
    }
    if (ShowPrompt(this, zminst::box_kind::warning,
                   L"101002,\u4EFB\u52A1\u6B63\u5728\u5B89\u88C5\u4E2D, \u4F60\u786E\u5B9A\u8981\u9000\u51FA\u5417?",
                   Ui::kMbYes | Ui::kMbNo) != Ui::kMbYes)
        return;
    // The question was open for a while: the setup may have entered the
    // stage that cannot be stopped, finished, or failed meanwhile.
    if (m_run.itunes()) {
        ShowPrompt(this, zminst::box_kind::warning, refusal, Ui::kMbOk);
        return;
    }
    if (!m_run.running()) {
        // Finished or failed while the question was open: nothing is left to
        // stop, and a finished installation is never rolled back.
        if (!rollingBack())
            result = 1;
        return;
    }
    if (m_run.installing()) {
        // Not handed over: the run has not been marked stopped, and the
        // timer sees the setup's end and fails it, which rolls back.
        if (StartRollBack(static_cast<RollBackAction>(kind), true))
            result = 2;
        return;
    }
    StopTasks();
    result = 1;
    if (kind == kRollBackThenRestart)
        SetState(kStateStart, true);
}

bool CInstaller::StopForExit() noexcept {
    if (!m_hWnd)
        return false;
    m_run.close_when_ended();
    // As a confirmed close does, without its question. The stage that
    // refuses a cancel is left to end by itself (stopping it can leave the
    // components half installed): its end finishes or rolls back, and then
    // the window closes.
    if (m_run.running() && !m_run.itunes()) {
        try {
            if (!m_run.installing())
                StopTasks();
            else
                StartRollBack(kRollBackThenClose, true);
        } catch (...) {
            util::trace_failure("the exit");
        }
    }
    m_run.keep_close();
    // A run that could not be stopped goes on, and so does the loop.
    return m_run.running() || (m_run.rolling_back() && !m_eventLoop.ended());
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
    if (!m_run.may_roll_back() || !m_snapshot)
        return false;
    // All the task needs is made before the state says that a rollback
    // runs (or the run is stopped first, when asked), and the state is
    // undone when the loop cannot take it: nothing waits for an end that
    // cannot come, and the run is marked stopped only with a rollback
    // behind it.
    bool handed = true;
    try {
        CInstaller* w = this;
        const boost::function<void()> task =
            [this, folder = util::xstring(m_installPath), percent = m_percent,
             end = Prepare([w, action] {
                 if (w->m_run.end_rollback(action == kRollBackThenClose))
                     w->Close(0);
                 else if (action == kRollBackThenRestart)
                     w->ResetToStart();
             }),
             snapshot = std::shared_ptr<const zminst::install_snapshot>(m_snapshot), held = m_installFolder] {
                RollBack(folder, percent, end, snapshot, held);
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
                          const std::shared_ptr<zminst::held_install_folder>& held) {
    // The snapshot was taken of this very folder, on this thread, before
    // this task; only the shutdown's interruption leaves here, and then no
    // end action follows.
    RunTaskWork("the rollback", [&] {
        WindowRollbackSink sink(*this, m_state.load());
        zminst::roll_back(*snapshot, percent, sink);
    });
    if (held)
        held->remove_made_levels();
    HandOver(*end);
}

void CInstaller::ShowRollBackStartProgress(double percent) { ShowRollBackProgress(percent); }

void CInstaller::ShowRollBackProgress(double percent) {
    SetProgress(ProgressFormat(L"101045,\u6B63\u5728\u53D6\u6D88(%d%%)"), percent, 0);
}
