// The installer's main window: a borderless frame of the background image's
// size that shows the start, downloading, installing, rolling-back and
// finished pages.
#pragma once
#include <atomic>
#include <boost/function.hpp>
#include <boost/thread/thread.hpp>
#include <memory>
#include <string>

#include "download_folder.h"
#include "hand_over.h"
#include "install_folder.h"
#include "pages.h"
#include "rollback.h"
#include "run_state.h"
#include "setup_copy.h"
#include "thread/event_loop.h"
#include "ui/button.h"
#include "ui/frame.h"
#include "ui/label.h"
#include "ui/progress.h"
#include "ui/text_edit.h"
#include "util/authenticode.h"
#include "util/folder.h"
#include "util/http_download.h"
#include "util/process.h"

// Control identifiers of the main window's widgets.
enum {
    IDC_STATIC_TEXT = 0x8000,
    IDC_MAIN_BUTTON = 0x8003,
    IDC_PATH_BUTTON = 0x8004,
    IDC_LICENSE_CHECK = 0x8005,
    IDC_UX_CHECK = 0x8006,
    IDC_PATH_EDIT = 0x8007,
    IDC_LICENSE_LINK = 0x8008,
    IDC_MANUAL_DOWNLOAD_LINK = 0x8009,
    IDC_UX_LINK = 0x800A,
    IDC_CANCEL_BUTTON = 0x800B,
};

constexpr UINT_PTR kProgressTimerId = 1;

class CInstaller : public Ui::CFrameT<Ui::CWidgetBase> {
public:
    enum RollBackAction { kRollBackThenClose = 1, kRollBackThenRestart = 2 };

    CInstaller();
    ~CInstaller() override;

    void SetState(int state, bool relayout);
    int GetState() const { return m_state.load(); }
    void UpdateCloseButton();
    // Cancel is disabled while a rollback runs or its page shows: nothing is
    // left for it to stop.
    void UpdateCancelButton();
    void SetInstallDir(const std::wstring& folder);
    void Shutdown() noexcept;

    // Asks whether the window may close or the work may be cancelled
    // (result 0 stay, 1 go ahead, 2 a rollback runs).
    void QueryCancel(int kind, int& result);
    void Close(int code) override;
    // The program must end (an exception reached its message loop): a run
    // still going is stopped and rolled back first, as a confirmed close
    // does, and the rollback's end closes the window; in the stage that
    // refuses a cancel the run goes on, and its end closes the window. True
    // while that end is still to come.
    bool StopForExit() noexcept;

    // The install sequence.
    void StartDownload();
    void Install(const std::wstring& setupPath);
    // The main button's path checks, in order; each shows its box and
    // answers false when the handler must stop.
    std::wstring NormalizeInstallPath(const std::wstring& typed) const;
    bool ValidateInstallPath(const std::wstring& path);
    // The place judged in place (zminst::check_path_writable).
    bool CheckPathWritable(const std::wstring& path, std::wstring& place);
    void OnDownloadError(const std::string& path, int code, const std::wstring& text);
    void OnTimer();
    void SetProgress(const std::wstring& format, double percent, int speed);
    void OnFailure(const std::wstring& message);
    void ResetToStart();
    void StopTasks();
    // A closure for the window made ahead of the task whose step it ends, so
    // that handing it over needs no memory; freed unrun when never posted.
    using PreparedClosure = zminst::prepared_closure;
    // On the event loop's thread; the snapshot is what the install step
    // found below the folder before the setup started, taken on that thread
    // before this task. The end action follows whatever the work runs into.
    // The levels the run made on the way to the folder go at its end, once
    // it lets go of held. A rollback that could not finish leaves the text
    // of its box in unfinished for the end action to show.
    void RollBack(const util::xstring& folder, double percent, const std::shared_ptr<PreparedClosure>& end,
                  const std::shared_ptr<const zminst::install_snapshot>& snapshot,
                  const std::shared_ptr<zminst::held_install_folder>& held,
                  const std::shared_ptr<std::wstring>& unfinished);
    void ShowRollBackStartProgress(double percent);
    void ShowRollBackProgress(double percent);
    // The setup has ended and reported completion.
    void Finish();
    // On the event loop's thread: the thanks page and the shared folder.
    void AfterFinishTask(bool hasChannelData);
    // The final page's main button: starts the installed product
    // (zminst::StartProduct) and closes the window with exit code 1.
    void LaunchProduct();

    // Hands a closure to the window's thread (any thread may call it);
    // false when it was not posted.
    bool PostClosure(const boost::function<void()>& closure);
    // The same for a closure made beforehand; it is posted at most once.
    bool PostPrepared(PreparedClosure& closure) noexcept;

    BOOL OnIdle() override { return FALSE; }

    WINKIT_BEGIN_MSG_MAP(CInstaller)
        WINKIT_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        WINKIT_MESSAGE_HANDLER(WM_SIZE, OnSize)
        WINKIT_MESSAGE_HANDLER(WM_CLOSE, OnClose)
        WINKIT_MESSAGE_HANDLER(WM_TIMER, OnTimerMessage)
        WINKIT_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        WINKIT_MESSAGE_HANDLER(WM_INVOKE_CLOSURE, OnInvokeClosure)
        WINKIT_COMMAND_ID_HANDLER(IDC_MAIN_BUTTON, OnMainButton)
        WINKIT_COMMAND_ID_HANDLER(IDC_LICENSE_CHECK, OnLicenseCheck)
        WINKIT_COMMAND_ID_HANDLER(IDC_LICENSE_LINK, OnShowLicense)
        WINKIT_COMMAND_ID_HANDLER(IDC_UX_CHECK, OnUserExperienceCheck)
        WINKIT_COMMAND_ID_HANDLER(IDC_UX_LINK, OnUserExperienceLink)
        WINKIT_COMMAND_ID_HANDLER(IDC_PATH_BUTTON, OnPathButton)
        WINKIT_COMMAND_ID_HANDLER(IDC_PATH_EDIT, OnBrowse)
        WINKIT_COMMAND_ID_HANDLER(IDC_MANUAL_DOWNLOAD_LINK, OnManualDownload)
        WINKIT_COMMAND_ID_HANDLER(IDC_CANCEL_BUTTON, OnCancelButton)
        WINKIT_CHAIN_MSG_MAP(Ui::CFrameT<Ui::CWidgetBase>)
    WINKIT_END_MSG_MAP()

    // Read by the tests and the page tour.
    Ui::CLabel& TitleImage() { return m_titleImage; }
    Ui::CLabel& TitleText() { return m_titleText; }
    Ui::CLabel& SubtitleText() { return m_subtitleText; }
    Ui::CLabel& LicenseLink() { return m_licenseLink; }
    Ui::CLabel& UxLink() { return m_uxLink; }
    Ui::CButton& MainButton() { return m_mainButton; }
    Ui::CButton& PathButton() { return m_pathButton; }
    Ui::CButton& CancelButton() { return m_cancelButton; }
    Ui::CCheckBox& LicenseCheck() { return m_licenseCheck; }
    Ui::CCheckBox& UxCheck() { return m_uxCheck; }
    Ui::CTextEdit& PathEdit() { return m_pathEdit; }
    Ui::CProgress& Progress() { return m_progress; }
    Ui::CLabel& StatusText() { return m_statusText; }
    Ui::CLabel& ManualLink() { return m_manualLink; }
    util::http_download_handle Download() const { return m_download; }
    bool Running() const { return m_run.running(); }
    bool Installing() const { return m_run.installing(); }
    bool Cancelled() const { return m_run.cancelled(); }
    bool RollingBack() const { return m_run.rolling_back(); }
    bool InComponentStage() const { return m_run.itunes(); }
    // The shared folder's access list is still owed (the shutdown pays it).
    bool GrantOwed() const { return m_run.grant_due(); }
    // The folder that passed the main button's checks, as the setup gets it.
    const std::wstring& InstallPath() const { return m_run.checked_folder(); }
    boost::thread_group& Threads() { return m_threads; }

    // The widest text the download's status can show, in the status
    // text's font, rounded up.
    int WidestStatusTextWidth();

private:
    void InitFont();
    void InitDefaults();
    void ApplyAppearance();

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimerMessage(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInvokeClosure(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMainButton(WORD code, WORD, HWND, BOOL&);
    LRESULT OnLicenseCheck(WORD, WORD, HWND, BOOL&) { return 0; }
    LRESULT OnShowLicense(WORD, WORD, HWND, BOOL&);
    LRESULT OnUserExperienceCheck(WORD code, WORD, HWND, BOOL&);
    LRESULT OnUserExperienceLink(WORD, WORD, HWND, BOOL&);
    LRESULT OnPathButton(WORD, WORD, HWND, BOOL&);
    LRESULT OnBrowse(WORD code, WORD, HWND, BOOL&);
    LRESULT OnManualDownload(WORD code, WORD, HWND, BOOL&);
    LRESULT OnCancelButton(WORD code, WORD, HWND, BOOL&);
    static int OnDownloadDone(const char* pathOrUrl, int code, const char* message, void* user);
    // The main button's checks, in order; each shows its box and answers
    // false when the handler must stop.
    bool CheckProductsRunning();
    bool CheckInstalledVersion();
    bool ShowOutcome(int outcome);
    // Hands the rollback of this run's folder to the event loop, stopping
    // the run first when asked; false when none runs then (and the run was
    // not marked stopped).
    bool StartRollBack(RollBackAction action, bool stop);
    // Tells the download and the setup to stop; the state is the caller's.
    void StopDownloadAndSetup();
    // On the event loop's thread: posts a task's end, again while the window
    // lives and cannot take it yet.
    void HandOver(PreparedClosure& closure);
    // Closes the process records and clears the progress; lets go of the
    // install folder, whose levels this run made go again.
    void ResetRun();
    void ReleaseInstallFolder() noexcept;
    // Hands this run's address to the downloader.
    void BeginDownload();
    // The download folder: the one this window holds already, else made
    // (zminst::OpenDownloadFolder: or the run's own from an earlier window
    // kept, with today's download and a partial one) with the window's
    // defaults and held until the finish removes it, or the window ends;
    // every run of the window uses it. False when it cannot be had: then the
    // defaults fail and no run starts.
    bool EnsureDownloadFolder();
    // Back on the window's thread after the snapshot and the setup's copy:
    // starts that copy for that run, unless the run has ended meanwhile.
    void StartSetup(unsigned run, const std::shared_ptr<zminst::setup_copy>& setup, const std::wstring& failure);
    // Lets go of the started setup's private copy (removing its folder),
    // once the setup process has ended.
    void ReleaseSetupCopy();
    // The end of the setup process, seen by the timer.
    void OnSetupEnded(bool waitFailed);
    // What the failure step does after its box, however the box ended.
    void EndFailedRun();
    // A step of that run that could not run (short of memory, most likely)
    // ends the run through the failure step, with its message made ahead; a
    // run that has ended meanwhile is left as it is.
    void EndStepThatFailed(unsigned run) noexcept;
    // Runs a step of that run; whatever it throws ends the run so.
    template <class Step>
    void RunStep(unsigned run, Step&& step) noexcept;
    // Acts on one record of the setup's queue; throws when it could not.
    void ActOnRecord(const std::string& bytes);
    // Unmaps the setup queue and deletes its file, at a run's beginning and
    // end: nothing written into it after a run has ended reaches another.
    void DropSetupQueue() noexcept;
    // The folder in the form handed to the setup: no trailing separator, so
    // the closing quotation mark is never escaped.
    std::wstring SetupFolder() const;
    // Shows the written licence page in the licence viewer.
    void ShowLicensePage(const std::wstring& file);

    std::atomic<int> m_state;
    Ui::CLabel m_titleImage;
    Ui::CLabel m_titleText;
    Ui::CLabel m_subtitleText;
    Ui::CLabel m_licenseLink;
    Ui::CLabel m_uxLink;
    Ui::CButton m_mainButton;
    Ui::CButton m_pathButton;
    Ui::CButton m_cancelButton;
    Ui::CCheckBox m_licenseCheck;
    Ui::CCheckBox m_uxCheck;
    Ui::CTextEdit m_pathEdit;
    Ui::CProgress m_progress;
    Ui::CLabel m_statusText;
    Ui::CLabel m_manualLink;
    // Threads: the window's thread owns every member; besides it
    // - the downloader's worker reads m_run.cancelled(), m_run.download_run()
    //   and m_hWnd (OnDownloadDone posts to the window);
    // - the event loop's thread reads m_state and m_hWnd, fills the snapshot
    //   of the run (through its own reference) before the rollback task
    //   reads it, and pays the grant that m_run owes.
    zminst::run_state m_run;
    // Closures handed to this window's thread by the other threads.
    zminst::closure_channel m_closures{m_hWnd};
    // Why the downloader or the event loop could not be set up; no run
    // starts then.
    std::wstring m_machineryError;
    util::http_download_handle m_download = nullptr;
    util::process m_setupProcess;
    // The private copy the setup process runs from, held until it has ended.
    std::shared_ptr<zminst::setup_copy> m_setupCopy;
    util::process m_reportedProcess;
    boost::thread_group m_threads;
    util::event::event_loop m_eventLoop;
    // The download folder, the elevated run's own, held from the start-up
    // until the finish removes it (or to the end).
    util::admin_data_folder m_downloadFolder;
    // The install folder, held from the checks of a run to its setup's end
    // (then a rollback's until it ends).
    std::shared_ptr<zminst::held_install_folder> m_installFolder;
    // The failure step's message for a step that could not run, made while
    // the window is made.
    std::wstring m_stepFailure;
    // The record taken from the setup's queue and not yet acted on: the next
    // tick takes it up first.
    std::string m_record;
    bool m_recordHeld = false;
};
