// The main button's checks that need no window.
#include "zminst/checks.h"

#include <windows.h>

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../include/util/scratch_folder.h"
#include "../support/folder_link.h"
#include "../support/security_store.h"
#include "util/string_conv.h"
#include "zminst/seams.h"

namespace {

using zminst::outcome;

// Roots that "exist" for the text-only checks.
bool stub_exists(const std::wstring& root) {
    return root != L"Q:\\" && root != L"\\\\nohost\\share";
}

TEST(InstallPath, NormalisesSeparatorsAndBlanks) {
    const struct {
        const wchar_t* typed;
        const wchar_t* used;
    } cases[] = {
        {L"C:\\\\Program Files//App\\\\", L"C:\\Program Files\\App\\"},
        {L"C:/Program Files//App", L"C:/Program Files\\App"},
        {L"\\\\server\\share\\\\dir", L"\\\\server\\share\\dir"},
        {L"//server/share/dir", L"\\\\server\\share\\dir"},
        {L"/\\server//share", L"\\\\server\\share"},
        {L"D:App", L"D:App"},
        {L"  C:\\App\\x  ", L"C:\\App\\x"},
        {L"C:\\App\\/\\x", L"C:\\App\\x"},
        {L"relative/dir", L"relative/dir"},  // no Windows path: left as typed
        // only the text's start is its drive, not a line's: a separator
        // after a later "D:" collapses like any other
        {L"C:\\App\u2029D://x", L"C:\\App\u2029D:\\x"},
        {L"C:\\App\u2028D://x", L"C:\\App\u2028D:\\x"},
        {L"C:\\App\u0085D:/\\x", L"C:\\App\u0085D:\\x"},
        {L"C:\\App\nD:/\\x", L"C:\\App\nD:\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(zminst::normalize_install_path(c.typed), c.used) << c.typed;
}

TEST(InstallPath, ValidationTable) {
    const std::wstring a196(196, L'a');
    const struct {
        std::wstring typed;
        outcome expected;
    } cases[] = {
        // forms
        {L"", outcome::path_incomplete},
        {L"   ", outcome::path_incomplete},
        {L"C:\\", outcome::path_incomplete},
        {L"C:\\\\", outcome::path_incomplete},
        {L"C:", outcome::path_incomplete},
        {L"D:App", outcome::path_incomplete},
        {L"App", outcome::path_incomplete},
        {L"App\\sub", outcome::path_incomplete},  // relative: its "root" App\ is no drive
        {L"/usr/app", outcome::path_incomplete},
        {L"\\\\server", outcome::path_incomplete},
        {L"\\\\server\\share", outcome::path_incomplete},
        {L"\\\\server\\share\\", outcome::path_incomplete},
        {L"//server/share", outcome::path_incomplete},
        // a share root names a server and a share
        {L"\\\\\\App\\x", outcome::path_incomplete},
        {L"\\\\\\share\\App", outcome::path_incomplete},
        {L"///share/App", outcome::path_incomplete},
        {L"\\\\\\\\server\\share\\App", outcome::path_incomplete},
        {L"C:\\App", outcome::ok},
        {L"c:/App", outcome::ok},
        {L"\\\\server\\share\\App", outcome::ok},
        {L"//server/share/dir", outcome::ok},
        // drive and share
        {L"Q:\\App", outcome::root_missing},
        {L"\\\\nohost\\share\\App", outcome::root_missing},
        {L"//nohost/share/App", outcome::root_missing},
        // characters
        {L"C:\\My.Apps\\App", outcome::illegal_characters},
        {L"C:\\App:1", outcome::illegal_characters},
        {L"C:\\a\"b", outcome::illegal_characters},
        {L"C:\\a*b", outcome::illegal_characters},
        {L"C:\\a|b", outcome::illegal_characters},
        {L"C:\\a?b", outcome::illegal_characters},
        {L"C:\\a<b", outcome::illegal_characters},
        {L"C:\\a>b", outcome::illegal_characters},
        {L"C:\\a#b", outcome::illegal_characters},
        {L"C:\\a{b", outcome::illegal_characters},
        {L"C:\\a}b", outcome::illegal_characters},
        {L"C:\\a;b", outcome::illegal_characters},
        {L"C:\\a`b", outcome::illegal_characters},
        {L"C:\\a\tb", outcome::illegal_characters},
        {std::wstring(L"C:\\a\x01" L"b"), outcome::illegal_characters},
        {std::wstring(L"C:\\a\0b", 5), outcome::illegal_characters},
        {L"C:\\a\x7f", outcome::illegal_characters},
        {L"\\\\?\\C:\\App", outcome::illegal_characters},
        // the C1 controls and the line and paragraph separators, after
        // which a drive letter and a colon would pass for the path's own
        {L"C:\\App\u2029D:stream", outcome::illegal_characters},
        {L"C:\\App\u2029D:\\", outcome::illegal_characters},
        {L"C:\\App\u2028D:x", outcome::illegal_characters},
        {L"C:\\App\u0085D:x", outcome::illegal_characters},
        {L"C:\\App\u0085", outcome::illegal_characters},
        {L"C:\\App\u0080x", outcome::illegal_characters},
        {L"C:\\App\u009Fx", outcome::illegal_characters},
        {L"C:\\App\u00A0x", outcome::ok},  // a no-break space is no control
        {L"C:\\Program Files (x86)\\App", outcome::ok},
        {L"C:\\Kavro Zelmora\\Ünïcødé 中文", outcome::ok},
        // device names as a component
        {L"C:\\CON\\App", outcome::illegal_characters},
        {L"C:\\App\\nul", outcome::illegal_characters},
        {L"C:\\App\\Lpt1 ", outcome::illegal_characters},  // trailing blank dropped first
        {L"C:\\App\\com9\\x", outcome::illegal_characters},
        {L"C:\\App\\CONIN$", outcome::illegal_characters},
        {L"C:\\CONSOLE\\COM10\\LPT0\\NULL", outcome::ok},
        // Windows reserves the superscript digits too, though Wine does not
        {L"C:\\App\\COM\u00B9", outcome::illegal_characters},
        {L"C:\\com\u00B2\\App", outcome::illegal_characters},
        {L"C:\\App\\Lpt\u00B3\\x", outcome::illegal_characters},
        {L"C:\\App\\LPT\u00B9\u00B2", outcome::ok},
        // Windows drops a component's trailing blanks: the folder made would
        // not be the folder checked
        {L"C:\\a \\b", outcome::illegal_characters},
        {L"C:\\a\\   \\b", outcome::illegal_characters},
        {L"C:\\a \\", outcome::illegal_characters},
        {L"\\\\server\\share\\a \\b", outcome::illegal_characters},
        {L"C:\\ a\\b c\\d", outcome::ok},  // leading and inner blanks stay
        // length: 199 pass, 200 fail
        {L"C:\\" + a196, outcome::ok},
        {L"C:\\" + a196 + L"a", outcome::path_too_long},
        {L"  C:\\" + a196 + L"  ", outcome::ok},
    };
    for (const auto& c : cases) {
        const std::wstring path = zminst::normalize_install_path(c.typed);
        EXPECT_EQ(zminst::validate_install_path(path, stub_exists), c.expected)
            << util::wide_to_utf8(c.typed) << " (used: " << util::wide_to_utf8(path) << ")";
    }
}

TEST(InstallPath, ChecksInOrderFirstFailureWins) {
    // An incomplete path is reported before its missing root; a missing root
    // before its characters; characters before the length.
    EXPECT_EQ(zminst::validate_install_path(L"Q:", stub_exists), outcome::path_incomplete);
    EXPECT_EQ(zminst::validate_install_path(L"Q:\\a.b", stub_exists), outcome::root_missing);
    EXPECT_EQ(zminst::validate_install_path(L"C:\\" + std::wstring(300, L'.'), stub_exists),
              outcome::illegal_characters);
}

TEST(InstallPath, RealRootExistence) {
    EXPECT_EQ(zminst::validate_install_path(L"C:\\Kavro Zelmora"), outcome::ok);
    const DWORD drives = GetLogicalDrives();
    wchar_t missing = 0;
    for (int i = 25; i >= 3 && !missing; --i)
        if (!(drives & (1u << i))) missing = static_cast<wchar_t>(L'A' + i);
    ASSERT_NE(missing, 0);
    EXPECT_EQ(zminst::validate_install_path(std::wstring(1, missing) + L":\\App"), outcome::root_missing);
}

TEST(InstallPath, MessagesNameTheirKeys) {
    const struct {
        outcome result;
        int key;
        zminst::box_kind kind;
    } cases[] = {
        {outcome::windows_too_old, 101011, zminst::box_kind::error},
        {outcome::path_incomplete, 101014, zminst::box_kind::error},
        {outcome::root_missing, 101015, zminst::box_kind::error},
        {outcome::illegal_characters, 101016, zminst::box_kind::error},
        {outcome::path_too_long, 101017, zminst::box_kind::error},
        {outcome::probe_denied, 101018, zminst::box_kind::warning},
        {outcome::not_writable, 101018, zminst::box_kind::error},
        {outcome::place_unreachable, 101022, zminst::box_kind::error},
        {outcome::product_running, 101012, zminst::box_kind::warning},
        {outcome::already_installed, 101013, zminst::box_kind::warning},
    };
    for (const auto& c : cases) {
        const zminst::message m = zminst::message_for(c.result);
        EXPECT_EQ(m.key, c.key);
        EXPECT_EQ(m.kind, c.kind) << c.key;
        EXPECT_EQ(std::wstring(m.text).substr(0, 7), std::to_wstring(c.key) + L",");
    }
    const std::wstring chars = zminst::message_for(outcome::illegal_characters).text;
    EXPECT_EQ(chars.substr(chars.size() - 24), L" \nFor example: /:*?\"<>|#");
}

TEST(WindowsVersion, Win7ServicePack1OrLater) {
    const struct {
        DWORD major, minor;
        WORD sp;
        bool ok;
    } cases[] = {{5, 1, 3, false}, {6, 0, 2, false}, {6, 1, 0, false}, {6, 1, 1, true}, {6, 2, 0, true}, {10, 0, 0, true}};
    for (const auto& c : cases) {
        OSVERSIONINFOEXW v = {};
        v.dwOSVersionInfoSize = sizeof v;
        v.dwMajorVersion = c.major;
        v.dwMinorVersion = c.minor;
        v.wServicePackMajor = c.sp;
        EXPECT_EQ(zminst::windows_supported(v), c.ok) << c.major << "." << c.minor << " SP" << c.sp;
    }
}

// ---- writability

std::string g_probed;
DWORD g_probe_error = 0;
DWORD fake_probe_open(const std::string& ansi_path) {
    g_probed = ansi_path;
    return g_probe_error;
}

class ProbeSeam {
public:
    explicit ProbeSeam(DWORD error) : previous_(zminst::seams::set_probe_open(fake_probe_open)) {
        g_probe_error = error;
        g_probed.clear();
    }
    ~ProbeSeam() { zminst::seams::set_probe_open(previous_); }

private:
    zminst::seams::probe_open_fn previous_;
};

class Writable : public ScratchFolder {};

// Where the walk stops: a level is there when its attributes can be read and,
// for a link, when what it leads to opens; trailing separators name the
// level itself; the walk ends at the root (or where no parent is left).
TEST_F(Writable, NearestExistingFolderTable) {
    util::ferror err;
    util::create_dirs(at(L"App"), err);
    ASSERT_FALSE(err);
    util::create_dirs(at(L"target"), err);
    put(at(L"file"), "x");
    ASSERT_TRUE(zm_test::make_folder_link(at(L"link"), at(L"App")));
    ASSERT_TRUE(zm_test::make_folder_link(at(L"gone"), at(L"target")));
    ASSERT_TRUE(RemoveDirectoryW(at(L"target").c_str()));
    struct row {
        std::wstring path, nearest;
    };
    const row rows[] = {
        {at(L"App"), at(L"App")},
        {at(L"App\\"), at(L"App")},
        {at(L"App\\new"), at(L"App")},
        {at(L"new\\deeper"), base_},
        {at(L"new\\deeper\\"), base_},
        {at(L"new/deeper/"), base_},
        // A file in the way stops the walk, with or without a separator
        // after it; the probes then refuse it.
        {at(L"file\\App"), at(L"file")},
        {at(L"file\\"), at(L"file")},
        {at(L"file"), at(L"file")},
        // A link to a folder stops the walk (the checks follow it); one
        // whose target is gone counts as missing.
        {at(L"link\\x"), at(L"link")},
        {at(L"gone\\x"), base_},
        {at(L"gone"), base_},
        // Wildcards match nothing.
        {at(L"Ap?\\x"), base_},
        {at(L"*"), base_},
        // The walk ends at the root, there or not; a relative path at its
        // first level, a bare name at itself.
        {L"Q:\\App\\x", L"Q:\\"},
        {L"Q:\\", L"Q:\\"},
        {L"zm-no-such-name\\x\\", L"zm-no-such-name\\"},
        {L"zm-no-such-name", L"zm-no-such-name"},
        {L"", L""},
    };
    for (const row& r : rows)
        EXPECT_EQ(zminst::detail::nearest_existing_folder(r.path), r.nearest) << util::wide_to_utf8(r.path);
    EXPECT_TRUE(zm_test::remove_link(at(L"link")));
    EXPECT_TRUE(zm_test::remove_link(at(L"gone")));
}

TEST_F(Writable, ProbesTheNearestExistingFolderAndLeavesNothing) {
    const std::wstring path = at(L"new\\deeper");
    EXPECT_EQ(zminst::check_path_writable(path), outcome::ok);
    EXPECT_FALSE(present(at(L"test.txt")));
    EXPECT_FALSE(present(at(L"new")));
    {
        ProbeSeam seam(0);
        EXPECT_EQ(zminst::check_path_writable(path), outcome::ok);
        EXPECT_EQ(g_probed, util::wide_to_ansi(at(L"test.txt")));
    }
}

TEST_F(Writable, UsersOwnProbeFileStays) {
    put(at(L"test.txt"), "mine");
    EXPECT_EQ(zminst::check_path_writable(base_), outcome::ok);
    EXPECT_EQ(content(at(L"test.txt")), "mine");
}

// A folder the user may not write to: Wine runs elevated and lets every
// folder be written, so the first probe's open is stood in for.
TEST_F(Writable, RefusedFolderFailsTheFirstProbe) {
    for (DWORD error : {1u, 5u, 13u, 29u, 30u}) {
        ProbeSeam seam(error);
        EXPECT_EQ(zminst::check_path_writable(at(L"App")), outcome::probe_denied) << error;
    }
    // Any other error leaves the decision to the second probe.
    ProbeSeam seam(ERROR_INVALID_NAME);
    EXPECT_EQ(zminst::check_path_writable(at(L"App")), outcome::ok);
}

std::function<void(const std::wstring&)> g_probe_made;
void on_probe_made(const std::wstring& folder) {
    if (g_probe_made) g_probe_made(folder);
}

// Between the probe's creation and its removal the folder is swapped for a
// link to another one that holds a test.txt of its own: that file stays,
// and the probe goes wherever its folder went.
TEST_F(Writable, ProbeInASwappedFolderLeavesTheFileBehindTheLinkAlone) {
    util::ferror err;
    util::create_dirs(at(L"App"), err);
    util::create_dirs(at(L"elsewhere"), err);
    put(at(L"elsewhere\\test.txt"), "other");
    bool moved = false, linked = false;
    g_probe_made = [&](const std::wstring& folder) {
        if (folder != at(L"App") || moved) return;
        moved = MoveFileW(at(L"App").c_str(), at(L"moved").c_str()) != FALSE;
        if (moved) linked = zm_test::make_folder_link(at(L"App"), at(L"elsewhere"));
    };
    const zminst::seams::probe_made_fn previous = zminst::seams::set_probe_made(&on_probe_made);
    const outcome result = zminst::check_path_writable(at(L"App"));
    zminst::seams::set_probe_made(previous);
    g_probe_made = nullptr;
    if (linked) zm_test::remove_link(at(L"App"));
    EXPECT_EQ(result, outcome::ok);
    EXPECT_FALSE(moved) << "the probed folder is held while the probe lives";
    EXPECT_EQ(content(at(L"elsewhere\\test.txt")), "other");
    EXPECT_FALSE(present(at(L"moved\\test.txt")));
    EXPECT_FALSE(present(at(L"App\\test.txt")));
}

// A link that stands when the checks run is followed, whether it is the
// nearest existing folder or a folder exists below it: one place, judged and
// handed on by the way on which no link stands.
TEST_F(Writable, ALinkIsFollowedWhereverItStands) {
    util::ferror err;
    util::create_dirs(at(L"target\\sub"), err);
    ASSERT_FALSE(err);
    ASSERT_TRUE(zm_test::make_folder_link(at(L"link"), at(L"target")));
    // The folders that exist are the administrators' alone (Wine gives
    // every folder to its user).
    zm_test::security_store store;
    for (const wchar_t* folder : {L"target", L"target\\sub"})
        store.put(at(folder), L"O:BA", L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)");
    const struct {
        std::wstring typed, place;
    } rows[] = {
        {at(L"link"), at(L"target")},                      // the link is the nearest existing folder
        {at(L"link\\new\\App"), at(L"target\\new\\App")},  // the same, a missing folder below
        {at(L"link\\sub"), at(L"target\\sub")},              // a folder exists below the link
        {at(L"link\\sub\\App"), at(L"target\\sub\\App")},
    };
    for (const auto& r : rows) {
        const zminst::path_check c = zminst::check_install_path(r.typed);
        EXPECT_EQ(c.result, outcome::ok) << util::wide_to_utf8(r.typed);
        EXPECT_EQ(c.path, r.place) << util::wide_to_utf8(r.typed);
    }
    EXPECT_TRUE(zm_test::remove_link(at(L"link")));
    EXPECT_FALSE(present(at(L"target\\new")));
}

TEST_F(Writable, SecondProbeFailsBelowAFile) {
    put(at(L"file"), "x");
    EXPECT_EQ(zminst::check_path_writable(at(L"file\\App")), outcome::not_writable);
}

TEST_F(Writable, WholePathCheckReturnsThePathUsed) {
    const std::wstring typed = L"  " + base_ + L"//App\\\\x  ";
    const zminst::path_check r = zminst::check_install_path(typed);
    EXPECT_EQ(r.result, outcome::ok);
    EXPECT_EQ(r.path, base_ + L"\\App\\x");
    EXPECT_EQ(zminst::check_install_path(base_ + L"\\a.b").result, outcome::illegal_characters);
}

// ---- running copies and the installed version

TEST(RunningCopies, EachInstanceMutexBlocks) {
    const std::vector<std::string> names = GetProductMutexNames();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], GetProductMutexName());
    const char* tools[] = {"zelmora_", "picshift_", "deepsave_", "handover_"};
    const std::string guid = names[0].substr(8);
    ASSERT_EQ(guid.size(), 36u);
    for (std::size_t i = 0; i < guid.size(); ++i) {
        const char c = guid[i];
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(c, '-');
        else
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << guid;
    }
    EXPECT_EQ(zminst::check_products_running(), outcome::ok);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], tools[i] + guid);
        const HANDLE held = CreateMutexA(nullptr, FALSE, names[i].c_str());
        ASSERT_NE(held, nullptr);
        std::string which;
        EXPECT_EQ(zminst::check_products_running(&which), outcome::product_running) << names[i];
        EXPECT_EQ(which, names[i]);
        CloseHandle(held);
        EXPECT_EQ(zminst::check_products_running(), outcome::ok) << "after " << names[i];
    }
}

// Read in the view the product's 32-bit setup writes, on either build: a
// value only the 64-bit view holds is no installation of the product.
TEST(InstalledVersion, ReadFromTheProductKeyInTheSetupsView) {
    HKEY key = nullptr, key64 = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zelmora", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zelmora", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key64, nullptr),
              ERROR_SUCCESS);
    RegDeleteValueW(key, L"Installed Version");
    const wchar_t other[] = L"9.9.9";
    ASSERT_EQ(RegSetValueExW(key64, L"Installed Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(other),
                             sizeof other),
              ERROR_SUCCESS);
    EXPECT_EQ(zminst::installed_version(), L"");
    const wchar_t text[] = L"3.1.0";
    ASSERT_EQ(RegSetValueExW(key, L"Installed Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    EXPECT_EQ(zminst::installed_version(), L"3.1.0");
    EXPECT_EQ(zminst::message_for(outcome::already_installed).key, 101013);
    RegDeleteValueW(key, L"Installed Version");
    RegDeleteValueW(key64, L"Installed Version");
    RegCloseKey(key);
    RegCloseKey(key64);
    EXPECT_EQ(zminst::installed_version(), L"");
}

}  // namespace
