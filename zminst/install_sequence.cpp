// The install sequence of the main window: the main button's checks, the
// download or the reuse of a setup found, the hand-over of the download's end
// to the window's thread, the check and the start of the setup, its progress
// and its end, and the failure step.
#include "installer.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "checks.h"
#include "finish.h"
#include "install_rules.h"
#include "installer_steps.h"
#include "ipc/ipc_manager.h"
#include "ipc/progress_data.h"
#include "names.h"
#include "prompt.h"
#include "ui/messagebox.h"
#include "ui/translator.h"
#include "util/file.h"
#include "util/folder.h"
#include "util/format.h"
#include "util/path.h"
#include "util/string_conv.h"
#include "util/system.h"
#include "util/trace.h"
#include "seams.h"

namespace {

zminst::seams::snapshot_fn g_snapshot = nullptr;

// The last component of the address's path; empty when it has none.
std::wstring SetupFileName(const std::string& address) {
    std::wstring path = util::ansi_to_wide(address);
    const std::size_t scheme = path.find(L"://");
    if (scheme != std::wstring::npos) {
        const std::size_t slash = path.find(L'/', scheme + 3);
        path = slash == std::wstring::npos ? std::wstring() : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of(L"?#"));
    const std::size_t last = path.find_last_of(L'/');
    return last == std::wstring::npos ? std::wstring() : path.substr(last + 1);
}

std::wstring LocalSetupPath() {
    util::ferror err;
    const std::wstring self = util::module_path(nullptr, err);
    return err ? std::wstring() : util::path_combine(util::parent_path(self), L"DebugSetup.exe");
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && util::same_ignoring_case(a, b);
}

std::wstring DownloadFailureMessage(int code) {
    return code == 404
               ? Ui::Tr(L"101092,Server returned resource not found")
               : Ui::Tr(L"101091,Failed to access the server, please check if your network is unblocked.");
}

}  // namespace

using zminst::steps::Prepare;
using zminst::steps::ProgressFormat;
using zminst::steps::RunErrorText;
using zminst::steps::RunTaskWork;
using zminst::steps::TextFormat;

zminst::seams::snapshot_fn zminst::seams::set_snapshot(snapshot_fn fn) {
    return std::exchange(g_snapshot, fn);
}

// ---------------------------------------------------------------- main button

bool CInstaller::ShowOutcome(int result) {
    const zminst::message m = zminst::message_for(static_cast<zminst::outcome>(result));
    if (m.kind == zminst::box_kind::none)
        return true;
    ShowPrompt(this, m.kind, m.text, Ui::kMbOk);
    return false;
}

std::wstring CInstaller::NormalizeInstallPath(const std::wstring& typed) const {
    return zminst::normalize_install_path(typed);
}

bool CInstaller::ValidateInstallPath(const std::wstring& path) {
    return ShowOutcome(static_cast<int>(zminst::validate_install_path(path)));
}

bool CInstaller::CheckPathWritable(const std::wstring& path, std::wstring& place) {
    if (!ShowOutcome(static_cast<int>(zminst::check_path_writable(path, &place))))
        return false;
    if (zminst::check_install_folder(place) == zminst::outcome::ok)
        return true;
    const zminst::message m = zminst::message_for(zminst::outcome::others_may_change);
    ShowPrompt(this, m.kind, m.text, Ui::kMbOk, util::format(TextFormat(m.text).c_str(), place.c_str()));
    return false;
}

bool CInstaller::CheckProductsRunning() {
    return ShowOutcome(static_cast<int>(zminst::check_products_running()));
}

bool CInstaller::CheckInstalledVersion() {
    if (zminst::installed_version().empty())
        return true;
    const zminst::message m = zminst::message_for(zminst::outcome::already_installed);
    return ShowPrompt(this, m.kind, m.text, Ui::kMbYes | Ui::kMbNo) == Ui::kMbYes;
}

LRESULT CInstaller::OnMainButton(WORD, WORD, HWND, BOOL&) {
    if (m_state.load() & kStateFinished) {
        LaunchProduct();
        return 0;
    }
    // Until the rollback's end action the folder still belongs to it.
    if (!m_run.may_begin()) {
        if (!m_run.ready()) {
            ShowPrompt(this, zminst::box_kind::error, zminst::steps::kRunErrorText, Ui::kMbOk,
                       RunErrorText(m_machineryError));
        }
        return 0;
    }
    if (!ShowOutcome(static_cast<int>(zminst::windows_supported() ? zminst::outcome::ok
                                                                   : zminst::outcome::windows_too_old)))
        return 0;
    if (m_licenseCheck.GetCheck() != 1) {
        ShowPrompt(this, zminst::box_kind::information,
                   L"101020,\u8BF7\u9605\u8BFB\u8BB8\u53EF\u534F\u8BAE, \u5728\u6B64\u4E4B\u524D\u540C\u610F"
                   L"\u534F\u8BAE\u7684\u6761\u6B3E!",
                   Ui::kMbOk);
        return 0;
    }
    const std::wstring path = NormalizeInstallPath(m_pathEdit.GetText());
    std::wstring place;
    if (!ValidateInstallPath(path) || !CheckPathWritable(path, place))
        return 0;
    // What was checked is what the setup and the rollback get: the place
    // the path led to, by a way on which no link stands.
    m_run.set_checked_folder(place);
    if (!CheckProductsRunning() || !CheckInstalledVersion())
        return 0;
    ::SetTimer(m_hWnd, kProgressTimerId, 100, nullptr);
    try {
        SetState(StateAfterChecks(m_state.load()), true);
        SetProgress(ProgressFormat(L"101043,\u6B63\u5728\u4E0B\u8F7D(%d%%)"), 0.0, 0);
        StartDownload();
    } catch (...) {
        // A run begun ends through the failure step; before it began, the
        // start page comes back.
        util::trace_failure("the main button");
        if (m_run.running()) {
            EndStepThatFailed(m_run.run());
        } else {
            ::KillTimer(m_hWnd, kProgressTimerId);
            try {
                ResetToStart();
            } catch (...) {
                util::trace_failure("the main button");
            }
        }
    }
    return 0;
}

// ------------------------------------------------------------ install sequence

void CInstaller::ReleaseInstallFolder() noexcept {
    // Before the install step only the window uses it; from then on the
    // event loop's tasks may (their rollback removes the levels), and this
    // one just lets go.
    if (m_installFolder && !m_run.installing())
        m_installFolder->remove_made_levels();
    m_installFolder.reset();
}

void CInstaller::ResetRun() {
    ReleaseInstallFolder();
    ReleaseSetupCopy();
    m_setupProcess.close();
    m_setupProcess.last_error = 0;
    m_reportedProcess.close();
    m_reportedProcess.last_error = 0;
    m_recordHeld = false;
    m_run.clear_data();
    m_progress.SetValue(0.0);
}

void CInstaller::StartDownload() {
    ResetRun();
    DropSetupQueue();
    m_run.begin_run();

    // Held from here to the setup's end: the name the setup gets must lead
    // to the folder that was checked.
    std::wstring holdFailure;
    m_installFolder = zminst::held_install_folder::hold(m_run.checked_folder(), holdFailure);
    if (m_installFolder && !SamePath(m_installFolder->final_path(), m_run.checked_folder()))
        holdFailure = L"the install folder " + m_run.checked_folder() + L" now leads to " +
                      m_installFolder->final_path() + L", not to the place that was checked";
    if (!m_installFolder || !holdFailure.empty()) {
        ReleaseInstallFolder();
        OnFailure(RunErrorText(holdFailure));
        return;
    }
    // The download folder is held since the window's defaults were set (no
    // run starts without it) until the finish removes it.
    const std::wstring name = SetupFileName(GetSetupDownloadUrl());
    if (!name.empty()) {
        const std::wstring today = zminst::TodaysSetup(m_downloadFolder, name);
        if (!today.empty()) {
            Install(today);
            return;
        }
    }
    const std::wstring local = LocalSetupPath();
    util::ferror err;
    if (!local.empty() && util::exists(local, err)) {
        Install(local);
        return;
    }
    // A download that was stopped by a cancel reports its end first: this
    // run's download starts once that worker has ended (the timer looks),
    // so that every completion belongs to the run that started it.
    if (!http_download_wait(m_download, 0)) {
        http_download_stop(m_download);
        m_run.download_wanted();
        return;
    }
    BeginDownload();
}

void CInstaller::BeginDownload() {
    m_run.download_started();
    http_download_clear(m_download);
    http_download_add_url(m_download, GetSetupDownloadUrl().c_str());
    http_download_start(m_download);
}

int CInstaller::OnDownloadDone(const char* pathOrUrl, int code, const char*, void* user) {
    CInstaller* self = static_cast<CInstaller*>(user);
    if (!self || self->m_run.cancelled())
        return 0;
    try {
        const unsigned run = self->m_run.download_run();
        bool posted = false;
        if (code == 0) {
            const std::wstring path = util::utf8_to_wide(std::string(pathOrUrl ? pathOrUrl : ""));
            posted = self->PostClosure([self, run, path] {
                if (self->m_run.accepts_completion(run))
                    self->RunStep(run, [&] { self->Install(path); });
            });
        } else {
            // The message is made here, so that the window's step needs
            // no memory of its own to show it.
            const std::wstring failure = DownloadFailureMessage(code);
            posted = self->PostClosure([self, run, failure] {
                if (self->m_run.accepts_completion(run))
                    self->RunStep(run, [&] { self->OnFailure(failure); });
            });
        }
        if (posted)
            self->m_run.completion_handed(run);
    } catch (...) {
        // Nothing may leave the downloader's thread; the timer then sees the
        // worker end with nothing handed over, and fails the download.
        util::trace_failure("the download end");
    }
    return 0;
}

void CInstaller::OnDownloadError(const std::string&, int code, const std::wstring&) {
    OnFailure(DownloadFailureMessage(code));
}

std::wstring CInstaller::SetupFolder() const { return zminst::setup_folder(m_run.checked_folder()); }

void CInstaller::Install(const std::wstring& setupPath) {
    // One install step per run, and none after the run has ended.
    if (!m_run.may_install())
        return;
    // A file of the download folder is opened relative to the held folder,
    // never by its path again once the downloader has let go of it.
    util::ferror err;
    util::file_handle opened;
    const bool downloaded = SamePath(util::parent_path(setupPath), m_downloadFolder.path);
    if (downloaded)
        opened = util::open_file_in(m_downloadFolder.folder(), util::file_name(setupPath), GENERIC_READ | DELETE,
                                    util::in_folder::open_existing, err);
    if (downloaded ? (err.code() == ERROR_FILE_NOT_FOUND || err.code() == ERROR_PATH_NOT_FOUND)
                   : !util::exists(setupPath, err)) {
        OnFailure(util::format(TextFormat(L"101071,\u4E0B\u8F7D\u53D1\u751F\u9519\u8BEF, \u6587\u4EF6\u4E0D"
                                          L"\u5B58\u5728: %s").c_str(),
                               setupPath.c_str()));
        return;
    }
    if (downloaded && !opened) {
        OnFailure(RunErrorText(L"the file cannot be opened for reading"));
        return;
    }
    // Checked through a handle that stays open, shared for reading only,
    // until the private copy has been made through it: the file started is
    // the file checked.
    auto setup = std::make_shared<util::verified_file>(
        downloaded ? util::verify_signed_file(std::move(opened), setupPath, GetExpectedPublisher())
                   : util::verify_signed_file(setupPath, GetExpectedPublisher()));
    if (!setup->ok()) {
        util::trace_message("the setup program was refused: %s", util::wide_to_utf8(setup->result().text).c_str());
        // A refused download is not offered again; a developer's local file
        // is left where it is.
        if (!SamePath(setupPath, LocalSetupPath()))
            setup->discard();
        OnFailure(RunErrorText(setup->result().text));
        return;
    }
    // What is there before the setup runs is never rolled back. The walk
    // may take long (a folder such as C:\Windows passes every check), so it
    // runs on the event loop; a rollback of this run is posted behind it and
    // so always has this run's snapshot: the run is marked installing only
    // once that task is on the loop.
    const std::shared_ptr<zminst::install_snapshot> snapshot = std::make_shared<zminst::install_snapshot>();
    const std::wstring folder = m_run.checked_folder();
    const std::shared_ptr<zminst::held_install_folder> held = m_installFolder;
    const unsigned run = m_run.run();
    const std::wstring publisher = GetExpectedPublisher();
    // What the task finds, and the closure that hands it to the window, are
    // made here: whatever the task runs into, memory included, the run
    // hears of it and never waits for a start that cannot come.
    struct Preparation {
        std::shared_ptr<zminst::setup_copy> copy;
        std::wstring failure = L"the install folder cannot be read";
    };
    const auto outcome = std::make_shared<Preparation>();
    const std::shared_ptr<PreparedClosure> start =
        Prepare([this, run, outcome] { RunStep(run, [&] { StartSetup(run, outcome->copy, outcome->failure); }); });
    m_eventLoop.post([this, snapshot, folder, held, setup, publisher, outcome, start] {
        RunTaskWork("the setup's preparation", [&] {
            try {
                // What the held folder is and holds, not what the name leads to.
                const HANDLE place = held ? held->folder() : INVALID_HANDLE_VALUE;
                *snapshot = g_snapshot ? g_snapshot(folder, place) : zminst::install_snapshot::take(folder, place);
            } catch (const std::exception& e) {
                const std::wstring reason = util::ansi_to_wide(e.what());
                if (!reason.empty())
                    outcome->failure = reason;
                return;
            }
            // What starts is a copy made through the checked handle, in a
            // folder only the elevated run can write: whatever the download
            // folder holds by now is never run, nor a DLL placed beside it
            // loaded. Copied here, off the window's thread, since a setup may
            // be large.
            outcome->failure = L"the setup program cannot be copied";
            std::wstring failure;
            outcome->copy = zminst::setup_copy::make(*setup, publisher, failure);
            outcome->failure.swap(failure);
        });
        setup->close();
        HandOver(*start);
    });
    m_run.set_snapshot(snapshot);
    m_run.begin_install();
    SetState(StateOfInstall(m_state.load()), true);
    SetProgress(ProgressFormat(L"101044,\u6B63\u5728\u5B89\u88C5(%d%%)"), 50.0, 0);
}

void CInstaller::StartSetup(unsigned run, const std::shared_ptr<zminst::setup_copy>& setup,
                            const std::wstring& snapshotFailure) {
    // A cancel or a failure meanwhile has ended the run: nothing starts.
    if (!m_run.may_start_setup(run))
        return;
    bool started = false;
    std::wstring failure = snapshotFailure;
    try {
        // Only administrators and the system may write records that this
        // elevated window acts on: a queue made anew with that access list,
        // or no start at all.
        if (failure.empty() && !detail::ipc_manager().create_restricted(GetSetupQueueName(), &failure) &&
            failure.empty())
            failure = L"the setup queue cannot be made";
        if (failure.empty())
            m_run.queue_made();
        if (failure.empty()) {
            const std::wstring parameters =
                zminst::setup_parameters(SetupFolder(), Ui::CTranslator::Instance().GetLanguage());
            m_setupProcess.program = setup->path();
            m_setupProcess.close();
            m_setupProcess.last_error = 0;
            // Right before the start: the name the setup gets still leads
            // to the folder held since the checks.
            if (!m_installFolder || !m_installFolder->leads_here(SetupFolder())) {
                failure = L"the install folder " + SetupFolder() + L" is not the folder that was checked";
            } else {
                // This run is elevated already: a plain start, which consults
                // no association the user could have written.
                started = setup->start(parameters, &m_setupProcess.handle);
                m_setupProcess.last_error = started ? 0 : ::GetLastError();
                if (started)
                    m_setupCopy = setup;
                else
                    failure = m_setupProcess.error_text();
            }
        }
    } catch (const std::exception& e) {
        failure = util::ansi_to_wide(e.what());
    }
    if (!started)
        OnFailure(RunErrorText(failure));
}

void CInstaller::ReleaseSetupCopy() {
    if (!m_setupCopy)
        return;
    // A running program's file cannot be deleted: a setup just ended or
    // stopped is given a moment to be gone.
    if (m_setupProcess.handle)
        ::WaitForSingleObject(m_setupProcess.handle, 5000);
    m_setupCopy.reset();
}

LRESULT CInstaller::OnTimerMessage(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    if (wp == kProgressTimerId) {
        try {
            OnTimer();
        } catch (...) {
            util::trace_failure("the progress step");
        }
    }
    handled = FALSE;
    return 0;
}

void CInstaller::OnTimer() {
    if (m_run.cancelled())
        return;
    if (m_run.download_pending()) {
        // The earlier download's worker has ended: this run's may start.
        if (http_download_wait(m_download, 0))
            BeginDownload();
        return;
    }
    if (m_download && !http_download_wait(m_download, 0)) {
        const int speed = http_download_rate(m_download);
        const double percent = zminst::download_percent(http_download_downloaded(m_download),
                                                        http_download_file_size(m_download), m_run.progress());
        if (percent >= 0)
            SetProgress(ProgressFormat(L"101043,\u6B63\u5728\u4E0B\u8F7D(%d%%)"), percent, speed);
        return;
    }
    if (m_run.download_lost()) {
        // The worker has ended without handing its end over (the post
        // failed, or it died on an exception of no standard kind).
        OnDownloadError(std::string(), -1, std::wstring());
        return;
    }
    // Only this run's own queue is read, once its setup can write to it.
    if (!m_run.reads_queue())
        return;
    detail::ipc_manager_imp& queues = detail::ipc_manager();
    const std::string queue = GetSetupQueueName();
    // A record is let go only once it has been acted on: one whose step ran
    // short of memory is taken up first on the next tick. Any other failure
    // lets it go, so that no record holds up the ones behind it for good.
    for (;;) {
        if (!m_recordHeld) {
            if (queues.count(queue) == 0 || !queues.receive(queue, m_record))
                break;
            m_recordHeld = true;
        }
        try {
            ActOnRecord(m_record);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            m_recordHeld = false;
            throw;
        }
        m_recordHeld = false;
    }
    if (!m_setupProcess.handle)
        return;
    switch (m_setupProcess.state(0)) {
    case util::process_state::running:
        return;
    case util::process_state::ended:
        if (queues.count(queue) == 0)
            OnSetupEnded(false);
        return;
    case util::process_state::failed:
        // A process that can no longer be waited on would hold the window
        // for good (cancel may be refused): the run fails.
        util::trace_message("the setup cannot be waited on: %s",
                            util::wide_to_utf8(m_setupProcess.error_text()).c_str());
        OnSetupEnded(true);
        return;
    }
}

void CInstaller::ActOnRecord(const std::string& bytes) {
    progress_data record;
    try {
        detail::decode_progress_data(record, bytes);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // A broken record is skipped; the ones behind it still count.
        util::trace_message("a progress record was skipped: %s", e.what());
        return;
    }
    const zminst::record_effect effect = zminst::effect_of_record(record.type, record.value);
    switch (effect.what) {
    case zminst::record_effect::kind::reported_process:
        // Only a process that the setup started may be ended on cancel.
        if (m_setupProcess.handle &&
            util::is_descendant_of(static_cast<DWORD>(record.value), ::GetProcessId(m_setupProcess.handle)))
            m_reportedProcess.open(static_cast<DWORD>(record.value));
        break;
    case zminst::record_effect::kind::progress:
        if (effect.itunes_stage) {
            m_run.itunes_stage();
            UpdateCloseButton();
        }
        SetProgress(ProgressFormat(L"101044,\u6B63\u5728\u5B89\u88C5(%d%%)"), effect.percent, 0);
        break;
    case zminst::record_effect::kind::done:
        m_run.setup_done();
        break;
    case zminst::record_effect::kind::none:
        break;
    }
}

void CInstaller::OnSetupEnded(bool waitFailed) {
    // A setup that cannot be waited on may still run: it is stopped before
    // the rollback works in its folder.
    if (waitFailed) {
        m_reportedProcess.terminate();
        m_setupProcess.terminate();
    }
    // The run's end first: one that cannot be taken now, short of memory,
    // leaves the run running and the setup's end to be judged again on the
    // next tick.
    try {
        if (m_run.done() && !waitFailed)
            Finish();
        else
            OnFailure(Ui::Tr(L"101061,\u5B89\u88C5\u5931\u8D25, \u5B50\u8FDB\u7A0B\u7ED3\u675F, \u4E14"
                             L"\u5B89\u88C5\u5C1A\u672A\u5B8C\u6210"));
    } catch (...) {
        if (m_run.running())
            throw;
        util::trace_failure("the setup's end");
    }
    ReleaseSetupCopy();
    m_setupProcess.close();
    m_reportedProcess.close();
    // The program is to end once this run has (see StopForExit); a rollback
    // closes the window at its own end.
    if (m_run.closes_at_setup_end())
        Close(0);
}

void CInstaller::SetProgress(const std::wstring& format, double percent, int speed) {
    m_progress.SetValue(m_run.set_progress(percent));
    m_statusText.SetText(zminst::status_text(format, percent, speed), 1);
}

void CInstaller::OnFailure(const std::wstring& message) {
    // The failure is taken once: the box's own loop runs the window's timer,
    // whose next tick would find the same end and open a box inside this
    // one. Nothing here throws before the run is marked failed, so the end
    // is never left for a tick that no longer comes.
    ::KillTimer(m_hWnd, kProgressTimerId);
    // The run ends whatever the box does; one that ends by an exception
    // counts as closed (ShowPrompt).
    if (!message.empty())
        ShowPrompt(this, zminst::box_kind::link, L"", Ui::kMbOk, message);
    EndFailedRun();
}

void CInstaller::EndFailedRun() {
    ::KillTimer(m_hWnd, kProgressTimerId);
    DropSetupQueue();
    // A rollback that cannot be handed over leaves the folder as it is: the
    // failure has been shown, and the start page follows.
    if (m_run.fail() != zminst::run_state::after::roll_back || !StartRollBack(kRollBackThenRestart, false))
        ResetToStart();
}

void CInstaller::EndStepThatFailed(unsigned run) noexcept {
    try {
        if (m_run.running() && m_run.run() == run)
            OnFailure(m_stepFailure);
    } catch (...) {
        // The run has been marked failed before anything here can throw:
        // Cancel and the close still end what is left.
        util::trace_failure("the failure step");
    }
}

template <class Step>
void CInstaller::RunStep(unsigned run, Step&& step) noexcept {
    try {
        step();
    } catch (...) {
        util::trace_failure("a step of the run");
        EndStepThatFailed(run);
    }
}

void CInstaller::DropSetupQueue() noexcept {
    // Emptied, not removed: the queue keeps its name taken for the window's
    // life (and for the next start, which finds it again), and the next run
    // empties it once more right before its setup starts.
    try {
        detail::ipc_manager().clear(GetSetupQueueName());
    } catch (...) {
        util::trace_failure("the queue removal");
    }
}

void CInstaller::ResetToStart() {
    ResetRun();
    m_run.reset();
    SetState(StateOfReset(m_state.load()), true);
}
