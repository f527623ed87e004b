// A fresh folder under the temporary folder for one test, removed afterwards.
#pragma once
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "util/file.h"
#include "util/folder.h"
#include "util/path.h"

// Fixture giving each test its own folder in base_. SetUp makes it, TearDown removes it with all
// it holds, and tests build paths with at and read or write files with the static helpers.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so every SetUp in the process goes on from the last number, giving names like
        // zm-test-<pid>-1, then -2.
        static unsigned counter = 0;
        wchar_t temp[MAX_PATH + 1];
        // A fatal assertion here ends SetUp, and gtest then skips the test body.
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        // Process ids come back, and a folder an earlier test could not
        // remove may carry this one's name: take the next free name.
        for (;;) {
            base_ = std::wstring(temp) + L"zm-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(++counter);
            if (CreateDirectoryW(base_.c_str(), nullptr)) break;
            // Only an existing name moves on to the next number; any other error fails the setup.
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
            // Bounds the search so that a temp folder full of leftovers cannot loop forever.
            ASSERT_LT(counter, 100000u);
        }
    }
    void TearDown() override {
        // Errors while removing land in ignored and are dropped, so a leftover folder never fails
        // the test.
        util::ferror ignored;
        util::remove_tree(base_, ignored);
    }

    std::wstring at(const std::wstring& sub) const { return util::path_combine(base_, sub); }

    static void put(const std::wstring& path, const std::string& bytes) {
        // CREATE_ALWAYS truncates an existing file. Share mode 0 keeps other opens out until
        // CloseHandle.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
        CloseHandle(h);
    }
    // Reads at most 4096 bytes in one call, sharing read and write so files held open elsewhere
    // can still be read. A file that cannot be opened yields the text "<missing>", which then
    // shows in failure output.
    static std::string content(const std::wstring& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        std::string bytes(4096, '\0');
        DWORD n = 0;
        ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &n, nullptr);
        CloseHandle(h);
        // Cuts the buffer to the bytes actually read, so an empty file gives an empty string.
        bytes.resize(n);
        return bytes;
    }
    // True for a file or a folder. Any failed attribute query counts as absent.
    static bool present(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::wstring base_;
};
