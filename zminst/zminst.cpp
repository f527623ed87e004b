// Entry point of the installer. The start-up sequence lands with the main
// window; until then the program only proves that the build loads.
#include <windows.h>

#include "util/trace.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    util::trace_message("%s", "installer start");
    return 1;
}
