// Each open the elevated run makes of an entry in a place an ordinary user
// may write completes at once when the user holds an oplock or a lease on
// it, so that the window never waits for a break that does not come. Wine
// has no oplocks: the native file layer's seam shows the options each open
// passes to the system.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../include/util/scratch_folder.h"
#include "ipc/ipc_manager.h"
#include "ipc/seams.h"
#include "../support/seen_opens.h"
#include "util/file.h"
#include "util/folder.h"
#include "zminst/checks.h"
#include "zminst/download_folder.h"
#include "zminst/finish.h"

namespace {

bool ends_with(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

std::wstring g_data;
std::wstring data_folder() { return g_data; }
std::string queue_name() { return "zm_test_oplocked_queue"; }

using OpenOptions = ScratchFolder;

// A user's own entry at each name the run opens there: the first
// writability probe's file, the setup queue's name, channel.dat and
// ZMConfig.ini, Download and IPC.
TEST_F(OpenOptions, EveryOpenOfAUsersEntryCompletesIfOplocked) {
    const std::wstring shared = at(L"KavroZM");
    ASSERT_TRUE(CreateDirectoryW(shared.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(at(L"install").c_str(), nullptr));
    put(at(L"install\\test.txt"), "the user's");
    put(shared + L"\\ZMConfig.ini", "[other]\r\n");
    put(shared + L"\\channel.dat", "the user's");
    ASSERT_TRUE(CreateDirectoryW((shared + L"\\Download").c_str(), nullptr));
    put(shared + L"\\Download\\f", "the user's");
    g_data = base_;
    ipc::seams::set_queue_data_folder(&data_folder);
    ipc::seams::set_setup_queue_name(&queue_name);

    std::vector<zm_test::seen_opens::open> seen;
    {
        const zm_test::seen_opens opens;
        EXPECT_EQ(zminst::check_path_writable(at(L"install\\App")), zminst::outcome::ok);
        EXPECT_TRUE(zminst::WriteUserExperience(shared + L"\\ZMConfig.ini", true));
        util::ferror err;
        util::write_sole_file(shared + L"\\channel.dat", "channel", err);
        EXPECT_FALSE(err);
        util::admin_data_folder download = zminst::OpenDownloadFolder(base_);
        EXPECT_FALSE(download.path.empty());
        // A queue of the run's, then a user's file at the setup queue's name,
        // as a user could leave it in a folder of the product's queues.
        EXPECT_TRUE(detail::ipc_manager().create_restricted(queue_name()));
        const std::wstring ipc = shared + L"\\IPC";
        detail::ipc_manager().remove(queue_name());
        put(ipc + L"\\" + std::wstring(L"zm_test_oplocked_queue"), "the user's");
        EXPECT_TRUE(detail::ipc_manager().create_restricted(queue_name()));
        seen = opens.opens();
    }
    detail::ipc_manager().remove(queue_name());

    for (const wchar_t* name : {L"test.txt", L"ZMConfig.ini", L"channel.dat", L"Download", L"IPC",
                                L"zm_test_oplocked_queue"}) {
        bool opened = false;
        for (const auto& s : seen) {
            if (!ends_with(s.name, name)) continue;
            opened = true;
            EXPECT_EQ(s.options & zm_test::kCompleteIfOplocked, zm_test::kCompleteIfOplocked)
                << std::string(s.name.begin(), s.name.end());
        }
        EXPECT_TRUE(opened) << std::string(name, name + wcslen(name)) << " is opened through the native layer";
    }
}

}  // namespace
