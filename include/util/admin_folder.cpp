#include "util/folder.h"

#include <wincrypt.h>

#include <utility>

#include "ntfile/ntfile.h"
#include "util/access_list.h"
#include "util/file.h"
#include "util/path.h"
#include "util/string_conv.h"
#include "util/unique_handle.h"
#include "util/seams.h"

namespace util {

bool detail::random_hex(std::size_t bytes, std::wstring& out) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    std::vector<BYTE> random(bytes);
    const BOOL ok = CryptGenRandom(provider, static_cast<DWORD>(bytes), random.data());
    const DWORD code = GetLastError();
    CryptReleaseContext(provider, 0);
    SetLastError(code);
    if (!ok) return false;
    static const wchar_t digits[] = L"0123456789abcdef";
    for (const BYTE b : random) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return true;
}

namespace {

seams::aside_name_fn aside_named = nullptr;
seams::admin_folder_fn parent_checked = nullptr;

// The random part of a name something is moved aside to: no one can make
// the names a run will take before it takes them.
const std::size_t kAsideRandomBytes = 8;
const int kAsideAttempts = 8;

// Moves what stands at name in the held folder aside, as it stands (a link
// itself, never followed, nothing in it entered), to name, a dot and random
// hex digits there; then lets it go where it can go (a file, a link, an
// empty folder: when its last handle closes). False when nothing could be
// moved.
bool move_aside(HANDLE folder, const std::wstring& name, DWORD listed) {
    // A link the listing shows goes itself, as an entry's removal takes one
    // (Wine shows a link only there, and opens what it points to).
    if (kind_of(listed) == entry_kind::link) {
        ferror err;
        remove_in(folder, removal::entry, name, err);
        return !err;
    }
    file_handle entry;
    if (ntfile::open_entry_in(folder, name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, entry))
        return false;
    for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
        std::wstring aside = concat(name, L".");
        if (!detail::random_hex(kAsideRandomBytes, aside)) return false;
        if (aside_named) aside_named(aside);
        const boost::system::error_code ec = ntfile::rename(entry.get(), folder, aside, false);
        if (!ec) {
            ntfile::mark_deleted(entry.get());
            return true;
        }
        if (ec.value() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool is_hex(const std::wstring& text) {
    return !text.empty() && text.find_first_not_of(L"0123456789abcdef") == std::wstring::npos;
}

const ACCESS_MASK kFolderHold = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// Opens name (listed: what the parent's listing shows of it) as it stands
// and keeps it when it is a plain folder that is the run's own: one the run
// recorded as made (an administrators' folder with the very list may have
// been made by any elevated program elsewhere and moved in by a user), that
// still holds the administrators' list alone. Invalid otherwise.
file_handle open_if_own(HANDLE parent, const std::wstring& name, DWORD listed, ACCESS_MASK extra,
                        folder_users users = folder_users::none) {
    file_handle entry;
    if (listed == INVALID_FILE_ATTRIBUTES ||
        ntfile::open_entry_in(parent, name, kFolderHold | extra, FILE_SHARE_READ | FILE_SHARE_WRITE, entry))
        return file_handle();
    if (kind_of(detail::handle_attributes(entry.get()), listed) != entry_kind::folder || !is_own(parent, entry.get()) ||
        !detail::holds_admin_folder_list(entry.get(), users))
        entry.reset();
    return entry;
}

bool is_aside_of(const std::wstring& entry, const std::wstring& name) {
    const std::wstring prefix = concat(name, L".");
    return entry.size() > prefix.size() && same_ignoring_case(entry.substr(0, prefix.size()), prefix) &&
           is_hex(entry.substr(prefix.size()));
}

// The folder of the run's own that serves again, with what it holds: the
// one at name, else one the run made under name, a dot and hex digits when
// a user's object held name. Every other such folder of the run's own goes,
// through its own handle and relative to the held parent, and leaves the
// record; a user's object stays as it is. kept gets the name of the one
// kept. A folder users may add to is kept at its name alone, and nothing
// beside it is touched (what was moved aside holds users' files).
file_handle keep_own(HANDLE parent, const std::wstring& name, const std::vector<folder_entry>& entries,
                     folder_users users, std::wstring& kept) {
    file_handle folder = open_if_own(parent, name, listed_in(entries, name), 0, users);
    if (folder) kept = name;
    for (const folder_entry& e : entries) {
        if (users != folder_users::none) break;
        if (!is_aside_of(e.name, name)) continue;
        file_handle own = open_if_own(parent, e.name, e.attributes, DELETE);
        if (!own) continue;
        if (!folder) {
            folder = std::move(own);
            kept = e.name;
            continue;
        }
        ferror ignored;
        remove_in(own.get(), removal::content, ignored);
        if (!ignored) delete_through_handle(own.get(), ignored);
        if (!ignored) forget_own(parent, own.get());
    }
    return folder;
}

// A folder of the run's own made new under name, a dot and random hex
// digits, for when what stands at name cannot go; made gets its name.
file_handle make_fresh(HANDLE parent, const std::wstring& name, PSECURITY_DESCRIPTOR sd, std::wstring& made) {
    for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
        std::wstring fresh = concat(name, L".");
        if (!detail::random_hex(kAsideRandomBytes, fresh)) break;
        ferror err;
        file_handle folder = make_folder_in(parent, fresh, sd, err);
        if (folder) {
            made.swap(fresh);
            return folder;
        }
        if (err.code() != ERROR_ALREADY_EXISTS) break;
    }
    return file_handle();
}

}  // namespace

file_handle make_folder_in(HANDLE parent, const std::wstring& name, PSECURITY_DESCRIPTOR sd, ferror& err) {
    err.clear();
    const ULONG kFileCreate = 2, kDirectoryFile = 0x1;
    file_handle folder;
    if (const boost::system::error_code ec = ntfile::open_or_make_in(
            parent, name, kFolderHold, FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate, kDirectoryFile, folder, sd)) {
        err = ferror(ec.value(), L"Can't create directories");
        return file_handle();
    }
    if (sd) detail::tell_made(folder.get(), sd);
    return folder;
}

seams::aside_name_fn seams::set_aside_name(aside_name_fn hook) { return std::exchange(aside_named, hook); }
seams::admin_folder_fn seams::set_admin_folder(admin_folder_fn hook) {
    return std::exchange(parent_checked, hook);
}

admin_data_folder prepare_admin_folder(const std::wstring& common_app_data, const std::wstring& name,
                                       folder_users users) {
    admin_data_folder out;
    if (common_app_data.empty() || name.empty()) return out;
    const std::wstring shared = path_combine(common_app_data, kSharedFolderName);
    ferror err;
    // The common application-data folder is the system's: KavroZM may be
    // made and held there by name.
    if (!exists(shared, err)) CreateDirectoryW(shared.c_str(), nullptr);
    file_handle parent = hold_folder(shared, err);
    if (!parent) return out;
    if (parent_checked) parent_checked(shared);
    // Owned by Administrators, a protected list given in the create call: no
    // one else ever held the folder, so no handle opened while it was
    // someone else's can reach it. Users are let in later, through the
    // folder's handle (open_admin_folder_to_users), once the names the run
    // reserves in it are taken.
    DWORD refused = 0;
    const local_ptr<void> sd = detail::admin_folder_descriptor(folder_users::none, refused);
    if (!sd) return out;
    file_handle folder;
    std::wstring held_name = name;
    // A folder of the run's own kept to itself, found as it stands, serves
    // again (with what an earlier start downloaded); anything else at the
    // name (a user's folder, a link, a file, a folder others may add to) is
    // outside input and goes aside first. Something put there again
    // meanwhile goes too, once.
    for (int attempt = 0;; ++attempt) {
        const std::vector<folder_entry> entries = list_folder(parent.get(), err);
        if (err) return out;
        if (attempt == 0) {
            folder = keep_own(parent.get(), name, entries, users, held_name);
            if (folder) break;
        }
        folder = make_folder_in(parent.get(), name, sd.get(), err);
        if (folder) {
            record_own(parent.get(), folder.get());
            break;
        }
        if (attempt == 2 || !move_aside(parent.get(), name, listed_in(entries, name))) {
            // No name that only the run uses is fixed: when a user's object
            // holds this one, a fresh folder of the run's own serves, found
            // again by the next start.
            if (users != folder_users::none) return out;
            folder = make_fresh(parent.get(), name, sd.get(), held_name);
            if (!folder) return out;
            record_own(parent.get(), folder.get());
            break;
        }
    }
    // The name must still lead to the folder held: one made a link or a
    // mount point meanwhile would send whatever uses the path elsewhere.
    const file_handle again = hold_folder(shared, err);
    if (!again || !same_object(again.get(), parent.get())) return out;
    out.held.push_back(std::move(parent));
    out.held.push_back(std::move(folder));
    out.path = path_combine(shared, held_name);
    return out;
}

}  // namespace util
