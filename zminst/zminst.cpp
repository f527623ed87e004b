// Entry point of the installer: COM, GDI+, the common controls and the
// application module around the installer's run.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "startup.h"
#include "ui/gdiplus_api.h"
#include "ui/winkit/module.h"
#include "util/dll_search.h"
#include "util/trace.h"
#ifdef ZM_WITH_PAGE_TOUR
#include "tour.h"
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int show) {
    // First: COM, GDI+ and the controls load DLLs of their own by name.
    util::restrict_dll_search();
    ::CoInitialize(nullptr);
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    winkit::AppModule().Init(instance);

    int result = 0;
    try {
#ifdef ZM_WITH_PAGE_TOUR
        StartPageTourIfAsked();
#endif
        result = Run(commandLine, show);
    } catch (...) {
        util::trace_message("%s", "the installer stopped on an unexpected error");
        result = 1;
    }

    winkit::AppModule().Term();
    Gdiplus::GdiplusShutdown(token);
    ::CoUninitialize();
    return result;
}
