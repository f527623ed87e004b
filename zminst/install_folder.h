// The install folder as the run holds it from the main button's checks to the
// setup's end. The parents of a chosen folder are the user's to write: a name
// on the way could become a junction while the download runs, and the
// elevated setup would then install wherever it leads. So the way down from
// the nearest existing folder is held level by level, and what the setup is
// given by name is compared with what is held right before it starts.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "util/access_list.h"
#include "util/unique_handle.h"
#include "zminst/rollback.h"

namespace zminst {

class held_install_folder {
public:
    // Holds the nearest existing folder of path (detail::nearest_existing_folder)
    // by its name, a link refused, then makes each level below it down to
    // path relative to the one above, with the administrators' protected
    // list in the create call (util::install_level_descriptor); an install
    // folder that exists must be the administrators' alone
    // (util::judge_folder); every level
    // is held without delete sharing, so that none can be renamed, deleted or
    // replaced. An entry of the run's own, made new under a random name, is
    // kept open in the install folder (a folder that holds anything cannot
    // be made a mount point or a junction) and goes when the hold does. Null with an English reason in
    // failure when any of it fails, or when the held folder's final path is
    // no drive-letter or share path; the levels made by then go again.
    static std::unique_ptr<held_install_folder> hold(const std::wstring& path, std::wstring& failure);

    held_install_folder() = default;
    // Lets go of everything; the levels made stay (see remove_made_levels).
    ~held_install_folder();
    held_install_folder(const held_install_folder&) = delete;
    held_install_folder& operator=(const held_install_folder&) = delete;

    // The install folder, held.
    HANDLE folder() const { return levels_.empty() ? INVALID_HANDLE_VALUE : levels_.back().held.get(); }
    // What it is: the folder the checks passed.
    const folder_identity& identity() const { return identity_; }
    // The path the system gives the held folder (ntfile::final_path): a
    // drive-letter or share path on which no link stands.
    const std::wstring& final_path() const { return final_path_; }
    // The name of the run's entry in the install folder.
    const std::wstring& entry_name() const { return entry_name_; }
    // path, looked up now as the setup will look it up (through any link on
    // the way), leads to the held folder.
    bool leads_here(const std::wstring& path) const;
    // Lets go of the hold and removes the levels this hold made, deepest
    // first, each relative to its held parent and only while it is empty and
    // still the folder that was made; the nearest existing folder and
    // anything not made here stay.
    void remove_made_levels() noexcept;

private:
    void remove_levels();
    struct level {
        std::wstring name;  // in the level above; empty for the top
        util::file_handle held;
        folder_identity identity;
        bool made = false;
    };
    std::vector<level> levels_;
    util::file_handle entry_;
    std::wstring entry_name_;
    std::wstring final_path_;
    folder_identity identity_;
};

namespace detail {
// util::judge_folder on the install folder (or the seams' stand-in).
util::folder_trust judge_install_folder(HANDLE folder);
// Why a folder judged so is not handed on, in English ("is owned by ...").
const wchar_t* distrust_reason(util::folder_trust trust);
}  // namespace detail

}  // namespace zminst
