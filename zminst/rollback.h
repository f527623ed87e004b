// Undoing a cancelled or failed installation. The elevated installer removes
// what a file in a user-chosen folder names, so nothing is removed on that
// file's word alone:
// - a snapshot taken before the setup starts records what exists below the
//   install folder, below the product folders and below the product's
//   registry keys; nothing on it is removed, and a folder on it is kept;
// - a "File_" entry is removed only inside the install folder (full, long,
//   case-blind path, no ':' after the drive), or when it is a plain file that
//   the setup created after the snapshot below a product folder;
// - every removal happens with the folders on the way held open, so none of
//   them can be swapped for a junction or link meanwhile, and none that is
//   one is entered (above the install folder, only one that was a link at the
//   snapshot); files go through handles on their own names;
// - a "Rege_" entry is deleted only at or below a product key, and only when
//   the snapshot did not see it;
// - a "RollBack.ini" that is still what the snapshot saw is ignored;
// - the install folder (or, when it did not exist, the nearest folder above
//   it that did) must be the very folder the snapshot saw, by volume and file
//   index, whenever the rollback acts in it: a folder above re-pointed or
//   replaced meanwhile ends the rollback with nothing more removed; given
//   the run's hold of it, the rollback works through that handle instead.
#pragma once
#include <windows.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "ntfile/ntfile.h"
#include "zminst/names.h"

namespace zminst {

// The registry key that the product owns below HKEY_LOCAL_MACHINE.
std::vector<std::string> product_registry_keys();
// Folders besides the install folder where the setup may leave files: the
// shared data folder. Empty when it cannot be found.
std::vector<std::wstring> product_folders();

// The full path with "." and ".." resolved, the part that exists in its long
// form, no trailing separator (a root keeps its own); empty for text that is
// no full drive or share path (relative text, \\?\ and \\.\ forms).
std::wstring canonical_path(const std::wstring& path);
// child lies in or below folder (both canonical), compared case-blind by
// components.
bool path_within(const std::wstring& child, const std::wstring& folder);

// A folder by what it is rather than by name: its volume and file index.
struct folder_identity : ntfile::identity {
    // What the held handle is; unknown unless it holds a folder.
    static folder_identity of(HANDLE held);
};

// What existed below one folder when the snapshot was taken.
struct folder_record {
    std::wstring folder;  // canonical
    bool existed = false;
    std::set<std::wstring> entries;  // upper-case, relative to the folder
    std::set<std::wstring> opaque;   // folders that could not be listed, same form

    // The canonical path is the folder or lies below it, and was there (the
    // folder itself when it existed; everything below a folder that could
    // not be listed counts as there).
    bool had(const std::wstring& canonical) const;
};

class install_snapshot {
public:
    install_snapshot() = default;
    // What exists now below folder, below each of folders and at and below
    // the registry keys (kSetupRegistryView). Call it right before the setup
    // starts.
    static install_snapshot take(const std::wstring& folder,
                                 const std::vector<std::string>& registry_keys = product_registry_keys(),
                                 const std::vector<std::wstring>& folders = product_folders());
    // The same for the install folder held (the run's hold of folder): what
    // it is and what it holds come from that handle, not from the name.
    static install_snapshot take(const std::wstring& folder, HANDLE held,
                                 const std::vector<std::string>& registry_keys = product_registry_keys(),
                                 const std::vector<std::wstring>& folders = product_folders());

    bool taken() const { return taken_; }
    const std::wstring& folder() const { return install_.folder; }  // canonical
    bool folder_existed() const { return install_.existed; }
    // The install folder when it existed, else the nearest existing folder
    // above it, and what that folder was; empty and unknown when neither
    // could be held.
    const std::wstring& anchor() const { return anchor_; }
    const folder_identity& anchor_identity() const { return anchor_id_; }
    FILETIME time() const { return time_; }

    // The canonical path was there in the install folder (folder_record::had).
    bool existed(const std::wstring& canonical) const;
    // The key (below HKLM, narrow) existed.
    bool key_existed(const std::string& subkey) const;
    // RollBack.ini in the folder is the very file the snapshot saw.
    bool rollback_list_unchanged() const;

private:
    void list_keys(HKEY key, const std::wstring& path);

    bool taken_ = false;
    FILETIME time_ = {};
    folder_record install_;
    std::set<std::wstring> ancestor_links_;  // above the install folder, upper-case
    std::wstring anchor_;
    folder_identity anchor_id_;
    std::vector<folder_record> products_;
    std::set<std::wstring> keys_;  // upper-case
    bool held_ = false;  // taken through the run's hold of the install folder
    bool list_existed_ = false;
    std::string list_bytes_;
    FILETIME list_time_ = {};

    friend class rollback_run;
};

// How the rollback reports; the window posts each call to its own thread.
class rollback_sink {
public:
    virtual ~rollback_sink() = default;
    // First of all: show the rolling-back page.
    virtual void show_page() {}
    // After the list was acted on: percent = the larger of the reduced base
    // percent and 50.
    virtual void show_start_progress(double percent) { (void)percent; }
    // After every removal attempt of the sweep.
    virtual void show_progress(double percent) { (void)percent; }
    // The paces: 500 ms before the sweep, 50 ms after each attempt. An
    // interruption point of the calling thread.
    virtual void pause(unsigned milliseconds);
};

struct rollback_result {
    bool list_read = false;  // RollBack.ini read and acted on
    bool folder_changed = false;  // not the folder the snapshot saw: ended there
    bool ended_early = false;     // an error ended it (folder_changed among them)
    std::vector<std::wstring> files_removed, files_refused;
    std::vector<std::string> keys_deleted, keys_refused;
    std::size_t swept = 0;  // n: entries the sweep listed
    std::size_t left = 0;   // of those, still there after the passes
    int passes = 0;

    // What the setup made may still be there.
    bool unfinished() const { return ended_early || left != 0; }
};

// Rolls the installation back into what the snapshot saw, with base_percent
// as the progress to start from. Any error ends the work early and returns;
// only a thread interruption passes out: boost::thread_interrupted (the
// shutdown), after which the caller posts no end action, and
// util::interrupt::thread_interrupted (the loop's early end of the task),
// which ends the caller's work like any early end: its end action follows.
// place, for a snapshot taken through a hold of the install folder, is that
// hold's handle (kept open until this returns): the rollback then works in
// that folder through it and handles opened relative to it, and looks no
// name of the install folder up by its path again.
rollback_result roll_back(const install_snapshot& snapshot, double base_percent, rollback_sink& sink,
                          const std::vector<std::string>& registry_keys = product_registry_keys(),
                          HANDLE place = INVALID_HANDLE_VALUE);

}  // namespace zminst
