#include "util/folder.h"

#include <aclapi.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "ntfile/ntfile.h"
#include "util/file.h"
#include "util/path.h"
#include "util/string_conv.h"
#include "util/unique_handle.h"

namespace util {
namespace {

const wchar_t kCreateFailed[] = L"Can't create directories";
const wchar_t kRemoveFailed[] = L"Can't remove the directories";
const wchar_t* const kOpenFailed = L"Can't open file";
const wchar_t kHoldFailed[] = L"Can't open folder";
const wchar_t kDeleteFailed[] = L"Can't delete file";

// The longest path the wide file functions take, in units.
const DWORD kLongestPath = 32768;

DWORD query_module(void* module, wchar_t* buffer, DWORD size) {
    return GetModuleFileNameW(static_cast<HMODULE>(module), buffer, size);
}

DWORD query_temp(void*, wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); }

DWORD system_handle_attributes(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

detail::handle_attributes_query handle_attributes = &system_handle_attributes;
detail::tree_checked_hook tree_checked = nullptr;

}  // namespace

detail::handle_attributes_query detail::set_handle_attributes_query(handle_attributes_query query) {
    return std::exchange(handle_attributes, query ? query : &system_handle_attributes);
}

detail::tree_checked_hook detail::set_tree_checked_hook(tree_checked_hook hook) {
    return std::exchange(tree_checked, hook);
}

entry_kind kind_of(DWORD by_handle, DWORD listed) {
    if (by_handle == INVALID_FILE_ATTRIBUTES || listed == INVALID_FILE_ATTRIBUTES) return entry_kind::unknown;
    if ((by_handle | listed) & FILE_ATTRIBUTE_REPARSE_POINT) return entry_kind::link;
    return (by_handle & listed & FILE_ATTRIBUTE_DIRECTORY) ? entry_kind::folder : entry_kind::file;
}

entry_kind kind_in(HANDLE folder, const std::wstring& name, HANDLE entry) {
    return kind_of(handle_attributes(entry), listed_attributes(folder, name));
}

namespace {

// Why an entry of that kind cannot be held as a folder; 0 for a folder.
DWORD not_a_folder(entry_kind kind) {
    return kind == entry_kind::folder ? 0
           : kind == entry_kind::link ? kReparsePointRefused
           : kind == entry_kind::file ? ERROR_DIRECTORY
                                      : ERROR_FILE_NOT_FOUND;
}

}  // namespace

file_handle open_entry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                       entry_kind& kind, ferror& err) {
    err.clear();
    kind = entry_kind::unknown;
    file_handle held(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) {
        err = last_error(kOpenFailed);
        return held;
    }
    // While held, the name stays with the object opened, so the attributes
    // by name describe it too.
    const DWORD by_handle = handle_attributes(held.get());
    kind = kind_of(by_handle, by_handle == INVALID_FILE_ATTRIBUTES ? by_handle : GetFileAttributesW(path.c_str()));
    if (kind == entry_kind::unknown) err = last_error(kOpenFailed);
    return held;
}

file_handle hold_path(const std::wstring& path, entry_kind& kind, ferror& err, DWORD extra_access) {
    // FILE_LIST_DIRECTORY: an open for attributes alone takes no part in the
    // sharing rules, and the folder could still be renamed.
    file_handle held = open_entry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE | extra_access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, kind, err);
    if (err) err = ferror(err.code(), kHoldFailed);
    return held;
}

file_handle hold_folder(const std::wstring& path, ferror& err, DWORD extra_access) {
    entry_kind kind;
    file_handle held = hold_path(path, kind, err, extra_access);
    if (!err && not_a_folder(kind)) err = ferror(static_cast<std::int32_t>(not_a_folder(kind)), kHoldFailed);
    if (err) held.reset();
    return held;
}

void delete_through_handle(HANDLE file, ferror& err) {
    err.clear();
    if (const boost::system::error_code ec = ntfile::mark_deleted(file)) err = ferror(ec.value(), kDeleteFailed);
}

file_handle open_in_folder(HANDLE folder, const std::wstring& name, DWORD access, in_folder disposition,
                           ferror& err) {
    err.clear();
    const bool create_new = disposition == in_folder::create_new;
    const ULONG kFileOpen = 1, kFileCreate = 2, kDeleteOnClose = 0x00001000;
    file_handle opened;
    const boost::system::error_code ec =
        ntfile::open(folder, name, access | (create_new ? DELETE : 0), FILE_SHARE_READ,
                          create_new ? kFileCreate : kFileOpen, opened, create_new ? kDeleteOnClose : 0);
    if (ec) {
        // As CreateFileW's CREATE_NEW reports a name that is taken.
        const int code = ec.value() == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : ec.value();
        err = ferror(static_cast<std::int32_t>(code), kOpenFailed);
        return file_handle();
    }
    return opened;
}

const wchar_t detail::kWritableProbeName[] = L"FD54EB5F-991C-403B-A57F-176448913B81";

namespace {
std::atomic<detail::writable_probe_hook> g_writable_probe_made{nullptr};
}  // namespace

void create_dirs(const std::wstring& folder, ferror& err) {
    err.clear();
    ferror ignored;
    if (exists(folder, ignored) || is_root(folder)) return;
    const std::wstring parent = parent_path(folder);
    // "Z:foo" or a bare name: nothing above it to create first.
    if (parent == folder) {
        err = ferror(ERROR_PATH_NOT_FOUND, kCreateFailed);
        return;
    }
    if (!exists(parent, ignored)) {
        create_dirs(parent, err);
        if (err) return;
    }
    // 183: made meanwhile by someone else, which is just as good.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        err = last_error(kCreateFailed);
}

namespace {

const wchar_t kListFailed[] = L"Can't list folder";

bool absent(const boost::system::error_code& ec) {
    return ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND;
}

// A folder of a removal walk, held without delete sharing while what it
// listed goes: the levels entered are kept on the heap, one handle each,
// never on the stack.
struct walk_level {
    HANDLE folder;
    file_handle held;  // the walk's own; the top of empty_folder is the caller's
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
    if (const boost::system::error_code ec = ntfile::open_entry(
            folder, name, (going ? DELETE : 0) | (listed_folder ? FILE_LIST_DIRECTORY : 0),
            FILE_SHARE_READ | FILE_SHARE_WRITE | (listed_folder ? 0 : FILE_SHARE_DELETE), entry)) {
        if (!absent(ec)) err = ferror(ec.value(), descend ? kRemoveFailed : kDeleteFailed);
        return;
    }
    const bool is_folder = kind_of(handle_attributes(entry.get()), listed) == entry_kind::folder;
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

file_handle hold_in_folder(HANDLE parent, const std::wstring& name, ferror& err) {
    return hold_in_folder(parent, folder_entry{name, listed_attributes(parent, name)}, err);
}

file_handle hold_in_folder(HANDLE parent, const folder_entry& entry, ferror& err) {
    err.clear();
    file_handle opened;
    if (const boost::system::error_code ec = ntfile::open_entry(parent, entry.name,
                                                                     FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, opened)) {
        err = ferror(ec.value(), kHoldFailed);
        return file_handle();
    }
    if (const DWORD refused = not_a_folder(kind_of(handle_attributes(opened.get()), entry.attributes))) {
        err = ferror(static_cast<std::int32_t>(refused), kHoldFailed);
        return file_handle();
    }
    return opened;
}

std::vector<folder_entry> list_folder(HANDLE folder, ferror& err) {
    err.clear();
    std::vector<folder_entry> out;
    if (const boost::system::error_code ec = ntfile::list(folder, out)) err = ferror(ec.value(), kListFailed);
    return out;
}

DWORD listed_in(const std::vector<folder_entry>& listing, const std::wstring& name) {
    for (const folder_entry& e : listing)
        if (lstrcmpiW(e.name.c_str(), name.c_str()) == 0) return e.attributes;
    return INVALID_FILE_ATTRIBUTES;
}

DWORD listed_attributes(HANDLE folder, const std::wstring& name) {
    std::vector<folder_entry> found;
    if (ntfile::list(folder, found)) return INVALID_FILE_ATTRIBUTES;
    return listed_in(found, name);
}

void remove_entry_in(HANDLE folder, const std::wstring& name, ferror& err) {
    remove_entry_in(folder, folder_entry{name, listed_attributes(folder, name)}, err);
}

void remove_entry_in(HANDLE folder, const folder_entry& entry, ferror& err) {
    remove_at(folder, entry, false, entry.name, nullptr, err);
}

void remove_tree_in(HANDLE folder, const std::wstring& name, ferror& err, const tree_filter* filter) {
    remove_tree_in(folder, folder_entry{name, listed_attributes(folder, name)}, err, filter);
}

void remove_tree_in(HANDLE folder, const folder_entry& entry, ferror& err, const tree_filter* filter) {
    remove_at(folder, entry, true, filter ? filter->top : entry.name, filter, err);
}

void empty_folder(HANDLE folder, ferror& err, const tree_filter* filter) {
    err.clear();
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
    const file_handle held(CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const DWORD listed = held && !name.empty() && parent != folder ? listed_attributes(held.get(), name)
                                                                    : INVALID_FILE_ATTRIBUTES;
    // As the search of folder\* reports a missing folder, and a file.
    if (listed == INVALID_FILE_ATTRIBUTES || !(listed & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        err = ferror(listed == INVALID_FILE_ATTRIBUTES ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY, kRemoveFailed);
        return;
    }
    remove_at(held.get(), folder_entry{name, listed_attributes(held.get(), name)}, true, folder, nullptr, err);
}

std::wstring special_folder(int csidl, ferror& err) {
    err.clear();
    wchar_t buffer[MAX_PATH] = {};
    SetLastError(0);
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, TRUE)) {
        err = last_error(L"Can't get special folder path");
        return std::wstring();
    }
    return std::wstring(buffer, std::find(buffer, buffer + MAX_PATH, L'\0'));
}

std::wstring special_folder(int csidl) {
    ferror err;
    std::wstring path = special_folder(csidl, err);
    throw_if(err);
    return path;
}

std::wstring common_data_path(const std::wstring& sub_path) {
    return path_combine(special_folder(CSIDL_COMMON_APPDATA), kSharedFolderName, sub_path);
}

std::wstring detail::query_growing_path(path_query query, void* context,
                                        const std::wstring& message, ferror& err) {
    err.clear();
    DWORD size = MAX_PATH;
    for (;;) {
        std::wstring buffer(size, L'\0');
        SetLastError(0);
        const DWORD n = query(context, &buffer[0], size);
        if (n == 0) {
            err = last_error(message);
            return std::wstring();
        }
        // Only a result shorter than the buffer is whole; the system may
        // leave a cut one without its NUL.
        if (n < size) {
            buffer.resize(n);
            return buffer;
        }
        if (size >= kLongestPath) {
            err = ferror(ERROR_INSUFFICIENT_BUFFER, message);
            return std::wstring();
        }
        size = std::min(kLongestPath, std::max(size * 2, n + 1));
    }
}

std::wstring module_path(HMODULE module, ferror& err) {
    return detail::query_growing_path(&query_module, module, L"Can't get module path", err);
}

std::wstring module_folder(HMODULE module, ferror& err) {
    return parent_path(module_path(module, err));
}

std::wstring temp_path(ferror& err) {
    return detail::query_growing_path(&query_temp, nullptr, L"Can't get the temporary folder path", err);
}

std::wstring temp_path() {
    ferror err;
    std::wstring path = temp_path(err);
    throw_if(err);
    return path;
}

namespace {

const wchar_t* const kSetFailed = L"Can't set security information into named object";

DWORD system_read_security(HANDLE object, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR* sd) {
    return GetSecurityInfo(object, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, sd);
}

// NtSetSecurityObject underneath: unlike SetSecurityInfo and
// SetNamedSecurityInfo it sets the object alone and never rewrites the lists
// of what lies below.
DWORD system_write_security(HANDLE object, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR sd) {
    return SetKernelObjectSecurity(object, parts, sd) ? 0 : GetLastError();
}

detail::security_calls security = {&system_read_security, &system_write_security, nullptr};

using descriptor_ptr = local_ptr<void>;

// The parts of a self-relative descriptor, as the security calls give it.
struct descriptor_parts {
    const BYTE* owner = nullptr;
    const ACL* dacl = nullptr;  // also when none or a null list
    SECURITY_DESCRIPTOR_CONTROL control = 0;
};
descriptor_parts parts_of(const void* sd) {
    descriptor_parts parts;
    const auto* relative = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(sd);
    if (!relative || !(relative->Control & SE_SELF_RELATIVE)) return parts;
    const auto* base = static_cast<const BYTE*>(sd);
    parts.control = relative->Control;
    if (relative->Owner) parts.owner = base + relative->Owner;
    if ((relative->Control & SE_DACL_PRESENT) && relative->Dacl)
        parts.dacl = reinterpret_cast<const ACL*>(base + relative->Dacl);
    return parts;
}

// Gives the entries of list (none when null) to visit, one after the other.
template <class Visit>
void each_ace(const ACL* list, Visit visit) {
    const BYTE* at = list ? reinterpret_cast<const BYTE*>(list + 1) : nullptr;
    for (WORD i = 0; list && i < list->AceCount; ++i) {
        const auto* ace = reinterpret_cast<const ACE_HEADER*>(at);
        at += ace->AceSize;
        visit(ace);
    }
}

// The accounts in the lists built here, as SIDs under the NT authority.
const BYTE kGuests[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x22, 2, 0, 0};  // S-1-5-32-546
const BYTE kAnonymous[] = {1, 1, 0, 0, 0, 0, 0, 5, 7, 0, 0, 0};              // S-1-5-7
const BYTE kUsers[] = {1, 1, 0, 0, 0, 0, 0, 5, 11, 0, 0, 0};                 // S-1-5-11
const BYTE kAdmins[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};  // S-1-5-32-544
const BYTE kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};                // S-1-5-18
const BYTE kCreatorOwner[] = {1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};           // S-1-3-0

std::size_t sid_size(const BYTE* sid) { return 8 + 4 * sid[1]; }

struct ace_row {
    BYTE type;
    ACCESS_MASK mask;
    const BYTE* sid;
    BYTE flags = CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE;
};

// The header of the ACL that list holds, for the entries behind it.
void fill_header(std::vector<BYTE>& list) {
    auto* acl = reinterpret_cast<ACL*>(&list[0]);
    acl->AclRevision = ACL_REVISION_DS;
    acl->AclSize = static_cast<WORD>(list.size());
    acl->AceCount = 0;
    for (std::size_t at = sizeof(ACL); at < list.size(); at += reinterpret_cast<ACE_HEADER*>(&list[at])->AceSize)
        ++acl->AceCount;
}

// An ACL of the rows, each with its inheritance flags.
std::vector<BYTE> build_list(const ace_row* rows, int count) {
    std::vector<BYTE> list(sizeof(ACL));
    for (int i = 0; i < count; ++i) {
        const std::size_t at = list.size(), sid = sid_size(rows[i].sid);
        list.resize(at + offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid);
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(&list[at]);
        ace->Header.AceType = rows[i].type;
        ace->Header.AceFlags = rows[i].flags;
        ace->Header.AceSize = static_cast<WORD>(list.size() - at);
        ace->Mask = rows[i].mask;
        memcpy(&ace->SidStart, rows[i].sid, sid);
    }
    fill_header(list);
    return list;
}

// A descriptor of list (built by build_list, maybe with entries appended),
// with the control bits given, and owner when not null; sd points into both.
DWORD make_descriptor(SECURITY_DESCRIPTOR& sd, std::vector<BYTE>& list, const BYTE* owner,
                      SECURITY_DESCRIPTOR_CONTROL control) {
    fill_header(list);
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<ACL*>(&list[0]), FALSE))
        return GetLastError();
    sd.Control |= control;
    sd.Owner = const_cast<BYTE*>(owner);
    return 0;
}

}  // namespace

detail::security_calls detail::set_security_calls(security_calls calls) {
    return std::exchange(security,
                         calls.read ? calls : security_calls{&system_read_security, &system_write_security, nullptr});
}

std::vector<BYTE> detail::shared_access_list() {
    const ace_row rows[] = {
        {ACCESS_DENIED_ACE_TYPE, GENERIC_ALL, kGuests},
        {ACCESS_DENIED_ACE_TYPE, GENERIC_ALL, kAnonymous},
        {ACCESS_ALLOWED_ACE_TYPE, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE, kUsers},
        {ACCESS_ALLOWED_ACE_TYPE, GENERIC_ALL, kAdmins},
    };
    return build_list(rows, 4);
}

void grant_user_access(const file_handle& object, ferror& err) {
    err.clear();
    PSECURITY_DESCRIPTOR old_sd = nullptr;
    DWORD result = security.read(object.get(), DACL_SECURITY_INFORMATION, &old_sd);
    const descriptor_ptr old_held(old_sd);
    if (!result) {
        // Behind ours the entries the object inherits, which stay as the
        // system itself keeps them when it replaces the explicit ones.
        const descriptor_parts old = parts_of(old_sd);
        std::vector<BYTE> list = detail::shared_access_list();
        each_ace(old.dacl, [&list](const ACE_HEADER* ace) {
            const auto* bytes = reinterpret_cast<const BYTE*>(ace);
            if (ace->AceFlags & INHERITED_ACE) list.insert(list.end(), bytes, bytes + ace->AceSize);
        });
        SECURITY_DESCRIPTOR sd;
        result = make_descriptor(sd, list, nullptr, old.control & (SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED));
        if (!result) result = security.write(object.get(), DACL_SECURITY_INFORMATION, &sd);
    }
    if (result) err = ferror(static_cast<std::int32_t>(result), kSetFailed);
}

void grant_user_access(const std::wstring& path, ferror& err) {
    entry_kind kind;
    const file_handle object = open_entry(path, READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          OPEN_EXISTING, kind, err);
    // A plain folder, or a file with no other name: never what a link or a
    // hard link stands for.
    const DWORD refused = err || kind == entry_kind::folder ? 0 : check_sole_file(object.get(), kind);
    if (refused) err = ferror(static_cast<std::int32_t>(refused), kSetFailed);
    if (err) {
        err = ferror(err.code(), kSetFailed);
        return;
    }
    grant_user_access(object, err);
}

bool same_object(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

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

detail::aside_name_hook aside_named = nullptr;
detail::admin_folder_hook parent_checked = nullptr;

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
    // A link the listing shows goes itself, as remove_entry_in removes one
    // (Wine shows a link only there, and opens what it points to).
    if (listed != INVALID_FILE_ATTRIBUTES && (listed & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ferror err;
        remove_entry_in(folder, name, err);
        return !err;
    }
    file_handle entry;
    if (ntfile::open_entry(folder, name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, entry))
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

// The list of a folder the elevated run keeps to itself: Administrators and
// SYSTEM alone, full control, inherited by everything made inside.
std::vector<BYTE> admins_only_list() {
    const ace_row rows[] = {
        {ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, kAdmins},
        {ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, kSystem},
    };
    return build_list(rows, 2);
}

// The same, and authenticated users may open the folder, list it and make
// files in it, on the folder alone: they may neither delete what others
// made, nor change the folder, nor make folders. What a user makes there
// is theirs alone (CREATOR OWNER, files only); nothing of one user's
// reaches another by inheritance.
std::vector<BYTE> users_may_add_files_list() {
    const ACCESS_MASK add_files = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const ace_row rows[] = {
        {ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, kAdmins},
        {ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, kSystem},
        {ACCESS_ALLOWED_ACE_TYPE, add_files, kUsers, 0},
        {ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, kCreatorOwner, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE},
    };
    return build_list(rows, 4);
}

// The entries of list, as bytes, one after the other.
std::vector<BYTE> entries_of(const ACL* list) {
    std::vector<BYTE> out;
    each_ace(list, [&out](const ACE_HEADER* ace) {
        const auto* bytes = reinterpret_cast<const BYTE*>(ace);
        out.insert(out.end(), bytes, bytes + ace->AceSize);
    });
    return out;
}

// Whether the object, read through its handle, is owned by Administrators
// and holds exactly list, protected: what no ordinary user can have made or
// set (no such user may own an object as Administrators), so no one else
// ever held it.
bool holds_exactly(HANDLE object, std::vector<BYTE> list) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD result = security.read(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sd);
    const descriptor_ptr held(sd);
    if (result) return false;
    const descriptor_parts parts = parts_of(sd);
    fill_header(list);
    return parts.owner && parts.dacl && (parts.control & SE_DACL_PROTECTED) &&
           sid_size(parts.owner) == sizeof kAdmins && memcmp(parts.owner, kAdmins, sizeof kAdmins) == 0 &&
           entries_of(parts.dacl) == entries_of(reinterpret_cast<const ACL*>(&list[0]));
}

bool is_hex(const std::wstring& text) {
    return !text.empty() && text.find_first_not_of(L"0123456789abcdef") == std::wstring::npos;
}

const ACCESS_MASK kFolderHold = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// Opens name (listed: what the parent's listing shows of it) as it stands
// and keeps it when it is a plain folder that is the run's own; invalid
// otherwise.
file_handle open_if_own(HANDLE parent, const std::wstring& name, DWORD listed, ACCESS_MASK extra) {
    file_handle entry;
    if (listed == INVALID_FILE_ATTRIBUTES ||
        ntfile::open_entry(parent, name, kFolderHold | extra, FILE_SHARE_READ | FILE_SHARE_WRITE, entry))
        return file_handle();
    if (kind_of(handle_attributes(entry.get()), listed) != entry_kind::folder ||
        !holds_exactly(entry.get(), admins_only_list()))
        entry.reset();
    return entry;
}

// What earlier starts moved aside from name and is the run's own (a plain
// folder, judged through its own handle) goes, through that handle and
// relative to the held parent; a user's object stays as it is.
void remove_own_asides(HANDLE parent, const std::wstring& name, const std::vector<folder_entry>& entries) {
    const std::wstring prefix = concat(name, L".");
    for (const folder_entry& e : entries) {
        if (e.name.size() <= prefix.size() || _wcsnicmp(e.name.c_str(), prefix.c_str(), prefix.size()) != 0 ||
            !is_hex(e.name.substr(prefix.size())))
            continue;
        const file_handle own = open_if_own(parent, e.name, e.attributes, DELETE);
        if (!own) continue;
        ferror ignored;
        empty_folder(own.get(), ignored);
        if (!ignored) delete_through_handle(own.get(), ignored);
    }
}

}  // namespace

detail::aside_name_hook detail::set_aside_name_hook(aside_name_hook hook) { return std::exchange(aside_named, hook); }
detail::admin_folder_hook detail::set_admin_folder_hook(admin_folder_hook hook) {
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
    // someone else's can reach it.
    std::vector<BYTE> list = users == folder_users::none ? admins_only_list() : users_may_add_files_list();
    SECURITY_DESCRIPTOR sd;
    if (make_descriptor(sd, list, kAdmins, SE_DACL_PROTECTED)) return out;
    const ULONG kFileCreate = 2, kDirectoryFile = 0x1;
    file_handle folder;
    // A folder of the run's own kept to itself, found as it stands, serves
    // again (with what an earlier start downloaded); anything else at the
    // name (a user's folder, a link, a file, a folder others may add to) is
    // outside input and goes aside first. Something put there again
    // meanwhile goes too, once.
    for (int attempt = 0;; ++attempt) {
        const std::vector<folder_entry> entries = list_folder(parent.get(), err);
        if (err) return out;
        DWORD listed = INVALID_FILE_ATTRIBUTES;
        for (const folder_entry& e : entries)
            if (lstrcmpiW(e.name.c_str(), name.c_str()) == 0) listed = e.attributes;
        if (users == folder_users::none) {
            if (attempt == 0) remove_own_asides(parent.get(), name, entries);
            folder = open_if_own(parent.get(), name, listed, 0);
            if (folder) break;
        }
        if (!ntfile::open_in_folder(parent.get(), name, kFolderHold, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    kFileCreate, kDirectoryFile, folder, &sd)) {
            if (security.made) security.made(folder.get(), &sd);
            break;
        }
        if (attempt == 2 || !move_aside(parent.get(), name, listed)) return out;
    }
    // The name must still lead to the folder held: one made a link or a
    // mount point meanwhile would send whatever uses the path elsewhere.
    const file_handle again = hold_folder(shared, err);
    if (!again || !same_object(again.get(), parent.get())) return out;
    out.held.push_back(std::move(parent));
    out.held.push_back(std::move(folder));
    out.path = path_combine(shared, name);
    return out;
}

bool is_writable(const std::wstring& folder, ferror& err) {
    err.clear();
    const std::wstring root = root_path(folder);
    // "Z:foo" or a bare name has no root to stop the walk below.
    if (root.empty()) {
        err = ferror(ERROR_PATH_NOT_FOUND, kOpenFailed);
        return false;
    }
    if (!exists(root, err)) return false;
    std::wstring at = folder;
    ferror ignored;
    while (!exists(at, ignored)) {
        const std::wstring up = parent_path(at);
        if (up == at) {  // the root went away meanwhile
            err = ferror(ERROR_PATH_NOT_FOUND, kOpenFailed);
            return false;
        }
        at = up;
    }
    // Made new relative to the held folder and deleted when its handle
    // closes, so that neither the making nor the removal looks the name up
    // again: a folder swapped for a link meanwhile redirects neither. An
    // existing file is opened unchanged, never truncated, and stays.
    const file_handle held = hold_folder(at, err);
    file_handle probe;
    if (held) {
        probe = open_in_folder(held.get(), detail::kWritableProbeName, GENERIC_WRITE, in_folder::create_new, err);
        if (err.code() == static_cast<std::int32_t>(ERROR_FILE_EXISTS))
            probe = open_in_folder(held.get(), detail::kWritableProbeName, GENERIC_WRITE, in_folder::open_existing,
                                   err);
    }
    if (!probe) {
        if (err.code() == static_cast<std::int32_t>(ERROR_ACCESS_DENIED)) err.clear();
        return false;
    }
    if (const detail::writable_probe_hook made = g_writable_probe_made.load()) made(at);
    return true;
}

detail::writable_probe_hook detail::set_writable_probe_hook(writable_probe_hook hook) {
    return g_writable_probe_made.exchange(hook);
}

void detail::grant_shared_access(const std::wstring& common_app_data, const std::wstring& path) {
    ferror ignored;
    const std::wstring folder = util::path_combine(common_app_data, kSharedFolderName);
    if (!exists(folder, ignored)) create_dirs(folder, ignored);
    grant_user_access(folder, ignored);
    if (exists(path, ignored)) grant_user_access(path, ignored);
}

void grant_shared_access(const std::wstring& path) {
    detail::grant_shared_access(special_folder(CSIDL_COMMON_APPDATA), path);
}

}  // namespace util

void util_grant_shared_access_a(const char* path) {
    util::grant_shared_access(path ? util::ansi_to_wide(std::string(path)) : std::wstring());
}

void util_grant_shared_access_w(const wchar_t* path) {
    util::grant_shared_access(path ? std::wstring(path) : std::wstring());
}
