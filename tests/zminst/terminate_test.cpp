#include <exception>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

[[noreturn]] void throw_runtime_error() { throw std::runtime_error("disk gone"); }
[[noreturn]] void throw_int() { throw 42; }
void escape(void (*fn)()) noexcept { fn(); }

// The program's handler, linked in place of the runtime's: it names the
// exception and its text, then aborts.
TEST(TerminateDeathTest, NamesTheExceptionThenAborts) {
    const struct {
        void (*fn)();
        const char* expected;
    } cases[] = {
        {&throw_runtime_error,
         "terminate called after throwing an instance of 'St13runtime_error'\n"
         "  what\\(\\):  disk gone"},
        // No std::exception: no text line.
        {&throw_int, "terminate called after throwing an instance of 'i'\n$"},
        {+[] { std::terminate(); }, "terminate called without an active exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_DEATH(escape(c.fn), c.expected);
    }
}

}  // namespace
