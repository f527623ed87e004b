#include <gtest/gtest.h>

#include <memory>

#include "gui_support.h"
#include "ui/image.h"

namespace {

DWORD WINAPI DecodeOnThread(void* out) {
    *static_cast<Ui::ImagePtr*>(out) = Ui::Png(301);
    return 0;
}

// Resources 301 and 246 hold the same 2x3 PNG (tests/ui/resources.rc).
TEST(Png, DecodesEachResourceOncePerThreadWhileHeld) {
    Ui::ImagePtr first = Ui::Png(301);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetWidth(), 2u);
    EXPECT_EQ(Ui::Png(301), first);
    Ui::ImagePtr sameBytes = Ui::Png(246);
    ASSERT_TRUE(sameBytes);
    EXPECT_NE(sameBytes, first);

    // GDI+ images are not for two threads at once: another thread gets its own.
    Ui::ImagePtr theirs;
    HANDLE thread = ::CreateThread(nullptr, 0, DecodeOnThread, &theirs, 0, nullptr);
    ASSERT_TRUE(thread);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    ASSERT_TRUE(theirs);
    EXPECT_NE(theirs, first);

    // Nothing but the holders keeps an image: it goes with the last one.
    std::weak_ptr<Gdiplus::Image> watch = first;
    first.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(Ui::Png(301));

    EXPECT_FALSE(Ui::Png(999));  // no such resource
}

}  // namespace
