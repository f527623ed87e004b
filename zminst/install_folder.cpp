#include "zminst/install_folder.h"

#include "ntfile/ntfile.h"
#include "util/folder.h"
#include "util/path.h"
#include "zminst/checks.h"

namespace zminst {

const wchar_t detail::kHoldEntryName[] = L"~zminst-held-4B0C9E27.tmp";

namespace {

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
    first.held = util::hold_folder(top, err);
    if (!first.held) {
        failure = L"the install folder's nearest existing folder " + top + L" cannot be held: " + err.message();
        return nullptr;
    }
    first.identity = folder_identity::of(first.held.get());
    h->levels_.push_back(std::move(first));
    const std::size_t below = top.size() < target.size() ? top.size() : target.size();
    for (const std::wstring& name : components(target.substr(below))) {
        level next;
        next.name = name;
        // Made new relative to the level above, with the security the folder
        // would inherit anyway; a folder someone made meanwhile is held as
        // one that was there at the check (never removed again).
        next.held = util::make_folder_in(h->levels_.back().held.get(), name, nullptr, err);
        if (next.held)
            next.made = true;
        else
            next.held = util::hold_in_folder(h->levels_.back().held.get(), name, err);
        if (!next.held) {
            failure = L"the install folder " + target + L" cannot be made or held: " + err.message();
            h->remove_made_levels();
            return nullptr;
        }
        next.identity = folder_identity::of(next.held.get());
        h->levels_.push_back(std::move(next));
    }
    // The run's own entry (or a file of that name found there, held so that
    // it cannot go): while it is open the folder is not empty.
    h->entry_ = util::open_file_in(h->folder(), detail::kHoldEntryName, FILE_READ_ATTRIBUTES,
                                   util::in_folder::create_new, err);
    if (err.code() == static_cast<std::int32_t>(ERROR_FILE_EXISTS))
        h->entry_ = util::open_file_in(h->folder(), detail::kHoldEntryName, FILE_READ_ATTRIBUTES,
                                       util::in_folder::open_existing, err);
    h->identity_ = h->levels_.back().identity;
    if (!h->entry_ || !h->identity_.known) {
        failure = L"the install folder " + target + L" cannot be held: " + err.message();
        h->remove_made_levels();
        return nullptr;
    }
    return h;
}

held_install_folder::~held_install_folder() = default;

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
