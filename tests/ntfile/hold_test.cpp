// Holding by path, and whether a path still leads to what is held: the one
// open every layer holds a folder with.
#include "ntfile/ntfile.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "../support/folder_link.h"

namespace {

// Gives each test its own empty folder under the temporary path, with two subfolders, target and
// other, and removes whatever the test left there.
class Hold : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        // The counter is shared by every test in the process. Together with the process id it
        // gives each test a fresh name. A name already taken moves on to the next number, and any
        // other failure stops the test.
        static unsigned counter = 0;
        for (;;) {
            base_ = std::wstring(temp) + L"zm-hold-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(++counter);
            if (CreateDirectoryW(base_.c_str(), nullptr)) break;
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        }
        ASSERT_TRUE(CreateDirectoryW(at(L"target").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(at(L"other").c_str(), nullptr));
    }
    // Each removal is tried whether or not the test made that entry, and failures are ignored. The
    // link goes before the folders and the base goes last, since a folder is removed only once it
    // is empty.
    void TearDown() override {
        zm_test::remove_link(at(L"link"));
        RemoveDirectoryW(at(L"moved").c_str());
        RemoveDirectoryW(at(L"target").c_str());
        RemoveDirectoryW(at(L"other").c_str());
        RemoveDirectoryW(base_.c_str());
    }
    std::wstring at(const std::wstring& name) const { return base_ + L"\\" + name; }

    std::wstring base_;
};

TEST_F(Hold, AFolderHeldCannotMoveAndItsNameLeadsToIt) {
    ntfile::file_handle held;
    // hold reports failure as an error code, so false means the folder is now held.
    ASSERT_FALSE(ntfile::hold(at(L"target"), held)) << GetLastError();
    ASSERT_TRUE(held.valid());
    EXPECT_TRUE(ntfile::identity_of(held.get()).attributes & FILE_ATTRIBUTE_DIRECTORY);
    // Both calls fail while the handle is open, which shows the hold shares no delete access.
    EXPECT_FALSE(MoveFileW(at(L"target").c_str(), at(L"moved").c_str())) << "no delete sharing while held";
    EXPECT_FALSE(RemoveDirectoryW(at(L"target").c_str()));

    EXPECT_TRUE(ntfile::leads_to(at(L"target"), held.get()));
    EXPECT_TRUE(ntfile::leads_to(at(L"target"), held.get(), ntfile::reach::through_links));
    EXPECT_FALSE(ntfile::leads_to(at(L"other"), held.get()));
    EXPECT_FALSE(ntfile::leads_to(at(L"missing"), held.get()));

    // The handle lists what it holds: directory-read access.
    std::vector<ntfile::listed_entry> listed;
    // The empty folder lists without error and with no entries.
    EXPECT_FALSE(ntfile::list(held.get(), listed));
    EXPECT_TRUE(listed.empty());

    held.reset();
    // Once released, the folder can be moved, and TearDown then removes it under its new name.
    EXPECT_TRUE(MoveFileW(at(L"target").c_str(), at(L"moved").c_str())) << "released";
}

TEST_F(Hold, ThroughLinksHoldsWhatTheLinkLeadsTo) {
    ASSERT_TRUE(zm_test::make_folder_link(at(L"link"), at(L"target")));
    ntfile::file_handle through, target;
    // Held through the link, the handle is to the target folder, the same object that the direct
    // hold opens.
    ASSERT_FALSE(ntfile::hold(at(L"link"), through, ntfile::reach::through_links));
    ASSERT_FALSE(ntfile::hold(at(L"target"), target));
    EXPECT_TRUE(ntfile::same_object(through.get(), target.get()));
    EXPECT_TRUE(ntfile::leads_to(at(L"link"), target.get(), ntfile::reach::through_links));
    EXPECT_FALSE(ntfile::leads_to(at(L"other"), target.get(), ntfile::reach::through_links));
    // As it stands, a link is itself, not its target. (Wine opens what a
    // Unix link points to even then: only Windows shows this.)
    if (zm_test::unix_name(base_).empty()) EXPECT_FALSE(ntfile::leads_to(at(L"link"), target.get()));
}

TEST_F(Hold, WhatCannotBeHeldSaysWhy) {
    struct Case {
        std::wstring path;
        DWORD code;
    };
    const Case cases[] = {
        {at(L"missing"), ERROR_FILE_NOT_FOUND},
        {at(L"missing\\below"), ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Both ways of reaching a path report the same code: a missing last name gives
        // file-not-found, a missing folder above it gives path-not-found, and no handle is left
        // behind.
        for (const ntfile::reach how : {ntfile::reach::as_it_stands, ntfile::reach::through_links}) {
            ntfile::file_handle held;
            const boost::system::error_code ec = ntfile::hold(c.path, held, how);
            EXPECT_EQ(ec.value(), static_cast<int>(c.code)) << c.path;
            EXPECT_FALSE(held.valid()) << c.path;
        }
    }
}

}  // namespace
