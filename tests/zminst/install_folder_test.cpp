// The install folder's hold, without the window: the run's entry in it, the
// levels it makes and the place it hands on.
#include "zminst/install_folder.h"

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../include/util/scratch_folder.h"
#include "../support/security_store.h"
#include "ntfile/seams.h"
#include "zminst/checks.h"
#include "zminst/seams.h"

namespace {

// The list of a level the run makes.
const wchar_t kAdminsList[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

class HeldFolder : public ScratchFolder {
protected:
    // The names in folder, "." and ".." left out.
    static std::set<std::wstring> names_in(const std::wstring& folder) {
        std::set<std::wstring> out;
        WIN32_FIND_DATAW d;
        const HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &d);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            const std::wstring name = d.cFileName;
            if (name != L"." && name != L"..") out.insert(name);
        } while (FindNextFileW(h, &d));
        FindClose(h);
        return out;
    }
};

// A user's files at the names the entry is about to be made under, the first
// Planting::planted of them.
struct Planting {
    int planted = 0, tried = 0;
    std::vector<std::wstring> names;
};
Planting g_plant;
void plant_at(const std::wstring& folder, const std::wstring& name) {
    ++g_plant.tried;
    if (static_cast<int>(g_plant.names.size()) >= g_plant.planted) return;
    const HANDLE h = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    CloseHandle(h);
    g_plant.names.push_back(name);
}

// The entry is made new: a user's file found at a name it could take is
// never used for it (it could be renamed out, leaving the folder empty to be
// made a mount point), and the entry itself cannot be renamed out.
TEST_F(HeldFolder, UsersFileAtTheEntrysOldNameIsNeverTheEntry) {
    const std::wstring install = at(L"App"), old = install + L"\\~zminst-held-4B0C9E27.tmp";
    ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
    put(old, "mine");
    zm_test::security_store store;
    store.put(install, L"O:BA", kAdminsList);
    {
        std::wstring failure;
        const auto held = zminst::held_install_folder::hold(install, failure);
        ASSERT_TRUE(held) << failure;
        ASSERT_TRUE(MoveFileW(old.c_str(), at(L"out").c_str()));
        const std::set<std::wstring> left = names_in(install);
        ASSERT_EQ(left.size(), 1u) << "the folder can be emptied";
        EXPECT_FALSE(MoveFileW((install + L"\\" + *left.begin()).c_str(), at(L"out2").c_str()));
        EXPECT_EQ(content(at(L"out")), "mine");
    }
    EXPECT_TRUE(names_in(install).empty()) << "the entry outlived the hold";
}

TEST_F(HeldFolder, EntryIsMadeNewWhateverStandsAtItsNames) {
    // A user's file at each name tried: while names are left the entry takes
    // one of its own; when every try finds one, nothing is held and nothing
    // of the user's is touched.
    for (int planted : {1, 3, 8}) {
        SCOPED_TRACE(planted);
        const std::wstring fresh = at(L"case" + std::to_wstring(planted) + L"\\App");
        g_plant = Planting();
        g_plant.planted = planted;
        const zminst::seams::hold_entry_fn previous = zminst::seams::set_hold_entry(&plant_at);
        std::wstring failure;
        std::unique_ptr<zminst::held_install_folder> held = zminst::held_install_folder::hold(fresh, failure);
        zminst::seams::set_hold_entry(previous);
        EXPECT_EQ(static_cast<int>(g_plant.names.size()), planted);
        const std::set<std::wstring> users(g_plant.names.begin(), g_plant.names.end());
        if (planted < g_plant.tried) {
            ASSERT_TRUE(held) << failure;
            EXPECT_EQ(users.count(held->entry_name()), 0u);
            EXPECT_EQ(names_in(fresh).size(), users.size() + 1);
        } else {
            EXPECT_FALSE(held);
            EXPECT_FALSE(failure.empty());
            EXPECT_EQ(names_in(fresh), users) << "the user's files stay";
        }
        for (const std::wstring& name : g_plant.names) DeleteFileW((fresh + L"\\" + name).c_str());
        held.reset();
    }
}

}  // namespace

namespace {

// What the system names the held folder, stood in for: Wine gives drive
// paths only.
const wchar_t* g_final = L"";
DWORD WINAPI fixed_final_path(HANDLE, LPWSTR path, DWORD size, DWORD) {
    const DWORD n = static_cast<DWORD>(wcslen(g_final));
    if (n + 1 > size) return n + 1;
    wcscpy(path, g_final);
    return n;
}

// The setup, the rollback and the product's start get a drive-letter or a
// share path; any other way the system names the place is refused, by the
// checks and by the hold alike.
TEST_F(HeldFolder, OnlyADriveOrSharePathIsHandedOn) {
    const std::wstring install = at(L"App");
    const std::wstring longer = L"\\\\?\\C:\\" + std::wstring(400, L'd');
    const struct {
        const wchar_t* final;
        const wchar_t* handed;  // null: refused
    } rows[] = {
        {L"\\\\?\\C:\\Games\\Kavro Zelmora", L"C:\\Games\\Kavro Zelmora"},
        {L"\\\\?\\C:\\Games\\", L"C:\\Games"},
        {L"\\\\?\\UNC\\server\\share\\Games", L"\\\\server\\share\\Games"},
        {longer.c_str(), longer.c_str() + 4},
        {L"\\\\?\\Volume{6b29fc40-ca47-1067-b31d-00dd010662da}\\Games", nullptr},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\Games", nullptr},
        {L"\\\\?\\UNC\\server", nullptr},
        {L"\\\\?\\UNC\\\\share\\x", nullptr},
        {L"\\\\?\\C:\\Games\\..\\Windows", nullptr},
        {L"C:\\Games", nullptr},
        {L"", nullptr},
    };
    const ntfile::seams::final_path_fn previous = ntfile::seams::set_final_path(&fixed_final_path);
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(r.final)));
        g_final = r.final;
        std::wstring failure;
        const auto held = zminst::held_install_folder::hold(install, failure);
        std::wstring place;
        const zminst::outcome reached = zminst::detail::place_of(install, place);
        if (r.handed) {
            ASSERT_TRUE(held) << testing::PrintToString(failure);
            EXPECT_EQ(held->final_path(), r.handed);
            EXPECT_EQ(reached, zminst::outcome::ok);
            held->remove_made_levels();
        } else {
            EXPECT_FALSE(held);
            EXPECT_NE(failure.find(install), std::wstring::npos) << testing::PrintToString(failure);
            EXPECT_EQ(reached, zminst::outcome::place_unreachable);
        }
    }
    ntfile::seams::set_final_path(previous);
    EXPECT_FALSE(present(install)) << "the level made stays after a refusal";
}

}  // namespace

namespace {

// Every level the run makes is the administrators' from its create call on:
// owned by Administrators, a protected list (nothing of a user's parent is
// inherited), Users read and execute.
TEST_F(HeldFolder, LevelsMadeGetTheAdministratorsProtectedList) {
    zm_test::security_store store;
    const std::wstring install = at(L"Games\\Kavro Zelmora\\App");
    std::wstring failure;
    auto held = zminst::held_install_folder::hold(install, failure);
    ASSERT_TRUE(held) << testing::PrintToString(failure);
    const std::wstring expected = zm_test::security_store::normal(std::wstring(L"O:BA") + kAdminsList);
    for (const wchar_t* level : {L"Games", L"Games\\Kavro Zelmora", L"Games\\Kavro Zelmora\\App"})
        EXPECT_EQ(store.get(at(level)), expected) << testing::PrintToString(std::wstring(level));
    EXPECT_EQ(store.made_objects.size(), 3u);
    EXPECT_TRUE(store.written.empty()) << "a list set after the make";
    held->remove_made_levels();
}

// An install folder that is there already is handed on only when no one but
// the administrators, the system and its installer service may change it:
// the checks refuse it, and so does the hold.
TEST_F(HeldFolder, AnExistingFolderOthersMayChangeIsRefused) {
    const std::wstring ti = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    const struct {
        const char* what;
        std::wstring owner, dacl;
        bool accepted;
    } rows[] = {
        {"made by the run", L"O:BA", kAdminsList, true},
        {"as under program files", L"O:" + ti,
         L"D:(A;;FA;;;" + ti + L")(A;OICIIO;GA;;;" + ti + L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)"
         L"(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;AC)",
         true},
        {"owned by the system", L"O:SY", kAdminsList, true},
        {"a denial for users", L"O:BA", L"D:(D;OICI;FA;;;BU)(A;OICI;FA;;;BA)", true},
        {"users' rights only below", L"O:BA", L"D:(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", true},
        {"owned by a user", L"O:S-1-5-21-1-2-3-1001", kAdminsList, false},
        {"owned by users", L"O:BU", kAdminsList, false},
        {"users may modify", L"O:BA", L"D:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)", false},
        {"users may add files", L"O:BA", L"D:(A;;FA;;;BA)(A;;0x2;;;BU)", false},
        {"anyone may add folders", L"O:BA", L"D:(A;;FA;;;BA)(A;;0x4;;;WD)", false},
        {"users may delete children", L"O:BA", L"D:(A;;FA;;;BA)(A;;0x40;;;BU)", false},
        {"users may change the list", L"O:BA", L"D:(A;;FA;;;BA)(A;;WD;;;BU)", false},
        {"users may take it", L"O:BA", L"D:(A;;FA;;;BA)(A;;WO;;;BU)", false},
        {"generic write for a user", L"O:BA", L"D:(A;;FA;;;BA)(A;;GW;;;S-1-5-21-1-2-3-1001)", false},
        {"generic all for its creator", L"O:BA", L"D:(A;;FA;;;BA)(A;;GA;;;CO)", false},
    };
    for (int i = 0; i < static_cast<int>(sizeof rows / sizeof rows[0]); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.what);
        zm_test::security_store store;
        const std::wstring install = at(L"case" + std::to_wstring(i));
        ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
        store.put(install, r.owner, r.dacl);
        const zminst::outcome expected = r.accepted ? zminst::outcome::ok : zminst::outcome::others_may_change;
        EXPECT_EQ(zminst::check_install_folder(install), expected);
        EXPECT_EQ(zminst::check_install_path(install).result, expected);
        std::wstring failure;
        const auto held = zminst::held_install_folder::hold(install, failure);
        EXPECT_EQ(static_cast<bool>(held), r.accepted) << testing::PrintToString(failure);
        if (!r.accepted) EXPECT_NE(failure.find(install), std::wstring::npos);
        EXPECT_TRUE(store.written.empty());
    }
    // A missing folder is the run's to make.
    EXPECT_EQ(zminst::check_install_folder(at(L"new")), zminst::outcome::ok);
}

}  // namespace
