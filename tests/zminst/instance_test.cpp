// The single-instance guard: the mutex tells a second copy, and the first
// copy's window is found by its title and raised.
#include <gtest/gtest.h>

#include "instance.h"
#include "names.h"

namespace {

TEST(InstanceGuard, MutexNameCarriesTheSetupQueueGuid) {
    const std::string name = GetInstanceMutexName();
    EXPECT_EQ(name, "Guid_{7C1E5B2A-93D4-4F6E-A8B1-2D0C9E4F7A36}");
    EXPECT_EQ(name.size(), 43u);
}

TEST(InstanceGuard, SecondCreationSeesTheFirst) {
    ReleaseInstanceMutex();
    EXPECT_FALSE(AnotherCopyRuns());
    HANDLE mine = InstanceMutex();
    ASSERT_NE(mine, nullptr);
    // A second copy opens the same mutex, which exists already.
    InstanceMutex() = nullptr;
    EXPECT_TRUE(AnotherCopyRuns());
    EXPECT_NE(InstanceMutex(), nullptr);
    ReleaseInstanceMutex();
    EXPECT_EQ(InstanceMutex(), nullptr);
    CloseHandle(mine);
    // With every handle closed the mutex is gone, and the next copy is first.
    EXPECT_FALSE(AnotherCopyRuns());
    ReleaseInstanceMutex();
}

TEST(InstanceGuard, FirstCopysWindowIsRestoredByItsTitle) {
    const wchar_t title[] = L"Kavro Zelmora instance test";
    EXPECT_EQ(RaiseWindowTitled(title), nullptr);
    HWND w = CreateWindowExW(0, L"STATIC", title, WS_POPUP | WS_VISIBLE, 10, 10, 100, 50, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ShowWindow(w, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(w));
    EXPECT_EQ(RaiseWindowTitled(title), w);
    EXPECT_FALSE(IsIconic(w));
    // Only the whole title counts.
    EXPECT_EQ(RaiseWindowTitled(L"Kavro Zelmora instance"), nullptr);
    DestroyWindow(w);
}

}  // namespace
