// Everything before and around the main window: the languages, the single
// instance, the administrator test, the language dialog, the main window's
// message loop and the exit code.
#pragma once
#include <windows.h>

#include <string>

class CInstaller;
namespace winkit {
class CMessageLoop;
}

// The installer's run: 0 when it stops before the main window, else the
// value of the quit message that ended the message loop.
int Run(LPWSTR commandLine, int show);

// Runs the loop for the main window until its quit message, whose value it
// returns. An exception that reaches the loop ends the program with 1, once
// the window has stopped and rolled back a run still going.
int RunMainWindow(winkit::CMessageLoop& loop, CInstaller& window);
