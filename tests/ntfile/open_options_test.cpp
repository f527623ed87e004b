// Every open of the native file layer completes at once when another holds
// an oplock on what it opens. Wine has no oplocks: the options each open
// passes to the system are read at the layer's seam.
#include "ntfile/ntfile.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/seen_opens.h"

namespace {

TEST(OpenOptions, EveryOpenCompletesIfOplocked) {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring base = std::wstring(temp) + L"zm-oplock-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    std::vector<zm_test::seen_opens::open> seen;
    {
        // Opens made through the layer's seam are recorded while this object lives. The block ends
        // it and every handle before the files are deleted.
        const zm_test::seen_opens opens;
        ntfile::file_handle folder, file, entry, made, by_path;
        // The native call's create and open dispositions and its directory option, passed as they
        // stand.
        const ULONG kFileCreate = 2, kFileOpen = 1, kDirectoryFile = 1;
        EXPECT_FALSE(ntfile::hold(base, folder));
        EXPECT_FALSE(ntfile::open(folder.get(), L"f", GENERIC_WRITE, FILE_SHARE_READ, kFileCreate, file));
        EXPECT_FALSE(ntfile::open_entry_in(folder.get(), L"f", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, entry));
        EXPECT_FALSE(ntfile::open_or_make_in(folder.get(), L"d", FILE_LIST_DIRECTORY, FILE_SHARE_READ, kFileCreate,
                                             kDirectoryFile, made));
        EXPECT_FALSE(ntfile::open_path(base + L"\\f", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       OPEN_EXISTING, ntfile::reach::as_it_stands, by_path));
        EXPECT_TRUE(ntfile::leads_to(base + L"\\f", file.get()));
        EXPECT_TRUE(ntfile::leads_to(base, folder.get(), ntfile::reach::through_links));
        ntfile::file_handle missing;
        // A failed open is recorded as well and must carry the same option.
        EXPECT_TRUE(ntfile::open(folder.get(), L"none", GENERIC_READ, 0, kFileOpen, missing));
        seen = opens.opens();
    }
    DeleteFileW((base + L"\\f").c_str());
    RemoveDirectoryW((base + L"\\d").c_str());
    RemoveDirectoryW(base.c_str());
    // hold, open, open_entry_in, open_or_make_in, open_path, the two leads_to checks and the
    // failed open make eight. A call may open more than once, hence at least eight.
    EXPECT_GE(seen.size(), 8u) << "every open goes through the one native call";
    for (const auto& s : seen)
        EXPECT_EQ(s.options & zm_test::kCompleteIfOplocked, zm_test::kCompleteIfOplocked)
            << std::string(s.name.begin(), s.name.end());
}

}  // namespace
