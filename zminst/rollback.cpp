#include "zminst/rollback.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/chrono/duration.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/thread.hpp>

#include "ntfile/ntfile.h"
#include "thread/interrupt.h"
#include "util/file.h"
#include "util/folder.h"
#include "util/path.h"
#include "util/string_conv.h"
#include "util/trace.h"
#include "zminst/ini_text.h"
#include "seams.h"

namespace zminst {
namespace {

constexpr wchar_t kListName[] = L"RollBack.ini";
// More than any list the setup writes; a bigger file is not read whole.
constexpr DWORD kMaxListBytes = 4u << 20;

zminst::seams::removal_fn g_removal_hook = nullptr;

DWORD attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool gone(const std::wstring& path) {
    if (attributes(path) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_directory(DWORD a) { return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY); }

// Removes one entry of the held folder without descending: a file, a link,
// or an empty folder, opened relative to that folder and deleted through the
// handle of that open, so that nothing re-pointed above the folder since it
// was held and checked can send the deletion elsewhere.
void remove_entry(HANDLE folder, const std::wstring& path) {
    if (g_removal_hook) g_removal_hook(path);
    util::ferror ignored;
    util::remove_in(folder, util::removal::entry, util::file_name(path), ignored);
}

// The same for the entry as the folder's listing reports it.
void remove_entry(HANDLE folder, const util::folder_entry& entry, const std::wstring& path) {
    if (g_removal_hook) g_removal_hook(path);
    util::ferror ignored;
    util::remove_in(folder, util::removal::entry, entry, ignored);
}

// The folders below the place that one pass of the rollback works in, each
// held from its first use in the pass (none of them can be swapped
// meanwhile) and listed once: a pass over n names of one folder lists it
// once, not once a name. A level deeper than the one reached is let go.
class pass_folders {
public:
    // Holds the folders of below (relative to place, '\\'-separated), each
    // relative to the one above, the first to place (the place as just held
    // and checked); false when one cannot be held.
    bool reach(HANDLE place, const std::wstring& below) {
        place_ = place;
        std::vector<std::wstring> names;
        for (std::size_t start = 0; start < below.size();) {
            std::size_t end = below.find(L'\\', start);
            if (end == std::wstring::npos) end = below.size();
            names.push_back(below.substr(start, end - start));
            start = end + 1;
        }
        std::size_t keep = 0;
        while (keep < levels_.size() && keep < names.size() &&
               util::same_ignoring_case(levels_[keep].name, names[keep]))
            ++keep;
        levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(keep), levels_.end());
        for (std::size_t i = keep; i < names.size(); ++i) {
            util::ferror err;
            util::file_handle next = util::hold_in_folder(handle(i), entry_in(i, names[i]), err);
            if (!next) return false;
            levels_.push_back(level{names[i], std::move(next), {}, false});
        }
        return true;
    }
    // The folder reached last.
    HANDLE folder() const { return handle(levels_.size()); }
    // name as the one listing of that folder in this pass reports it.
    util::folder_entry entry(const std::wstring& name) { return entry_in(levels_.size(), name); }

private:
    struct level {
        std::wstring name;
        util::file_handle held;
        std::vector<util::folder_entry> listing;
        bool listed;
    };
    // 0 is the place, i the i-th level below it.
    HANDLE handle(std::size_t i) const { return i == 0 ? place_ : levels_[i - 1].held.get(); }
    util::folder_entry entry_in(std::size_t i, const std::wstring& name) {
        level& l = i == 0 ? place_level_ : levels_[i - 1];
        if (!l.listed) {
            util::ferror err;
            l.listing = util::list_folder(handle(i), err);
            l.listed = true;
        }
        return util::folder_entry{name, util::listed_in(l.listing, name)};
    }

    HANDLE place_ = INVALID_HANDLE_VALUE;
    level place_level_{std::wstring(), util::file_handle(), {}, false};
    std::vector<level> levels_;
};

// The names in a folder, "." and ".." left out; false when it cannot be listed.
bool folder_names(const std::wstring& folder, std::vector<WIN32_FIND_DATAW>& out) {
    out.clear();
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(util::concat(folder, L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") out.push_back(entry);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return true;
}

bool read_whole(const util::file_handle& file, std::string& out, FILETIME* written) {
    out.clear();
    if (!file.valid()) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxListBytes) return false;
    if (written && !GetFileTime(file.get(), nullptr, nullptr, written)) return false;
    out.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD n = 0;
    if (!out.empty() && (!ReadFile(file.get(), &out[0], static_cast<DWORD>(out.size()), &n, nullptr) ||
                         n != out.size()))
        return false;
    return true;
}

bool read_bytes(const std::wstring& path, std::string& out, FILETIME* written) {
    return read_whole(util::file_handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, OPEN_EXISTING, 0, nullptr)),
                      out, written);
}

// The plain file name of the held folder, read whole through its handle;
// false when there is none (a link or a folder of that name counts as none).
bool read_bytes_in(HANDLE folder, const std::wstring& name, std::string& out, FILETIME* written) {
    util::ferror err;
    util::file_handle file = util::open_file_in(folder, name, GENERIC_READ, util::in_folder::open_existing, err);
    if (file && util::kind_in(folder, name, file.get()) != util::entry_kind::file) file.reset();
    return read_whole(file, out, written);
}

bool before(const FILETIME& a, const FILETIME& b) { return CompareFileTime(&a, &b) < 0; }

// Deletes name from the held folder when it is a plain file with one name,
// created at or after since: opened relative to the folder, checked and
// deleted through that one handle, so that no name is looked up between the
// check and the deletion.
bool remove_new_plain_file(HANDLE folder, const std::wstring& name, const FILETIME& since) {
    util::ferror err;
    const util::file_handle file = util::open_file_in(folder, name, DELETE, util::in_folder::open_existing, err);
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || util::kind_in(folder, name, file.get()) != util::entry_kind::file ||
        !GetFileInformationByHandle(file.get(), &info) || info.nNumberOfLinks != 1 ||
        before(info.ftCreationTime, since))
        return false;
    return !ntfile::mark_deleted(file.get());
}

// Deletes a key below HKEY_LOCAL_MACHINE in kSetupRegistryView, its bytes
// passed as they stand; a key with subkeys stays. The leaf is deleted
// through its parent opened in that view, which XP's RegDeleteKeyA can do
// (the parent's path converts as the ANSI call would convert it).
bool delete_setup_key(const std::string& key) {
    const std::size_t sep = key.rfind('\\');
    if (sep == std::string::npos) return RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS;
    HKEY parent = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, util::ansi_to_wide(key.substr(0, sep)).c_str(), 0,
                      KEY_ENUMERATE_SUB_KEYS | kSetupRegistryView, &parent) != ERROR_SUCCESS)
        return false;
    const bool deleted = RegDeleteKeyA(parent, key.c_str() + sep + 1) == ERROR_SUCCESS;
    RegCloseKey(parent);
    return deleted;
}

bool valid_key_path(const std::string& key) {
    return !key.empty() && key.front() != '\\' && key.back() != '\\' && key.find("\\\\") == std::string::npos;
}

// C:\ or \\server\share at the start of a full path; its length, else 0.
std::size_t full_root_length(const std::wstring& full) {
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\' &&
        ((full[0] >= L'a' && full[0] <= L'z') || (full[0] >= L'A' && full[0] <= L'Z')))
        return 3;
    // \\?\ and \\.\ name devices and raw paths: never an install location.
    if (full.size() > 2 && full.compare(0, 2, L"\\\\") == 0 && full[2] != L'?' && full[2] != L'.') {
        const std::size_t server_end = full.find(L'\\', 2);
        if (server_end == std::wstring::npos || server_end == 2) return 0;
        const std::size_t share_end = full.find(L'\\', server_end + 1);
        if (share_end == server_end + 1) return 0;
        return share_end == std::wstring::npos ? full.size() : share_end;
    }
    return 0;
}

}  // namespace

std::vector<std::string> product_registry_keys() { return {"SOFTWARE\\Zelmora"}; }

std::vector<std::wstring> product_folders() {
    try {
        return {util::common_data_path(std::wstring())};
    } catch (...) {
        return {};
    }
}

std::wstring canonical_path(const std::wstring& path) {
    // Relative text would resolve against whatever the current folder is.
    const bool drive = path.size() >= 3 && path[1] == L':' && util::is_separator(path[2]);
    const bool share = path.size() >= 2 && util::is_separator(path[0]) && util::is_separator(path[1]);
    if (!drive && !share) return std::wstring();
    // Any later ':' names a stream ("keep.txt::$DATA" is the file's own data)
    // or a device, never a plain entry.
    if (path.find(L':', drive ? 2 : 0) != std::wstring::npos) return std::wstring();
    const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return std::wstring();
    std::wstring full(need, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), need, &full[0], nullptr);
    if (n == 0 || n >= need) return std::wstring();
    full.resize(n);
    const std::size_t root = full_root_length(full);
    if (root == 0) return std::wstring();
    while (full.size() > root && full.back() == L'\\') full.pop_back();

    // The long form of the part that exists, the rest as it stands.
    std::wstring head = full, tail;
    for (;;) {
        const DWORD size = GetLongPathNameW(head.c_str(), nullptr, 0);
        if (size) {
            std::wstring longer(size, L'\0');
            const DWORD got = GetLongPathNameW(head.c_str(), &longer[0], size);
            if (got && got < size) {
                longer.resize(got);
                return longer + tail;
            }
        }
        const std::size_t sep = head.rfind(L'\\');
        if (sep == std::wstring::npos || sep < root) return full;
        tail = head.substr(sep) + tail;
        head.resize(sep);
        if (head.size() < root) return full;
    }
}

bool path_within(const std::wstring& child, const std::wstring& folder) {
    if (child.empty() || folder.empty()) return false;
    const std::wstring c = util::upper_invariant(child), f = util::upper_invariant(folder);
    if (c.compare(0, f.size(), f) != 0) return false;
    return c.size() == f.size() || f.back() == L'\\' || c[f.size()] == L'\\';
}

// ---- snapshot

namespace {

// The text of canonical below folder (which it lies in), without a leading
// separator; empty for the folder itself.
std::wstring relative_part(const std::wstring& canonical, const std::wstring& folder) {
    std::size_t start = folder.size();
    if (start < canonical.size() && canonical[start] == L'\\') ++start;
    return canonical.substr(std::min(start, canonical.size()));
}

}  // namespace

folder_identity folder_identity::of(HANDLE held) {
    folder_identity id;
    static_cast<ntfile::identity&>(id) = ntfile::identity_of(held);
    if (!(id.attributes & FILE_ATTRIBUTE_DIRECTORY)) id = folder_identity();
    return id;
}

namespace {

folder_identity identity_of(HANDLE held) { return folder_identity::of(held); }

// Holds the folder that path leads to now, through any links on the way,
// and tells what it is.
util::file_handle hold_reached(const std::wstring& path, folder_identity& id) {
    util::file_handle held;
    ntfile::hold(path, held, ntfile::reach::through_links);
    id = held ? identity_of(held.get()) : folder_identity();
    return held;
}

// Records what lies below at: each folder is held while it is listed, and
// links are recorded, never entered. id, when given, gets what the top
// folder listed is.
void record_tree(const std::wstring& at, const std::wstring& relative, folder_record& r,
                 folder_identity* id = nullptr) {
    util::ferror err;
    const util::file_handle held = util::hold_folder(at, err);
    std::vector<WIN32_FIND_DATAW> names;
    if (!held || !folder_names(at, names)) {
        r.opaque.insert(util::upper_invariant(relative));
        return;
    }
    if (id) *id = identity_of(held.get());
    for (const WIN32_FIND_DATAW& e : names) {
        const std::wstring rel = relative.empty() ? std::wstring(e.cFileName) : relative + L"\\" + e.cFileName;
        r.entries.insert(util::upper_invariant(rel));
        if (util::kind_of(e.dwFileAttributes) == util::entry_kind::folder)
            record_tree(at + L"\\" + e.cFileName, rel, r);
    }
}

folder_record record_folder(const std::wstring& canonical, folder_identity* id = nullptr) {
    folder_record r;
    r.folder = canonical;
    const DWORD a = attributes(canonical);
    r.existed = a != INVALID_FILE_ATTRIBUTES;
    if (util::kind_of(a) == util::entry_kind::folder) record_tree(canonical, std::wstring(), r, id);
    return r;
}

// Records what lies below the held folder (relative to the install folder),
// each level listed through its handle and held relative to the one above:
// no name is looked up by its path.
void record_listed(HANDLE held, const std::wstring& relative, folder_record& r) {
    util::ferror err;
    const std::vector<util::folder_entry> names = util::list_folder(held, err);
    if (err) {
        r.opaque.insert(util::upper_invariant(relative));
        return;
    }
    for (const util::folder_entry& e : names) {
        const std::wstring rel = relative.empty() ? e.name : relative + L"\\" + e.name;
        r.entries.insert(util::upper_invariant(rel));
        if (util::kind_of(e.attributes) != util::entry_kind::folder) continue;
        const util::file_handle below = util::hold_in_folder(held, e, err);
        if (below)
            record_listed(below.get(), rel, r);
        else
            r.opaque.insert(util::upper_invariant(rel));
    }
}

// What the held folder at canonical holds, listed through its handle; id
// gets what it is.
folder_record record_held(const std::wstring& canonical, HANDLE held, folder_identity& id) {
    folder_record r;
    r.folder = canonical;
    r.existed = true;
    id = identity_of(held);
    if (!id.known) {
        r.opaque.insert(std::wstring());
        return r;
    }
    record_listed(held, std::wstring(), r);
    return r;
}

// The folders above a canonical path, below its root: C:\a and C:\a\b for
// C:\a\b\c.
std::vector<std::wstring> ancestors(const std::wstring& canonical) {
    std::vector<std::wstring> out;
    const std::size_t root = full_root_length(canonical);
    if (root == 0) return out;
    for (std::size_t sep = canonical.find(L'\\', root + 1); sep != std::wstring::npos;
         sep = canonical.find(L'\\', sep + 1))
        out.push_back(canonical.substr(0, sep));
    return out;
}

}  // namespace

bool folder_record::had(const std::wstring& canonical) const {
    if (folder.empty() || !path_within(canonical, folder)) return false;
    if (canonical.size() == folder.size()) return existed;
    const std::wstring rel = util::upper_invariant(relative_part(canonical, folder));
    if (entries.count(rel)) return true;
    for (const std::wstring& o : opaque)
        if (o.empty() || rel == o || rel.compare(0, o.size() + 1, o + L"\\") == 0) return true;
    return false;
}

install_snapshot install_snapshot::take(const std::wstring& folder, const std::vector<std::string>& registry_keys,
                                        const std::vector<std::wstring>& folders) {
    return take(folder, INVALID_HANDLE_VALUE, registry_keys, folders);
}

install_snapshot install_snapshot::take(const std::wstring& folder, HANDLE held,
                                        const std::vector<std::string>& registry_keys,
                                        const std::vector<std::wstring>& folders) {
    install_snapshot s;
    s.taken_ = true;
    GetSystemTimeAsFileTime(&s.time_);
    const std::wstring canonical = canonical_path(folder);
    if (!canonical.empty()) {
        for (const std::wstring& up : ancestors(canonical))
            if (util::kind_of(attributes(up)) == util::entry_kind::link) s.ancestor_links_.insert(util::upper_invariant(up));
        s.held_ = held && held != INVALID_HANDLE_VALUE;
        s.install_ = s.held_ ? record_held(canonical, held, s.anchor_id_)
                                                          : record_folder(canonical, &s.anchor_id_);
        // A folder that is missing is compared by the nearest one above it
        // that exists: whatever the setup makes must come to lie in there.
        s.anchor_ = canonical;
        if (!s.install_.existed) {
            std::vector<std::wstring> up = ancestors(canonical);
            up.insert(up.begin(), canonical.substr(0, full_root_length(canonical)));
            for (auto at = up.rbegin(); at != up.rend(); ++at) {
                if (attributes(*at) == INVALID_FILE_ATTRIBUTES) continue;
                s.anchor_ = *at;
                hold_reached(*at, s.anchor_id_);
                break;
            }
        }
        const std::wstring list = util::path_combine(canonical, kListName);
        // A list that cannot be read now counts as changed later.
        if (s.held_)
            s.list_existed_ = read_bytes_in(held, kListName, s.list_bytes_, &s.list_time_);
        else if (!is_directory(attributes(list)) && attributes(list) != INVALID_FILE_ATTRIBUTES)
            s.list_existed_ = read_bytes(list, s.list_bytes_, &s.list_time_);
    }
    for (const std::wstring& f : folders) {
        const std::wstring c = canonical_path(f);
        if (!c.empty()) s.products_.push_back(record_folder(c));
    }
    for (const std::string& key : registry_keys) {
        const std::wstring wide = util::ansi_to_wide(key);
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, KEY_READ | kSetupRegistryView, &h) != ERROR_SUCCESS)
            continue;
        s.keys_.insert(util::upper_invariant(wide));
        s.list_keys(h, wide);
        RegCloseKey(h);
    }
    return s;
}

void install_snapshot::list_keys(HKEY key, const std::wstring& path) {
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD size = 256;
        const LONG r = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) return;
        if (r != ERROR_SUCCESS) continue;
        const std::wstring sub = path + L"\\" + std::wstring(name, size);
        keys_.insert(util::upper_invariant(sub));
        HKEY h = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ | kSetupRegistryView, &h) == ERROR_SUCCESS) {
            list_keys(h, sub);
            RegCloseKey(h);
        }
    }
}

bool install_snapshot::existed(const std::wstring& canonical) const {
    return taken_ && install_.had(canonical);
}

bool install_snapshot::key_existed(const std::string& subkey) const {
    return keys_.count(util::upper_invariant(util::ansi_to_wide(subkey))) != 0;
}

bool install_snapshot::rollback_list_unchanged() const {
    if (!list_existed_) return false;
    std::string bytes;
    FILETIME written;
    if (!read_bytes(util::path_combine(install_.folder, kListName), bytes, &written)) return false;
    return CompareFileTime(&written, &list_time_) == 0 && bytes == list_bytes_;
}

// ---- the run

void rollback_sink::pause(unsigned milliseconds) {
    boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
}

class rollback_run {
public:
    rollback_run(const install_snapshot& s, HANDLE place, rollback_sink& sink, const std::vector<std::string>& keys,
                 rollback_result& r)
        : s_(s), install_(s.install_), place_(s.held_ && place && place != INVALID_HANDLE_VALUE ? place : nullptr),
          sink_(sink), keys_(keys), r_(r) {}

    void run(double percent) {
        sink_.show_page();
        if (!s_.taken_ || install_.folder.empty()) return;
        std::vector<util::file_handle> way;
        check_place(way);
        const std::wstring list = util::path_combine(install_.folder, kListName);
        std::string bytes;
        FILETIME written;
        bool changed;
        if (place_) {
            changed = read_bytes_in(way.back().get(), kListName, bytes, &written) &&
                      !(s_.list_existed_ && CompareFileTime(&written, &s_.list_time_) == 0 && bytes == s_.list_bytes_);
        } else {
            util::ferror err;
            changed = util::exists(list, err) && !s_.rollback_list_unchanged();
            // By the wide name, so that any folder name works.
            if (changed && !read_bytes(list, bytes, nullptr)) throw std::runtime_error("RollBack.ini cannot be read");
        }
        way.clear();
        if (changed) {
            act_on_list(bytes);
            percent -= percent * 0.1;
            sink_.show_start_progress(std::max(percent, 50.0));
            r_.list_read = true;
        }
        sink_.pause(500);
        sweep(percent);
        // The folder the setup made goes, when empty, relative to its held
        // parent.
        if (!install_.existed && hold_down_to(util::parent_path(install_.folder), way))
            remove_entry(way.back().get(), install_.folder);
    }

private:
    void act_on_list(const std::string& bytes) {
        const boost::property_tree::ptree tree = read_ini_text(bytes);
        const boost::property_tree::ptree& section = tree.get_child("RollBack");
        if (section.empty()) throw std::runtime_error("RollBack.ini lists nothing");
        pass_folders pass;
        for (const auto& entry : section) {
            const std::string& key = entry.first;
            const std::string value = entry.second.data();
            if (key.compare(0, 5, "Rege_") == 0)
                delete_key(value);
            else if (key.compare(0, 5, "File_") == 0)
                remove_listed(value, pass);
        }
    }

    void delete_key(const std::string& key) {
        bool allowed = false;
        // A product key the snapshot did not see was made by this run, the
        // product key itself included.
        if (valid_key_path(key) && !s_.key_existed(key)) {
            const std::wstring k = util::upper_invariant(util::ansi_to_wide(key));
            for (const std::string& root : keys_) {
                const std::wstring r = util::upper_invariant(util::ansi_to_wide(root));
                if (k == r || (k.size() > r.size() && k.compare(0, r.size(), r) == 0 && k[r.size()] == L'\\'))
                    allowed = true;
            }
        }
        if (!allowed) {
            util::trace("rollback: key not deleted: %s", key.c_str());
            r_.keys_refused.push_back(key);
            return;
        }
        if (delete_setup_key(key)) r_.keys_deleted.push_back(key);
    }

    void remove_listed(const std::string& value, pass_folders& pass) {
        const std::wstring path = canonical_path(util::utf8_to_wide(value));
        if (!path.empty() && path_within(path, install_.folder)) {
            remove_unrecorded(path, pass);
            if (gone_below(path)) r_.files_removed.push_back(path);
            return;
        }
        for (const folder_record& f : s_.products_) {
            if (path.empty() || path.size() == f.folder.size() || !path_within(path, f.folder)) continue;
            std::vector<util::file_handle> way;
            if (f.had(path) || !hold_way(f, path, way)) break;
            if (g_removal_hook) g_removal_hook(path);
            if (!remove_new_plain_file(way.back().get(), util::file_name(path), s_.time_)) break;
            r_.files_removed.push_back(path);
            return;
        }
        util::trace("rollback: file not removed: %s", value.c_str());
        r_.files_refused.push_back(path.empty() ? util::utf8_to_wide(value) : path);
    }

    // The install folder, or the nearest folder above it when it did not
    // exist, is still the one the snapshot saw; it is held in way. When it is
    // not (a link above re-pointed, a folder renamed and another made in its
    // place), the rollback ends here, with nothing more removed.
    void check_place(std::vector<util::file_handle>& way) {
        folder_identity now;
        util::file_handle held;
        if (place_) {
            // The run's hold, never looked up again: the folder opened anew
            // relative to it (a listing of its own, which a copy of the
            // handle would share).
            if (!ntfile::open_entry_in(place_, std::wstring(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, held))
                now = identity_of(held.get());
        } else if (install_.existed) {
            util::ferror err;
            held = util::hold_folder(install_.folder, err);
            if (held) now = identity_of(held.get());
        } else {
            held = hold_reached(s_.anchor_, now);
        }
        if (!now.same(s_.anchor_id_)) {
            r_.folder_changed = true;
            throw std::runtime_error("the install folder is not the one the snapshot saw");
        }
        way.push_back(std::move(held));
    }

    // Holds the folders above the install folder, below its root: the user
    // may write beside them. Each must be a folder, and a link only when it
    // was one at the snapshot (then it is the user's choice of place); and
    // while they are held, the place is checked again (check_place).
    bool hold_ancestors(std::vector<util::file_handle>& way) {
        // The held install folder needs none: its hold pins the way.
        for (const std::wstring& up : place_ ? std::vector<std::wstring>() : ancestors(install_.folder)) {
            util::entry_kind kind;
            util::ferror err;
            util::file_handle held = util::hold_path(up, kind, err);
            if (err || (kind != util::entry_kind::folder &&
                        (kind != util::entry_kind::link || !s_.ancestor_links_.count(util::upper_invariant(up)))))
                return false;
            way.push_back(std::move(held));
        }
        check_place(way);
        return true;
    }

    // Holds the folders that lead to path, which lies strictly below r's
    // folder: for the install folder its ancestors first, then the folder
    // and each folder below it down to path's parent, none of them a link,
    // each opened relative to the one above.
    bool hold_way(const folder_record& r, const std::wstring& path, std::vector<util::file_handle>& way) {
        way.clear();
        if (&r != &install_) {
            const std::wstring rel = relative_part(path, r.folder);
            const std::size_t sep = rel.rfind(L'\\');
            util::ferror err;
            util::file_handle top = util::hold_folder(r.folder, err);
            if (!top) return false;
            way.push_back(std::move(top));
            return hold_below(sep == std::wstring::npos ? std::wstring() : rel.substr(0, sep), way);
        }
        return hold_down_to(util::parent_path(path), way);
    }

    // Holds each folder of below (relative, '\\'-separated) in turn, each
    // relative to the one held last in way.
    static bool hold_below(const std::wstring& below, std::vector<util::file_handle>& way) {
        util::ferror err;
        for (std::size_t start = 0; start < below.size();) {
            std::size_t end = below.find(L'\\', start);
            if (end == std::wstring::npos) end = below.size();
            util::file_handle next = util::hold_in_folder(way.back().get(), below.substr(start, end - start), err);
            if (!next) return false;
            way.push_back(std::move(next));
            start = end + 1;
        }
        return true;
    }

    // Holds the ancestors and the place as checked (in way), then each folder
    // down to path's parent, which lies within the place, in pass (see
    // hold_down_to).
    bool reach_parent(const std::wstring& path, pass_folders& pass, std::vector<util::file_handle>& way) {
        const std::wstring folder = util::parent_path(path);
        if (!hold_ancestors(way)) return false;
        const std::wstring& top = install_.existed ? install_.folder : s_.anchor_;
        if (!path_within(folder, top)) return false;
        return pass.reach(way.back().get(), folder.size() == top.size() ? std::wstring() : relative_part(folder, top));
    }

    // Holds the ancestors, the place as checked (the install folder, or the
    // nearest folder above it that existed at the snapshot) and then each
    // folder down to folder, which lies within the place, relative to the one
    // above: no name on the way is looked up again.
    bool hold_down_to(const std::wstring& folder, std::vector<util::file_handle>& way) {
        if (!hold_ancestors(way)) return false;
        const std::wstring& top = install_.existed ? install_.folder : s_.anchor_;
        if (!path_within(folder, top)) return false;
        return hold_below(folder.size() == top.size() ? std::wstring() : relative_part(folder, top), way);
    }

    // What the snapshot saw below the install folder stays (a folder of it
    // is still entered); anything else goes, the removal hook told first.
    struct unrecorded : util::tree_filter {
        const folder_record* record;
    };
    static util::tree_step unrecorded_step(const util::tree_filter& self, const std::wstring& path) {
        if (static_cast<const unrecorded&>(self).record->had(path)) return util::tree_step::keep;
        if (g_removal_hook) g_removal_hook(path);
        return util::tree_step::remove;
    }

    // Removes path with what lies below it, except what the snapshot saw,
    // each entry relative to its held folder. Links are removed themselves,
    // never followed.
    void remove_unrecorded(const std::wstring& path, pass_folders& pass) {
        std::vector<util::file_handle> way;
        const unrecorded filter{{&unrecorded_step, path}, &install_};
        util::ferror ignored;
        if (path.size() == install_.folder.size()) {
            // The install folder itself: its content, through its held
            // handle; the folder when the setup made it, at the end.
            if (hold_down_to(path, way))
                util::remove_in(way.back().get(), util::removal::content, ignored, &filter);
            return;
        }
        if (reach_parent(path, pass, way))
            util::remove_in(pass.folder(), util::removal::tree, pass.entry(util::file_name(path)), ignored, &filter);
    }

    // Lists what the snapshot did not see below folder, each folder held
    // while it is listed; links are listed, never entered.
    void collect(const std::wstring& folder, std::vector<std::wstring>& out) {
        util::ferror err;
        const util::file_handle held = util::hold_folder(folder, err);
        std::vector<WIN32_FIND_DATAW> names;
        if (!held || !folder_names(folder, names)) return;
        for (const WIN32_FIND_DATAW& e : names) {
            const std::wstring path = folder + L"\\" + e.cFileName;
            if (!install_.had(path)) out.push_back(path);
            if (util::kind_of(e.dwFileAttributes) == util::entry_kind::folder)
                collect(path, out);
        }
    }

    // The same below the held folder, each level listed through its handle
    // and held relative to the one above.
    void collect_held(HANDLE held, const std::wstring& folder, std::vector<std::wstring>& out) {
        util::ferror err;
        for (const util::folder_entry& e : util::list_folder(held, err)) {
            const std::wstring path = folder + L"\\" + e.name;
            if (!install_.had(path)) out.push_back(path);
            if (util::kind_of(e.attributes) != util::entry_kind::folder) continue;
            const util::file_handle below = util::hold_in_folder(held, e, err);
            if (below) collect_held(below.get(), path, out);
        }
    }

    // path (below the install folder) is gone: looked up by its path, or for
    // the held folder through the handles down to its parent.
    bool gone_below(const std::wstring& path) {
        if (!place_) return gone(path);
        std::vector<util::file_handle> way;
        return hold_down_to(util::parent_path(path), way) && util::listed_attributes(way.back().get(), util::file_name(path)) == INVALID_FILE_ATTRIBUTES;
    }

    void sweep(double percent) {
        std::vector<std::wstring> entries;
        {
            std::vector<util::file_handle> way;
            if (hold_ancestors(way)) {
                if (place_)
                    collect_held(way.back().get(), install_.folder, entries);
                else
                    collect(install_.folder, entries);
            }
        }
        const std::size_t n = entries.size();
        r_.swept = n;
        for (int round = 0; round < 9 && !entries.empty(); ++round) {
            ++r_.passes;
            pass_folders pass;
            for (std::size_t i = 0; i < entries.size();) {
                // The place is held and checked again for every attempt: the
                // pauses between them leave time to swap it or a folder
                // above. The folders below it stay held through the pass.
                {
                    std::vector<util::file_handle> way;
                    if (reach_parent(entries[i], pass, way))
                        remove_entry(pass.folder(), pass.entry(util::file_name(entries[i])), entries[i]);
                }
                if (gone_below(entries[i]))
                    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
                else
                    ++i;
                sink_.pause(50);
                sink_.show_progress(std::max(0.0, percent * static_cast<double>(entries.size()) /
                                                      static_cast<double>(n)));
            }
        }
        r_.left = entries.size();
    }

    const install_snapshot& s_;
    const folder_record& install_;
    HANDLE place_;  // the held install folder, or null: by its path
    rollback_sink& sink_;
    const std::vector<std::string>& keys_;
    rollback_result& r_;
};

zminst::seams::removal_fn zminst::seams::set_removal(removal_fn hook) { return std::exchange(g_removal_hook, hook); }

rollback_result roll_back(const install_snapshot& snapshot, double base_percent, rollback_sink& sink,
                          const std::vector<std::string>& registry_keys, HANDLE place) {
    rollback_result result;
    try {
        rollback_run(snapshot, place, sink, registry_keys, result).run(base_percent);
    } catch (const util::interrupt::thread_interrupted&) {
        throw;
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        // Traced without throwing: a failed allocation may be what ended it.
        result.ended_early = true;
        util::trace_failure("the rollback");
    }
    return result;
}

}  // namespace zminst
