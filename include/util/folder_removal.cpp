#include "util/folder.h"

#include <utility>

#include "ntfile/ntfile.h"
#include "util/path.h"
#include "util/unique_handle.h"
#include "util/seams.h"

namespace util {
namespace {

const wchar_t kRemoveFailed[] = L"Can't remove the directories";
const wchar_t kDeleteFailed[] = L"Can't delete file";

seams::tree_checked_fn tree_checked = nullptr;

}  // namespace

seams::tree_checked_fn seams::set_tree_checked(tree_checked_fn hook) {
    return std::exchange(tree_checked, hook);
}

namespace {

bool absent(const boost::system::error_code& ec) {
    return ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND;
}

// A folder of a removal walk, held without delete sharing while what it
// listed goes: the levels entered are kept on the heap, one handle each,
// never on the stack.
struct walk_level {
    HANDLE folder;
    file_handle held;  // the walk's own; the top of a content removal is the caller's
    std::vector<folder_entry> entries;
    std::size_t next, path_size;  // the path's length above this level
    bool keep;
};

void delete_held(HANDLE entry, bool folder, ferror& err) {
    // A link goes itself; a folder only once it is empty (145 otherwise).
    if (const boost::system::error_code ec = ntfile::mark_deleted(entry))
        err = ferror(ec.value(), folder ? kRemoveFailed : kDeleteFailed);
}

// Lists folder onto chain, to be worked through by walk; held owns it
// unless it is the caller's.
void enter(HANDLE folder, file_handle&& held, std::size_t path_size, bool keep, std::vector<walk_level>& chain,
           ferror& err) {
    chain.push_back(walk_level{folder, std::move(held), {}, 0, path_size, keep});
    if (const boost::system::error_code ec = ntfile::list(folder, chain.back().entries)) {
        chain.pop_back();
        err = ferror(ec.value(), kRemoveFailed);
    }
}

// Opens name in folder (listed: what the folder's listing reports of it,
// path: its text with the name): a folder to be entered is listed and
// pushed onto chain; anything else that is to go is deleted through that
// handle.
void visit(HANDLE folder, const std::wstring& name, DWORD listed, tree_step step, bool descend,
           const std::wstring& path, std::size_t path_size, std::vector<walk_level>& chain, ferror& err) {
    err.clear();
    const bool listed_folder = listed == INVALID_FILE_ATTRIBUTES || (listed & FILE_ATTRIBUTE_DIRECTORY);
    const bool going = step == tree_step::remove;
    file_handle entry;
    if (const boost::system::error_code ec = ntfile::open_entry_in(
            folder, name, (going ? DELETE : 0) | (listed_folder ? FILE_LIST_DIRECTORY : 0),
            FILE_SHARE_READ | FILE_SHARE_WRITE | (listed_folder ? 0 : FILE_SHARE_DELETE), entry)) {
        if (!absent(ec)) err = ferror(ec.value(), descend ? kRemoveFailed : kDeleteFailed);
        return;
    }
    const bool is_folder = kind_of(detail::handle_attributes(entry.get()), listed) == entry_kind::folder;
    if (descend && is_folder) {
        if (tree_checked) tree_checked(path);
        enter(entry.get(), std::move(entry), path_size, !going, chain, err);
    } else if (going) {
        delete_held(entry.get(), is_folder && descend, err);
    }
}

// Works through chain until it is empty: each entry of the deepest level is
// visited in turn; a level whose entries are all done goes itself when the
// last of them left err clear (and it is not kept). So err ends with the
// outcome of the last entry handled, as a removal per level would leave it.
void walk(std::vector<walk_level>& chain, std::wstring& path, const tree_filter* filter, ferror& err) {
    while (!chain.empty()) {
        walk_level& level = chain.back();
        if (level.next == level.entries.size()) {
            if (!err && !level.keep) delete_held(level.folder, true, err);
            path.resize(level.path_size);
            chain.pop_back();
            continue;
        }
        // A level pushed by the visit moves this one, but not the entries
        // it owns: e stays, level does not.
        const folder_entry& e = level.entries[level.next++];
        const HANDLE folder = level.folder;
        const std::size_t size = path.size();
        path += L'\\';
        path += e.name;
        const tree_step step = filter ? filter->step(*filter, path)
                               : e.name[0] == L'.' ? tree_step::leave
                                                   : tree_step::remove;
        if (step != tree_step::leave) visit(folder, e.name, e.attributes, step, true, path, size, chain, err);
        if (chain.back().folder == folder) path.resize(size);
    }
}

// Removes entry from folder (descend: with all below it), as the filter
// says when there is one; path is its text.
void remove_at(HANDLE folder, const folder_entry& entry, bool descend, std::wstring path, const tree_filter* filter,
               ferror& err) {
    err.clear();
    std::vector<walk_level> chain;
    const tree_step step = filter ? filter->step(*filter, path) : tree_step::remove;
    if (step != tree_step::leave)
        visit(folder, entry.name, entry.attributes, step, descend, path, 0, chain, err);
    walk(chain, path, filter, err);
}

}  // namespace

void remove_in(HANDLE folder, removal what, const std::wstring& name, ferror& err, const tree_filter* filter) {
    if (what == removal::content) {
        err = ferror(ERROR_INVALID_PARAMETER, kRemoveFailed);
        return;
    }
    remove_in(folder, what, folder_entry{name, listed_attributes(folder, name)}, err, filter);
}

void remove_in(HANDLE folder, removal what, const folder_entry& entry, ferror& err, const tree_filter* filter) {
    if (what == removal::content) {
        err = ferror(ERROR_INVALID_PARAMETER, kRemoveFailed);
        return;
    }
    const bool tree = what == removal::tree;
    remove_at(folder, entry, tree, filter ? filter->top : entry.name, filter, err);
}

void remove_in(HANDLE folder, removal what, ferror& err, const tree_filter* filter) {
    err.clear();
    if (what != removal::content) {
        err = ferror(ERROR_INVALID_PARAMETER, kRemoveFailed);
        return;
    }
    std::wstring path = filter ? filter->top : std::wstring();
    std::vector<walk_level> chain;
    enter(folder, file_handle(), path.size(), true, chain, err);
    walk(chain, path, filter, err);
}

void remove_tree(const std::wstring& folder, ferror& err) {
    err.clear();
    const std::wstring parent = parent_path(folder), name = file_name(folder);
    // The place is the caller's: the path is followed to the parent once,
    // and everything below is reached from that handle.
    file_handle held;
    ntfile::hold(parent, held, ntfile::reach::through_links);
    const DWORD listed = held && !name.empty() && parent != folder ? listed_attributes(held.get(), name)
                                                                    : INVALID_FILE_ATTRIBUTES;
    // As the search of folder\* reports a missing folder, and a file.
    const entry_kind kind = kind_of(listed);
    if (kind == entry_kind::unknown || kind == entry_kind::file) {
        err = ferror(kind == entry_kind::unknown ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY, kRemoveFailed);
        return;
    }
    remove_at(held.get(), folder_entry{name, listed_attributes(held.get(), name)}, true, folder, nullptr, err);
}

}  // namespace util
