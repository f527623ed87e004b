// The download folder: held as the elevated run's own, and removed through
// its holds.
#include "zminst/download_folder.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "current_folder.h"

namespace {

using DownloadFolder = CurrentFolder;

// The download folder is the elevated run's own, in the shared data folder,
// held while it lives; its removal goes through the held folders.
TEST_F(DownloadFolder, HeldAndRemovedThroughItsHolds) {
    util::admin_data_folder folder = zminst::OpenDownloadFolder(base_);
    ASSERT_EQ(folder.path, at(L"KavroZM\\Download"));
    EXPECT_FALSE(MoveFileW(folder.path.c_str(), at(L"moved").c_str())) << "held: cannot be swapped";
    EXPECT_FALSE(MoveFileW(at(L"KavroZM").c_str(), at(L"moved").c_str()));
    put(at(L"KavroZM\\Download\\Zelmora_setup.exe"), "setup");
    put(at(L"KavroZM\\Download\\Zelmora_setup.exe.temp"), "part");
    ASSERT_TRUE(CreateDirectoryW(at(L"KavroZM\\Download\\sub").c_str(), nullptr));
    put(at(L"KavroZM\\Download\\sub\\f"), "x");
    put(at(L"KavroZM\\keep.txt"), "x");
    zminst::RemoveDownloadFolder(folder);
    EXPECT_FALSE(present(at(L"KavroZM\\Download")));
    EXPECT_TRUE(present(at(L"KavroZM\\keep.txt")));
    EXPECT_TRUE(folder.path.empty());
    EXPECT_TRUE(folder.held.empty());
    zminst::RemoveDownloadFolder(folder);  // nothing held: nothing to do
    EXPECT_EQ(zminst::OpenDownloadFolder(base_).path, at(L"KavroZM\\Download")) << "made again";
}

TEST_F(DownloadFolder, NoDataFolderMakesNothing) {
    StandIn();
    const util::admin_data_folder folder = zminst::OpenDownloadFolder(L"");
    EXPECT_TRUE(folder.path.empty());
    EXPECT_TRUE(folder.held.empty());
    EXPECT_FALSE(present(at(L"KavroZM"))) << "never a relative path";
}

// The last write of the file at path, moved days back from now.
void WrittenDaysAgo(const std::wstring& path, int days) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= static_cast<ULONGLONG>(days) * 24 * 3600 * 10000000ULL;
    const FILETIME then = {t.LowPart, t.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &then));
    CloseHandle(file);
}

// A setup written today is used again; one of an earlier day, or anything
// else at its name, goes.
TEST_F(DownloadFolder, OnlyASetupWrittenTodayIsUsedAgain) {
    util::admin_data_folder folder = zminst::OpenDownloadFolder(base_);
    ASSERT_FALSE(folder.path.empty());
    const std::wstring name = L"Zelmora_setup.exe";
    const std::wstring setup = folder.path + L"\\" + name;
    EXPECT_EQ(zminst::TodaysSetup(folder, name), L"") << "nothing there";
    put(setup, "setup");
    EXPECT_EQ(zminst::TodaysSetup(folder, name), setup);
    EXPECT_EQ(content(setup), "setup") << "kept as it is";
    WrittenDaysAgo(setup, 2);
    EXPECT_EQ(zminst::TodaysSetup(folder, name), L"");
    EXPECT_FALSE(present(setup));
    ASSERT_TRUE(CreateDirectoryW(setup.c_str(), nullptr));
    put(setup + L"\\inner", "x");
    EXPECT_EQ(zminst::TodaysSetup(folder, name), L"") << "a folder is no setup";
    EXPECT_FALSE(present(setup));
    zminst::RemoveDownloadFolder(folder);
}

}  // namespace
