#include "zminst/install_folder.h"

#include "ntfile/ntfile.h"
#include "util/access_list.h"
#include "util/folder.h"
#include "util/format.h"
#include "util/path.h"
#include "zminst/checks.h"
#include "zminst/seams.h"

#include <utility>

namespace zminst {

namespace {

zminst::seams::hold_entry_fn g_entry_named = nullptr;
zminst::seams::folder_trust_fn g_folder_trust = nullptr;

// The entry's name: a prefix of the run's own and random hex digits, so that
// no one can take the name before the run makes it; a few tries when one is
// taken all the same.
const wchar_t kEntryPrefix[] = L"~zminst-held-";
const std::size_t kEntryRandomBytes = 8;
const int kEntryAttempts = 8;

std::wstring without_trailing_separators(std::wstring path) {
    while (path.size() > 1 && util::is_separator(path.back()) && !util::is_root(path)) path.pop_back();
    return path;
}

// The components of relative, split at either separator.
std::vector<std::wstring> components(const std::wstring& relative) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = util::first_separator(relative, start);
        if (end == util::npos) end = relative.size();
        if (end > start) out.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::unique_ptr<held_install_folder> held_install_folder::hold(const std::wstring& path, std::wstring& failure) {
    std::unique_ptr<held_install_folder> h(new held_install_folder);
    const std::wstring target = without_trailing_separators(path);
    const std::wstring top = zminst::detail::nearest_existing_folder(target);
    util::ferror err;
    level first;
    first.held = util::hold_folder(top, err, READ_CONTROL);
    if (!first.held) {
        failure = L"the install folder's nearest existing folder " + top + L" cannot be held: " + err.message();
        return nullptr;
    }
    const std::size_t below = top.size() < target.size() ? top.size() : target.size();
    const std::vector<std::wstring> missing = components(target.substr(below));
    // An install folder that is there already is handed to the elevated
    // setup only when no one but the administrators may change it.
    if (missing.empty()) {
        const util::folder_trust trust = detail::judge_install_folder(first.held.get());
        if (trust != util::folder_trust::admins_only) {
            failure = L"the install folder " + target + L" " + detail::distrust_reason(trust);
            return nullptr;
        }
    }
    first.identity = folder_identity::of(first.held.get());
    h->levels_.push_back(std::move(first));
    DWORD refused = 0;
    const util::local_ptr<void> sd = util::install_level_descriptor(refused);
    if (!sd) {
        failure = L"the install folder's access list cannot be built";
        return nullptr;
    }
    for (const std::wstring& name : missing) {
        level next;
        next.name = name;
        // Made new relative to the level above, the administrators' to
        // change from its create call on; a folder someone made meanwhile
        // is theirs, never taken over.
        next.held = util::make_folder_in(h->levels_.back().held.get(), name, sd.get(), err);
        next.made = static_cast<bool>(next.held);
        if (!next.held) {
            failure = L"the install folder " + target + L" cannot be made: " + err.message();
            h->remove_made_levels();
            return nullptr;
        }
        next.identity = folder_identity::of(next.held.get());
        h->levels_.push_back(std::move(next));
    }
    // The run's own entry, made new (a file found at the name is never
    // taken for it), open without delete sharing: while it is open the
    // folder is not empty and the entry cannot be renamed out.
    for (int attempt = 0; attempt < kEntryAttempts && !h->entry_; ++attempt) {
        std::wstring name = kEntryPrefix;
        if (!util::detail::random_hex(kEntryRandomBytes, name)) {
            err = util::ferror(static_cast<std::int32_t>(GetLastError()), L"Can't open file");
            break;
        }
        name += L".tmp";
        if (g_entry_named) g_entry_named(target, name);
        h->entry_ = util::open_file_in(h->folder(), name, FILE_READ_ATTRIBUTES, util::in_folder::create_new, err);
        if (h->entry_)
            h->entry_name_ = name;
        else if (err.code() != static_cast<std::int32_t>(ERROR_FILE_EXISTS))
            break;
    }
    h->identity_ = h->levels_.back().identity;
    if (!h->entry_ || !h->identity_.known) {
        failure = L"the install folder " + target + L" cannot be held: " + err.message();
        h->remove_made_levels();
        return nullptr;
    }
    // The way to it on which no link stands, as the system names what is
    // held: what the setup, the rollback and the product's start are given.
    if (const boost::system::error_code ec = ntfile::final_path(h->folder(), h->final_path_)) {
        failure = ec.value() == ERROR_BAD_PATHNAME
                      ? L"the install folder " + target + L" is reached by no drive-letter or share path"
                      : util::format(L"the final path of the install folder %s cannot be read (error %d)",
                                     target.c_str(), ec.value());
        h->remove_made_levels();
        return nullptr;
    }
    return h;
}

util::folder_trust detail::judge_install_folder(HANDLE folder) {
    return g_folder_trust ? g_folder_trust(folder) : util::judge_folder(folder);
}

zminst::seams::folder_trust_fn zminst::seams::set_folder_trust(folder_trust_fn fn) {
    return std::exchange(g_folder_trust, fn);
}

const wchar_t* detail::distrust_reason(util::folder_trust trust) {
    switch (trust) {
    case util::folder_trust::foreign_owner:
        return L"is owned by someone other than the administrators";
    case util::folder_trust::others_may_change:
        return L"lets others than the administrators add, delete or change what is in it";
    case util::folder_trust::unreadable:
        return L"has an access list that cannot be read";
    case util::folder_trust::admins_only:
        break;
    }
    return L"";
}

held_install_folder::~held_install_folder() = default;

zminst::seams::hold_entry_fn zminst::seams::set_hold_entry(hold_entry_fn fn) {
    return std::exchange(g_entry_named, fn);
}

bool held_install_folder::leads_here(const std::wstring& path) const {
    return ntfile::leads_to(path, folder(), ntfile::reach::through_links) &&
           folder_identity::of(folder()).same(identity_);
}

void held_install_folder::remove_made_levels() noexcept {
    entry_.close();
    // A level that cannot be looked at (no memory for its listing) stays.
    try {
        remove_levels();
    } catch (...) {
    }
    levels_.clear();
}

void held_install_folder::remove_levels() {
    while (levels_.size() > 1) {
        level made = std::move(levels_.back());
        levels_.pop_back();
        made.held.close();
        if (!made.made) continue;
        // Opened again relative to its held parent, and deleted through that
        // open only when it is the very folder made here (an empty folder
        // goes; one the setup or the user filled stays).
        util::file_handle again;
        if (ntfile::open_entry_in(levels_.back().held.get(), made.name, DELETE | FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, again))
            continue;
        if (util::kind_in(levels_.back().held.get(), made.name, again.get()) == util::entry_kind::folder &&
            folder_identity::of(again.get()).same(made.identity))
            ntfile::mark_deleted(again.get());
    }
}

}  // namespace zminst
