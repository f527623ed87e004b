#include "tour.h"

#include <windows.h>

#include <string>

#include "installer.h"
#include "langeuageSwitch.h"
#include "startup.h"
#include "ui/translator.h"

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

void Switch(int (*to)(int)) { g_window->SetState(to(g_window->GetState()), true); }

const Step kSteps[] = {
    {L"1-language", &LanguageDialog,
     [](HWND w) { ::PostMessageW(w, WM_COMMAND, MAKEWPARAM(CLangeuageSwitch::kOkId, BN_CLICKED), 0); }},
    {L"2-start", &MainWindow,
     [](HWND w) { ::PostMessageW(w, WM_COMMAND, MAKEWPARAM(IDC_PATH_BUTTON, BN_CLICKED), 0); }},
    {L"3-start-path", &MainWindow, [](HWND) { Switch(&StateAfterChecks); }},
    {L"4-downloading", &MainWindow, [](HWND) { Switch(&StateOfInstall); }},
    {L"5-installing", &MainWindow, [](HWND) { Switch(&StateOfRollBack); }},
    {L"6-rolling-back", &MainWindow, [](HWND) { Switch(&StateOfFinish); }},
    {L"7-finished", &MainWindow, [](HWND w) { ::PostMessageW(w, WM_CLOSE, 0, 0); }},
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
    SetMainWindowHook([](CInstaller& w) { g_window = &w; });
    ::SetTimer(nullptr, 0, 250, &Tick);
}
