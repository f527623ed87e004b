#include "installer.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cmath>
#include <memory>
#include <utility>
#include <stdexcept>

#include "checks.h"
#include "finish.h"
#include "instance.h"
#include "ipc/ipc_manager.h"
#include "thread/interrupt.h"
#include "ipc/progress_data.h"
#include "languages.h"
#include "pedata/channel_data.h"
#include "names.h"
#include "prompt.h"
#include "resource.h"
#include "ui/browse_folder_dialog.h"
#include "ui/browser_dlg.h"
#include "ui/messagebox.h"
#include "ui/translator.h"
#include "util/file.h"
#include "util/folder.h"
#include "util/format.h"
#include "util/path.h"
#include "util/private_folder.h"
#include "util/authenticode.h"
#include "util/registry.h"
#include "util/shell_open.h"
#include "util/string_conv.h"
#include "util/system.h"
#include "util/trace.h"

namespace {

std::vector<Ui::ImagePtr> Pngs(std::initializer_list<UINT> ids) {
    std::vector<Ui::ImagePtr> images;
    for (UINT id : ids)
        images.push_back(Ui::Png(id));
    return images;
}

const std::vector<Gdiplus::ARGB> kLinkColors = {0xff7db5f5, 0xff2e8bf5, 0xff2e8bf5};

DataFolderFn g_dataFolder = nullptr;
SnapshotFn g_snapshot = nullptr;
PauseFn g_pause = nullptr;

// A status text's format, as CInstaller::SetProgress fills it: the percent,
// then the speed.
std::wstring ProgressFormat(const std::wstring& literal) {
    return Ui::TrFormat(literal, {Ui::FormatArg::kInt, Ui::FormatArg::kWideString});
}

// A message's format that is filled with one text.
std::wstring TextFormat(const std::wstring& literal) {
    return Ui::TrFormat(literal, {Ui::FormatArg::kWideString});
}

std::shared_ptr<CInstaller::PreparedClosure> Prepare(const boost::function<void()>& closure) {
    return std::make_shared<CInstaller::PreparedClosure>(new boost::function<void()>(closure));
}

// The work of a task of the event loop: whatever it throws is traced and
// ends the work only, so that the task can still post its step's end. The loop's own early end of a closure ends the work as well; only a
// thread interruption (the window's shutdown) ends the loop as ever. False
// when the work did not finish.
template <class Work>
bool RunTaskWork(const char* step, Work&& work) {
    try {
        work();
        return true;
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const util::interrupt::thread_interrupted&) {
        return false;
    } catch (...) {
        util::trace_failure(step);
        return false;
    }
}

}  // namespace

DataFolderFn SetDataFolderSeam(DataFolderFn fn) {
    return std::exchange(g_dataFolder, fn);
}

SnapshotFn SetSnapshotSeam(SnapshotFn fn) {
    return std::exchange(g_snapshot, fn);
}

PauseFn SetRollBackPauseSeam(PauseFn fn) {
    return std::exchange(g_pause, fn);
}

CInstaller::CInstaller()
    : Ui::CFrameT<Ui::CWidgetBase>(nullptr),
      m_state(kStateStart),
      m_titleImage(this, IDC_STATIC_TEXT),
      m_titleText(this, IDC_STATIC_TEXT),
      m_subtitleText(this, IDC_STATIC_TEXT),
      m_licenseLink(this, IDC_LICENSE_LINK),
      m_uxLink(this, IDC_UX_LINK),
      m_mainButton(this, IDC_MAIN_BUTTON),
      m_pathButton(this, IDC_PATH_BUTTON),
      m_cancelButton(this, IDC_CANCEL_BUTTON),
      m_licenseCheck(this, IDC_LICENSE_CHECK),
      m_uxCheck(this, IDC_UX_CHECK),
      m_pathEdit(this, IDC_PATH_EDIT),
      m_progress(this),
      m_statusText(this, IDC_STATIC_TEXT),
      m_manualLink(this, IDC_MANUAL_DOWNLOAD_LINK),
      m_eventLoop(m_threads) {
    InitFont();
    Create(nullptr, nullptr, Ui::Tr(L"100001,Kavro Zelmora Installer").c_str(),
           WS_POPUP | WS_MINIMIZEBOX, 0, 0);
}

CInstaller::~CInstaller() { Shutdown(); }

void CInstaller::InitFont() { SetFont(L"Tahoma", 9.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint); }

LRESULT CInstaller::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    const Ui::ImagePtr background = Ui::Png(IDB_MAIN_BACKGROUND);
    SetBackgroundImage(background);
    if (background)
        SetFixedSize(static_cast<int>(background->GetWidth()), static_cast<int>(background->GetHeight()));
    m_borderWidth = 1.0f;
    m_borderColor = 0x00ffffff;
    m_borderDashStyle = 0;

    for (Ui::CWidgetBase* w : std::initializer_list<Ui::CWidgetBase*>{
             &m_titleImage, &m_titleText, &m_subtitleText, &m_mainButton, &m_licenseCheck,
             &m_licenseLink, &m_uxCheck, &m_uxLink, &m_pathButton, &m_pathEdit, &m_statusText,
             &m_manualLink, &m_cancelButton, &m_progress})
        w->Create(m_hWnd);

    ApplyAppearance();
    try {
        InitDefaults();
    } catch (const std::exception& e) {
        m_machineryError = util::ansi_to_wide(e.what());
    } catch (...) {
        m_machineryError = L"the installer's defaults could not be set";
    }
    if (!m_run.ready()) {
        if (m_machineryError.empty())
            m_machineryError = L"the installer's defaults could not be set";
        util::trace_message("no run can start: %s", util::wide_to_utf8(m_machineryError).c_str());
    }
    SetState(kStateStart, true);
    handled = FALSE;  // the frame's own creation follows
    return 0;
}

void CInstaller::ApplyAppearance() {
    Ui::CTitleBar& bar = GetTitleBar();
    bar.GetCloseButton()->SetImages(
        Pngs({IDB_CLOSE_NORMAL, IDB_CLOSE_HOVER, IDB_CLOSE_PRESSED, IDB_CLOSE_DISABLED}));
    bar.GetMinimizeButton()->SetImages(Pngs({IDB_MINIMIZE_NORMAL, IDB_MINIMIZE_HOVER, IDB_MINIMIZE_PRESSED}));

    m_titleText.SetFont(L"Arial", 22.0f, Gdiplus::FontStyleBold, Gdiplus::UnitPoint);
    m_titleText.SetTextColor(0xffffffff);
    m_titleText.m_antiAlias = true;
    m_subtitleText.SetFont(L"Tahoma", 10.5f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    m_subtitleText.SetTextColor(0x80ffffff);

    m_mainButton.SetBackgroundColors({0xff36bc31, 0xff22a41f, 0xff168613});
    m_mainButton.SetTextColors({0xffffffff});
    m_mainButton.SetFont(L"Tahoma", 13.5f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    m_mainButton.SetFixedSize(200, 42);

    for (Ui::CCheckBox* box : {&m_licenseCheck, &m_uxCheck}) {
        box->SetImages(Pngs({IDB_CHECK_OFF_NORMAL, IDB_CHECK_OFF_HOVER, IDB_CHECK_OFF_PRESSED}));
        box->SetCheckedImages(Pngs({IDB_CHECK_ON_NORMAL, IDB_CHECK_ON_HOVER, IDB_CHECK_ON_PRESSED}));
    }
    for (Ui::CLabel* link : {&m_licenseLink, &m_uxLink, &m_manualLink}) {
        link->m_clickable = true;
        link->SetTextColors(kLinkColors);
    }
    m_pathButton.SetImages(Pngs({IDB_PATH_NORMAL, IDB_PATH_HOVER, IDB_PATH_PRESSED}));
    m_pathButton.SetTextColors(kLinkColors);
    // Greyed while disabled, so that it does not look like a link to click.
    std::vector<Gdiplus::ARGB> cancelColors = kLinkColors;
    cancelColors.push_back(0xffb0b8c4);
    m_cancelButton.SetTextColors(cancelColors);

    m_pathEdit.SetBackgroundColor(0xffffffff);
    m_pathEdit.SetTextColor(0xff141414);
    m_pathEdit.m_marginLeft = 5;
    m_pathEdit.m_marginTop = 3;
    m_pathEdit.m_marginRight = 0;
    m_pathEdit.m_marginBottom = 3;
    // The inner edit control is laid out again for the new margins.
    m_pathEdit.PostMessage(WM_SIZE, 0, 0);
    m_pathEdit.m_borderWidth = 1.0f;
    m_pathEdit.m_borderColor = 0xff86a6d1;
    m_pathEdit.m_borderDashStyle = 0;
    m_pathEdit.SetFixedSize(370, 24);
    if (Ui::CButton* browse = m_pathEdit.CreateButton())
        browse->SetImages(Pngs({IDB_BROWSE_NORMAL, IDB_BROWSE_HOVER, IDB_BROWSE_PRESSED}));

    m_statusText.SetTextColor(0xff141414);
    m_progress.SetFixedSize(600, 6);
    m_progress.SetBackgroundColor(0xffd8dfe8);
    m_progress.SetTextColor(0xff22bc38);
}

void CInstaller::InitDefaults() {
    // Not below the account's temporary folder, where every folder of the
    // path is the user's to re-point.
    if (!PrepareDownloadFolder())
        throw std::runtime_error("the download folder cannot be made the installer's own");
    m_licenseCheck.SetCheck(1);
    SetInstallDir(util::special_folder(CSIDL_PROGRAM_FILES));
    if (!m_download) {
        http_download_create(&m_download);
        // The folder held, never whatever its path leads to.
        if (!http_download_set_folder_handle(m_download, m_downloadFolder.folder(), m_downloadFolder.path.c_str()))
            throw std::runtime_error("the download folder cannot be given to the downloader");
        http_download_set_callback(m_download, &CInstaller::OnDownloadDone, this);
    }
    m_eventLoop.start();
    m_stepFailure = util::format(TextFormat(L"101072,\u7A0B\u5E8F\u8FD0\u884C\u9519\u8BEF: %s").c_str(),
                                 L"a step of the installation could not run (out of memory)");
    // Only now may a run begin: every run needs both, and the rollback and
    // the finish are posted to the loop.
    m_run.machinery_ready();
}

void CInstaller::SetState(int state, bool relayout) {
    m_state.exchange(state);
    const unsigned shown = VisibleWidgets(state);
    Ui::CParasite* guarded[kPageWidgetCount] = {
        &m_subtitleText, &m_progress, &m_mainButton, &m_pathButton, &m_licenseCheck, &m_licenseLink,
        &m_uxCheck, &m_uxLink, &m_pathEdit, &m_statusText, &m_manualLink, &m_cancelButton};
    std::unique_ptr<Ui::CPendingVisibility> guards[kPageWidgetCount];
    for (int i = 0; i < kPageWidgetCount; ++i) {
        Ui::CParasite* w = guarded[i];
        guards[i].reset(new Ui::CPendingVisibility((shown & (1u << i)) != 0,
                                                   [w](bool visible) { w->SetVisible(visible); }));
    }
    const Page page = PageOfState(state);
    switch (page) {
    case Page::kStart:
        m_titleImage.SetImage(Ui::Png(IDB_TITLE_PRODUCT));
        m_titleText.SetText(Ui::Tr(L"101001,Zelmora Setup"), 0x84);
        m_subtitleText.SetText(Ui::Tr(L"101031,Always Keep Global Data Safer"), 0x84);
        m_mainButton.SetText(Ui::Tr(L"101032,Download and Install"), 0x84);
        m_licenseLink.SetText(Ui::Tr(L"101033,Accept the agreement"), 0x81);
        m_pathButton.SetText(Ui::Tr(L"101034,Path"), 0x80000);
        break;
    case Page::kDownloading:
        m_titleImage.SetImage(Ui::Png(IDB_TITLE_DOWNLOAD));
        m_titleText.SetText(Ui::Tr(L"101035,Download the installation package"), 0x84);
        m_subtitleText.SetText(Ui::Tr(L"101036,Please keeps the network open"), 0x84);
        m_cancelButton.SetText(Ui::Tr(L"101046,Cancel"), 0x84);
        m_manualLink.SetText(Ui::Tr(L"130005,\u624B\u52A8\u4E0B\u8F7D"), 0x84);
        break;
    case Page::kInstalling:
        m_titleImage.SetImage(Ui::Png(IDB_TITLE_PRODUCT));
        m_titleText.SetText(Ui::Tr(L"101037,\u5B89\u88C5\u4E2D"), 0x84);
        m_subtitleText.SetText(Ui::Tr(L"101038,\u8BF7\u4E0D\u8981\u5173\u95ED\u7A0B\u5E8F"), 0x84);
        m_cancelButton.SetText(Ui::Tr(L"101046,Cancel"), 0x84);
        break;
    case Page::kRollingBack:
        m_titleImage.SetImage(Ui::Png(IDB_TITLE_PRODUCT));
        m_titleText.SetText(Ui::Tr(L"101039,\u56DE\u6EDA\u4E2D"), 0x84);
        m_subtitleText.SetText(
            Ui::Tr(L"101040,\u56DE\u6EDA\u4E2D, \u8BF7\u4E0D\u8981\u5173\u95ED\u7A0B\u5E8F"), 0x84);
        m_cancelButton.SetText(Ui::Tr(L"101046,Cancel"), 0x84);
        break;
    case Page::kFinished:
        m_titleImage.SetImage(Ui::Png(IDB_TITLE_PRODUCT));
        m_titleText.SetText(Ui::Tr(L"101001,Zelmora Setup"), 0x84);
        m_mainButton.SetText(Ui::Tr(L"101041,Enjoy Now"), 0x84);
        m_uxLink.SetText(Ui::Tr(L"101042,Join the User Experience improvement Program"), 0x81);
        RecordLanguage(Ui::CTranslator::Instance().GetLanguage());  // a failure is ignored
        break;
    case Page::kNone:
        break;
    }
    UpdateCloseButton();
    UpdateCancelButton();
    if (relayout)
        SendMessage(WM_SIZE, SIZE_RESTORED, 0);
    // The guards apply the page's visibility last, in reverse order.
    for (int i = kPageWidgetCount - 1; i >= 0; --i)
        guards[i].reset();
}

void CInstaller::UpdateCloseButton() {
    Ui::CTitleBar& bar = GetTitleBar();
    if (!bar.m_hWnd)
        return;
    const bool enabled = CloseButtonEnabled(m_run.itunes(), m_run.running(), m_state.load());
    bar.GetCloseButton()->EnableWindow(enabled);
    if (m_cancelButton.m_hWnd)
        ::ShowWindow(m_cancelButton.m_hWnd, enabled ? SW_HIDE : SW_SHOWNORMAL);
}

void CInstaller::UpdateCancelButton() {
    if (m_cancelButton.m_hWnd)
        m_cancelButton.EnableWindow(CancelButtonEnabled(m_state.load(), m_run.rolling_back()));
}

int CInstaller::WidestStatusTextWidth() {
    const std::wstring text = util::format(ProgressFormat(L"101043,\u6B63\u5728\u4E0B\u8F7D(%d%%    %s/s)").c_str(),
                                           100, L"100.00MB");
    Gdiplus::RectF box;
    if (!m_statusText.m_hWnd || !m_statusText.MeasureText(text, m_statusText.GetFont(), &box, 0))
        return 0;
    return static_cast<int>(std::ceil(box.Width));
}

LRESULT CInstaller::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;  // the frame places its title bar afterwards
    Ui::CParasite* widgets[kLayoutWidgetCount] = {
        &m_titleImage, &m_titleText, &m_subtitleText, &m_mainButton, &m_licenseCheck,
        &m_licenseLink, &m_pathButton, &m_pathEdit, &m_uxCheck, &m_uxLink,
        &m_progress, &m_statusText, &m_cancelButton, &m_manualLink};
    LayoutInput in;
    in.windowWidth = GetWidth();
    in.windowHeight = GetHeight();
    RECT client = {};
    GetClientRect(&client);
    in.clientWidth = client.right - client.left;
    for (int i = 0; i < kLayoutWidgetCount; ++i)
        in.sizes[i] = {widgets[i]->GetWidth(), widgets[i]->GetHeight()};
    if (IsBusyPage(PageOfState(m_state.load())))
        in.widestStatusText = WidestStatusTextWidth();
    const LayoutResult out = LayoutPage(m_state.load(), in);
    for (int i = 0; i < kLayoutWidgetCount; ++i) {
        if (out.placed[i])
            widgets[i]->SetPosition(out.at[i].x, out.at[i].y);
    }
    return 0;
}

LRESULT CInstaller::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (winkit::CMessageLoop* loop = winkit::AppModule().GetMessageLoop()) {
        loop->RemoveMessageFilter(this);
        loop->RemoveIdleHandler(this);
    }
    // Closures still waiting would go with the window's queue, unrun and
    // never freed: they are freed here, unrun.
    m_closures.free_waiting();
    handled = FALSE;
    return 0;
}

LRESULT CInstaller::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    Close(0);
    return 0;
}

void CInstaller::Close(int code) {
    int answer = 0;
    QueryCancel(kRollBackThenClose, answer);
    if (answer == 1) {
        DestroyWindow();
        ::PostQuitMessage(code);
    }
}

bool CInstaller::PostClosure(const boost::function<void()>& closure) { return m_closures.post(closure); }

bool CInstaller::PostPrepared(PreparedClosure& closure) noexcept { return m_closures.post_prepared(closure); }

void CInstaller::HandOver(PreparedClosure& closure) { m_closures.hand_over(closure); }

LRESULT CInstaller::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
    SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return 0;
}

LRESULT CInstaller::OnInvokeClosure(UINT, WPARAM wp, LPARAM, BOOL&) { return zminst::closure_channel::run(wp); }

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

bool CInstaller::CheckPathWritable(const std::wstring& path) {
    return ShowOutcome(static_cast<int>(zminst::check_path_writable(path)));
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
            const wchar_t* const runError = L"101072,\u7A0B\u5E8F\u8FD0\u884C\u9519\u8BEF: %s";
            ShowPrompt(this, zminst::box_kind::error, runError, Ui::kMbOk,
                       util::format(TextFormat(runError).c_str(), m_machineryError.c_str()));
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
    if (!ValidateInstallPath(path) || !CheckPathWritable(path))
        return 0;
    // What was checked is what the setup and the rollback get.
    m_installPath = path;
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

namespace {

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

// Written today: the calendar date of the last write, taken as UTC, is
// today's local date. A time that cannot be read is an earlier day.
bool WrittenToday(HANDLE file) {
    FILETIME time;
    if (!::GetFileTime(file, nullptr, nullptr, &time))
        return false;
    SYSTEMTIME written, today;
    if (!::FileTimeToSystemTime(&time, &written))
        return false;
    ::GetLocalTime(&today);
    return written.wYear == today.wYear && written.wMonth == today.wMonth && written.wDay == today.wDay;
}

std::wstring LocalSetupPath() {
    util::ferror err;
    const std::wstring self = util::module_path(nullptr, err);
    return err ? std::wstring() : util::path_combine(util::parent_path(self), L"DebugSetup.exe");
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && ::lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

std::wstring DownloadFailureMessage(int code) {
    return code == 404
               ? Ui::Tr(L"101092,Server returned resource not found")
               : Ui::Tr(L"101091,Failed to access the server, please check if your network is unblocked.");
}

}  // namespace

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
    m_snapshot.reset();
    m_percent = 0.0;
    m_progress.SetValue(0.0);
}

bool CInstaller::PrepareDownloadFolder() {
    // One this window holds serves every later run (today's download with
    // it); of what was found at the name only a folder that is provably the
    // run's own does.
    if (m_downloadFolder.path.empty()) {
        util::ferror err;
        const std::wstring common = g_dataFolder ? g_dataFolder() : util::special_folder(CSIDL_COMMON_APPDATA, err);
        m_downloadFolder = zminst::PrepareDownloadFolder(common);
    }
    return !m_downloadFolder.path.empty();
}

void CInstaller::StartDownload() {
    ResetRun();
    DropSetupQueue();
    m_run.begin_run();

    // Held from here to the setup's end: the name the setup gets must lead
    // to the folder that was checked.
    std::wstring holdFailure;
    m_installFolder = zminst::held_install_folder::hold(m_installPath, holdFailure);
    if (!m_installFolder) {
        OnFailure(util::format(TextFormat(L"101072,\u7A0B\u5E8F\u8FD0\u884C\u9519\u8BEF: %s").c_str(),
                               holdFailure.c_str()));
        return;
    }
    // The download folder is held since the window's defaults were set (no
    // run starts without it) until the finish removes it.
    const std::wstring name = SetupFileName(GetSetupDownloadUrl());
    // What stands there is looked at and removed through the held folder.
    if (!name.empty()) {
        util::ferror err;
        const util::file_handle found = util::open_in_folder(m_downloadFolder.folder(), name, FILE_READ_ATTRIBUTES,
                                                             util::in_folder::open_existing, err);
        if (found && WrittenToday(found.get())) {
            Install(util::path_combine(m_downloadFolder.path, name));
            return;
        }
        if (found || (err.code() != ERROR_FILE_NOT_FOUND && err.code() != ERROR_PATH_NOT_FOUND))
            util::remove_tree_in(m_downloadFolder.folder(), name, err);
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

std::wstring CInstaller::SetupFolder() const {
    std::wstring folder = m_installPath;
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/') &&
           folder[folder.size() - 2] != L':')
        folder.pop_back();
    return folder;
}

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
        opened = util::open_in_folder(m_downloadFolder.folder(), util::file_name(setupPath), GENERIC_READ | DELETE,
                                      util::in_folder::open_existing, err);
    if (downloaded ? (err.code() == ERROR_FILE_NOT_FOUND || err.code() == ERROR_PATH_NOT_FOUND)
                   : !util::exists(setupPath, err)) {
        OnFailure(util::format(TextFormat(L"101071,\u4E0B\u8F7D\u53D1\u751F\u9519\u8BEF, \u6587\u4EF6\u4E0D"
                                          L"\u5B58\u5728: %s").c_str(),
                               setupPath.c_str()));
        return;
    }
    const std::wstring runError = TextFormat(L"101072,\u7A0B\u5E8F\u8FD0\u884C\u9519\u8BEF: %s");
    if (downloaded && !opened) {
        OnFailure(util::format(runError.c_str(), L"the file cannot be opened for reading"));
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
        OnFailure(util::format(runError.c_str(), setup->result().text.c_str()));
        return;
    }
    // What is there before the setup runs is never rolled back. The walk
    // may take long (a folder such as C:\Windows passes every check), so it
    // runs on the event loop; a rollback of this run is posted behind it and
    // so always has this run's snapshot: the run is marked installing only
    // once that task is on the loop.
    const std::shared_ptr<zminst::install_snapshot> snapshot = std::make_shared<zminst::install_snapshot>();
    const std::wstring folder = m_installPath;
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
    m_snapshot = snapshot;
    m_run.begin_install();
    SetState(StateOfInstall(m_state.load()), true);
    SetProgress(ProgressFormat(L"101044,\u6B63\u5728\u5B89\u88C5(%d%%)"), 50.0, 0);
}

void CInstaller::StartSetup(unsigned run, const std::shared_ptr<zminst::setup_copy>& setup,
                            const std::wstring& snapshotFailure) {
    // A cancel or a failure meanwhile has ended the run: nothing starts.
    if (!m_run.may_start_setup(run))
        return;
    const std::wstring runError = TextFormat(L"101072,\u7A0B\u5E8F\u8FD0\u884C\u9519\u8BEF: %s");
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
                util::format(L"/verysilent /dir=\"%s\"", SetupFolder().c_str()) + L" /lang=" +
                util::ansi_to_wide(Ui::CTranslator::Instance().GetLanguage());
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
        OnFailure(util::format(runError.c_str(), failure.c_str()));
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
        const std::int64_t done = http_download_downloaded(m_download);
        const std::int64_t total = http_download_file_size(m_download);
        if (total <= 0)
            return;
        const double percent = static_cast<double>(done) / static_cast<double>(total) * 50;
        SetProgress(ProgressFormat(L"101043,\u6B63\u5728\u4E0B\u8F7D(%d%%)"), std::max(percent, m_percent), speed);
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
    switch (record.type) {
    case 0:
        // Only a process that the setup started may be ended on cancel.
        if (m_setupProcess.handle &&
            util::is_descendant_of(static_cast<DWORD>(record.value), ::GetProcessId(m_setupProcess.handle)))
            m_reportedProcess.open(static_cast<DWORD>(record.value));
        break;
    case 3:
        m_run.itunes_stage();
        UpdateCloseButton();
        // fall through
    case 1:
    case 2: {
        const double t = 0.3333333333333333;
        const double a = (record.type - 1) * t * 100;
        const double b = record.value * t;
        SetProgress(ProgressFormat(L"101044,\u6B63\u5728\u5B89\u88C5(%d%%)"), (a + b) * 0.5 + 50, 0);
        break;
    }
    case 4:
        m_run.setup_done();
        break;
    default:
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
    if (m_run.closes_when_ended() && !m_run.rolling_back())
        Close(0);
}

void CInstaller::SetProgress(const std::wstring& format, double percent, int speed) {
    m_percent = std::min(100.0, std::max(0.0, percent));
    m_progress.SetValue(m_percent);
    const std::wstring speedText =
        speed != 0 ? util::ansi_to_wide(util::size_text(static_cast<double>(speed), 1024, "")) : L"0B";
    m_statusText.SetText(util::format(format.c_str(), static_cast<int>(percent), speedText.c_str()), 1);
}

void CInstaller::OnFailure(const std::wstring& message) {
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
    // Left for the next run's start when it cannot go now: every run makes
    // its queue anew.
    try {
        detail::ipc_manager().remove(GetSetupQueueName());
    } catch (...) {
        util::trace_failure("the queue removal");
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

void CInstaller::ResetToStart() {
    ResetRun();
    m_run.reset();
    SetState(StateOfReset(m_state.load()), true);
}

// ------------------------------------------------------------ cancel, rollback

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

// ------------------------------------------------------------------- finish

void CInstaller::Finish() {
    // The page first: a switch that runs short of memory leaves the run
    // running, and the next tick judges the setup's end again.
    SetState(StateOfFinish(m_state.load()), true);
    m_run.finish();
    // Owed from here on: paid by the step after finishing, or else by the
    // shutdown.
    m_run.grant_pending = true;
    UpdateCloseButton();
    DropSetupQueue();
    // Installed there: the folder is the product's now.
    m_installFolder.reset();
    ::KillTimer(m_hWnd, kProgressTimerId);
    m_uxCheck.SetCheck(1);
    bool hasChannelData = false;
    try {
        hasChannelData = HasChannelData();
        if (hasChannelData)
            ExportChannelData();
    } catch (const std::exception& e) {
        util::trace_message("the channel data could not be saved: %s", e.what());
    }
    // The downloader's hold on the folder would keep it; its worker has
    // ended with the download.
    http_download_set_folder_handle(m_download, INVALID_HANDLE_VALUE, m_downloadFolder.path.c_str());
    zminst::RemoveDownloadFolder(m_downloadFolder);
    m_eventLoop.post([this, hasChannelData] { AfterFinishTask(hasChannelData); });
}

void CInstaller::AfterFinishTask(bool hasChannelData) {
    // A failure ends this step, not the loop; the shutdown still owes the
    // shared folder its access list then.
    if (RunTaskWork("the step after finishing", [&] {
            zminst::AfterFinish(Ui::Tr(zminst::kThanksAddressText), hasChannelData,
                                Ui::CTranslator::Instance().GetLanguage());
        }))
        m_run.grant_pending = false;
}

void CInstaller::LaunchProduct() {
    // The folder that passed the checks and went to the setup, not whatever
    // the field holds now.
    zminst::LaunchProduct(SetupFolder());
    Close(1);
}

LRESULT CInstaller::OnUserExperienceCheck(WORD code, WORD, HWND, BOOL&) {
    zminst::WriteUserExperience(code == 1);
    return 0;
}

LRESULT CInstaller::OnShowLicense(WORD, WORD, HWND, BOOL&) {
    try {
        // A folder of the run's own, not the download folder, where the user
        // could put any name (a link to another file) in the page's place.
        util::ferror err;
        util::private_folder folder = util::private_folder::make(err);
        util::throw_if(err);
        const std::wstring name = L"license.html";
        {
            const util::file_handle page = folder.create_file(name, GENERIC_WRITE, 0, err);
            util::throw_if(err);
            const std::string html = Ui::LoadResourceData(MAKEINTRESOURCEW(IDR_LICENSE_HTML),
                                                          MAKEINTRESOURCEW(23) /* RT_HTML */);
            util::file_write(page, html.data(), html.size());
        }
        // Held while the page shows, shared for reading only: the viewer opens
        // it by name, which no one but the run's own rights can change here.
        const std::wstring file = util::path_combine(folder.path(), name);
        {
            const util::file_handle held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!held) throw std::runtime_error("the licence page cannot be opened");
            ShowLicensePage(file);
        }
        folder.remove(err);
        if (err) util::trace("licence page: its folder stays: %ls", err.message().c_str());
    } catch (...) {
        ShowPrompt(this, zminst::box_kind::error, L"101021,\u672A\u5904\u7406\u5F02\u5E38", Ui::kMbOk);
    }
    return 0;
}

void CInstaller::ShowLicensePage(const std::wstring& file) {
    CBrowserDlg dialog(this);
    dialog.SetPath(file);
    dialog.DoModal(m_hWnd);
}

LRESULT CInstaller::OnUserExperienceLink(WORD, WORD, HWND, BOOL&) {
    util::shell_open(Ui::Tr(L"130001,https://www.kavro.com/"));
    return 0;
}

LRESULT CInstaller::OnManualDownload(WORD code, WORD, HWND, BOOL&) {
    if (code == 0)
        util::shell_open(Ui::Tr(L"130006,https://www.kavro.com/zelmora/"));
    return 0;
}

LRESULT CInstaller::OnPathButton(WORD, WORD, HWND, BOOL&) {
    SetState(StateWithPathPanel(m_state.load()), false);
    return 0;
}

LRESULT CInstaller::OnBrowse(WORD code, WORD, HWND, BOOL&) {
    if (code != 0)
        return 0;
    // A dialog that fails, by an exception too, leaves the field unchanged.
    try {
        const std::wstring title = Ui::Tr(L"101004,Root directory:");
        const std::wstring current = m_pathEdit.GetText();
        Ui::CBrowseFolderDialog dialog(m_hWnd, title.c_str(), 0x4D, current.empty() ? nullptr : current.c_str(),
                                       true);
        if (dialog.DoModal(::GetActiveWindow()) == IDOK)
            SetInstallDir(dialog.GetFolderPath());
    } catch (...) {
        util::trace_failure("the folder dialog");
    }
    return 0;
}

LRESULT CInstaller::OnCancelButton(WORD code, WORD, HWND, BOOL&) {
    if (code == 0) {
        int answer = 0;
        QueryCancel(kRollBackThenRestart, answer);
    }
    return 0;
}

void CInstaller::SetInstallDir(const std::wstring& folder) {
    ::SetWindowTextW(m_pathEdit.GetEdit(),
                     util::path_combine(folder, util::ansi_to_wide(GetProductFolderName())).c_str());
}

void CInstaller::Shutdown() noexcept {
    // It runs in the destructor too: no step may leave it, and a step that
    // fails leaves the next ones to run.
    ReleaseInstanceMutex();
    ReleaseSetupCopy();  // its folder's removal throws nothing
    try {
        while (!http_download_wait(m_download, 10))
            http_download_stop(m_download);
    } catch (...) {
        util::trace_failure("the shutdown");
    }
    // Gone in any case: its own end stops and joins a worker still running.
    http_download_destroy(&m_download);
    try {
        m_threads.interrupt_all();
        m_threads.join_all();
    } catch (...) {
        util::trace_failure("the shutdown");
    }
    if (m_run.grant_pending.exchange(false)) {
        try {
            zminst::GrantSharedDataFolder();
        } catch (...) {
            util::trace_failure("the shutdown");
        }
    }
    DropSetupQueue();
}
