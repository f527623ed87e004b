#include "ipc/ipc_manager.h"
#include "test_setup_runner.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../include/util/scratch_folder.h"
#include "../support/folder_link.h"
#include "../support/security_store.h"
#include "ipc/progress_data.h"
#include "util/string_conv.h"
#include "ipc/seams.h"

namespace {

using detail::ipc_manager;

std::wstring ipc_folder() {
    wchar_t buf[MAX_PATH];
    SHGetSpecialFolderPathW(nullptr, buf, CSIDL_COMMON_APPDATA, TRUE);
    return std::wstring(buf) + L"\\KavroZM\\IPC";
}
bool file_exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Each test uses its own queue name and removes it.
struct Queue {
    // Made anew whatever an earlier process left under the name (the other
    // build's suite shares the prefix, and its queues have another layout).
    explicit Queue(std::string n) : name(std::move(n)) { EXPECT_TRUE(ipc_manager().create_restricted(name)); }
    ~Queue() { ipc_manager().remove(name); }
    std::string name;
};

using QueueFolder = ScratchFolder;

std::vector<std::wstring> names_beginning(const std::wstring& folder, const std::wstring& prefix);

TEST_F(QueueFolder, MadeWhenMissingAndHeld) {
    detail::queue_folder folder = detail::prepare_queue_folder(base_);
    EXPECT_EQ(folder.path, at(L"KavroZM\\IPC"));
    EXPECT_TRUE(present(folder.path));
    EXPECT_FALSE(MoveFileW(folder.path.c_str(), at(L"moved").c_str())) << "held: cannot be swapped";
    EXPECT_FALSE(MoveFileW(at(L"KavroZM").c_str(), at(L"moved").c_str()));
    put(folder.path + L"\\left", "x");  // so that it stays once moved aside
    folder.held.clear();
    const std::wstring made = zm_test::security_store::key(folder.path);
    detail::queue_folder found = detail::prepare_queue_folder(base_, false);
    EXPECT_EQ(found.path, folder.path);
    EXPECT_EQ(zm_test::security_store::key(found.path), made) << "found as it stands";
    found.held.clear();
    EXPECT_EQ(detail::prepare_queue_folder(base_).path, folder.path);
    EXPECT_NE(zm_test::security_store::key(folder.path), made) << "made new";
    EXPECT_FALSE(present(folder.path + L"\\left"));
}

// IPC is the elevated run's, made with the administrators' list alone in the
// create call (owned by Administrators, who with SYSTEM have full control),
// so that no user can add to it before the run has taken the names it
// reserves there. Then it is opened to users through its handle, once:
// authenticated users may open and list it and make files there, each file
// their own (CREATOR OWNER, on files alone), but may neither delete what
// others made, change the folder, nor make folders.
TEST_F(QueueFolder, UsersMayMakeTheirOwnFilesThereAndNothingMore) {
    zm_test::security_store store;
    detail::queue_folder folder = detail::prepare_queue_folder(base_);
    ASSERT_FALSE(folder.path.empty());
    EXPECT_EQ(store.get(folder.path), store.normal(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"));
    EXPECT_TRUE(store.written.empty()) << "given in the create call";
    EXPECT_FALSE(folder.open_to_users);
    util::ferror err;
    detail::open_to_users(folder, err);
    EXPECT_FALSE(err) << err.code();
    EXPECT_TRUE(folder.open_to_users);
    EXPECT_EQ(store.get(folder.path),
              store.normal(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1000a3;;;AU)(A;OIIO;FA;;;CO)"));
    EXPECT_EQ(store.written.size(), 1u);
    detail::open_to_users(folder, err);
    EXPECT_EQ(store.written.size(), 1u) << "once";
}

// The run's own IPC from an earlier start is kept with every queue in it
// (the product's among them), also while a user holds it open; a queue
// folder the run did not make goes aside as it stands.
TEST_F(QueueFolder, TheRunsOwnIsKeptWithTheProductsQueues) {
    zm_test::security_store store;
    const std::wstring dir = at(L"KavroZM\\IPC");
    {
        detail::queue_folder first = detail::prepare_queue_folder(base_);
        ASSERT_EQ(first.path, dir);
        util::ferror err;
        detail::open_to_users(first, err);
        put(dir + L"\\product_queue", "the product's");
    }
    const std::wstring made = store.key(dir);
    const HANDLE users = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(users, INVALID_HANDLE_VALUE);
    const detail::queue_folder again = detail::prepare_queue_folder(base_);
    CloseHandle(users);
    EXPECT_EQ(again.path, dir);
    EXPECT_EQ(store.key(dir), made) << "kept, not moved";
    EXPECT_TRUE(again.open_to_users);
    EXPECT_EQ(content(dir + L"\\product_queue"), "the product's");
    EXPECT_TRUE(names_beginning(at(L"KavroZM"), L"IPC.").empty());
}

// The queue's name is taken before any user may add to IPC: the queue is
// made while the folder has the administrators' list alone, recorded as the
// run's own, and kept: a second call, as the next run makes, empties it,
// and no user can take its name meanwhile. A later start finds it again,
// the run's own by its identity, and empties it, whoever holds it open.
std::wstring g_data;
std::wstring data_folder() { return g_data; }
std::wstring g_list_at_queue;
zm_test::security_store* g_store = nullptr;
void note_list(const std::wstring& folder) { g_list_at_queue = g_store->get(folder); }

TEST_F(QueueFolder, TheQueuesNameIsTakenBeforeUsersMayAddFiles) {
    zm_test::security_store store;
    g_store = &store;
    g_data = base_;
    ipc::seams::set_queue_data_folder(&data_folder);
    const ipc::seams::queue_fn previous = ipc::seams::set_queue(&note_list);
    const std::string name = "zm_test_reserved";
    const std::wstring file = at(L"KavroZM\\IPC\\zm_test_reserved");
    ASSERT_TRUE(ipc_manager().create_restricted(name));
    ipc::seams::set_queue(previous);
    EXPECT_EQ(g_list_at_queue, store.normal(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)")) << "no user may add yet";
    EXPECT_EQ(store.get(at(L"KavroZM\\IPC")),
              store.normal(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1000a3;;;AU)(A;OIIO;FA;;;CO)"));
    // The run ends: the queue is emptied and kept, its name taken.
    ASSERT_TRUE(ipc_manager().send(name, "late"));
    ipc_manager().clear(name);
    EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0,
                          nullptr),
              INVALID_HANDLE_VALUE)
        << "a user took the queue's name";
    ASSERT_TRUE(ipc_manager().send(name, "late"));
    ASSERT_TRUE(ipc_manager().create_restricted(name)) << "the next run";
    EXPECT_EQ(ipc_manager().count(name), 0u) << "emptied";
    // A later start: the queue found again, held open meanwhile as an
    // ordinary user could hold a file there, without delete sharing.
    ASSERT_TRUE(ipc_manager().send(name, "earlier"));
    ipc_manager().close(name);
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::wstring reason;
    EXPECT_TRUE(ipc_manager().create_restricted(name, &reason)) << util::wide_to_utf8(reason);
    CloseHandle(held);
    EXPECT_EQ(ipc_manager().count(name), 0u) << "emptied";
    ASSERT_TRUE(ipc_manager().send(name, "ours"));
    std::string got;
    ASSERT_TRUE(ipc_manager().receive(name, got));
    EXPECT_EQ(got, "ours");
}

TEST_F(QueueFolder, OnlyPlainFoldersServe) {
    struct Case {
        const char* what;
        const wchar_t* common;  // below the scratch folder; null: a failed query
        const wchar_t* shared_link;
        const wchar_t* ipc_link;
        const wchar_t* shared_file;
    };
    const Case cases[] = {
        {"failed folder query", nullptr, nullptr, nullptr, nullptr},
        {"KavroZM a link", L"c1", L"c1\\KavroZM", nullptr, nullptr},
        {"IPC a link", L"c2", nullptr, L"c2\\KavroZM\\IPC", nullptr},
        {"KavroZM a file", L"c3", nullptr, nullptr, L"c3\\KavroZM"},
    };
    const std::wstring outside = at(L"outside");
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    put(util::path_combine(outside, L"keep"), "x");  // a link to an empty folder differs under Wine
    for (const auto& c : cases) {
        std::wstring common;
        if (c.common) {
            common = at(c.common);
            ASSERT_TRUE(CreateDirectoryW(common.c_str(), nullptr)) << c.what;
        }
        if (c.ipc_link) {
            ASSERT_TRUE(CreateDirectoryW(util::path_combine(common, L"KavroZM").c_str(), nullptr));
            ASSERT_TRUE(zm_test::make_folder_link(at(c.ipc_link), outside)) << c.what;
        }
        if (c.shared_link) {
            ASSERT_TRUE(zm_test::make_folder_link(at(c.shared_link), outside)) << c.what;
        }
        if (c.shared_file) put(at(c.shared_file), "x");
        const detail::queue_folder folder = detail::prepare_queue_folder(common);
        if (c.ipc_link && !folder.path.empty()) {
            // A link at IPC goes itself and a folder made new takes its
            // place. (Wine cannot remove a link to a folder that holds
            // anything: there no folder is used.)
            EXPECT_EQ(folder.path, util::path_combine(common, L"KavroZM\\IPC")) << c.what;
            EXPECT_FALSE(GetFileAttributesW(folder.path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << c.what;
        } else {
            EXPECT_TRUE(folder.path.empty()) << c.what << ": " << folder.path;
            EXPECT_TRUE(folder.held.empty()) << c.what;
        }
        EXPECT_TRUE(present(util::path_combine(outside, L"keep"))) << c.what << ": what the link leads to stays";
        EXPECT_FALSE(present(util::path_combine(outside, L"IPC"))) << c.what << ": nothing made through a link";
    }
    EXPECT_FALSE(present(L"KavroZM\\IPC")) << "never a relative path";
}

// The SIDs that the list of the object, read through its handle, allows
// anything.
std::vector<std::wstring> allowed_sids(HANDLE object) {
    std::vector<std::wstring> sids;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr, &sd))
        return {L"<unreadable>"};
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text)) {
            sids.push_back(text);
            LocalFree(text);
        }
    }
    LocalFree(sd);
    return sids;
}

bool has(const std::vector<std::wstring>& sids, const wchar_t* sid) {
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

// The entries of folder whose names begin with prefix and go on.
std::vector<std::wstring> names_beginning(const std::wstring& folder, const std::wstring& prefix) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do
        if (std::wstring(found.cFileName).size() > prefix.size()) names.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A KavroZM\IPC that a user made is theirs, with their files, their list and
// any handle they opened while it was theirs: the elevated run's queue never
// goes there. The run makes IPC new, the administrators' own from the create
// call (opened to users once the queue is made), and what the user made is
// moved aside untouched. When that cannot be done, no queue is made, and the
// reason names the folder.
TEST(IpcQueue, AUserMadeFolderNeverHoldsTheRestrictedQueue) {
    const std::wstring dir = ipc_folder(), shared = dir.substr(0, dir.size() - 4);
    const std::string name = "zm_test_users_folder";
    const std::wstring file = dir + L"\\" + std::wstring(name.begin(), name.end());
    CreateDirectoryW(shared.c_str(), nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);  // what an earlier process left counts as the user's
    {
        std::ofstream(file.c_str()) << "the user's queue";
        std::ofstream((dir + L"\\user.txt").c_str()) << "user";
    }
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    const wchar_t kUser[] = L"O:S-1-5-21-1-2-3-1000", kOpen[] = L"D:(A;OICI;FA;;;WD)";
    const std::vector<std::wstring> before_aside = names_beginning(shared, L"IPC.");
    {
        // The user holds their folder open, without delete sharing.
        const HANDLE users = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(users, INVALID_HANDLE_VALUE);
        std::wstring reason;
        EXPECT_FALSE(ipc_manager().create_restricted(name, &reason));
        EXPECT_NE(reason.find(L"KavroZM\\IPC"), std::wstring::npos) << "the reason names it: " << util::wide_to_utf8(reason);
        CloseHandle(users);
        EXPECT_TRUE(file_exists(dir + L"\\user.txt"));
    }
    zm_test::security_store store;
    store.put(dir, kUser, kOpen);
    const std::wstring users = store.key(dir);
    Queue q(name);
    EXPECT_NE(store.key(dir), users) << "a new object";
    // Its security given in the create call, and once the queue is made,
    // opened to users through its handle.
    EXPECT_EQ(store.written.size(), 1u);
    EXPECT_EQ(store.get(dir), store.normal(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1000a3;;;AU)(A;OIIO;FA;;;CO)"));
    util::ferror err;
    EXPECT_FALSE(has(allowed_sids(util::hold_folder(dir, err, READ_CONTROL).get()), L"S-1-1-0"));
    EXPECT_FALSE(file_exists(dir + L"\\user.txt"));
    EXPECT_FALSE(file_exists(dir + L"\\sub"));
    EXPECT_EQ(ipc_manager().count(q.name), 0u);

    std::wstring moved;
    for (const std::wstring& n : names_beginning(shared, L"IPC."))
        if (std::find(before_aside.begin(), before_aside.end(), n) == before_aside.end()) moved = shared + L"\\" + n;
    ASSERT_FALSE(moved.empty()) << "moved aside";
    EXPECT_EQ(store.key(moved), users);
    EXPECT_EQ(store.get(moved), store.normal(std::wstring(kUser) + kOpen)) << "untouched";
    EXPECT_TRUE(file_exists(moved + L"\\user.txt"));
    EXPECT_TRUE(file_exists(moved + L"\\sub"));
    EXPECT_TRUE(file_exists(moved + L"\\zm_test_users_folder"));
}

TEST(IpcQueue, FirstOpenMakesTheFolder) {
    const std::wstring dir = ipc_folder();
    RemoveDirectoryW(dir.c_str());  // only when empty: earlier runs leave none
    Queue q("zm_test_folder");
    EXPECT_TRUE(file_exists(dir));
    EXPECT_TRUE(file_exists(dir + L"\\zm_test_folder"));
}

TEST(IpcQueue, OpenRules) {
    Queue q("zm_test_open");
    ASSERT_TRUE(ipc_manager().send(q.name, "m1"));
    EXPECT_FALSE(ipc_manager().open(q.name, true)) << "a second open of an open name";
    EXPECT_EQ(ipc_manager().count(q.name), 1u);
    EXPECT_FALSE(ipc_manager().open("zm_test_missing", false));
    EXPECT_EQ(ipc_manager().count("zm_test_missing"), 0u);
    std::string out = "untouched";
    EXPECT_FALSE(ipc_manager().receive("zm_test_missing", out));
    EXPECT_EQ(out, "untouched");
}

TEST(IpcQueue, ClearSendReceive) {
    Queue q("zm_test_clear");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ipc_manager().send(q.name, "x"));
    EXPECT_EQ(ipc_manager().count(q.name), 5u);
    ipc_manager().clear(q.name);
    EXPECT_EQ(ipc_manager().count(q.name), 0u);

    ASSERT_TRUE(ipc_manager().send(q.name, "short"));
    std::string out(2000, 'z');
    ASSERT_TRUE(ipc_manager().receive(q.name, out));
    EXPECT_EQ(out, "short") << "only the received bytes";
    EXPECT_FALSE(ipc_manager().receive(q.name, out));

    EXPECT_FALSE(ipc_manager().send(q.name, std::string(1025, 'a')));
    EXPECT_TRUE(ipc_manager().send(q.name, std::string(1024, 'a')));
}

TEST(IpcQueue, FullQueueRefusesTheMessage) {
    Queue q("zm_test_full");
    for (unsigned i = 0; i < detail::kQueueCapacity; ++i) ASSERT_TRUE(ipc_manager().send(q.name, "m"));
    EXPECT_FALSE(ipc_manager().send(q.name, "lost")) << "a dropped message is not a success";
    EXPECT_EQ(ipc_manager().count(q.name), detail::kQueueCapacity);
}

TEST(IpcQueue, RemoveDeletesTheBackingFile) {
    const std::wstring file = ipc_folder() + L"\\zm_test_remove";
    {
        Queue q("zm_test_remove");
        ASSERT_TRUE(ipc_manager().send(q.name, "left behind"));
        ipc_manager().close(q.name);
        EXPECT_TRUE(file_exists(file)) << "close keeps the queue";
        ipc_manager().remove(q.name);
        EXPECT_TRUE(file_exists(file)) << "remove of a name not open deletes nothing";
        ASSERT_TRUE(ipc_manager().open(q.name, false));
        EXPECT_EQ(ipc_manager().count(q.name), 1u);
        ipc_manager().remove(q.name);
        EXPECT_FALSE(file_exists(file));
        ASSERT_TRUE(ipc_manager().open(q.name, true));
        EXPECT_EQ(ipc_manager().count(q.name), 0u) << "a new open starts empty";
    }
    EXPECT_FALSE(file_exists(file));
}

// The private queue is always a new file: one left by a crashed run is
// replaced, and one that its maker holds open means no queue at all.
TEST(IpcQueue, RestrictedQueueNeverTakesOverAFileFoundThere) {
    const std::string name = "zm_test_restricted";
    const std::wstring file = ipc_folder() + L"\\" + std::wstring(name.begin(), name.end());
    struct Case {
        const char* what;
        DWORD share;  // how the planted file is held; 0: not held
        bool made;
    } cases[] = {
        {"stale, from a crashed run", 0, true},
        {"held open by its maker", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"held open, deletion shared", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A real queue with a record in it, as a user could make and fill.
        ipc_manager().remove(name);
        ASSERT_TRUE(ipc_manager().open(name, true));
        ASSERT_TRUE(ipc_manager().send(name, "planted"));
        ipc_manager().close(name);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.share) {
            held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        std::wstring reason;
        EXPECT_EQ(ipc_manager().create_restricted(name, &reason), c.made);
        if (c.made) {
            EXPECT_EQ(ipc_manager().count(name), 0u) << "the planted record is still there";
            ASSERT_TRUE(ipc_manager().send(name, "ours"));
            std::string got;
            ASSERT_TRUE(ipc_manager().receive(name, got));
            EXPECT_EQ(got, "ours");
        } else {
            EXPECT_NE(reason.find(L"IPC\\zm_test_restricted"), std::wstring::npos)
                << "the reason names it: " << util::wide_to_utf8(reason);
            std::string got;
            EXPECT_FALSE(ipc_manager().receive(name, got)) << "the name is open on the planted file";
            EXPECT_FALSE(ipc_manager().send(name, "ours"));
        }
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        // Through the manager, which forgets the queue it made: under Wine
        // a file made later may take its file number again.
        ipc_manager().remove(name);
        DeleteFileW(file.c_str());
    }
}

// Users may make files in IPC: one made at the setup queue's name after
// what stood there was removed, right before the queue is made, is removed
// again; the queue is then new and the run's own. A user who keeps making
// it stops the queue after a few tries, never the run's wait.
std::wstring g_planted;
int g_plants = 0;
void plant_users_file(const std::wstring&) {
    if (g_plants-- > 0) std::ofstream(g_planted.c_str()) << "the user's";
}

TEST(IpcQueue, AUsersFileMadeAtTheQueuesNameIsRemovedAgain) {
    const std::string name = "zm_test_planted_again";
    g_planted = ipc_folder() + L"\\" + std::wstring(name.begin(), name.end());
    for (const int plants : {2, 1000}) {
        SCOPED_TRACE(plants);
        g_plants = plants;
        const ipc::seams::queue_fn previous = ipc::seams::set_queue(&plant_users_file);
        std::wstring reason;
        const bool made = ipc_manager().create_restricted(name, &reason);
        ipc::seams::set_queue(previous);
        if (plants == 2) {
            ASSERT_TRUE(made) << util::wide_to_utf8(reason);
            EXPECT_EQ(ipc_manager().count(name), 0u);
            ASSERT_TRUE(ipc_manager().send(name, "ours"));
            std::string got;
            ASSERT_TRUE(ipc_manager().receive(name, got));
            EXPECT_EQ(got, "ours");
        } else {
            EXPECT_FALSE(made);
            EXPECT_FALSE(reason.empty());
            EXPECT_GE(g_plants, plants - 8) << "bounded";
        }
        ipc_manager().remove(name);
        DeleteFileW(g_planted.c_str());
    }
}

TEST(IpcQueue, FlatEntriesUseTheDefaultName) {
    ASSERT_TRUE(ipc_open_queue(nullptr, 1));
    const std::string name = "ipc_default_guid_{3F8A1D6C-52E9-4B07-9C4D-E1A6B03F8D25}";
    ipc_manager().clear(name);
    EXPECT_TRUE(ipc_send_progress(nullptr, 2, nullptr, 40));
    EXPECT_TRUE(ipc_send_progress(nullptr, 1, std::string(971, 't').c_str(), 0));
    EXPECT_FALSE(ipc_send_progress(nullptr, 1, std::string(972, 't').c_str(), 0));
    EXPECT_TRUE(ipc_send_bytes(nullptr, "ab", 2));
    std::string m;
    ASSERT_TRUE(ipc_manager().receive(name, m));
    EXPECT_EQ(m.size(), 53u);
    progress_data rec;
    detail::decode_progress_data(rec, m);
    EXPECT_EQ(rec.type, 2);
    EXPECT_EQ(rec.value, 40);
    EXPECT_TRUE(rec.text.empty());
    ASSERT_TRUE(ipc_manager().receive(name, m));
    EXPECT_EQ(m.size(), 1024u);
    ASSERT_TRUE(ipc_manager().receive(name, m));
    EXPECT_EQ(m, "ab");
    ipc_close_queue(nullptr);
    EXPECT_EQ(ipc_manager().count(name), 0u) << "closed";
    ipc_manager().open(name, false);
    ipc_manager().remove(name);
}

std::wstring helper_path() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring p = self;
    return p.substr(0, p.find_last_of(L"\\/") + 1) + L"zm_test_setup.exe";
}

TEST(IpcQueue, RecordsFromTheSetupProcess) {
    const std::string name = GetSetupQueueName();
    EXPECT_EQ(name.size(), 44u);
    ASSERT_TRUE(ipc_manager().create_restricted(name));

    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring scenario = std::wstring(tmp) + L"zm_ipc_scenario.txt";
    std::ofstream(scenario.c_str()) << "send 1 50 ab\nraw 0102\nsend 4 0 done\n";
    const DWORD code = run_test_setup(helper_path(), scenario, L"C:\\x");
    DeleteFileW(scenario.c_str());
    EXPECT_EQ(code, 0u);

    ASSERT_EQ(ipc_manager().count(name), 3u);
    std::string m;
    progress_data rec;
    ASSERT_TRUE(ipc_manager().receive(name, m));
    detail::decode_progress_data(rec, m);
    EXPECT_EQ(rec.type, 1);
    EXPECT_EQ(rec.value, 50);
    EXPECT_EQ(rec.text, "ab");
    ASSERT_TRUE(ipc_manager().receive(name, m));
    EXPECT_THROW(detail::decode_progress_data(rec, m), std::runtime_error);
    ASSERT_TRUE(ipc_manager().receive(name, m));
    detail::decode_progress_data(rec, m);
    EXPECT_EQ(rec.type, 4);
    ipc_manager().remove(name);
}

}  // namespace
