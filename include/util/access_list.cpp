#include "util/access_list.h"

#include <aclapi.h>
#include <shlobj.h>

#include <cstring>
#include <utility>

#include "util/file.h"
#include "util/folder.h"
#include "util/path.h"
#include "util/string_conv.h"
#include "util/seams.h"

namespace util {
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

seams::security_calls security = {&system_read_security, &system_write_security, nullptr};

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
const BYTE kBuiltinUsers[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};  // S-1-5-32-545
// S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464, the
// system's installer service.
const BYTE kTrustedInstaller[] = {1,    6,    0,    0,    0,    0, 0,    5,    0x50, 0,    0,
                                  0,    0xb5, 0x89, 0xfb, 0x38, 0x19, 0x84, 0xc2, 0xcb, 0x5c, 0x6c,
                                  0x23, 0x6d, 0x57, 0,    0x77, 0x6e, 0xc0, 2,    0x64, 0x87};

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

// A self-relative descriptor of list (built by build_list, maybe with
// entries appended), owned by owner when not null, with the control bits
// given, in one block of LocalAlloc's; null with the system's code in result.
local_ptr<void> descriptor_block(std::vector<BYTE>& list, const BYTE* owner, SECURITY_DESCRIPTOR_CONTROL control,
                                 DWORD& result) {
    result = 0;
    fill_header(list);
    const std::size_t owner_size = owner ? sid_size(owner) : 0, header = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    local_ptr<void> block(LocalAlloc(LMEM_ZEROINIT, header + owner_size + list.size()));
    if (!block) {
        result = ERROR_NOT_ENOUGH_MEMORY;
        return block;
    }
    auto* const base = static_cast<BYTE*>(block.get());
    auto* const sd = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(block.get());
    sd->Revision = SECURITY_DESCRIPTOR_REVISION;
    sd->Control = SE_SELF_RELATIVE | SE_DACL_PRESENT | control;
    if (owner) {
        sd->Owner = static_cast<DWORD>(header);
        memcpy(base + header, owner, owner_size);
    }
    sd->Dacl = static_cast<DWORD>(header + owner_size);
    memcpy(base + header + owner_size, list.data(), list.size());
    return block;
}

}  // namespace

seams::security_calls seams::set_security_calls(security_calls calls) {
    const security_calls real{&system_read_security, &system_write_security, nullptr};
    return std::exchange(security, calls.read ? calls : real);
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
        const descriptor_ptr sd =
            descriptor_block(list, nullptr, old.control & (SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED), result);
        if (sd) result = security.write(object.get(), DACL_SECURITY_INFORMATION, sd.get());
    }
    if (result) err = ferror(static_cast<std::int32_t>(result), kSetFailed);
}

void grant_user_access(const std::wstring& path, ferror& err) {
    entry_kind kind;
    const file_handle object = open_path_entry(path, READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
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

namespace {

// Full control for everything made inside a folder of the run's own.
const ACCESS_MASK kFolderRights = FILE_ALL_ACCESS;
const BYTE kInherited = CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE;

// The list of a folder the elevated run keeps to itself (admins_only_list
// with full control, inherited), and authenticated users may open the
// folder, list it and make files in it, on the folder alone: they may
// neither delete what others made, nor change the folder, nor make folders.
// What a user makes there is theirs alone (CREATOR OWNER, files only);
// nothing of one user's reaches another by inheritance.
std::vector<BYTE> users_may_add_files_list() {
    const ACCESS_MASK add_files = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const ace_row rows[] = {
        {ACCESS_ALLOWED_ACE_TYPE, kFolderRights, kAdmins, kInherited},
        {ACCESS_ALLOWED_ACE_TYPE, kFolderRights, kSystem, kInherited},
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

}  // namespace

std::vector<BYTE> detail::admins_only_list(ACCESS_MASK rights, BYTE inheritance) {
    const ace_row rows[] = {
        {ACCESS_ALLOWED_ACE_TYPE, rights, kAdmins, inheritance},
        {ACCESS_ALLOWED_ACE_TYPE, rights, kSystem, inheritance},
    };
    return build_list(rows, 2);
}

local_ptr<void> admins_only_descriptor(ACCESS_MASK rights, BYTE inheritance, DWORD& result) {
    std::vector<BYTE> list = detail::admins_only_list(rights, inheritance);
    return descriptor_block(list, kAdmins, SE_DACL_PROTECTED, result);
}

local_ptr<void> detail::admin_folder_descriptor(folder_users users, DWORD& result) {
    if (users == folder_users::none) return admins_only_descriptor(kFolderRights, kInherited, result);
    std::vector<BYTE> list = users_may_add_files_list();
    return descriptor_block(list, kAdmins, SE_DACL_PROTECTED, result);
}

local_ptr<void> install_level_descriptor(DWORD& result) {
    const ace_row rows[] = {
        {ACCESS_ALLOWED_ACE_TYPE, kFolderRights, kAdmins, kInherited},
        {ACCESS_ALLOWED_ACE_TYPE, kFolderRights, kSystem, kInherited},
        {ACCESS_ALLOWED_ACE_TYPE, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kBuiltinUsers, kInherited},
    };
    std::vector<BYTE> list = build_list(rows, 3);
    return descriptor_block(list, kAdmins, SE_DACL_PROTECTED, result);
}

namespace {
bool is_sid(const BYTE* sid, const BYTE* known, std::size_t size) {
    return sid_size(sid) == size && memcmp(sid, known, size) == 0;
}
bool changes_trusted(const BYTE* sid) {
    return is_sid(sid, kAdmins, sizeof kAdmins) || is_sid(sid, kSystem, sizeof kSystem) ||
           is_sid(sid, kTrustedInstaller, sizeof kTrustedInstaller);
}
}  // namespace

folder_trust judge_folder(HANDLE folder) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD result = security.read(folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sd);
    const descriptor_ptr held(sd);
    if (result || !sd) return folder_trust::unreadable;
    const descriptor_parts parts = parts_of(sd);
    if (!parts.owner || !changes_trusted(parts.owner)) return folder_trust::foreign_owner;
    if (!parts.dacl) return folder_trust::others_may_change;
    const ACCESS_MASK change = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                               GENERIC_WRITE | GENERIC_ALL;
    bool others = false;
    each_ace(parts.dacl, [&](const ACE_HEADER* ace) {
        // Denials only take away; entries for what is made inside do not
        // apply to the folder.
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE)) return;
        const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & change)) return;
        // An entry of another form is read as one for anyone.
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            !changes_trusted(reinterpret_cast<const BYTE*>(&allowed->SidStart)))
            others = true;
    });
    return others ? folder_trust::others_may_change : folder_trust::admins_only;
}

bool detail::holds_admin_folder_list(HANDLE object, folder_users users) {
    // One that users may add to is the run's own also before it was opened
    // to them.
    return holds_exactly(object, admins_only_list(kFolderRights, kInherited)) ||
           (users == folder_users::may_add_files && holds_exactly(object, users_may_add_files_list()));
}

void open_admin_folder_to_users(const admin_data_folder& folder, ferror& err) {
    err.clear();
    // Through a handle of its own that may change the list, on the very
    // folder held (its name cannot change while that is held).
    file_handle writable;
    if (const boost::system::error_code ec =
            ntfile::open_entry_in(folder.parent(), file_name(folder.path), READ_CONTROL | WRITE_DAC,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, writable)) {
        err = ferror(ec.value(), kSetFailed);
        return;
    }
    if (!same_object(writable.get(), folder.folder())) {
        err = ferror(ERROR_INVALID_HANDLE, kSetFailed);
        return;
    }
    DWORD result = 0;
    const descriptor_ptr sd = detail::admin_folder_descriptor(folder_users::may_add_files, result);
    if (sd) result = security.write(writable.get(), DACL_SECURITY_INFORMATION, sd.get());
    if (result) err = ferror(static_cast<std::int32_t>(result), kSetFailed);
}

void detail::tell_made(HANDLE object, PSECURITY_DESCRIPTOR sd) {
    if (security.made) security.made(object, sd);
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
