#include "tour.h"

#include <windows.h>

#include <string>

#include "installer.h"
#include "langeuageSwitch.h"
#include "startup.h"
#include "ui/messagebox.h"
#include "ui/translator.h"
#include "seams.h"
#include "util/seams.h"

namespace {

struct Step {
    const wchar_t* name;
    HWND (*target)();
    void (*next)(HWND target);
};

std::wstring g_folder;
CInstaller* g_window = nullptr;
size_t g_step = 0;
int g_settle = 0;
bool g_waiting = false;

HWND LanguageDialog() {
    HWND w = ::FindWindowW(L"#32770", Ui::Tr(L"100001,Kavro Zelmora Installer").c_str());
    return w && ::IsWindowVisible(w) ? w : nullptr;
}
HWND MainWindow() { return g_window && ::IsWindowVisible(g_window->m_hWnd) ? g_window->m_hWnd : nullptr; }
HWND OnPage(int page) {
    HWND w = MainWindow();
    return w && (g_window->GetState() & 0x3F) == page ? w : nullptr;
}

// A message box the main window owns.
BOOL CALLBACK FindBox(HWND w, LPARAM found) {
    wchar_t cls[16] = {};
    ::GetClassNameW(w, cls, 16);
    if (::IsWindowVisible(w) && std::wstring(cls) == L"#32770" && ::GetWindow(w, GW_OWNER) == MainWindow()) {
        *reinterpret_cast<HWND*>(found) = w;
        return FALSE;
    }
    return TRUE;
}
HWND MessageBox() {
    HWND found = nullptr;
    if (MainWindow())
        ::EnumThreadWindows(::GetCurrentThreadId(), &FindBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

void Press(HWND w, int id) { ::PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// A box's buttons report to its content window, one of the box's children;
// the others take no command of a button's id.
void PressInBox(HWND box, int id) {
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        ::PostMessageW(child, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

// A real run: the download and the setup are those of the program's
// settings. The first installation is cancelled and rolled back, the second
// one finishes, and the final button starts the product.
const Step kSteps[] = {
    {L"1-language", &LanguageDialog, [](HWND w) { Press(w, CLangeuageSwitch::kOkId); }},
    {L"2-start", &MainWindow, [](HWND w) { Press(w, IDC_PATH_BUTTON); }},
    {L"3-start-path", &MainWindow, [](HWND w) { Press(w, IDC_MAIN_BUTTON); }},
    {L"4-downloading", [] { return OnPage(kStateDownloading); }, [](HWND) {}},
    {L"5-installing", [] { return OnPage(kStateInstalling); }, [](HWND w) { Press(w, IDC_CANCEL_BUTTON); }},
    {L"6-cancel-question", &MessageBox, [](HWND box) { PressInBox(box, Ui::kMbYes); }},
    {L"7-rolling-back", [] { return OnPage(kStateRollingBack); }, [](HWND) {}},
    {L"8-start-again",
     [] { return g_window && !g_window->RollingBack() ? OnPage(kStateStart) : nullptr; },
     [](HWND w) { Press(w, IDC_MAIN_BUTTON); }},
    {L"9-finished", [] { return OnPage(kStateFinished); }, [](HWND w) { Press(w, IDC_MAIN_BUTTON); }},
};

std::wstring Marker(const Step& s) { return g_folder + L"\\" + s.name + L".ready"; }

void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
    if (g_step >= sizeof kSteps / sizeof kSteps[0]) {
        ::KillTimer(nullptr, id);
        return;
    }
    const Step& s = kSteps[g_step];
    HWND target = s.target();
    if (!g_waiting) {
        // Let the page paint before it is shown to the camera.
        if (!target) {
            g_settle = 0;
            return;
        }
        if (++g_settle < 4)
            return;
        HANDLE f = ::CreateFileW(Marker(s).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE)
            ::CloseHandle(f);
        g_waiting = true;
        return;
    }
    if (::GetFileAttributesW(Marker(s).c_str()) != INVALID_FILE_ATTRIBUTES)
        return;
    g_waiting = false;
    g_settle = 0;
    ++g_step;
    if (target)
        s.next(target);
}

}  // namespace

void StartPageTourIfAsked() {
    wchar_t folder[MAX_PATH] = {};
    DWORD n = ::GetEnvironmentVariableW(L"ZM_PAGE_TOUR", folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    g_folder = folder;
    zminst::seams::set_main_window_shown([](CInstaller& w) { g_window = &w; });
    // The stand-in setup reads its scenario and log in its environment.
    util::seams::set_account_names(
        [](const std::wstring& name) { return name.compare(0, 14, L"ZM_TEST_SETUP_") == 0; });
    ::SetTimer(nullptr, 0, 250, &Tick);
}
