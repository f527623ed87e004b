#include "util/folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/deep_tree.h"
#include "../../support/folder_link.h"
#include "../../support/security_store.h"
#include "ntfile/ntfile.h"
#include "util/access_list.h"
#include "util/string_conv.h"
#include "scratch_folder.h"
#include "util/seams.h"

namespace {

using Folders = ScratchFolder;

TEST_F(Folders, CreateDirsMakesMissingParents) {
    ASSERT_TRUE(CreateDirectoryW(at(L"a").c_str(), nullptr));
    util::ferror err(1, L"stale");
    util::create_dirs(at(L"a\\b\\c"), err);
    EXPECT_FALSE(err) << err.message();
    EXPECT_TRUE(present(at(L"a\\b")));
    EXPECT_TRUE(present(at(L"a\\b\\c")));
    util::create_dirs(at(L"a\\b\\c"), err);
    EXPECT_FALSE(err) << "an existing folder is nothing to do";
    util::create_dirs(at(L"x/y\\z\\"), err);
    EXPECT_FALSE(err);
    EXPECT_TRUE(present(at(L"x\\y\\z")));
    util::create_dirs(L"C:\\", err);
    EXPECT_FALSE(err);
}

TEST_F(Folders, CreateDirsStopsWhereNothingCanBeMade) {
    put(at(L"file"), "x");
    struct Case {
        std::wstring path;
        int code;
    };
    const Case cases[] = {
        // No parent of their own: must end, not recurse forever.
        {L"Q:zm-no-such-folder", ERROR_PATH_NOT_FOUND},
        {L"zm-no-such-folder-FD54EB5F", ERROR_PATH_NOT_FOUND},
        {L"", ERROR_PATH_NOT_FOUND},
        {at(L"file\\sub"), ERROR_PATH_NOT_FOUND},
        {at(L"file\\sub\\deeper"), ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        util::ferror err;
        util::create_dirs(c.path, err);
        EXPECT_EQ(err.code(), c.code) << c.path;
        EXPECT_EQ(err.message(), L"Can't create directories") << c.path;
    }
}

TEST_F(Folders, RemoveTreeRemovesNestedContent) {
    util::ferror err;
    util::create_dirs(at(L"t\\a\\b"), err);
    put(at(L"t\\f1"), "1");
    put(at(L"t\\a\\f2"), "2");
    put(at(L"t\\a\\b\\f3"), "3");
    util::remove_tree(at(L"t"), err);
    EXPECT_FALSE(err) << err.code();
    EXPECT_FALSE(present(at(L"t")));

    util::remove_tree(at(L"t"), err);
    EXPECT_EQ(err.code(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(err.message(), L"Can't remove the directories");

    // A tree is a folder: a file named as one is no tree, and stays.
    put(at(L"file"), "keep");
    util::remove_tree(at(L"file"), err);
    EXPECT_EQ(err.code(), ERROR_DIRECTORY);
    EXPECT_EQ(err.message(), L"Can't remove the directories");
    EXPECT_EQ(content(at(L"file")), "keep");
}

// Deeper than a recursion per level fits on a 16 KiB stack; a user can make
// a tree of any depth by relative creates wherever they may write.
TEST_F(Folders, RemoveTreeOfAnyDepthNeedsNoDeeperStack) {
    ASSERT_TRUE(CreateDirectoryW(at(L"t").c_str(), nullptr));
    ASSERT_TRUE(zm_test::make_deep_tree(at(L"t"), 300));
    util::ferror err(1, L"stale");
    EXPECT_TRUE(zm_test::run_on_small_stack([&] { util::remove_tree(at(L"t"), err); }));
    EXPECT_FALSE(err) << err.code();
    EXPECT_FALSE(present(at(L"t")));
}

TEST_F(Folders, RemoveTreeLeavesDotNamesAndReadOnlyFiles) {
    util::ferror err;
    util::create_dirs(at(L"t\\sub"), err);
    put(at(L"t\\.hidden"), "h");
    put(at(L"t\\sub\\plain"), "p");
    util::remove_tree(at(L"t"), err);
    EXPECT_EQ(err.code(), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(content(at(L"t\\.hidden")), "h");
    EXPECT_FALSE(present(at(L"t\\sub")));

    util::create_dirs(at(L"r"), err);
    put(at(L"r\\ro"), "r");
    SetFileAttributesW(at(L"r\\ro").c_str(), FILE_ATTRIBUTE_READONLY);
    util::remove_tree(at(L"r"), err);
    EXPECT_EQ(err.code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(err.message(), L"Can't delete file");
    EXPECT_TRUE(present(at(L"r\\ro")));
    SetFileAttributesW(at(L"r\\ro").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Runs an action where remove_tree has checked a folder, before it lists and
// empties it.
class CheckedHook {
public:
    explicit CheckedHook(std::function<void(const std::wstring&)> action) {
        current() = std::move(action);
        prev_ = util::seams::set_tree_checked(&call);
    }
    ~CheckedHook() {
        util::seams::set_tree_checked(prev_);
        current() = nullptr;
    }

private:
    static std::function<void(const std::wstring&)>& current() {
        static std::function<void(const std::wstring&)> f;
        return f;
    }
    static void call(const std::wstring& folder) {
        if (current()) current()(folder);
    }
    util::seams::tree_checked_fn prev_;
};

TEST_F(Folders, RemoveTreeCannotBeRedirectedAfterTheCheck) {
    util::ferror err;
    util::create_dirs(at(L"outside"), err);
    put(at(L"outside\\f"), "keep");
    util::create_dirs(at(L"t\\sub"), err);
    put(at(L"t\\sub\\f"), "x");
    // Once sub has passed the check, swap it for a link to outside.
    bool renamed = false, linked = false;
    {
        CheckedHook hook([&](const std::wstring& folder) {
            if (folder != at(L"t\\sub") || renamed) return;
            renamed = MoveFileW(at(L"t\\sub").c_str(), at(L"moved").c_str()) != FALSE;
            if (renamed) linked = zm_test::make_folder_link(at(L"t\\sub"), at(L"outside"));
        });
        util::remove_tree(at(L"t"), err);
    }
    EXPECT_FALSE(renamed) << "a folder being emptied is held: it cannot be moved away";
    EXPECT_FALSE(linked);
    EXPECT_EQ(content(at(L"outside\\f")), "keep");
    EXPECT_FALSE(err) << err.code();
    EXPECT_FALSE(present(at(L"t")));
}

// A link above the tree, the caller's choice of place, re-pointed once the
// tree has been checked: every entry below is reached from the folders held
// then, never by its path again.
TEST_F(Folders, RemoveTreeGoesOnInTheFoldersItHolds) {
    util::ferror err;
    for (const std::string place : {"first", "second"}) {
        const std::wstring folder(place.begin(), place.end());
        util::create_dirs(at(folder + L"\\t\\sub"), err);
        put(at(folder + L"\\t\\f"), place);
        put(at(folder + L"\\t\\sub\\g"), place);
    }
    ASSERT_TRUE(zm_test::make_folder_link(at(L"link"), at(L"first")));
    bool repointed = false;
    {
        CheckedHook hook([&](const std::wstring&) {
            if (!repointed)
                repointed = zm_test::remove_link(at(L"link")) && zm_test::make_folder_link(at(L"link"), at(L"second"));
        });
        util::remove_tree(at(L"link\\t"), err);
    }
    ASSERT_TRUE(repointed);
    EXPECT_FALSE(err) << err.code();
    EXPECT_FALSE(present(at(L"first\\t")));
    EXPECT_EQ(content(at(L"second\\t\\f")), "second");
    EXPECT_EQ(content(at(L"second\\t\\sub\\g")), "second");
    zm_test::remove_link(at(L"link"));
}

TEST_F(Folders, RemoveTreeRemovesALinkItselfNeverItsTarget) {
    util::ferror err;
    util::create_dirs(at(L"outside\\deep"), err);
    put(at(L"outside\\deep\\f"), "keep");
    util::create_dirs(at(L"t"), err);
    ASSERT_TRUE(zm_test::make_folder_link(at(L"t\\link"), at(L"outside")));
    util::remove_tree(at(L"t"), err);
    util::remove_tree(at(L"t\\link"), err);  // the link named as the tree
    EXPECT_EQ(content(at(L"outside\\deep\\f")), "keep");
}

// The one removal walk, by what it is asked to take from a held folder.
TEST_F(Folders, RemoveInTakesWhatItIsAskedForAndNoMore) {
    struct Case {
        const wchar_t* name;  // nullptr: the held folder's content
        util::removal what;
        int code;
        const wchar_t* message;
        std::vector<std::wstring> gone, kept;
    };
    const Case cases[] = {
        {L"f", util::removal::entry, 0, L"", {L"t\\f"}, {L"t\\d\\x", L"t\\e"}},
        {L"e", util::removal::entry, 0, L"", {L"t\\e"}, {L"t\\f", L"t\\d\\x"}},
        {L"d", util::removal::entry, ERROR_DIR_NOT_EMPTY, L"Can't delete file", {}, {L"t\\d\\x", L"t\\d\\s\\y"}},
        {L"missing", util::removal::entry, 0, L"", {}, {L"t\\f", L"t\\d\\x"}},
        {L"d", util::removal::tree, 0, L"", {L"t\\d"}, {L"t\\f", L"t\\e", L"t\\.dot"}},
        {L"f", util::removal::tree, 0, L"", {L"t\\f"}, {L"t\\d\\x"}},
        {L"missing", util::removal::tree, 0, L"", {}, {L"t\\f", L"t\\d\\x"}},
        // Dot names below the start are left; the held folder stays.
        {nullptr, util::removal::content, 0, L"", {L"t\\f", L"t\\e", L"t\\d"}, {L"t", L"t\\.dot"}},
        // A form that names no entry is the content's alone, and the other way round.
        {L"d", util::removal::content, ERROR_INVALID_PARAMETER, L"Can't remove the directories", {}, {L"t\\d\\x"}},
        {nullptr, util::removal::tree, ERROR_INVALID_PARAMETER, L"Can't remove the directories", {}, {L"t\\f"}},
    };
    for (const Case& c : cases) {
        const std::wstring label = (c.name ? c.name : L"<content>") + std::to_wstring(static_cast<int>(c.what));
        util::ferror err;
        util::remove_tree(at(L"t"), err);
        util::create_dirs(at(L"t\\d\\s"), err);
        util::create_dirs(at(L"t\\e"), err);
        put(at(L"t\\f"), "f");
        put(at(L"t\\.dot"), ".");
        put(at(L"t\\d\\x"), "x");
        put(at(L"t\\d\\s\\y"), "y");
        const util::file_handle held = util::hold_folder(at(L"t"), err);
        ASSERT_TRUE(held.valid()) << label;
        err = util::ferror(1, L"stale");
        if (c.name) {
            util::remove_in(held.get(), c.what, c.name, err);
        } else {
            util::remove_in(held.get(), c.what, err);
        }
        EXPECT_EQ(err.code(), c.code) << label;
        if (c.code) EXPECT_EQ(err.message(), c.message) << label;
        for (const std::wstring& path : c.gone) EXPECT_FALSE(present(at(path))) << label << L" " << path;
        for (const std::wstring& path : c.kept) EXPECT_TRUE(present(at(path))) << label << L" " << path;
    }
}

// A filter decides from the start down; the held folder of a content
// removal stays whatever the filter says of what it holds.
TEST_F(Folders, RemoveInAsItsFilterSays) {
    util::ferror err;
    util::create_dirs(at(L"t\\keep"), err);
    util::create_dirs(at(L"t\\walk\\sub"), err);
    put(at(L"t\\keep\\k"), "k");
    put(at(L"t\\walk\\kept"), "k");
    put(at(L"t\\walk\\sub\\g"), "g");
    put(at(L"t\\.dot"), "a filter decides for dot names too");
    const util::tree_filter filter{
        [](const util::tree_filter& self, const std::wstring& path) {
            if (path == self.top + L"\\keep" || path == self.top + L"\\walk\\kept") return util::tree_step::leave;
            if (path == self.top + L"\\walk") return util::tree_step::keep;
            return util::tree_step::remove;
        },
        L"TOP"};
    const util::file_handle held = util::hold_folder(at(L"t"), err);
    util::remove_in(held.get(), util::removal::content, err, &filter);
    EXPECT_FALSE(err) << err.code();
    EXPECT_EQ(content(at(L"t\\keep\\k")), "k");
    EXPECT_EQ(content(at(L"t\\walk\\kept")), "k");
    EXPECT_FALSE(present(at(L"t\\walk\\sub")));
    EXPECT_FALSE(present(at(L"t\\.dot")));
}

// A folder made new where a user may make names: it is made with its list
// in the create call and held, or not at all; nothing that stands at the
// name is taken over.
TEST_F(Folders, MakeFolderInMakesNewOrNothing) {
    zm_test::security_store store;
    util::ferror err;
    util::create_dirs(at(L"p\\taken"), err);
    util::create_dirs(at(L"outside"), err);
    put(at(L"p\\file"), "keep");
    ASSERT_TRUE(zm_test::make_folder_link(at(L"p\\link"), at(L"outside")));
    DWORD result = 0;
    const util::local_ptr<void> sd = util::admins_only_descriptor(FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, result);
    ASSERT_TRUE(sd) << result;
    const util::file_handle parent = util::hold_folder(at(L"p"), err);
    ASSERT_TRUE(parent.valid());

    const util::file_handle made = util::make_folder_in(parent.get(), L"new", sd.get(), err);
    ASSERT_TRUE(made.valid()) << err.code();
    EXPECT_TRUE(ntfile::leads_to(at(L"p\\new"), made.get()));
    EXPECT_EQ(store.get(at(L"p\\new")), zm_test::security_store::normal(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"))
        << "the list is the create call's";
    EXPECT_FALSE(MoveFileW(at(L"p\\new").c_str(), at(L"moved").c_str())) << "held";

    for (const wchar_t* name : {L"new", L"taken", L"file", L"link"}) {
        const util::file_handle again = util::make_folder_in(parent.get(), name, sd.get(), err);
        EXPECT_FALSE(again.valid()) << name;
        EXPECT_EQ(err.code(), ERROR_ALREADY_EXISTS) << name;
        EXPECT_EQ(err.message(), L"Can't create directories") << name;
    }
    EXPECT_EQ(content(at(L"p\\file")), "keep");
    EXPECT_TRUE(util::list_folder(util::hold_folder(at(L"outside"), err).get(), err).empty())
        << "nothing made behind the link";
    zm_test::remove_link(at(L"p\\link"));
}

TEST_F(Folders, HoldFolderRefusesAllButAPlainFolder) {
    util::ferror err;
    util::create_dirs(at(L"plain\\sub"), err);
    util::create_dirs(at(L"outside"), err);
    put(at(L"file"), "x");
    ASSERT_TRUE(zm_test::make_folder_link(at(L"link"), at(L"outside")));
    struct Case {
        std::wstring path;
        DWORD code;
    };
    const Case cases[] = {
        {at(L"plain"), 0},
        {at(L"file"), ERROR_DIRECTORY},
        {at(L"missing"), ERROR_FILE_NOT_FOUND},
        {at(L"link"), util::kReparsePointRefused},
    };
    for (const auto& c : cases) {
        const util::file_handle held = util::hold_folder(c.path, err);
        EXPECT_EQ(static_cast<DWORD>(err.code()), c.code) << c.path;
        EXPECT_EQ(held.valid(), c.code == 0) << c.path;
    }

    // The same relative to a held folder.
    const util::file_handle top = util::hold_folder(base_, err);
    ASSERT_TRUE(top.valid());
    for (const auto& c : cases) {
        const util::file_handle held = util::hold_in_folder(top.get(), util::file_name(c.path), err);
        EXPECT_EQ(static_cast<DWORD>(err.code()), c.code) << c.path;
        EXPECT_EQ(held.valid(), c.code == 0) << c.path;
    }
    util::file_handle plain = util::hold_folder(at(L"plain"), err);
    util::file_handle sub = util::hold_in_folder(plain.get(), L"sub", err);
    EXPECT_FALSE(err);
    EXPECT_FALSE(MoveFileW(at(L"plain\\sub").c_str(), at(L"moved").c_str())) << "held";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    sub.reset();
    EXPECT_TRUE(MoveFileW(at(L"plain\\sub").c_str(), at(L"moved").c_str())) << "released";
    zm_test::remove_link(at(L"link"));
}

// Wine shows a link through its name only; what the handle says is checked
// on its own with a stand-in that reports every handle as a junction.
DWORD junction_query(HANDLE) { return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT; }

TEST_F(Folders, ALinkSeenThroughTheHandleIsRefused) {
    util::ferror err;
    util::create_dirs(at(L"t"), err);
    put(at(L"t\\f"), "keep");
    const auto prev = util::seams::set_handle_attributes(&junction_query);
    const util::file_handle held = util::hold_folder(at(L"t"), err);
    const DWORD code = static_cast<DWORD>(err.code());
    util::remove_tree(at(L"t"), err);
    util::seams::set_handle_attributes(prev);
    EXPECT_FALSE(held.valid());
    EXPECT_EQ(code, util::kReparsePointRefused);
    EXPECT_EQ(content(at(L"t\\f")), "keep") << "a link is never entered";
}

TEST(SpecialFolders, FoundAndFailing) {
    util::ferror err;
    const std::wstring app_data = util::special_folder(CSIDL_APPDATA, err);
    EXPECT_FALSE(err);
    EXPECT_TRUE(util::exists(app_data, err));
    EXPECT_EQ(util::special_folder(CSIDL_COMMON_APPDATA), util::special_folder(35));

    EXPECT_TRUE(util::special_folder(0x7F, err).empty());
    EXPECT_TRUE(err) << "a failure must not test as success";
    EXPECT_EQ(err.message(), L"Can't get special folder path");
    EXPECT_THROW(util::special_folder(0x7F), util::ferror);

    // Only text: nothing is made.
    const std::wstring shared = util::path_combine(util::special_folder(35), L"KavroZM");
    const bool was_there = util::exists(shared, err);
    EXPECT_EQ(util::common_data_path(L"IPC"), util::path_combine(shared, L"IPC"));
    EXPECT_EQ(util::common_data_path(L""), shared);
    EXPECT_EQ(util::exists(shared, err), was_there);
}

bool ends_with(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() &&
           _wcsicmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

TEST(ProgramPlaces, ModuleAndTemporaryFolder) {
    util::ferror err;
    const std::wstring self = util::module_path(nullptr, err);
    EXPECT_FALSE(err);
    EXPECT_TRUE(ends_with(self, L"\\util_file_test.exe")) << self;
    EXPECT_EQ(util::module_folder(nullptr, err), util::parent_path(self));
    EXPECT_TRUE(util::module_path(reinterpret_cast<HMODULE>(0x10), err).empty());
    EXPECT_EQ(err.code(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(err.message(), L"Can't get module path");

    const std::wstring temp = util::temp_path();
    EXPECT_EQ(temp.back(), L'\\');
    EXPECT_TRUE(util::exists(temp, err));
}

// A stand-in for the system call behind module_path and temp_path, answering
// for a path of a given length in one of the ways the system does.
struct FakeQuery {
    enum style { needed_size, truncated, failing } how;
    std::size_t length;
    DWORD error = 0;
    std::vector<DWORD> sizes;

    static DWORD call(void* self, wchar_t* buffer, DWORD size) {
        auto& q = *static_cast<FakeQuery*>(self);
        q.sizes.push_back(size);
        if (q.how == failing) {
            SetLastError(q.error);
            return 0;
        }
        if (q.length < size) {
            for (std::size_t i = 0; i < q.length; ++i) buffer[i] = L'a' + i % 26;
            buffer[q.length] = L'\0';
            return static_cast<DWORD>(q.length);
        }
        // Too small: the buffer is filled to its end with no NUL.
        for (DWORD i = 0; i < size; ++i) buffer[i] = L'#';
        return q.how == needed_size ? static_cast<DWORD>(q.length + 1) : size;
    }
};

TEST(GrowingPathQuery, GrowsOrFailsWithoutOverrun) {
    struct Case {
        FakeQuery::style how;
        std::size_t length;
        DWORD error;
        int code;
        std::size_t calls;
    };
    const Case cases[] = {
        {FakeQuery::needed_size, 10, 0, 0, 1},
        {FakeQuery::needed_size, 259, 0, 0, 1},
        {FakeQuery::needed_size, 260, 0, 0, 2},  // no room for the NUL
        {FakeQuery::needed_size, 5000, 0, 0, 2},
        {FakeQuery::truncated, 260, 0, 0, 2},
        {FakeQuery::truncated, 600, 0, 0, 3},
        {FakeQuery::truncated, 40000, 0, ERROR_INSUFFICIENT_BUFFER, 8},
        {FakeQuery::needed_size, 40000, 0, ERROR_INSUFFICIENT_BUFFER, 2},
        {FakeQuery::failing, 0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 1},
        {FakeQuery::failing, 0, 0, -1, 1},
    };
    for (const auto& c : cases) {
        FakeQuery q{c.how, c.length, c.error, {}};
        util::ferror err;
        const std::wstring got = util::detail::query_growing_path(&FakeQuery::call, &q, L"text", err);
        SCOPED_TRACE(testing::Message() << c.how << " " << c.length);
        EXPECT_EQ(err.code(), c.code);
        EXPECT_EQ(q.sizes.size(), c.calls);
        for (DWORD size : q.sizes) EXPECT_LE(size, 32768u);
        if (c.code == 0) {
            ASSERT_EQ(got.size(), c.length);
            EXPECT_EQ(got.find(L'#'), std::wstring::npos);
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(err.message(), L"text");
        }
    }
}

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring r = text;
    LocalFree(text);
    return r;
}

TEST(SharedAccessList, EntriesInOrder) {
    std::vector<BYTE> list = util::detail::shared_access_list();
    ASSERT_GE(list.size(), sizeof(ACL));
    const auto acl = reinterpret_cast<PACL>(list.data());
    ASSERT_TRUE(IsValidAcl(acl));
    ACL_SIZE_INFORMATION info{};
    ASSERT_TRUE(GetAclInformation(acl, &info, sizeof info, AclSizeInformation));
    EXPECT_EQ(info.AclBytesInUse, list.size());
    struct Row {
        BYTE type;
        const wchar_t* sid;
        ACCESS_MASK mask;
    };
    const Row rows[] = {
        {ACCESS_DENIED_ACE_TYPE, L"S-1-5-32-546", GENERIC_ALL},
        {ACCESS_DENIED_ACE_TYPE, L"S-1-5-7", GENERIC_ALL},
        {ACCESS_ALLOWED_ACE_TYPE, L"S-1-5-11", GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE},
        {ACCESS_ALLOWED_ACE_TYPE, L"S-1-5-32-544", GENERIC_ALL},
    };
    ASSERT_EQ(info.AceCount, 4u) << "only the explicit entries, nothing merged";
    for (DWORD i = 0; i < 4; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(acl, i, &ace));
        // Allowed and denied entries share one layout.
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(entry->Header.AceType, rows[i].type) << i;
        EXPECT_EQ(entry->Header.AceFlags, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE) << i;
        EXPECT_EQ(entry->Mask, rows[i].mask) << i;
        EXPECT_EQ(sid_text(const_cast<DWORD*>(&entry->SidStart)), rows[i].sid) << i;
    }
}

TEST_F(Folders, GrantUserAccessReportsTheSystemResult) {
    util::ferror err(1, L"stale");
    util::grant_user_access(base_, err);
    EXPECT_FALSE(err) << err.code() << L" " << err.message();
    put(at(L"f"), "x");
    util::grant_user_access(at(L"f"), err);
    EXPECT_FALSE(err) << err.code();
    util::grant_user_access(at(L"missing\\x"), err);
    EXPECT_TRUE(err);
    EXPECT_EQ(err.message(), L"Can't set security information into named object");
}

TEST_F(Folders, GrantSharedAccessUnderInjectedBase) {
    put(at(L"product.ini"), "x");
    util::detail::grant_shared_access(base_, at(L"product.ini"));
    EXPECT_TRUE(present(at(L"KavroZM")));
    util::detail::grant_shared_access(base_, at(L"missing"));  // not reported
    EXPECT_FALSE(present(at(L"missing")));
}

// A user's own entry, and one it inherits, as a folder made by a user in
// the shared folder may carry.
const wchar_t kUserOwner[] = L"O:S-1-5-21-1-2-3-1000";
const wchar_t kUserList[] = L"D:(A;OICI;FA;;;S-1-5-21-1-2-3-1000)(A;OICIID;FA;;;SY)";

// The list goes on the folder alone, through its handle: what a user placed
// in it before (a hard link to a file outside, a file and a folder of their
// own) keeps its own list, and the folder keeps what it inherits.
TEST_F(Folders, GrantUserAccessSetsTheFolderAlone) {
    const std::wstring shared = at(L"shared");
    ASSERT_TRUE(CreateDirectoryW(shared.c_str(), nullptr));
    put(at(L"outside.txt"), "system file");
    put(at(L"shared\\own.txt"), "x");
    ASSERT_TRUE(CreateDirectoryW(at(L"shared\\sub").c_str(), nullptr));
    put(at(L"shared\\sub\\deeper.txt"), "x");
    ASSERT_TRUE(CreateHardLinkW(at(L"shared\\link.txt").c_str(), at(L"outside.txt").c_str(), nullptr));
    zm_test::security_store store;
    store.put(shared, kUserOwner, kUserList);
    const wchar_t* const below[] = {L"outside.txt", L"shared\\own.txt", L"shared\\sub", L"shared\\sub\\deeper.txt"};
    for (const wchar_t* name : below) store.put(at(name), kUserOwner, L"D:(A;OICIID;FA;;;SY)");

    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form ? "by path" : "through a held handle");
        store.written.clear();
        util::ferror err;
        if (form) {
            util::grant_user_access(shared, err);
        } else {
            const util::file_handle held = util::hold_folder(shared, err, READ_CONTROL | WRITE_DAC);
            ASSERT_TRUE(held.valid());
            util::grant_user_access(held, err);
        }
        EXPECT_FALSE(err) << err.code();
        EXPECT_EQ(store.written, std::vector<std::wstring>{store.key(shared)}) << "the folder alone";
        EXPECT_EQ(store.get(shared), store.normal(std::wstring(kUserOwner) +
                                                  L"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)"
                                                  L"(A;OICI;GA;;;BA)(A;OICIID;FA;;;SY)"));
        for (const wchar_t* name : below)
            EXPECT_EQ(store.get(at(name)), store.normal(std::wstring(kUserOwner) + L"D:(A;OICIID;FA;;;SY)")) << name;
    }
}

// By path, only a plain folder or a file with no other name gets the list:
// never what a link or a hard link stands for.
TEST_F(Folders, GrantUserAccessByPathRefusesLinks) {
    put(at(L"outside.txt"), "system file");
    ASSERT_TRUE(CreateDirectoryW(at(L"outside").c_str(), nullptr));
    put(at(L"outside\\keep"), "x");  // a link to an empty folder differs under Wine
    ASSERT_TRUE(CreateHardLinkW(at(L"hard.txt").c_str(), at(L"outside.txt").c_str(), nullptr));
    ASSERT_TRUE(zm_test::make_folder_link(at(L"junction"), at(L"outside")));
    put(at(L"plain.txt"), "x");
    const struct {
        const wchar_t* name;
        int code;
    } cases[] = {
        {L"hard.txt", ERROR_TOO_MANY_LINKS},
        {L"junction", static_cast<int>(util::kReparsePointRefused)},
        {L"plain.txt", 0},
    };
    zm_test::security_store store;
    for (const auto& c : cases) {
        store.written.clear();
        util::ferror err;
        util::grant_user_access(at(c.name), err);
        EXPECT_EQ(err.code(), c.code) << c.name;
        EXPECT_EQ(store.written.size(), c.code ? 0u : 1u) << c.name;
    }
    zm_test::remove_link(at(L"junction"));
}

// What the system's list of the object allows everyone (S-1-1-0), as SDDL
// entries. (Wine keeps no owner but turns a list into the Unix mode and back,
// so everyone's entry tells a folder made with the administrators' list from
// one made open.)
std::wstring everyones_entries(const std::wstring& path) {
    util::ferror err;
    util::entry_kind kind = util::entry_kind::unknown;
    const util::file_handle h = util::open_path_entry(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                      OPEN_EXISTING, kind, err);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!h || GetSecurityInfo(h.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd))
        return L"<unreadable>";
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    std::wstring all = text ? text : L"", found;
    LocalFree(text);
    LocalFree(sd);
    for (std::size_t at = all.find(L";;;WD)"); at != std::wstring::npos; at = all.find(L";;;WD)", at + 1))
        found += all.substr(all.rfind(L'(', at), at + 6 - all.rfind(L'(', at));
    return found;
}

// The names in folder that begin with prefix.
std::vector<std::wstring> names_beginning(const std::wstring& folder, const std::wstring& prefix) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do  // "Data.*" finds "Data" too
        if (std::wstring(found.cFileName).size() > prefix.size()) names.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The folders the elevated run keeps to itself are made new by it, with the
// administrators' owner and protected list in the create call: whatever a
// user left at the name (their folder with their files and open handles, a
// link, a file) is never used, entered or followed, but moved aside as it
// stands, or deleted when it can go (a file, a link).
TEST_F(Folders, AdminFolderIsMadeNewWhateverStoodAtItsName) {
    const wchar_t kUserList[] = L"D:(A;OICI;FA;;;WD)";
    // (A link to a file is left out: Wine shows nothing that tells one.)
    enum class stood { nothing, users_folder, folder_link, file };
    const struct {
        const char* what;
        stood kind;
    } cases[] = {
        {"nothing", stood::nothing},
        {"a user's folder with their file and folder", stood::users_folder},
        {"a link to a folder", stood::folder_link},
        {"a file", stood::file},
    };
    util::ferror err;
    util::create_dirs(at(L"outside\\deep"), err);
    put(at(L"outside\\keep"), "keep");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring common = at(L"c" + std::to_wstring(++n)), shared = common + L"\\KavroZM",
                           name = shared + L"\\Data";
        util::create_dirs(shared, err);
        zm_test::security_store store;
        switch (c.kind) {
            case stood::nothing: break;
            case stood::users_folder:
                ASSERT_TRUE(CreateDirectoryW(name.c_str(), nullptr));
                put(name + L"\\f", "user");
                ASSERT_TRUE(CreateDirectoryW((name + L"\\sub").c_str(), nullptr));
                store.put(name, kUserOwner, kUserList);
                break;
            case stood::folder_link: ASSERT_TRUE(zm_test::make_folder_link(name, at(L"outside"))); break;
            case stood::file: put(name, "user"); break;
        }
        const std::wstring before = store.key(name);
        // A handle the user opened on their folder while it was theirs.
        const HANDLE users = c.kind == stood::users_folder
                                 ? CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                                 : INVALID_HANDLE_VALUE;

        util::admin_data_folder folder = util::prepare_admin_folder(common, L"Data");
        EXPECT_TRUE(store.written.empty()) << "never set afterwards";
        EXPECT_EQ(content(at(L"outside\\keep")), "keep") << "nothing behind a link is touched";
        EXPECT_TRUE(present(at(L"outside\\deep")));
        EXPECT_FALSE(present(at(L"outside\\Data")));
        if (c.kind == stood::folder_link && folder.path != name && !zm_test::unix_name(name).empty()) {
            // Wine cannot remove a link to a folder that holds anything:
            // there a fresh folder of the run's own serves beside it.
            EXPECT_EQ(folder.path.compare(0, name.size() + 1, name + L"."), 0) << util::wide_to_utf8(folder.path);
            folder = util::admin_data_folder();
            zm_test::remove_link(name);
            continue;
        }
        ASSERT_EQ(folder.path, name);
        ASSERT_EQ(folder.held.size(), 2u);
        // (A deleted object's number may come back: only one that stays tells.)
        if (c.kind == stood::users_folder) EXPECT_NE(store.key(name), before) << "a new object";
        EXPECT_TRUE(util::list_folder(folder.folder(), err).empty()) << "holding nothing of the user's";
        EXPECT_FALSE(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
        EXPECT_EQ(everyones_entries(name), L"") << "made with the administrators' list";
        EXPECT_FALSE(MoveFileW(name.c_str(), at(L"moved").c_str())) << "held";

        const std::vector<std::wstring> aside = names_beginning(shared, L"Data.");
        if (c.kind == stood::users_folder) {
            ASSERT_EQ(aside.size(), 1u) << "moved aside once";
            const std::wstring moved = shared + L"\\" + aside[0];
            EXPECT_EQ(store.key(moved), before);
            EXPECT_EQ(store.get(moved), store.normal(std::wstring(kUserOwner) + kUserList)) << "untouched";
            EXPECT_EQ(content(moved + L"\\f"), "user");
            EXPECT_TRUE(present(moved + L"\\sub"));
            EXPECT_NE(users, INVALID_HANDLE_VALUE);
            CloseHandle(users);
        } else {
            EXPECT_TRUE(aside.empty()) << "a link or a file goes itself";
        }
    }
}

// The owner and list the run gives its own folders in the create call.
const wchar_t kAdminsOwner[] = L"O:BA";
const wchar_t kAdminsList[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// A folder of the run's own from an earlier start (one it recorded as made,
// still owned by Administrators with exactly the protected list it gives,
// judged through its own handle) serves again with what it holds. Anything
// else at the name is moved aside as it stands and never entered: the new
// folder holds nothing of it. The owner and list alone prove nothing: an
// elevated program may have made such a folder inside a user's folder, and
// the user moved it in.
TEST_F(Folders, AdminFolderOfTheRunIsKeptAndAnyOtherGoesAside) {
    const struct {
        const char* what;
        const wchar_t* owner;  // null: made by an earlier call
        const wchar_t* list;
        bool kept;
    } cases[] = {
        {"made by an earlier start", nullptr, nullptr, true},
        {"an administrators' folder with the very list, moved in", kAdminsOwner, kAdminsList, false},
        {"a user's owner", L"O:S-1-5-21-1-2-3-1000", kAdminsList, false},
        {"an entry more", kAdminsOwner, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FR;;;AU)", false},
        {"an entry less", kAdminsOwner, L"D:P(A;OICI;FA;;;BA)", false},
        {"inheritance not protected", kAdminsOwner, L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false},
        {"not inherited below", kAdminsOwner, L"D:P(A;;FA;;;BA)(A;;FA;;;SY)", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring common = at(L"c" + std::to_wstring(++n)), shared = common + L"\\KavroZM",
                           name = shared + L"\\Download";
        util::ferror err;
        util::create_dirs(shared, err);
        zm_test::security_store store;
        if (c.owner) {
            ASSERT_TRUE(CreateDirectoryW(name.c_str(), nullptr));
            store.put(name, c.owner, c.list);
        } else {
            ASSERT_FALSE(util::prepare_admin_folder(common, L"Download").path.empty());
        }
        put(name + L"\\Zelmora_setup.exe", "today's");
        const std::wstring before = store.key(name);

        util::admin_data_folder folder = util::prepare_admin_folder(common, L"Download");
        ASSERT_EQ(folder.path, name);
        ASSERT_EQ(folder.held.size(), 2u);
        EXPECT_TRUE(store.written.empty()) << "never set afterwards";
        const std::vector<std::wstring> aside = names_beginning(shared, L"Download.");
        if (c.kept) {
            EXPECT_EQ(store.key(name), before) << "the same folder";
            EXPECT_EQ(content(name + L"\\Zelmora_setup.exe"), "today's");
            EXPECT_TRUE(aside.empty());
        } else {
            EXPECT_NE(store.key(name), before) << "a new object";
            EXPECT_TRUE(util::list_folder(folder.folder(), err).empty()) << "holding nothing of the user's";
            EXPECT_EQ(store.get(name), store.normal(std::wstring(kAdminsOwner) + kAdminsList));
            ASSERT_EQ(aside.size(), 1u) << "moved aside once";
            const std::wstring moved = shared + L"\\" + aside[0];
            EXPECT_EQ(store.key(moved), before);
            EXPECT_EQ(store.get(moved), store.normal(std::wstring(c.owner) + c.list)) << "untouched";
            EXPECT_EQ(content(moved + L"\\Zelmora_setup.exe"), "today's") << "never entered";
        }
    }
}

// A link to a folder of the run's own is no folder of the run's: it goes
// itself, and what it leads to is neither used nor touched.
TEST_F(Folders, ALinkToAFolderOfTheRunsOwnIsNotKept) {
    const std::wstring shared = at(L"KavroZM"), name = shared + L"\\Download", target = at(L"own");
    util::ferror err;
    util::create_dirs(shared, err);
    util::create_dirs(target, err);
    put(target + L"\\Zelmora_setup.exe", "today's");
    zm_test::security_store store;
    store.put(target, kAdminsOwner, kAdminsList);
    ASSERT_TRUE(zm_test::make_folder_link(name, target));
    const util::admin_data_folder folder = util::prepare_admin_folder(base_, L"Download");
    EXPECT_EQ(content(target + L"\\Zelmora_setup.exe"), "today's");
    EXPECT_EQ(store.get(target), store.normal(std::wstring(kAdminsOwner) + kAdminsList));
    if (folder.path != name && !zm_test::unix_name(name).empty()) {
        // Wine cannot remove a link to a folder that holds anything: there
        // a fresh folder of the run's own serves beside it.
        EXPECT_EQ(folder.path.compare(0, name.size() + 1, name + L"."), 0) << util::wide_to_utf8(folder.path);
        EXPECT_TRUE(util::list_folder(folder.folder(), err).empty());
        zm_test::remove_link(name);
        return;
    }
    ASSERT_EQ(folder.path, name);
    EXPECT_FALSE(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(util::list_folder(folder.folder(), err).empty());
}

// The folder this process holds is the run's own and serves a second call
// too, with what it holds. What a user holds open without delete sharing
// cannot be moved aside: then a fresh folder of the run's own under a
// random name serves, and the next start finds it again, with what it
// holds, while the user's folder stays as it is.
TEST_F(Folders, AdminFolderHeldAlreadyServesAndAUsersHeldOneGivesAFreshOne) {
    zm_test::security_store store;
    util::admin_data_folder first = util::prepare_admin_folder(base_, L"Data");
    ASSERT_FALSE(first.path.empty());
    put(first.path + L"\\today", "kept");
    const util::admin_data_folder second = util::prepare_admin_folder(base_, L"Data");
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(content(first.path + L"\\today"), "kept");
    EXPECT_TRUE(names_beginning(at(L"KavroZM"), L"Data.").empty());
    EXPECT_TRUE(util::prepare_admin_folder(L"", L"Data").path.empty());

    const std::wstring users = at(L"KavroZM\\Other");
    ASSERT_TRUE(CreateDirectoryW(users.c_str(), nullptr));
    put(users + L"\\theirs", "user");
    store.put(users, L"O:S-1-5-21-1-2-3-1000", kAdminsList);
    const HANDLE held = CreateFileW(users.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::wstring fresh;
    {
        const util::admin_data_folder own = util::prepare_admin_folder(base_, L"Other");
        fresh = own.path;
        ASSERT_EQ(own.held.size(), 2u);
        const std::vector<std::wstring> names = names_beginning(at(L"KavroZM"), L"Other.");
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(fresh, at(L"KavroZM\\" + names[0]));
        EXPECT_EQ(names[0].find_first_not_of(L"0123456789abcdef", 6), std::wstring::npos) << "a random name";
        EXPECT_EQ(store.get(fresh), store.normal(std::wstring(kAdminsOwner) + kAdminsList));
        util::ferror err;
        EXPECT_TRUE(util::list_folder(own.folder(), err).empty()) << "holding nothing of the user's";
        put(fresh + L"\\Zelmora_setup.exe.temp", "part");
    }
    const std::wstring made = store.key(fresh);
    for (const bool user_holds : {true, false}) {
        SCOPED_TRACE(user_holds ? "the user's handle still there" : "the user let go");
        if (!user_holds) CloseHandle(held);
        const util::admin_data_folder again = util::prepare_admin_folder(base_, L"Other");
        EXPECT_EQ(again.path, fresh) << "found again";
        EXPECT_EQ(store.key(fresh), made);
        EXPECT_EQ(content(fresh + L"\\Zelmora_setup.exe.temp"), "part");
        EXPECT_EQ(content(users + L"\\theirs"), "user") << "the user's folder stays as it is";
    }
}

// What earlier starts made beside the name goes when it is the run's own
// (recorded as made, and still the administrators' alone), with all it
// holds, through its own handle; a user's object stays as it is, and so does
// an administrators' folder the run did not make (moved in by a user), and a
// name that is no aside's.
TEST_F(Folders, WhatEarlierStartsMovedAsideGoesWhenItIsTheRunsOwn) {
    const std::wstring shared = at(L"KavroZM");
    util::ferror err;
    util::create_dirs(shared, err);
    zm_test::security_store store;
    // The folder at the name is the run's own: the one kept.
    util::prepare_admin_folder(base_, L"Download");
    const struct {
        const wchar_t* name;
        const wchar_t* owner;
        const wchar_t* list;
        bool recorded;
        bool goes;
    } cases[] = {
        {L"Download.0123abcd", kAdminsOwner, kAdminsList, true, true},
        {L"Download.fedcba9876543210", kAdminsOwner, kAdminsList, true, true},
        {L"Download.76543210", kAdminsOwner, kAdminsList, false, false},
        {L"Download.89abcdef", L"O:S-1-5-21-1-2-3-1000", kAdminsList, true, false},
        {L"Download.456789ab", kAdminsOwner, L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true, false},
        {L"Download.old", kAdminsOwner, kAdminsList, true, false},
        {L"Other.0123abcd", kAdminsOwner, kAdminsList, true, false},
    };
    const util::file_handle parent = util::hold_folder(shared, err);
    ASSERT_TRUE(parent);
    for (const auto& c : cases) {
        const std::wstring path = shared + L"\\" + c.name;
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((path + L"\\sub").c_str(), nullptr));
        put(path + L"\\sub\\Zelmora_setup.exe.temp", "part");
        put(path + L"\\Zelmora_setup.exe", "setup");
        store.put(path, c.owner, c.list);
        if (c.recorded) util::record_own(parent.get(), util::hold_folder(path, err).get());
    }
    const util::admin_data_folder folder = util::prepare_admin_folder(base_, L"Download");
    ASSERT_EQ(folder.path, shared + L"\\Download");
    for (const auto& c : cases) {
        const std::wstring path = shared + L"\\" + c.name;
        EXPECT_EQ(present(path), !c.goes) << util::wide_to_utf8(c.name);
        if (!c.goes) EXPECT_EQ(content(path + L"\\Zelmora_setup.exe"), "setup") << util::wide_to_utf8(c.name);
    }
}

// What stands at the name goes aside under names from the system's random
// source, which no user can make first; when the first names tried are
// taken all the same, a later one serves, and when every one is, nothing is
// held after a bounded number of tries.
std::wstring g_aside_folder;
int g_asides_taken = 0, g_asides_tried = 0;
void take_aside_name(const std::wstring& name) {
    if (g_asides_tried++ < g_asides_taken) CreateDirectoryW((g_aside_folder + L"\\" + name).c_str(), nullptr);
}

TEST_F(Folders, MoveAsideNamesThatAreTakenAreTriedAgainBoundedly) {
    const std::wstring shared = at(L"KavroZM");
    util::ferror err;
    util::create_dirs(shared, err);
    zm_test::security_store store;
    util::admin_data_folder folder;
    // The first names tried are taken, then every one.
    g_aside_folder = shared;
    const util::seams::aside_name_fn previous = util::seams::set_aside_name(&take_aside_name);
    for (const int first_taken : {3, 1000}) {
        SCOPED_TRACE(first_taken);
        const std::wstring seamed = L"Seam" + std::to_wstring(first_taken), path = shared + L"\\" + seamed;
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        put(path + L"\\f", "user");
        store.put(path, L"O:S-1-5-21-1-2-3-1000", kAdminsList);
        g_asides_taken = first_taken;
        g_asides_tried = 0;
        folder = util::prepare_admin_folder(base_, seamed);
        if (first_taken == 3) {
            EXPECT_EQ(folder.path, path);
            EXPECT_EQ(g_asides_tried, 4);
            const std::vector<std::wstring> aside = names_beginning(shared, seamed + L".");
            EXPECT_EQ(aside.size(), 4u) << "three taken, one moved there";
            for (const std::wstring& n : aside)  // eight random bytes
                EXPECT_EQ(n.find_first_not_of(L"0123456789abcdef", seamed.size() + 1), std::wstring::npos);
        } else {
            // Nothing moved: a fresh folder of the run's own serves beside it.
            EXPECT_EQ(folder.path.compare(0, path.size() + 1, path + L"."), 0) << util::wide_to_utf8(folder.path);
            EXPECT_LE(g_asides_tried, 8) << "bounded";
            EXPECT_EQ(content(path + L"\\f"), "user");
            EXPECT_EQ(store.get(path), store.normal(L"O:S-1-5-21-1-2-3-1000" + std::wstring(kAdminsList)))
                << "what stood there stays";
        }
        folder = util::admin_data_folder();
    }
    util::seams::set_aside_name(previous);
}

// Between KavroZM's check and the folder's making, KavroZM's name is made
// to lead elsewhere (a link, as a mount point made of the empty folder on
// Windows would): the folder is made relative to the folder held, but its
// path would lead there, so nothing is handed out.
std::wstring g_swap_shared, g_swap_target;
bool g_swapped = false;
void swap_shared_for_link(const std::wstring& shared) {
    if (shared != g_swap_shared || g_swapped) return;
    const std::string from = zm_test::unix_name(shared);
    g_swapped = !from.empty() &&
                zm_test::run_unix(L"/bin/mv \"" + zm_test::from_utf8(from) + L"\" \"" + zm_test::from_utf8(from) +
                                  L".moved\"") &&
                zm_test::make_folder_link(shared, g_swap_target);
}

TEST_F(Folders, AdminFolderIsRefusedWhenItsParentsNameLeadsElsewhere) {
    const std::wstring shared = at(L"KavroZM"), outside = at(L"outside");
    util::ferror err;
    util::create_dirs(shared, err);
    util::create_dirs(outside, err);
    put(outside + L"\\keep", "x");
    g_swap_shared = shared;
    g_swap_target = outside;
    g_swapped = false;
    const util::seams::admin_folder_fn previous = util::seams::set_admin_folder(&swap_shared_for_link);
    const util::admin_data_folder folder = util::prepare_admin_folder(base_, L"Download");
    util::seams::set_admin_folder(previous);
    if (!g_swapped) GTEST_SKIP() << "only Wine's Unix links stand in for a mount point here";
    EXPECT_TRUE(folder.path.empty()) << util::wide_to_utf8(folder.path);
    EXPECT_TRUE(folder.held.empty());
    EXPECT_FALSE(present(outside + L"\\Download")) << "nothing behind the link";
    zm_test::remove_link(shared);
}

TEST_F(Folders, WritableProbeUsesNearestExistingFolder) {
    const std::wstring probe = at(util::detail::kWritableProbeName);
    util::ferror err(1, L"stale");
    EXPECT_TRUE(util::is_writable(at(L"new\\folder"), err));
    EXPECT_FALSE(err);
    EXPECT_FALSE(present(probe)) << "the probe it made is removed";
    EXPECT_FALSE(present(at(L"new"))) << "nothing on the way is created";
    EXPECT_TRUE(util::is_writable(base_, err));
    EXPECT_FALSE(present(probe));
    EXPECT_TRUE(util::is_writable(base_ + L"\\", err));
}

TEST_F(Folders, WritableProbeKeepsAFileThatExisted) {
    const std::wstring probe = at(util::detail::kWritableProbeName);
    put(probe, "keep me");
    util::ferror err;
    EXPECT_TRUE(util::is_writable(at(L"new"), err));
    EXPECT_FALSE(err);
    EXPECT_EQ(content(probe), "keep me");
}

std::function<void(const std::wstring&)> g_probe_made;
void on_probe_made(const std::wstring& folder) {
    if (g_probe_made) g_probe_made(folder);
}

// While the probe lives its folder is swapped for a link to another one that
// holds a file of the probe's name: that file stays, and the probe goes
// wherever its folder went.
TEST_F(Folders, WritableProbeInASwappedFolderLeavesTheFileBehindTheLinkAlone) {
    util::ferror err;
    util::create_dirs(at(L"App"), err);
    util::create_dirs(at(L"elsewhere"), err);
    const std::wstring name = util::detail::kWritableProbeName;
    put(at(L"elsewhere\\" + name), "other");
    bool moved = false, linked = false;
    g_probe_made = [&](const std::wstring& folder) {
        if (folder != at(L"App") || moved) return;
        moved = MoveFileW(at(L"App").c_str(), at(L"moved").c_str()) != FALSE;
        if (moved) linked = zm_test::make_folder_link(at(L"App"), at(L"elsewhere"));
    };
    const util::seams::writable_probe_fn previous = util::seams::set_writable_probe(&on_probe_made);
    const bool writable = util::is_writable(at(L"App\\new"), err);
    util::seams::set_writable_probe(previous);
    g_probe_made = nullptr;
    if (linked) zm_test::remove_link(at(L"App"));
    EXPECT_TRUE(writable);
    EXPECT_FALSE(moved) << "the probed folder is held while the probe lives";
    EXPECT_EQ(content(at(L"elsewhere\\" + name)), "other");
    EXPECT_FALSE(present(at(L"moved\\" + name)));
    EXPECT_FALSE(present(at(L"App\\" + name)));
}

TEST_F(Folders, WritableProbeDeniedIsAPlainNo) {
    // A folder of the probe's name cannot be opened as a file: access denied,
    // as in a folder where creating files is not allowed.
    const std::wstring probe = at(util::detail::kWritableProbeName);
    ASSERT_TRUE(CreateDirectoryW(probe.c_str(), nullptr));
    util::ferror err(1, L"stale");
    EXPECT_FALSE(util::is_writable(at(L"new\\folder"), err));
    EXPECT_FALSE(err) << err.code();
    EXPECT_TRUE(present(probe));
}

TEST(WritableProbe, PathsWithoutAnExistingRoot) {
    struct Case {
        const wchar_t* path;
        int code;
    };
    const Case cases[] = {
        {L"Z:zm-no-such-folder", ERROR_PATH_NOT_FOUND},  // no root: must end
        {L"zm-no-such-folder", ERROR_PATH_NOT_FOUND},
        {L"", ERROR_PATH_NOT_FOUND},
        {L"Q:\\zm\\x", 0},  // no such drive
    };
    for (const auto& c : cases) {
        util::ferror err;
        EXPECT_FALSE(util::is_writable(c.path, err)) << c.path;
        EXPECT_EQ(err.code(), c.code) << c.path;
    }
}

}  // namespace
