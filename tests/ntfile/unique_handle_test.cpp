// The handle owner closes exactly once, whatever path the handle takes.
#include "ntfile/unique_handle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> closed;

struct counted {
    using pointer = int;
    static pointer none() noexcept { return -1; }
    static bool valid(pointer h) noexcept { return h >= 0; }
    static void close(pointer h) noexcept { closed.push_back(h); }
};
using owner = ntfile::unique_handle<counted>;

class UniqueHandle : public ::testing::Test {
protected:
    void SetUp() override { closed.clear(); }
};

TEST_F(UniqueHandle, ClosesOnceOnEveryPath) {
    { owner a(1); }
    EXPECT_EQ(closed, (std::vector<int>{1}));

    closed.clear();
    {
        owner a(2);
        owner b(std::move(a));
        EXPECT_FALSE(a.valid());
        owner c(3);
        c = std::move(b);  // closes 3, takes 2
        EXPECT_EQ(closed, (std::vector<int>{3}));
        c = std::move(c);  // self-move keeps it
        EXPECT_EQ(c.get(), 2);
    }
    EXPECT_EQ(closed, (std::vector<int>{3, 2}));

    closed.clear();
    {
        owner a(4);
        EXPECT_EQ(a.release(), 4);
        EXPECT_FALSE(a);
        owner b(5);
        *b.put() = 6;  // put closes 5 first
        EXPECT_EQ(closed, (std::vector<int>{5}));
        b.reset();
        b.reset();  // nothing left to close
    }
    EXPECT_EQ(closed, (std::vector<int>{5, 6}));
}

TEST(UniqueHandleKinds, NoneValuesAreNeverClosed) {
    // A file handle that failed to open and a null one are both "none".
    ntfile::file_handle failed(INVALID_HANDLE_VALUE);
    ntfile::file_handle null_one(nullptr);
    EXPECT_FALSE(failed.valid());
    EXPECT_FALSE(null_one.valid());
    ntfile::kernel_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.valid());
    HANDLE raw = event.get();
    event.reset();
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(raw, &flags));  // really closed
}

}  // namespace
