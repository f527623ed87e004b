/*
 * Runs the installer's borderless window: it creates and styles the child widgets, prepares the
 * download folder, downloader and event loop, then shows one page at a time. SetState stores the
 * new state and draws each page's texts and widget visibility from tables keyed by that state, and
 * OnSize places the widgets through LayoutPage. Widget commands reach the On* handlers, and any
 * attempt to close or cancel goes through QueryCancel. Work from other threads comes back as
 * closures that the window runs through OnInvokeClosure. Shutdown, which the destructor also
 * calls, releases the instance, the downloader and the worker threads in turn.
 */
#include "installer.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cmath>
#include <memory>
#include <utility>
#include <stdexcept>

#include "checks.h"
#include "finish.h"
#include "installer_steps.h"
#include "instance.h"
#include "ipc/ipc_manager.h"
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

// Loads each resource in the order given, so a vector's index follows the list; callers pass
// normal, hover and pressed images, and the close button also passes a disabled one.
std::vector<Ui::ImagePtr> Pngs(std::initializer_list<UINT> ids) {
    std::vector<Ui::ImagePtr> images;
    for (UINT id : ids)
        images.push_back(Ui::Png(id));
    return images;
}

// Three text colours for the links; the cancel button copies them and adds a fourth.
const std::vector<Gdiplus::ARGB> kLinkColors = {0xff7db5f5, 0xff2e8bf5, 0xff2e8bf5};

}  // namespace

using zminst::steps::ProgressFormat;
using zminst::steps::RunErrorText;

// Binds each widget to this frame with its command id, and three of them share IDC_STATIC_TEXT;
// their windows are only made later, in OnCreate, once the frame has a handle.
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
    // The frame's font is set before its window exists.
    InitFont();
    Create(nullptr, nullptr, Ui::Tr(L"100001,Kavro Zelmora Installer").c_str(),
           WS_POPUP | WS_MINIMIZEBOX, 0, 0);
}

CInstaller::~CInstaller() { Shutdown(); }

void CInstaller::InitFont() { SetFont(L"Tahoma", 9.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint); }

// The window takes its fixed size from the background image, and keeps its size if that image
// fails to load. A failure in InitDefaults is caught and kept in m_machineryError, and the window
// still opens on the start page.
LRESULT CInstaller::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    const Ui::ImagePtr background = Ui::Png(IDB_MAIN_BACKGROUND);
    SetBackgroundImage(background);
    if (background)
        SetFixedSize(static_cast<int>(background->GetWidth()), static_cast<int>(background->GetHeight()));
    m_borderWidth = 1.0f;
    m_borderColor = 0x00ffffff;
    m_borderDashStyle = 0;

    // Every widget becomes a child window here, before ApplyAppearance, which needs their handles
    // (it posts WM_SIZE to the path edit).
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
    // Even when InitDefaults returns normally, a run that is not ready gets a reason, so the
    // traced message is never empty.
    if (!m_run.ready()) {
        if (m_machineryError.empty())
            m_machineryError = L"the installer's defaults could not be set";
        util::trace_message("no run can start: %s", util::wide_to_utf8(m_machineryError).c_str());
    }
    // relayout is true, so WM_SIZE is sent and the start page is placed at once.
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
    // CreateButton may return null; the edit then has no browse button and the rest of the styling
    // is unaffected.
    if (Ui::CButton* browse = m_pathEdit.CreateButton())
        browse->SetImages(Pngs({IDB_BROWSE_NORMAL, IDB_BROWSE_HOVER, IDB_BROWSE_PRESSED}));

    m_statusText.SetTextColor(0xff141414);
    m_progress.SetFixedSize(600, 6);
    m_progress.SetBackgroundColor(0xffd8dfe8);
    m_progress.SetTextColor(0xff22bc38);
}

// Throws on any failure, and OnCreate catches it. The folder must come first because the
// downloader is given its handle. The downloader is made only while m_download is null, so a
// second call keeps the existing one.
void CInstaller::InitDefaults() {
    // Not below the account's temporary folder, where every folder of the
    // path is the user's to re-point.
    if (!EnsureDownloadFolder())
        throw std::runtime_error("the download folder cannot be made the installer's own");
    m_licenseCheck.SetCheck(1);
    // The default path is the Program Files folder with the product folder name appended by
    // SetInstallDir.
    SetInstallDir(util::special_folder(CSIDL_PROGRAM_FILES));
    if (!m_download) {
        http_download_create(&m_download);
        // The folder held, never whatever its path leads to.
        if (!http_download_set_folder_handle(m_download, m_downloadFolder.folder(), m_downloadFolder.path.c_str()))
            throw std::runtime_error("the download folder cannot be given to the downloader");
        // The downloader calls back with this window as context; Shutdown destroys it, so no
        // callback outlives the window.
        http_download_set_callback(m_download, &CInstaller::OnDownloadDone, this);
    }
    m_eventLoop.start();
    // Prepared before any run, so a step that cannot run already has its message.
    m_stepFailure = RunErrorText(L"a step of the installation could not run (out of memory)");
    // Only now may a run begin: every run needs both, and the rollback and
    // the finish are posted to the loop.
    m_run.machinery_ready();
}

// Bit i of VisibleWidgets(state) belongs to guarded[i]: with shown = 0x5, only the subtitle (bit
// 0) and main button (bit 2) are visible. The guards hold each change until the end, after the
// texts, buttons and layout are updated.
void CInstaller::SetState(int state, bool relayout) {
    // Stored first, because UpdateCloseButton, UpdateCancelButton and OnSize read m_state rather
    // than the argument.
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
    const PageContent& content = ContentOfPage(page);
    if (content.titleImage)
        m_titleImage.SetImage(Ui::Png(content.titleImage));
    // A null literal leaves that widget's current text in place.
    const auto show = [](auto& widget, const wchar_t* literal, int align) {
        if (literal)
            widget.SetText(Ui::Tr(literal), align);
    };
    show(m_titleText, content.title, 0x84);
    show(m_subtitleText, content.subtitle, 0x84);
    show(m_mainButton, content.mainButton, 0x84);
    show(m_licenseLink, content.licenseLink, 0x81);
    show(m_pathButton, content.pathButton, 0x80000);
    show(m_cancelButton, content.cancelButton, 0x84);
    show(m_manualLink, content.manualLink, 0x84);
    show(m_uxLink, content.uxLink, 0x81);
    // Reaching the finished page records the interface language in use.
    if (page == Page::kFinished)
        RecordLanguage(Ui::CTranslator::Instance().GetLanguage());  // a failure is ignored
    UpdateCloseButton();
    UpdateCancelButton();
    if (relayout)
        SendMessage(WM_SIZE, SIZE_RESTORED, 0);
    // The guards apply the page's visibility last, in reverse order.
    for (int i = kPageWidgetCount - 1; i >= 0; --i)
        guards[i].reset();
}

// The cancel link is shown just while the close button is disabled, so the two never show together
// as ways to stop.
void CInstaller::UpdateCloseButton() {
    Ui::CTitleBar& bar = GetTitleBar();
    // The title bar may not have a window yet, for example before the frame's own creation
    // completes.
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

// Measures the progress line at its widest, 100 percent and a speed of "100.00MB", so the layout
// can reserve room for it. Returns 0 when the status widget has no window or the measuring fails.
int CInstaller::WidestStatusTextWidth() {
    const std::wstring text = util::format(ProgressFormat(L"101043,\u6B63\u5728\u4E0B\u8F7D(%d%%    %s/s)").c_str(),
                                           100, L"100.00MB");
    Gdiplus::RectF box;
    if (!m_statusText.m_hWnd || !m_statusText.MeasureText(text, m_statusText.GetFont(), &box, 0))
        return 0;
    return static_cast<int>(std::ceil(box.Width));
}

// Index i of in.sizes and of the result matches widgets[i], so this order must match LayoutPage's.
// A widget that LayoutPage leaves unplaced keeps its last position.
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
    // Only busy pages show the progress line, so only they pay for measuring it.
    if (IsBusyPage(PageOfState(m_state.load())))
        in.widestStatusText = WidestStatusTextWidth();
    const LayoutResult out = LayoutPage(m_state.load(), in);
    for (int i = 0; i < kLayoutWidgetCount; ++i) {
        if (out.placed[i])
            widgets[i]->SetPosition(out.at[i].x, out.at[i].y);
    }
    return 0;
}

// Unregisters from the message loop so that it no longer calls into a window that is gone.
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

// A system close takes the same path as the close button, through QueryCancel.
LRESULT CInstaller::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    Close(0);
    return 0;
}

// The window is destroyed and the message loop ended only when QueryCancel answers 1; any other
// answer leaves the installer running.
void CInstaller::Close(int code) {
    int answer = 0;
    QueryCancel(kRollBackThenClose, answer);
    if (answer == 1) {
        DestroyWindow();
        ::PostQuitMessage(code);
    }
}

// Returns whether m_closures accepted the closure for the window to run later.
bool CInstaller::PostClosure(const boost::function<void()>& closure) { return m_closures.post(closure); }

bool CInstaller::PostPrepared(PreparedClosure& closure) noexcept { return m_closures.post_prepared(closure); }

void CInstaller::HandOver(PreparedClosure& closure) { m_closures.hand_over(closure); }

// A press anywhere on the window acts as a press on the caption, so the borderless window can be
// dragged.
LRESULT CInstaller::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
    SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return 0;
}

// wp identifies the closure; the channel runs it and its result becomes the message's result.
LRESULT CInstaller::OnInvokeClosure(UINT, WPARAM wp, LPARAM, BOOL&) { return zminst::closure_channel::run(wp); }

// The choice is saved as on only when the notification code is 1.
LRESULT CInstaller::OnUserExperienceCheck(WORD code, WORD, HWND, BOOL&) {
    zminst::WriteUserExperience(code == 1);
    return 0;
}

// Any exception on the way shows one error prompt; a folder that cannot be removed afterwards is
// only traced.
LRESULT CInstaller::OnShowLicense(WORD, WORD, HWND, BOOL&) {
    try {
        // A folder of the run's own, not the download folder, where the user
        // could put any name (a link to another file) in the page's place.
        util::ferror err;
        util::private_folder folder = util::private_folder::make(err);
        util::throw_if(err);
        const std::wstring name = L"license.html";
        {
            // Written with share mode 0 and closed at the end of this scope; a read handle opened
            // while it was still open would fail with a sharing violation.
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
            // While this handle is open, opens for writing or deleting fail, so the page cannot be
            // replaced while it shows.
            const util::file_handle held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!held) throw std::runtime_error("the licence page cannot be opened");
            // Modal: this returns only after the dialog closes, and the handle closes next, before
            // the folder is removed.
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

// Only notification code 0 opens the page.
LRESULT CInstaller::OnManualDownload(WORD code, WORD, HWND, BOOL&) {
    if (code == 0)
        util::shell_open(Ui::Tr(L"130006,https://www.kavro.com/zelmora/"));
    return 0;
}

LRESULT CInstaller::OnPathButton(WORD, WORD, HWND, BOOL&) {
    // relayout is false, so no WM_SIZE is sent from here.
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
        // An empty field gives the dialog no starting folder.
        Ui::CBrowseFolderDialog dialog(m_hWnd, title.c_str(), 0x4D, current.empty() ? nullptr : current.c_str(),
                                       true);
        // Only IDOK changes the field. SetInstallDir appends the product folder name, so choosing
        // D:\Apps gives D:\Apps followed by that name.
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
        // The answer is not needed here; QueryCancel acts on kRollBackThenRestart itself.
        QueryCancel(kRollBackThenRestart, answer);
    }
    return 0;
}

// Writes straight to the inner edit control, replacing its text with the folder plus the product
// folder name.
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
        // Keeps stopping the download until a wait reports that it has ended; a throw only cuts
        // this loop short.
        while (!http_download_wait(m_download, 10))
            http_download_stop(m_download);
    } catch (...) {
        util::trace_failure("the shutdown");
    }
    // Gone in any case: its own end stops and joins a worker still running.
    http_download_destroy(&m_download);
    try {
        // Interrupting first lets threads that are blocked at an interruption point end, so the
        // join can finish.
        m_threads.interrupt_all();
        m_threads.join_all();
    } catch (...) {
        util::trace_failure("the shutdown");
    }
    // GrantSharedDataFolder runs only when take_grant returns true; if it throws, the throw is
    // traced and DropSetupQueue still runs.
    if (m_run.take_grant()) {
        try {
            zminst::GrantSharedDataFolder();
        } catch (...) {
            util::trace_failure("the shutdown");
        }
    }
    DropSetupQueue();
}
