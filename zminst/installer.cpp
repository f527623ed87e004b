#include "installer.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "instance.h"
#include "ipc/ipc_manager.h"
#include "languages.h"
#include "names.h"
#include "resource.h"
#include "ui/browse_folder_dialog.h"
#include "ui/browser_dlg.h"
#include "ui/messagebox.h"
#include "ui/translator.h"
#include "util/file.h"
#include "util/folder.h"
#include "util/format.h"
#include "util/path.h"
#include "util/string_conv.h"
#include "util/trace.h"

namespace {

Gdiplus::Image* Png(UINT id) { return Ui::LoadUiImage(MAKEINTRESOURCEW(id), kResTypePng); }

std::vector<Gdiplus::Image*> Pngs(std::initializer_list<UINT> ids) {
    std::vector<Gdiplus::Image*> images;
    for (UINT id : ids)
        images.push_back(Png(id));
    return images;
}

const std::vector<Gdiplus::ARGB> kLinkColors = {0xff7db5f5, 0xff2e8bf5, 0xff2e8bf5};

bool IsReparsePoint(const std::wstring& path) {
    DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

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
    Gdiplus::Image* background = Png(IDB_MAIN_BACKGROUND);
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
    } catch (...) {
        util::trace_message("%s", "the installer's defaults could not be set");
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
    m_cancelButton.SetTextColors(kLinkColors);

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
    m_downloadFolder = util::path_combine(util::temp_path(), GetDownloadFolderName());
    m_licenseCheck.SetCheck(1);
    SetInstallDir(util::special_folder(CSIDL_PROGRAM_FILES));
    if (!m_download) {
        http_download_create(&m_download);
        http_download_set_folder(m_download, m_downloadFolder.c_str());
        // The completion callback arrives with the install sequence.
    }
    m_eventLoop.start();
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
        m_titleImage.SetImage(Png(IDB_TITLE_PRODUCT));
        m_titleText.SetText(Ui::Tr(L"101001,Zelmora Setup"), 0x84);
        m_subtitleText.SetText(Ui::Tr(L"101031,Always Keep Global Data Safer"), 0x84);
        m_mainButton.SetText(Ui::Tr(L"101032,Download and Install"), 0x84);
        m_licenseLink.SetText(Ui::Tr(L"101033,Accept the agreement"), 0x81);
        m_pathButton.SetText(Ui::Tr(L"101034,Path"), 0x80000);
        break;
    case Page::kDownloading:
        m_titleImage.SetImage(Png(IDB_TITLE_DOWNLOAD));
        m_titleText.SetText(Ui::Tr(L"101035,Download the installation package"), 0x84);
        m_subtitleText.SetText(Ui::Tr(L"101036,Please keeps the network open"), 0x84);
        m_cancelButton.SetText(Ui::Tr(L"101046,Cancel"), 0x84);
        m_manualLink.SetText(Ui::Tr(L"130005,\u624B\u52A8\u4E0B\u8F7D"), 0x84);
        break;
    case Page::kInstalling:
        m_titleImage.SetImage(Png(IDB_TITLE_PRODUCT));
        m_titleText.SetText(Ui::Tr(L"101037,\u5B89\u88C5\u4E2D"), 0x84);
        m_subtitleText.SetText(Ui::Tr(L"101038,\u8BF7\u4E0D\u8981\u5173\u95ED\u7A0B\u5E8F"), 0x84);
        m_cancelButton.SetText(Ui::Tr(L"101046,Cancel"), 0x84);
        break;
    case Page::kRollingBack:
        m_titleImage.SetImage(Png(IDB_TITLE_PRODUCT));
        m_titleText.SetText(Ui::Tr(L"101039,\u56DE\u6EDA\u4E2D"), 0x84);
        m_subtitleText.SetText(
            Ui::Tr(L"101040,\u56DE\u6EDA\u4E2D, \u8BF7\u4E0D\u8981\u5173\u95ED\u7A0B\u5E8F"), 0x84);
        m_cancelButton.SetText(Ui::Tr(L"101046,Cancel"), 0x84);
        break;
    case Page::kFinished:
        m_titleImage.SetImage(Png(IDB_TITLE_PRODUCT));
        m_titleText.SetText(Ui::Tr(L"101001,Zelmora Setup"), 0x84);
        m_mainButton.SetText(Ui::Tr(L"101041,Enjoy Now"), 0x84);
        m_uxLink.SetText(Ui::Tr(L"101042,Join the User Experience improvement Program"), 0x81);
        RecordLanguage(Ui::CTranslator::Instance().GetLanguage());  // a failure is ignored
        break;
    case Page::kNone:
        break;
    }
    UpdateCloseButton();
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
    const bool enabled = CloseButtonEnabled(m_itunesStage != 0, m_running != 0, m_state.load());
    bar.GetCloseButton()->EnableWindow(enabled);
    if (m_cancelButton.m_hWnd)
        ::ShowWindow(m_cancelButton.m_hWnd, enabled ? SW_HIDE : SW_SHOWNORMAL);
}

int CInstaller::WidestStatusTextWidth() {
    const std::wstring text = util::format(Ui::TrFormat(L"101043,\u6B63\u5728\u4E0B\u8F7D(%d%%    %s/s)").c_str(),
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
    handled = FALSE;
    return 0;
}

LRESULT CInstaller::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    int answer = 0;
    QueryCancel(kRollBackThenClose, answer);
    if (answer == 1) {
        DestroyWindow();
        ::PostQuitMessage(0);
    }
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

void CInstaller::QueryCancel(int kind, int& result) {
    result = 0;
    if (!m_running) {
        // Nothing runs: nothing to stop or roll back.
        m_cancelled = 1;
        result = 1;
        if (kind == kRollBackThenRestart)
            SetState(kStateStart, true);
        return;
    }
    // Stopping a running download or installation comes with the cancel
    // and rollback steps.
    StepNotAvailable();
}

LRESULT CInstaller::OnTimerMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
    // The progress timer runs only once the install sequence starts it.
    handled = FALSE;
    return 0;
}

LRESULT CInstaller::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
    SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return 0;
}

LRESULT CInstaller::OnInvokeClosure(UINT, WPARAM wp, LPARAM, BOOL&) {
    std::unique_ptr<boost::function<void()>> closure(reinterpret_cast<boost::function<void()>*>(wp));
    if (closure)
        (*closure)();  // an empty one raises boost::bad_function_call
    return 1;
}

void CInstaller::StepNotAvailable() {
    Ui::ShowErrorBox(this, L"",
                     L"This step of the installation is not available in this build of the installer yet.",
                     Ui::kMbOk);
}

LRESULT CInstaller::OnMainButton(WORD, WORD, HWND, BOOL&) {
    // The checks, the download and the installation, and the start of the
    // product from the finished page, come with the install sequence.
    StepNotAvailable();
    return 0;
}

LRESULT CInstaller::OnUserExperienceCheck(WORD, WORD, HWND, BOOL&) {
    // Recording the choice comes with the finishing steps.
    return 0;
}

LRESULT CInstaller::OnShowLicense(WORD, WORD, HWND, BOOL&) {
    try {
        const std::wstring folder = util::path_combine(util::temp_path(), GetDownloadFolderName());
        const std::wstring file = util::path_combine(folder, L"license.html");
        // A link planted in the folder's place could send the write elsewhere.
        if (IsReparsePoint(folder) || IsReparsePoint(file))
            throw std::runtime_error("the licence page's folder or file is a link");
        util::write_file(file, Ui::LoadResourceData(MAKEINTRESOURCEW(IDR_LICENSE_HTML),
                                                    MAKEINTRESOURCEW(23) /* RT_HTML */));
        // Held open, shared for reading only, while the page shows, so that
        // what the viewer shows is what was written.
        HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            throw std::runtime_error("the licence page cannot be opened");
        std::unique_ptr<void, decltype(&::CloseHandle)> guard(held, &::CloseHandle);
        ShowLicensePage(file);
    } catch (...) {
        Ui::ShowErrorBox(this, L"", Ui::Tr(L"101021,\u672A\u5904\u7406\u5F02\u5E38"), Ui::kMbOk);
    }
    return 0;
}

void CInstaller::ShowLicensePage(const std::wstring& file) {
    CBrowserDlg dialog(this);
    dialog.SetPath(file);
    dialog.DoModal(m_hWnd);
}

LRESULT CInstaller::OnUserExperienceLink(WORD, WORD, HWND, BOOL&) {
    ::ShellExecuteW(nullptr, L"open", Ui::Tr(L"130001,https://www.kavro.com/").c_str(), nullptr, nullptr,
                    SW_SHOWNORMAL);
    return 0;
}

LRESULT CInstaller::OnManualDownload(WORD code, WORD, HWND, BOOL&) {
    if (code == 0)
        ::ShellExecuteW(nullptr, L"open", Ui::Tr(L"130006,https://www.kavro.com/zelmora/").c_str(), nullptr,
                        nullptr, SW_SHOWNORMAL);
    return 0;
}

LRESULT CInstaller::OnPathButton(WORD, WORD, HWND, BOOL&) {
    SetState(StateWithPathPanel(m_state.load()), false);
    return 0;
}

LRESULT CInstaller::OnBrowse(WORD code, WORD, HWND, BOOL&) {
    if (code != 0)
        return 0;
    const std::wstring title = Ui::Tr(L"101004,Root directory:");
    const std::wstring current = m_pathEdit.GetText();
    Ui::CBrowseFolderDialog dialog(m_hWnd, title.c_str(), 0x4D, current.empty() ? nullptr : current.c_str(),
                                   true);
    if (dialog.DoModal(::GetActiveWindow()) == IDOK)
        SetInstallDir(dialog.GetFolderPath());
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

void CInstaller::Shutdown() {
    ReleaseInstanceMutex();
    if (m_download) {
        while (!http_download_wait(m_download, 10))
            http_download_stop(m_download);
        http_download_destroy(&m_download);
    }
    m_threads.interrupt_all();
    m_threads.join_all();
    detail::ipc_manager().remove(GetSetupQueueName());
}
