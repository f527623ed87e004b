// The single-instance guard of the installer.
#pragma once
#include <windows.h>

#include <string>

// The handle of the single-instance mutex, held until the message loop has
// ended (or, when the installer stops early, until the process ends).
HANDLE& InstanceMutex();

// Creates the mutex and keeps its handle; true only when the system says
// that it existed already, i.e. another copy runs. A failed creation counts
// as no other copy.
bool AnotherCopyRuns();

// The first top-level window with exactly this title, restored and raised;
// null when there is none.
HWND RaiseWindowTitled(const std::wstring& title);

// Closes the mutex handle when it is set and clears it.
void ReleaseInstanceMutex();
