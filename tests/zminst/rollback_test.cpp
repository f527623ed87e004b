// The rollback against real folders, files and registry keys.
#include "zminst/rollback.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "../include/util/scratch_folder.h"
#include "../support/deep_tree.h"
#include "../support/folder_link.h"
#include "../support/reported_link.h"
#include "ntfile/ntfile.h"
#include "ipc/ipc_manager.h"
#include "../ipc/test_setup_runner.h"
#include "thread/interrupt.h"
#include "util/string_conv.h"
#include "zminst/seams.h"
#include "ntfile/seams.h"

namespace {

// Records what the window would be told; pauses are counted, not slept,
// unless real pauses are asked for.
class RecordingSink : public zminst::rollback_sink {
public:
    explicit RecordingSink(bool sleep = false) : sleep_(sleep) {}
    void show_page() override { calls.push_back(L"page"); }
    void show_start_progress(double p) override { start.push_back(p); }
    void show_progress(double p) override { progress.push_back(p); }
    void pause(unsigned ms) override {
        pauses.push_back(ms);
        if (sleep_) rollback_sink::pause(ms);
    }
    std::vector<std::wstring> calls;
    std::vector<double> start, progress;
    std::vector<unsigned> pauses;

private:
    bool sleep_;
};

std::string key_base() { return "SOFTWARE\\Zelmora\\ZmRollbackTest" + std::to_string(GetCurrentProcessId()); }

// The setup's keys live in the 32-bit view, whichever build reads them; the
// 64-bit view is the other one.
constexpr REGSAM kSetupView = KEY_WOW64_32KEY, kOtherView = KEY_WOW64_64KEY;

bool key_exists(const std::string& key, REGSAM view = kSetupView) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

void make_key(const std::string& key, REGSAM view = kSetupView, const char* version = nullptr) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    if (version)
        RegSetValueExA(h, "Installed Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       static_cast<DWORD>(std::strlen(version) + 1));
    RegCloseKey(h);
}

void drop_key(const std::string& key) {
    // Deepest first; the test keys are at most two levels deep.
    for (const REGSAM view : {kSetupView, kOtherView}) {
        for (const std::string& k : {key + "\\Sub", key}) {
            HKEY parent = nullptr;
            const std::size_t sep = k.rfind('\\');
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, k.substr(0, sep).c_str(), 0, KEY_ENUMERATE_SUB_KEYS | view,
                              &parent) != ERROR_SUCCESS)
                continue;
            RegDeleteKeyA(parent, k.c_str() + sep + 1);
            RegCloseKey(parent);
        }
    }
}

class Rollback : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        install_ = at(L"Kavro Zelmora");
        outside_ = at(L"outside");
        ASSERT_TRUE(CreateDirectoryW(outside_.c_str(), nullptr));
    }
    void TearDown() override {
        for (const std::string& k : keys_) drop_key(k);
        ScratchFolder::TearDown();
    }
    std::string key(const std::string& name) {
        keys_.push_back(name);
        return name;
    }
    static void write_list(const std::wstring& folder, const std::string& text) {
        std::ofstream(util::path_combine(folder, L"RollBack.ini").c_str(), std::ios::binary) << text;
    }
    static std::string u8(const std::wstring& w) { return util::wide_to_utf8(w); }
    // Creation times of files that follow at once can fall before the
    // snapshot's clock on some file systems.
    static void tick() { Sleep(30); }

    std::wstring install_, outside_;
    std::vector<std::string> keys_;
};

TEST_F(Rollback, SetupFixtureOnlyWhatTheSetupCreatedGoes) {
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    put(util::path_combine(install_, L"keep.txt"), "user");
    ASSERT_TRUE(CreateDirectoryW(util::path_combine(install_, L"old").c_str(), nullptr));
    put(util::path_combine(outside_, L"outside.txt"), "user");
    const std::string base = key(key_base());
    const std::string pre = key(base + "Pre");
    const std::string made = key(base + "\\Sub");
    const std::string foreign = key("SOFTWARE\\ZmRollbackForeign" + std::to_string(GetCurrentProcessId()));
    make_key(pre);
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    EXPECT_TRUE(snap.folder_existed());
    tick();

    // The stand-in setup creates and lists what it made, a file outside the
    // folder, the user's own file, keys inside and outside the product's.
    const std::wstring scenario = at(L"scenario.txt");
    std::ofstream(scenario.c_str()) << "file app.txt\n"
                                    << "file keep.txt\n"
                                    << "file ..\\outside\\outside.txt\n"
                                    << "reg " << base << "\n"
                                    << "reg " << made << "\n"
                                    << "reg " << pre << "\n"
                                    << "reg " << foreign << "\n"
                                    << "rollback\n";
    const std::string queue = GetSetupQueueName();
    detail::ipc_manager().open(queue, true);  // false only when already open here
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = self;
    program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"..\\ipc\\zm_test_setup.exe";  // built beside the queue tests
    const DWORD code = run_test_setup(program, scenario, install_);
    detail::ipc_manager().close(queue);
    ASSERT_EQ(code, 0u);
    ASSERT_TRUE(present(util::path_combine(install_, L"RollBack.ini")));
    ASSERT_TRUE(key_exists(made));
    // More that the setup made without listing it.
    ASSERT_TRUE(CreateDirectoryW(util::path_combine(install_, L"bin").c_str(), nullptr));
    put(util::path_combine(install_, L"bin\\zelmora.exe"), "x");
    put(util::path_combine(install_, L"old\\new.dat"), "x");

    RecordingSink sink;
    const zminst::rollback_result r = zminst::roll_back(snap, 80.0, sink);
    EXPECT_TRUE(r.list_read);
    EXPECT_FALSE(present(util::path_combine(install_, L"app.txt")));
    EXPECT_FALSE(present(util::path_combine(install_, L"bin")));
    EXPECT_FALSE(present(util::path_combine(install_, L"old\\new.dat")));
    EXPECT_FALSE(present(util::path_combine(install_, L"RollBack.ini")));
    EXPECT_FALSE(key_exists(made));
    // What was there before, and what lies outside, survives.
    EXPECT_TRUE(present(util::path_combine(install_, L"keep.txt")));
    EXPECT_TRUE(present(util::path_combine(install_, L"old")));
    EXPECT_TRUE(present(util::path_combine(outside_, L"outside.txt")));
    EXPECT_TRUE(present(install_));
    EXPECT_TRUE(key_exists(pre));
    EXPECT_TRUE(key_exists(base)) << "a key with subkeys is not deleted";
    EXPECT_TRUE(key_exists(foreign));
    EXPECT_EQ(r.files_refused.size(), 1u);
    EXPECT_EQ(r.keys_refused.size(), 2u);  // the earlier key and the foreign one
}

TEST_F(Rollback, ProgressFallsFromTheReducedBase) {
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    EXPECT_FALSE(snap.folder_existed());
    tick();
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) put(util::path_combine(install_, name), "x");
    write_list(install_, "[RollBack]\nFile_1=" + u8(util::path_combine(install_, L"a.txt")) + "\n");

    RecordingSink sink;
    const zminst::rollback_result r = zminst::roll_back(snap, 80.0, sink);
    EXPECT_EQ(sink.calls, std::vector<std::wstring>{L"page"});
    EXPECT_EQ(sink.start, std::vector<double>{72.0});
    // b, c and the list itself, all in the first pass.
    EXPECT_EQ(r.swept, 3u);
    EXPECT_EQ(sink.progress, (std::vector<double>{48.0, 24.0, 0.0}));
    EXPECT_EQ(sink.pauses, (std::vector<unsigned>{500, 50, 50, 50}));
    EXPECT_EQ(r.passes, 1);
    EXPECT_FALSE(present(install_)) << "the folder the setup made goes too";

    // A low base shows 50 at the start.
    const zminst::install_snapshot again = zminst::install_snapshot::take(install_);
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    write_list(install_, "[RollBack]\nFile_1=x\n");
    RecordingSink low;
    zminst::roll_back(again, 20.0, low);
    EXPECT_EQ(low.start, std::vector<double>{50.0});
}

TEST_F(Rollback, NonAnsiFolderRollsBack) {
    install_ = at(L"Zelmora \u03A9\u4E2D\u6587");
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    tick();
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    const std::wstring file = util::path_combine(install_, L"\u00E9t\u00E9.txt");
    put(file, "x");
    const std::string made = key(key_base() + "Wide");
    make_key(made);
    write_list(install_, "; written by the setup\n[RollBack]\nFile_1=" + u8(file) + "\nRege_1=" + made + "\n");
    RecordingSink sink;
    const zminst::rollback_result r = zminst::roll_back(snap, 90.0, sink);
    EXPECT_TRUE(r.list_read);
    EXPECT_EQ(r.files_removed.size(), 1u);
    EXPECT_FALSE(key_exists(made));
    EXPECT_FALSE(present(install_));
}

TEST_F(Rollback, ListedPathsOutsideTheFolderOrProductKeysStay) {
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    const std::string inside = key(key_base() + "\\Sub");
    const std::string base = key(key_base());
    const std::wstring product = at(L"shared");
    ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
    const zminst::install_snapshot snap =
        zminst::install_snapshot::take(install_, zminst::product_registry_keys(), {product});
    tick();
    put(util::path_combine(outside_, L"new.txt"), "x");  // new, but no product folder
    put(util::path_combine(product, L"made.dat"), "x");
    ASSERT_TRUE(CreateDirectoryW(util::path_combine(product, L"dir").c_str(), nullptr));
    make_key(inside);
    const std::string near_miss = key("SOFTWARE\\ZelmoraX" + std::to_string(GetCurrentProcessId()));
    make_key(near_miss);
    write_list(install_, "[RollBack]\n"
                         "File_1=" + u8(install_ + L"\\..\\outside\\new.txt") + "\n"
                         "File_2=" + u8(outside_) + "\n"
                         "File_3=" + u8(util::path_combine(product, L"made.dat")) + "\n"
                         "File_4=" + u8(util::path_combine(product, L"dir")) + "\n"
                         "File_5=" + u8(product) + "\n"
                         "File_6=relative.txt\n"
                         "File_7=\\\\?\\" + u8(outside_) + "\n"
                         "Rege_1=SOFTWARE\\Zelmora\n"
                         "Rege_2=" + near_miss + "\n"
                         "Rege_3=SOFTWARE\n"
                         "Rege_4=" + inside + "\\\n"
                         "Rege_5=" + inside + "\n"
                         "Other=" + u8(outside_) + "\n");
    RecordingSink sink;
    const zminst::rollback_result r = zminst::roll_back(snap, 60.0, sink);
    EXPECT_TRUE(present(util::path_combine(outside_, L"new.txt")));
    EXPECT_TRUE(present(outside_));
    EXPECT_FALSE(present(util::path_combine(product, L"made.dat"))) << "a new plain file in a product folder";
    EXPECT_TRUE(present(util::path_combine(product, L"dir"))) << "only plain files there";
    EXPECT_TRUE(present(product));
    EXPECT_TRUE(key_exists("SOFTWARE\\Zelmora"));
    EXPECT_TRUE(key_exists(near_miss));
    EXPECT_FALSE(key_exists(inside));
    EXPECT_EQ(r.files_removed.size(), 1u);
    EXPECT_EQ(r.keys_deleted, std::vector<std::string>{inside});
    EXPECT_TRUE(present(install_)) << "it existed before";
}

// The product key that a first installation made goes with its values, so
// the next run does not find an installed version; one that was there before
// stays, and so does one that still has subkeys when its turn comes. A key of
// the same name in the other registry view is never touched.
TEST_F(Rollback, ProductKeyGoesOnlyWhenThisRunMadeIt) {
    const struct {
        const char* what;
        bool existed;       // at the snapshot
        bool key_first;     // the list names the key before its subkey
        bool key_left, sub_left;
    } cases[] = {
        {"made by the run", false, false, false, false},
        {"made by the run, subkey listed later", false, true, true, false},
        {"there before", true, false, true, false},
    };
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    for (const auto& c : cases) {
        const std::string root = key("SOFTWARE\\ZmRollbackProduct" + std::to_string(GetCurrentProcessId()));
        const std::string sub = root + "\\Sub";
        const std::vector<std::string> product = {root};
        make_key(root, kOtherView, "9.9");
        if (c.existed) make_key(root, kSetupView, "1.0");
        const zminst::install_snapshot snap = zminst::install_snapshot::take(install_, product, {});
        tick();
        make_key(root, kSetupView, "2.0");
        make_key(sub);
        write_list(install_, c.key_first ? "[RollBack]\nRege_1=" + root + "\nRege_2=" + sub + "\n"
                                         : "[RollBack]\nRege_1=" + sub + "\nRege_2=" + root + "\n");
        RecordingSink sink;
        zminst::roll_back(snap, 50.0, sink, product);
        EXPECT_EQ(key_exists(root), c.key_left) << c.what;
        EXPECT_EQ(key_exists(sub), c.sub_left) << c.what;
        EXPECT_TRUE(key_exists(root, kOtherView)) << c.what << ": the other view's key";
        drop_key(root);
    }
}

TEST_F(Rollback, UnreadableListDeletesNothing) {
    // %F stands for the listed file.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF[RollBack]\nFile_1=%F\n"},
        {"repeated key", "[RollBack]\nFile_1=%F\nFile_1=%F\n"},
        {"repeated section", "[RollBack]\nFile_1=%F\n[RollBack]\nFile_2=%F\n"},
        {"no section", "[Other]\nFile_1=%F\n"},
        {"empty section", "[Other]\nk=v\n[RollBack]\n"},
        {"line without =", "[RollBack]\nFile_1=%F\njunk\n"},
        {"unclosed section", "[RollBack\nFile_1=%F\n"},
    };
    for (const auto& c : cases) {
        const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
        tick();
        ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
        const std::wstring listed = util::path_combine(install_, L"listed.txt");
        put(listed, "x");
        std::string text = c.text;
        for (std::size_t at = text.find("%F"); at != std::string::npos; at = text.find("%F"))
            text.replace(at, 2, u8(listed));
        write_list(install_, text);
        RecordingSink sink;
        const zminst::rollback_result r = zminst::roll_back(snap, 80.0, sink);
        EXPECT_FALSE(r.list_read) << c.what;
        EXPECT_TRUE(present(listed)) << c.what;
        EXPECT_TRUE(sink.start.empty()) << c.what;
        EXPECT_TRUE(sink.progress.empty()) << c.what << ": no sweep either";
        util::ferror ignored;
        util::remove_tree(install_, ignored);
    }
}

TEST_F(Rollback, OldUnchangedListIsIgnored) {
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    const std::string later = key(key_base() + "Later");
    write_list(install_, "[RollBack]\nRege_1=" + later + "\n");
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    tick();
    make_key(later);
    RecordingSink sink;
    zminst::rollback_result r = zminst::roll_back(snap, 80.0, sink);
    EXPECT_FALSE(r.list_read);
    EXPECT_TRUE(sink.start.empty());
    EXPECT_TRUE(key_exists(later));
    EXPECT_TRUE(present(util::path_combine(install_, L"RollBack.ini"))) << "it was there before";

    // Rewritten by the setup: read.
    write_list(install_, "[RollBack]\nRege_1=" + later + "\nFile_1=x\n");
    r = zminst::roll_back(snap, 80.0, sink);
    EXPECT_TRUE(r.list_read);
    EXPECT_FALSE(key_exists(later));
}

TEST_F(Rollback, FileHeldOpenSurvivesNinePassesWithoutHanging) {
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    tick();
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(util::path_combine(install_, L"sub").c_str(), nullptr));
    const std::wstring locked = util::path_combine(install_, L"sub\\locked.dll");
    put(locked, "x");
    put(util::path_combine(install_, L"free.txt"), "x");
    const HANDLE held = CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RecordingSink sink(true);
    const auto begun = std::chrono::steady_clock::now();
    const zminst::rollback_result r = zminst::roll_back(snap, 50.0, sink);
    const auto took = std::chrono::steady_clock::now() - begun;
    CloseHandle(held);
    EXPECT_EQ(r.passes, 9);
    EXPECT_EQ(r.swept, 3u);
    EXPECT_EQ(r.left, 2u);  // the file and its folder
    EXPECT_FALSE(present(util::path_combine(install_, L"free.txt")));
    EXPECT_TRUE(present(locked));
    EXPECT_TRUE(present(install_));
    // 500 ms, then 50 ms after each of 3 + 2 × 8 attempts.
    EXPECT_EQ(sink.pauses.size(), 20u);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_DOUBLE_EQ(sink.progress.back(), 50.0 * 2 / 3);
}

// Interruptions pass the catch-all; every other error ends the work quietly.
class ThrowingSink : public zminst::rollback_sink {
public:
    explicit ThrowingSink(int kind) : kind_(kind) {}
    void show_page() override {
        if (kind_ == 0) throw util::interrupt::thread_interrupted();
        if (kind_ == 1) throw boost::thread_interrupted();
        if (kind_ == 2) throw std::runtime_error("no window");
        throw 42;
    }

private:
    int kind_;
};

TEST_F(Rollback, OnlyAnInterruptionLeavesTheRollback) {
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    ThrowingSink own(0), boosts(1), plain(2), other(3);
    EXPECT_THROW(zminst::roll_back(snap, 10.0, own), util::interrupt::thread_interrupted);
    EXPECT_THROW(zminst::roll_back(snap, 10.0, boosts), boost::thread_interrupted);
    EXPECT_NO_THROW(zminst::roll_back(snap, 10.0, plain));
    EXPECT_NO_THROW(zminst::roll_back(snap, 10.0, other));
}

TEST_F(Rollback, InterruptedPauseEndsTheRollbackOnItsThread) {
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    put(util::path_combine(install_, L"a.txt"), "x");
    int outcome = -1;  // 0 returned, 1 interrupted, 2 other
    boost::thread worker([&] {
        try {
            zminst::rollback_sink real;
            zminst::roll_back(snap, 10.0, real);
            outcome = 0;
        } catch (const boost::thread_interrupted&) {
            outcome = 1;
        } catch (...) {
            outcome = 2;
        }
    });
    Sleep(100);  // inside the 500 ms pause
    worker.interrupt();
    worker.join();
    EXPECT_EQ(outcome, 1);
    EXPECT_TRUE(present(util::path_combine(install_, L"a.txt"))) << "stopped before the sweep";
}

// Calls an action at the sweep's first step: the entries are listed and the
// first removal was tried, the others are still to come.
class SwappingSink : public RecordingSink {
public:
    void pause(unsigned ms) override {
        RecordingSink::pause(ms);
        if (ms != 50 || !first_step) return;
        const std::function<void()> action = std::move(first_step);
        first_step = nullptr;
        action();
    }
    std::function<void()> first_step;
};

TEST_F(Rollback, SweepFollowsNoFolderSwappedForALink) {
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    tick();
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    const std::wstring sub = util::path_combine(install_, L"sub");
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    put(util::path_combine(sub, L"f"), "x");
    put(util::path_combine(outside_, L"f"), "keep");
    // Listed: sub, then sub\f. Once sub was tried, sub\f would lead outside.
    // A pass lists each folder once, before the swap: on Windows the handle
    // opened on the link shows it; under Wine only a listing does, so the
    // handle is made to show it here.
    const zm_test::reported_link shown(outside_);
    SwappingSink sink;
    bool swapped = false;
    sink.first_step = [&] {
        swapped = MoveFileW(sub.c_str(), at(L"moved").c_str()) && zm_test::make_folder_link(sub, outside_);
    };
    const zminst::rollback_result r = zminst::roll_back(snap, 50.0, sink);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(r.swept, 2u);
    EXPECT_EQ(content(util::path_combine(outside_, L"f")), "keep");
}

TEST_F(Rollback, FolderOrParentSwappedForALinkSinceTheSnapshotIsNotEntered) {
    const char* cases[] = {"the install folder", "its parent"};
    for (int i = 0; i < 2; ++i) {
        // Each case in a tree of its own: install folder one level down, so
        // that its parent can be swapped too.
        const std::wstring top = at(L"case" + std::to_wstring(i));
        const std::wstring parent = util::path_combine(top, L"parent");
        const std::wstring install = util::path_combine(parent, L"Kavro Zelmora");
        // Where the link leads: a tree as the setup would leave it.
        const std::wstring other = util::path_combine(top, L"other");
        const std::wstring elsewhere = util::path_combine(other, L"Kavro Zelmora");
        util::ferror err;
        util::create_dirs(install, err);
        util::create_dirs(elsewhere, err);
        put(util::path_combine(elsewhere, L"f"), "keep");
        const zminst::install_snapshot snap = zminst::install_snapshot::take(install);
        tick();
        put(util::path_combine(install, L"f"), "x");
        const std::wstring swapped = i == 0 ? install : parent;
        ASSERT_TRUE(MoveFileW(swapped.c_str(), util::path_combine(top, L"moved").c_str())) << cases[i];
        ASSERT_TRUE(zm_test::make_folder_link(swapped, i == 0 ? elsewhere : other)) << cases[i];
        write_list(elsewhere, "[RollBack]\nFile_1=" + u8(util::path_combine(install, L"f")) + "\n");
        RecordingSink sink;
        zminst::roll_back(snap, 50.0, sink);
        EXPECT_EQ(content(util::path_combine(elsewhere, L"f")), "keep") << cases[i];
        EXPECT_TRUE(present(util::path_combine(elsewhere, L"RollBack.ini"))) << cases[i];
    }
}

// What the snapshot saw is a folder, not a name: when the install folder, or
// the nearest folder above it when it was missing, is another one by the
// time of the rollback (renamed and made anew, or reached through a link
// that was re-pointed), nothing is acted on, RollBack.ini included.
TEST_F(Rollback, PlaceReplacedSinceTheSnapshotIsLeftAlone) {
    enum change { none, rename_folder, rename_parent, repoint_link };
    const struct {
        const char* what;
        bool existed;  // the install folder, at the snapshot
        change how;
    } cases[] = {
        {"install folder renamed, made anew", true, rename_folder},
        {"parent renamed, made anew", true, rename_parent},
        {"missing folder's parent renamed, made anew", false, rename_parent},
        {"link above re-pointed", true, repoint_link},
        {"link above a missing folder re-pointed", false, repoint_link},
        {"missing folder, nothing changed", false, none},
    };
    for (int i = 0; i < static_cast<int>(sizeof cases / sizeof cases[0]); ++i) {
        const auto& c = cases[i];
        const std::wstring top = at(L"case" + std::to_wstring(i));
        const std::wstring parent = util::path_combine(top, L"parent");
        const std::wstring install = util::path_combine(parent, L"Kavro Zelmora");
        util::ferror err;
        if (c.how == repoint_link) {
            const std::wstring first = util::path_combine(top, L"first");
            util::create_dirs(first, err);
            ASSERT_TRUE(zm_test::make_folder_link(parent, first)) << c.what;
        } else {
            util::create_dirs(parent, err);
        }
        if (c.existed) {
            ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr)) << c.what;
        }
        const zminst::install_snapshot snap = zminst::install_snapshot::take(install);
        tick();
        if (c.how == rename_folder) {
            ASSERT_TRUE(MoveFileW(install.c_str(), util::path_combine(top, L"moved").c_str())) << c.what;
        } else if (c.how == rename_parent) {
            ASSERT_TRUE(MoveFileW(parent.c_str(), util::path_combine(top, L"moved").c_str())) << c.what;
        } else if (c.how == repoint_link) {
            const std::wstring second = util::path_combine(top, L"second");
            util::create_dirs(second, err);
            ASSERT_TRUE(zm_test::remove_link(parent) && zm_test::make_folder_link(parent, second)) << c.what;
        }
        util::create_dirs(install, err);
        const std::wstring file = util::path_combine(install, L"f");
        put(file, "keep");
        const std::string made = key(key_base() + "Place" + std::to_string(i));
        make_key(made);
        write_list(install, "[RollBack]\nFile_1=" + u8(file) + "\nRege_1=" + made + "\n");

        RecordingSink sink;
        const zminst::rollback_result r = zminst::roll_back(snap, 50.0, sink);
        const bool left_alone = c.how != none;
        EXPECT_EQ(r.folder_changed, left_alone) << c.what;
        EXPECT_EQ(present(file), left_alone) << c.what;
        EXPECT_EQ(key_exists(made), left_alone) << c.what;
        EXPECT_EQ(present(util::path_combine(install, L"RollBack.ini")), left_alone) << c.what;
        EXPECT_EQ(present(install), left_alone) << c.what;
        if (left_alone) {
            EXPECT_FALSE(r.list_read) << c.what;
            EXPECT_TRUE(sink.pauses.empty()) << c.what << ": no sweep either";
            EXPECT_EQ(sink.calls, std::vector<std::wstring>{L"page"}) << c.what;
        }
        if (c.how == repoint_link) zm_test::remove_link(parent);
    }
}

// A link above the install folder that was one at the snapshot is the
// user's choice of place, and the user may re-point it at any moment: once
// the way is held and checked, each entry goes relative to its held folder,
// so a link re-pointed right before the removal sends it nowhere else.
std::function<void(const std::wstring&)> g_before_removal;
void BeforeRemoval(const std::wstring& path) {
    if (g_before_removal) g_before_removal(path);
}

TEST_F(Rollback, RemovalGoesThroughTheHeldFolderWhenALinkIsRepointed) {
    const std::wstring first = at(L"first"), second = at(L"second"), link = at(L"link");
    util::ferror err;
    util::create_dirs(first, err);
    util::create_dirs(util::path_combine(second, L"Kavro Zelmora\\sub"), err);
    ASSERT_TRUE(zm_test::make_folder_link(link, first));
    const std::wstring install = util::path_combine(link, L"Kavro Zelmora");
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install);
    tick();
    util::create_dirs(util::path_combine(install, L"sub"), err);
    for (const wchar_t* name : {L"listed.txt", L"swept.txt", L"sub\\deep.txt"}) {
        put(util::path_combine(util::path_combine(first, L"Kavro Zelmora"), name), "setup");
        put(util::path_combine(util::path_combine(second, L"Kavro Zelmora"), name), "the user's");
    }
    write_list(install, "[RollBack]\nFile_1=" + u8(util::path_combine(install, L"listed.txt")) + "\n");

    bool repointed = false;
    g_before_removal = [&](const std::wstring&) {
        if (!repointed) repointed = zm_test::remove_link(link) && zm_test::make_folder_link(link, second);
    };
    const zminst::seams::removal_fn previous = zminst::seams::set_removal(&BeforeRemoval);
    RecordingSink sink;
    zminst::roll_back(snap, 50.0, sink);
    zminst::seams::set_removal(previous);
    g_before_removal = nullptr;
    ASSERT_TRUE(repointed);
    for (const wchar_t* name : {L"listed.txt", L"swept.txt", L"sub\\deep.txt"}) {
        EXPECT_EQ(content(util::path_combine(util::path_combine(second, L"Kavro Zelmora"), name)), "the user's")
            << name;
    }
    EXPECT_FALSE(present(util::path_combine(util::path_combine(first, L"Kavro Zelmora"), L"listed.txt")))
        << "the listed file went from the folder held";
    zm_test::remove_link(link);
}

// Given the run's hold of the install folder, the rollback works in that
// folder through its handle from the snapshot to its end: the folder moved
// away at any step (Windows refuses that while the run holds it; here it
// moves on the Unix side) and its name made a link to where it went, or a
// folder of someone else's, neither stops the rollback nor sends it there.
// (Wine deletes a file by the name it was opened by, so the removals of the
// folder moved away show only where that name leads back to it.)
TEST_F(Rollback, TheHeldPlaceIsWorkedInWhateverItsNameLeadsToLater) {
    if (zm_test::unix_name(base_).empty()) GTEST_SKIP() << "needs the Unix side";
    for (int at_removal : {1, 2, 3}) {
        for (bool back : {true, false}) {
            SCOPED_TRACE(std::to_string(at_removal) + (back ? " linked back" : " someone else's"));
            const std::wstring top = at(L"held" + std::to_wstring(at_removal) + (back ? L"b" : L"e"));
            const std::wstring install = util::path_combine(top, L"Kavro Zelmora"), moved = top + L" moved";
            util::ferror err;
            util::create_dirs(install, err);
            put(util::path_combine(install, L"old.txt"), "before");
            const util::file_handle held = util::hold_folder(install, err);
            ASSERT_TRUE(held.valid());
            const zminst::install_snapshot snap =
                zminst::install_snapshot::take(install, held.get(), std::vector<std::string>(),
                                               std::vector<std::wstring>());
            tick();
            util::create_dirs(util::path_combine(install, L"sub"), err);
            for (const wchar_t* name : {L"listed.txt", L"sub\\deep.txt"}) put(util::path_combine(install, name), "setup");
            write_list(install, "[RollBack]\nFile_1=" + u8(util::path_combine(install, L"listed.txt")) + "\n");

            int removals = 0;
            bool moved_away = false;
            g_before_removal = [&](const std::wstring&) {
                if (++removals != at_removal) return;
                moved_away = zm_test::unix_move(top, moved);
                if (!moved_away) return;
                if (back) {
                    moved_away = zm_test::make_folder_link(top, moved);
                } else {
                    util::ferror e;
                    util::create_dirs(install, e);
                    put(util::path_combine(install, L"theirs.txt"), "theirs");
                }
            };
            const zminst::seams::removal_fn previous = zminst::seams::set_removal(&BeforeRemoval);
            RecordingSink sink;
            const zminst::rollback_result r =
                zminst::roll_back(snap, 50.0, sink, std::vector<std::string>(), held.get());
            zminst::seams::set_removal(previous);
            g_before_removal = nullptr;
            if (back) zm_test::remove_link(top);
            ASSERT_TRUE(moved_away) << removals << " removals";
            EXPECT_FALSE(r.folder_changed);
            EXPECT_FALSE(r.ended_early);
            EXPECT_TRUE(r.list_read);
            // RollBack.ini, sub and sub\deep.txt (and listed.txt where Wine
            // sent its removal elsewhere): the held folder's, listed through
            // its handle whatever its name leads to.
            EXPECT_GE(r.swept, 3u);
            const std::wstring place = util::path_combine(moved, L"Kavro Zelmora");
            EXPECT_EQ(content(util::path_combine(place, L"old.txt")), "before");
            if (back) {
                EXPECT_FALSE(r.unfinished());
                for (const wchar_t* name : {L"listed.txt", L"sub", L"RollBack.ini"})
                    EXPECT_FALSE(present(util::path_combine(place, name))) << u8(name);
            } else {
                EXPECT_EQ(content(util::path_combine(install, L"theirs.txt")), "theirs");
            }
        }
    }
}

// Below a product folder the way to a listed file is held level by level,
// and the file is opened in the last folder held, checked there (a plain
// file, one name, made after the snapshot) and deleted through that one
// handle: a level whose name leads elsewhere once it was checked sends
// neither the check nor the deletion there. (Wine deletes a file by the
// name it was opened by, so only the check shows here.)
TEST_F(Rollback, ProductFolderWayTurnedElsewhereAfterItsCheckSendsNothingThere) {
    if (zm_test::unix_name(base_).empty()) GTEST_SKIP() << "needs the Unix side";
    const std::wstring product = at(L"shared"), sub = util::path_combine(product, L"sub");
    const std::wstring elsewhere = at(L"elsewhere");
    ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
    const zminst::install_snapshot snap =
        zminst::install_snapshot::take(install_, zminst::product_registry_keys(), {product});
    tick();
    // In the folder held: a second name of a file outside, no new plain
    // file. Where the name leads later: a new plain file of the user's.
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    put(at(L"system.dat"), "system");
    ASSERT_TRUE(CreateHardLinkW(util::path_combine(sub, L"made.dat").c_str(), at(L"system.dat").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    put(util::path_combine(elsewhere, L"made.dat"), "the user's");
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    write_list(install_, "[RollBack]\nFile_1=" + u8(util::path_combine(sub, L"made.dat")) + "\n");

    bool turned = false;
    g_before_removal = [&](const std::wstring&) {
        if (!turned) turned = zm_test::unix_move(sub, at(L"held")) && zm_test::make_folder_link(sub, elsewhere);
    };
    const zminst::seams::removal_fn previous = zminst::seams::set_removal(&BeforeRemoval);
    RecordingSink sink;
    const zminst::rollback_result r = zminst::roll_back(snap, 50.0, sink);
    zminst::seams::set_removal(previous);
    g_before_removal = nullptr;
    ASSERT_TRUE(turned);
    EXPECT_EQ(content(at(L"held\\made.dat")), "system") << "checked and kept where it was held";
    EXPECT_EQ(content(util::path_combine(elsewhere, L"made.dat")), "the user's");
    EXPECT_TRUE(r.files_removed.empty());
    EXPECT_EQ(r.files_refused, std::vector<std::wstring>{util::path_combine(sub, L"made.dat")});
    zm_test::remove_link(sub);
}

// A user who may write the install folder can fill it: each pass lists a
// folder once, however many of its names it looks up, so that removing n
// entries costs passes, not n listings of their folder (once per name, the
// rollback of a filled folder, and the close that waits for it, would last
// hours).
std::atomic<int> g_listings{0};
void CountListing(HANDLE) { ++g_listings; }

TEST_F(Rollback, EachPassListsAFolderOnce) {
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    tick();
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    const int n = 60;
    std::string list = "[RollBack]\n";
    for (const wchar_t* sub : {L"listed", L"swept"}) {
        const std::wstring folder = util::path_combine(install_, sub);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        for (int i = 0; i < n; ++i) {
            const std::wstring file = util::path_combine(folder, L"f" + std::to_wstring(i));
            put(file, "x");
            put(util::path_combine(install_, std::wstring(sub) + L"-" + std::to_wstring(i)), "x");
            if (sub == std::wstring(L"listed")) list += "File_" + std::to_string(i) + "=" + u8(file) + "\n";
        }
    }
    write_list(install_, list);
    g_listings = 0;
    const ntfile::seams::list_fn previous = ntfile::seams::set_list(&CountListing);
    RecordingSink sink;
    const zminst::rollback_result r = zminst::roll_back(snap, 50.0, sink);
    ntfile::seams::set_list(previous);
    EXPECT_TRUE(r.list_read);
    EXPECT_FALSE(present(install_)) << "everything the setup made goes";
    EXPECT_GE(r.swept, static_cast<std::size_t>(2 * n));
    // The list's pass and each sweep pass list the install folder and each
    // folder below it once (and the final removal its parent): a handful
    // per pass, whatever n is.
    EXPECT_LE(g_listings.load(), 4 * (r.passes + 1)) << r.passes << " passes";
}

// A tree deeper than a recursion per level fits on a 16 KiB stack, in the
// install folder the setup's list names: it goes all the same.
TEST_F(Rollback, TreeOfAnyDepthGoesOnASmallStack) {
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    tick();
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    ASSERT_TRUE(zm_test::make_deep_tree(install_, 300));
    write_list(install_, "[RollBack]\nFile_1=" + u8(install_) + "\n");
    RecordingSink sink;
    zminst::rollback_result r;
    EXPECT_TRUE(zm_test::run_on_small_stack([&] { r = zminst::roll_back(snap, 50.0, sink); }));
    EXPECT_TRUE(r.list_read);
    EXPECT_FALSE(present(install_));
}

// The place is checked whenever the rollback acts in it, not only at its
// start: a folder swapped in one of the sweep's pauses ends the sweep.
TEST_F(Rollback, FolderReplacedDuringTheSweepEndsIt) {
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    tick();
    put(util::path_combine(install_, L"a.txt"), "x");
    put(util::path_combine(install_, L"b.txt"), "x");
    SwappingSink sink;
    bool swapped = false;
    sink.first_step = [&] {
        swapped = MoveFileW(install_.c_str(), at(L"moved").c_str()) && CreateDirectoryW(install_.c_str(), nullptr);
        if (!swapped) return;
        put(util::path_combine(install_, L"a.txt"), "keep");
        put(util::path_combine(install_, L"b.txt"), "keep");
    };
    const zminst::rollback_result r = zminst::roll_back(snap, 50.0, sink);
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(r.folder_changed);
    EXPECT_EQ(content(util::path_combine(install_, L"a.txt")), "keep");
    EXPECT_EQ(content(util::path_combine(install_, L"b.txt")), "keep");
    EXPECT_EQ(sink.progress.size(), 1u) << "no attempt after the swap";
}

TEST_F(Rollback, ProductFolderKeepsWhatWasThereWhateverItsTimes) {
    const std::wstring product = at(L"shared");
    ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
    const std::wstring old = util::path_combine(product, L"old.dat");
    put(old, "user");
    const zminst::install_snapshot snap =
        zminst::install_snapshot::take(install_, zminst::product_registry_keys(), {product});
    tick();
    // A rewrite by the setup can move the creation time past the snapshot
    // (under Wine it does; on Windows a delete and re-create later than the
    // file system's tunnelling window does).
    put(old, "user");
    const std::wstring made = util::path_combine(product, L"made.dat");
    put(made, "x");
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    write_list(install_, "[RollBack]\nFile_1=" + u8(old) + "\nFile_2=" + u8(made) + "\n");
    RecordingSink sink;
    const zminst::rollback_result r = zminst::roll_back(snap, 50.0, sink);
    EXPECT_EQ(content(old), "user");
    EXPECT_FALSE(present(made));
    EXPECT_EQ(r.files_refused, std::vector<std::wstring>{old});
}

TEST_F(Rollback, StreamNamesAreRefused) {
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    const std::wstring keep = util::path_combine(install_, L"keep.txt");
    put(keep, "user");
    const zminst::install_snapshot snap = zminst::install_snapshot::take(install_);
    tick();
    // On NTFS both name the file's own data, which existed before.
    write_list(install_, "[RollBack]\nFile_1=" + u8(keep) + "::$DATA\nFile_2=" + u8(keep) + ":zone\n");
    RecordingSink sink;
    const zminst::rollback_result r = zminst::roll_back(snap, 50.0, sink);
    EXPECT_TRUE(r.list_read);
    EXPECT_TRUE(r.files_removed.empty());
    EXPECT_EQ(r.files_refused.size(), 2u);
    EXPECT_EQ(content(keep), "user");
}

TEST(CanonicalPath, FormsAndContainment) {
    EXPECT_EQ(zminst::canonical_path(L"C:\\a\\.\\b\\..\\c\\"), L"C:\\a\\c");
    EXPECT_EQ(zminst::canonical_path(L"C:/a/b"), L"C:\\a\\b");
    EXPECT_EQ(zminst::canonical_path(L"a\\b"), L"");
    EXPECT_EQ(zminst::canonical_path(L"C:\\"), L"C:\\");
    EXPECT_EQ(zminst::canonical_path(L"\\\\?\\C:\\a"), L"");
    EXPECT_EQ(zminst::canonical_path(L"\\\\.\\PhysicalDrive0"), L"");
    // A colon after the drive names a stream or a device, never a plain file.
    EXPECT_EQ(zminst::canonical_path(L"C:\\a\\keep.txt::$DATA"), L"");
    EXPECT_EQ(zminst::canonical_path(L"C:\\a:b\\c"), L"");
    EXPECT_EQ(zminst::canonical_path(L"\\\\server\\share\\x:y"), L"");
    EXPECT_TRUE(zminst::path_within(L"C:\\App\\x", L"c:\\app"));
    EXPECT_TRUE(zminst::path_within(L"C:\\App", L"C:\\App"));
    EXPECT_FALSE(zminst::path_within(L"C:\\AppX\\x", L"C:\\App"));
    EXPECT_FALSE(zminst::path_within(L"C:\\", L"C:\\App"));
}

}  // namespace
