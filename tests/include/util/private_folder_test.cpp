/*
 * Tests util::private_folder, a folder created under a parent with an access list that admits only
 * Administrators and SYSTEM, and the shared admins_only_descriptor that builds such lists. Fixture
 * tests run in a ScratchFolder: parents come from create_dirs, and results are read back with
 * present, content, a folder link helper and a security_store. Each test covers one property: the
 * descriptor given at creation, refusal of link or non-folder parents, the handles held on the
 * folder and its parent, which names create_file accepts, and removal on remove() or when the last
 * owner is destroyed after moves.
 */
#include "util/private_folder.h"
#include "util/access_list.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/folder_link.h"
#include "../../support/security_store.h"
#include "scratch_folder.h"

namespace {

using PrivateFolder = ScratchFolder;

// Returns the SID in text form, or ? if the conversion fails. The buffer from
// ConvertSidToStringSidW is copied and then released with LocalFree.
std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// Builds the expected parent for make(): the system Windows directory followed by \Temp. The count
// returned by the call sets the string length, so a failed call, which returns zero, leaves just
// \Temp.
std::wstring system_temp() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    return std::wstring(buffer, n) + L"\\Temp";
}

// Owner Administrators; a protected list of two grants of full control,
// Administrators then SYSTEM, each passed on to what is made inside.
void expect_private(PSECURITY_DESCRIPTOR sd) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    EXPECT_EQ(sid_text(owner), L"S-1-5-32-544");
    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl) << "a null list would grant everyone everything";
    std::vector<std::wstring> granted;
    // Every entry must be a plain allow entry set on the folder itself, not one inherited from the
    // parent, and it must carry both object and container inheritance. The SIDs are collected in
    // entry order, so the final comparison also checks their order.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto* header = static_cast<ACE_HEADER*>(ace);
        ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_FALSE(header->AceFlags & INHERITED_ACE);
        EXPECT_EQ(header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        // The SID begins at SidStart inside the entry. The const_cast is there only because
        // sid_text takes a non-const PSID.
        granted.push_back(sid_text(const_cast<DWORD*>(&allowed->SidStart)));
    }
    EXPECT_EQ(granted, (std::vector<std::wstring>{L"S-1-5-32-544", L"S-1-5-18"}));
}

// make() chooses the name itself. Two calls must give two different folders, both directly under
// the system temp folder.
TEST_F(PrivateFolder, IsMadeNewUnderTheSystemTempWithOnlyAdministratorsAndSystem) {
    util::ferror err;
    util::private_folder a = util::private_folder::make(err);
    ASSERT_TRUE(a.valid()) << err.code();
    util::private_folder b = util::private_folder::make(err);
    ASSERT_TRUE(b.valid()) << err.code();
    EXPECT_NE(a.path(), b.path()) << "a fresh name each time";
    EXPECT_EQ(util::parent_path(a.path()), system_temp());
    const DWORD attributes = GetFileAttributesW(a.path().c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

    // The descriptor given at creation; where the file system keeps
    // descriptors (not under Wine, which neither keeps nor enforces them),
    // the folder's own one read back as well.
    DWORD result = 0;
    // private_folder_access returns the descriptor that creation uses, held in a local_ptr. result
    // carries the error code when the pointer is empty.
    const util::local_ptr<void> given = util::detail::private_folder_access(result);
    ASSERT_TRUE(given) << result;
    expect_private(given.get());
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        std::wstring name = a.path();
        // GetNamedSecurityInfoW takes a non-const name, so a modifiable copy of the path is
        // passed.
        ASSERT_EQ(GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &sd),
                  static_cast<DWORD>(ERROR_SUCCESS));
        expect_private(sd);
        LocalFree(sd);
    }

    const std::wstring path = a.path();
    // After a successful remove the folder is gone from disk and the object holds no path.
    a.remove(err);
    EXPECT_FALSE(err) << err.code();
    EXPECT_FALSE(present(path));
    EXPECT_TRUE(a.path().empty());
}

TEST_F(PrivateFolder, RefusesAParentThatIsALinkOrNoFolder) {
    util::ferror err;
    // Three parents are prepared: a real folder, a plain file and a link pointing at the folder.
    util::create_dirs(at(L"outside"), err);
    put(at(L"file"), "x");
    ASSERT_TRUE(zm_test::make_folder_link(at(L"link"), at(L"outside")));
    struct Case {
        std::wstring parent;
        DWORD code;
    };
    const Case cases[] = {
        {at(L"link"), util::kReparsePointRefused},
        {at(L"file"), ERROR_DIRECTORY},
        {at(L"missing"), ERROR_FILE_NOT_FOUND},
    };
    // Each refusal has its own code. A reparse point gets kReparsePointRefused, a file gets
    // ERROR_DIRECTORY and a missing parent gets ERROR_FILE_NOT_FOUND.
    for (const auto& c : cases) {
        const util::private_folder made = util::private_folder::make_in(c.parent, err);
        EXPECT_FALSE(made.valid()) << c.parent;
        EXPECT_EQ(static_cast<DWORD>(err.code()), c.code) << c.parent;
    }
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(at(L"outside\\*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // Counts the entries in the link's target, skipping names that start with a dot such as . and
    // ..; zero shows that nothing was created through the link.
    int names = 0;
    do names += entry.cFileName[0] != L'.';
    while (FindNextFileW(search, &entry));
    FindClose(search);
    EXPECT_EQ(names, 0) << "nothing made behind the link";
    EXPECT_TRUE(zm_test::remove_link(at(L"link")));
}

// The list is the create call's own: the folder is never someone else's,
// not even for a moment.
TEST_F(PrivateFolder, ItsListIsGivenInTheCreateCall) {
    zm_test::security_store store;
    util::ferror err;
    util::create_dirs(at(L"parent"), err);
    const util::private_folder made = util::private_folder::make_in(at(L"parent"), err);
    ASSERT_TRUE(made.valid()) << err.code();
    // The stored descriptor must match this SDDL exactly: owner BA, and a protected list that
    // gives full file access with object and container inheritance to BA and then SY.
    EXPECT_EQ(store.get(made.path()), store.normal(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"));
}

// While a private_folder lives, neither it nor its parent can be renamed. remove() releases both,
// after which the parent can be moved.
TEST_F(PrivateFolder, HoldsItselfAndItsParentWhileItLives) {
    util::ferror err;
    util::create_dirs(at(L"parent"), err);
    util::private_folder made = util::private_folder::make_in(at(L"parent"), err);
    ASSERT_TRUE(made.valid()) << err.code();
    EXPECT_FALSE(MoveFileW(at(L"parent").c_str(), at(L"moved").c_str())) << "the parent is held";
    EXPECT_FALSE(MoveFileW(made.path().c_str(), at(L"parent\\moved").c_str())) << "the folder is held";
    EXPECT_TRUE(present(made.path()));
    made.remove(err);
    EXPECT_FALSE(err);
    EXPECT_TRUE(MoveFileW(at(L"parent").c_str(), at(L"moved").c_str())) << "released with the folder";
}

TEST_F(PrivateFolder, CreatesFilesNewInside) {
    util::ferror err;
    util::create_dirs(at(L"parent"), err);
    const util::private_folder made = util::private_folder::make_in(at(L"parent"), err);
    ASSERT_TRUE(made.valid());
    // create_file creates a new file directly inside the folder, with the given access and
    // sharing, and returns its handle.
    util::file_handle file = made.create_file(L"setup.exe", GENERIC_WRITE, FILE_SHARE_READ, err);
    ASSERT_TRUE(file.valid()) << err.code();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file.get(), "MZ", 2, &n, nullptr));
    file.close();
    EXPECT_EQ(content(made.path() + L"\\setup.exe"), "MZ");

    // Each of these names must fail with an error set: an existing name, an empty name, a step up
    // with .., a slash separator, and a name with a colon. Only a single plain component that is
    // new can be created.
    const std::wstring refused[] = {L"setup.exe", L"", L"..\\escape", L"a/b", L"x:stream"};
    for (const auto& name : refused) {
        const util::file_handle again = made.create_file(name, GENERIC_WRITE, 0, err);
        EXPECT_FALSE(again.valid()) << name;
        EXPECT_TRUE(err) << name;
    }
    EXPECT_EQ(content(made.path() + L"\\setup.exe"), "MZ") << "an existing file is never reopened";
    // Names that differ only in case collide, and the failure is reported as ERROR_FILE_EXISTS.
    const util::file_handle taken = made.create_file(L"SETUP.EXE", GENERIC_WRITE, 0, err);
    EXPECT_FALSE(taken.valid());
    EXPECT_EQ(err.code(), ERROR_FILE_EXISTS) << "a name is taken whatever its case";
    EXPECT_FALSE(present(at(L"parent\\escape")));
}

// The scope ends with the last owner's destructor, so its effect can be checked after the closing
// brace.
TEST_F(PrivateFolder, RemovalTakesTheContentOnceNothingHoldsIt) {
    util::ferror err;
    util::create_dirs(at(L"parent"), err);
    std::wstring path;
    {
        util::private_folder made = util::private_folder::make_in(at(L"parent"), err);
        ASSERT_TRUE(made.valid());
        path = made.path();
        util::file_handle held = made.create_file(L"held.exe", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, err);
        ASSERT_TRUE(held.valid());
        util::create_dirs(path + L"\\sub", err);
        put(path + L"\\sub\\f", "f");

        // An open file without delete sharing makes remove fail. The object stays valid, so the
        // folder can still be removed later.
        made.remove(err);
        EXPECT_TRUE(err) << "a file held without delete sharing stays";
        EXPECT_TRUE(made.valid());
        EXPECT_TRUE(present(path + L"\\held.exe"));
        held.close();

        // Moved: only the last owner removes it, and the moved-from is none.
        util::private_folder moved = std::move(made);
        EXPECT_FALSE(made.valid());
        EXPECT_TRUE(made.path().empty());
        // Neither assigning a new empty object to the moved-from one nor move-assigning into last
        // may remove the folder. Only the object that finally owns it does.
        made = util::private_folder();
        EXPECT_TRUE(present(path));
        util::private_folder last;
        last = std::move(moved);
        EXPECT_TRUE(present(path));
    }
    EXPECT_FALSE(present(path)) << "removed when destroyed";
}

}  // namespace

namespace {

// The one administrators-only descriptor, as each of its users asks for it:
// the private folders and the admin folders (full control, inherited) and
// the setup queue (all access, on the queue alone).
TEST(AdminsOnlyDescriptor, HoldsExactlyTheListEachUserAsksFor) {
    struct Case {
        ACCESS_MASK rights;
        BYTE inheritance;
        const wchar_t* sddl;
    };
    // The first row is the list the folder tests expect. The second gives GENERIC_ALL with no
    // inheritance flags, so its SDDL shows GA and no OICI.
    const Case cases[] = {
        {FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"},
        {GENERIC_ALL, 0, L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)"},
    };
    for (const Case& c : cases) {
        DWORD result = 0;
        const util::local_ptr<void> sd = util::admins_only_descriptor(c.rights, c.inheritance, result);
        ASSERT_TRUE(sd) << result;
        EXPECT_TRUE(IsValidSecurityDescriptor(sd.get()));
        wchar_t* text = nullptr;
        // The descriptor is turned back into SDDL with only the owner and the list, so one string
        // comparison checks owner, protection, entries and their order together.
        ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd.get(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
        EXPECT_STREQ(text, c.sddl);
        LocalFree(text);
    }
}

}  // namespace
