// The installer's seams: each replaces one step of the real work for tests
// (and the page tour). A setter installs its function and returns the one
// it replaces; null (or empty) puts the real step back.
#pragma once
#include <windows.h>

#include <boost/function.hpp>
#include <string>

class CInstaller;

namespace util {
enum class folder_trust;
}

namespace zminst {

enum class box_kind;
class install_snapshot;

namespace seams {

// What posts to the window (PostMessageW unless given), for tests whose
// posts fail.
using post_fn = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
post_fn set_post(post_fn fn);

// Where the shared data folder that holds the download folder lies (the
// common application-data folder unless given), for tests: a folder of
// their own, or none for a start-up that fails.
using data_folder_fn = std::wstring (*)();
data_folder_fn set_data_folder(data_folder_fn fn);

// The main window's message boxes: the answerer sees the key, the kind, the
// final text and the buttons, as the real box would wait for a click.
using prompt_fn = boost::function<int(int key, box_kind kind, const std::wstring& text, int buttons)>;
prompt_fn set_prompt(prompt_fn fn);

// What the start-up shows in its error boxes, owned by the window given (or
// none).
using startup_box_fn = void (*)(HWND owner, const std::wstring& caption, const std::wstring& text);
startup_box_fn set_startup_box(startup_box_fn fn);

// Called with the main window once it is shown, before the message loop
// runs; for tests and the page tour.
using main_window_shown_fn = void (*)(CInstaller& window);
main_window_shown_fn set_main_window_shown(main_window_shown_fn fn);

// What takes the install step's snapshot of the folder held
// (install_snapshot::take unless given), for tests that hold the walk.
using snapshot_fn = install_snapshot (*)(const std::wstring& folder, HANDLE held);
snapshot_fn set_snapshot(snapshot_fn fn);

// How long the rollback's pauses last (as long as asked unless given), for
// tests that run many rollbacks.
using rollback_pause_fn = unsigned (*)(unsigned milliseconds);
rollback_pause_fn set_rollback_pause(rollback_pause_fn fn);

// Called by the rollback with each entry's path once the folders on its way
// are held and checked, before the entry is opened there (and checked, and
// removed); for tests that re-point a link at that point.
using removal_fn = void (*)(const std::wstring& path);
removal_fn set_removal(removal_fn fn);

// The writability check's first probe, the open of "test.txt": 0 when the
// file was opened (and closed again), else the error code. Stand-in for
// tests, since Wine runs elevated and lets every folder be written.
using probe_open_fn = DWORD (*)(const std::string& ansi_path);
probe_open_fn set_probe_open(probe_open_fn fn);

// Called by the writability check once the first probe's file is open, with
// the folder it was made in: where a swap of that folder would strike.
using probe_made_fn = void (*)(const std::wstring& folder);
probe_made_fn set_probe_made(probe_made_fn fn);

// Called by the install folder's hold with the folder and each name it is
// about to make its entry under, before the make; for tests that take the
// name first.
using hold_entry_fn = void (*)(const std::wstring& folder, const std::wstring& name);
hold_entry_fn set_hold_entry(hold_entry_fn fn);

// How an install folder that exists is judged (util::judge_folder unless
// given), for window tests under Wine, which gives every folder to its user
// and keeps no list given in a create call.
using folder_trust_fn = util::folder_trust (*)(HANDLE folder);
folder_trust_fn set_folder_trust(folder_trust_fn fn);

}  // namespace seams
}  // namespace zminst
