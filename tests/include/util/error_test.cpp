/*
 * Tests for CError, CErrorSource, util::ferror and the trace functions. TraceCapture clears
 * g_lines and installs capture as the trace sink, then puts the previous sink back when it is
 * destroyed, so each test that checks traced text builds one first and leaves the sink as it found
 * it. The expected lines fix the exact formats: "CError: ", the code in lowercase hex, the
 * message, then a tab-indented "at file:line", with each traced line ending in "\r\n".
 */
#include "util/error.h"

#include <windows.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/trace.h"

namespace {

// Global because a trace sink is a plain function pointer with no user data to carry a container.
std::vector<std::string> g_lines;
void capture(const char* line) { g_lines.emplace_back(line); }

struct TraceCapture {
    // The sink is swapped only after the clear, so lines traced by earlier tests never count here.
    TraceCapture() { g_lines.clear(); prev = util::set_trace_sink(&capture); }
    ~TraceCapture() { util::set_trace_sink(prev); }
    util::trace_sink prev;
};

// Constructing the error traces exactly one line, and the copy that a throw makes must not add a
// second; an error built with code 0xDFFFFFFF is expected not to trace at all.
TEST(CErrorTest, TracesOnceWithExactLine) {
    TraceCapture cap;
    {
        CError e(0xE0000001u, "boom", nullptr, "event_loop.h", 42);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0], "CError: 0xe0000001 boom \n\t at event_loop.h:42\r\n");
        try {
            throw e;
        } catch (const CError& c) {
            EXPECT_EQ(c.GetCode(), 0xE0000001u);
            EXPECT_STREQ(c.what(), "boom");
        }
    }
    EXPECT_EQ(g_lines.size(), 1u) << "a copy made by a throw traces again";
    CError quiet(0xDFFFFFFFu, "quiet", nullptr, "f", 1);
    EXPECT_FALSE(quiet.IsTraced());
    EXPECT_EQ(g_lines.size(), 1u);
}

TEST(CErrorTest, MakeCErrorFormatsAndKeepsSource) {
    TraceCapture cap;
    // The default code is 0xE0000001, and the path, which mixes both separators, is cut down to
    // its last component.
    CError e = MakeCError(CErrorSource("C:\\src/include\\thread/event_loop.h", 77), "%s %d", "n", 5);
    EXPECT_EQ(e.GetCode(), 0xE0000001u);
    EXPECT_STREQ(e.what(), "n 5");
    EXPECT_EQ(e.GetFile(), "event_loop.h");
    EXPECT_EQ(e.GetLine(), 77);
    EXPECT_EQ(e.GetContext(), nullptr);
    ASSERT_FALSE(g_lines.empty());
    EXPECT_EQ(g_lines.back(), "CError: 0xe0000001 n 5 \n\t at event_loop.h:77\r\n");
}

// Trailing separators are skipped before the last name is taken ("dir/sub\\//" gives "sub"), and a
// path made only of separators gives an empty name.
TEST(CErrorSourceTest, KeepsLastComponent) {
    struct Case { const char* path; const char* file; };
    const Case cases[] = {
        {"a/b\\c.h", "c.h"}, {"a\\b/c.h", "c.h"}, {"c.h", "c.h"},
        {"dir/sub\\//", "sub"}, {"", ""}, {"\\\\", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CErrorSource(c.path, 1).file, c.file) << c.path;
}

TEST(FerrorTest, TruthAndClear) {
    EXPECT_FALSE(util::ferror(0, L"ignored"));
    util::ferror e(5, L"Can't open file");
    EXPECT_TRUE(e);
    util::ferror copy = e;
    EXPECT_EQ(copy.code(), 5);
    EXPECT_EQ(copy.message(), L"Can't open file");
    e.clear();
    EXPECT_FALSE(e);
    EXPECT_TRUE(e.message().empty());
}

TEST(TraceTest, LinesEndWithBreak) {
    TraceCapture cap;
    util::trace_message("%s", "");
    // The "%d" sits in the argument, not in the format, so it must come out literally.
    util::trace("Pull File: %s", "http://x/%d");
    const std::string long_text(3000, 'y');
    util::trace_message("%s", long_text.c_str());
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0], "\r\n");
    EXPECT_EQ(g_lines[1], "Pull File: http://x/%d\r\n");
    EXPECT_EQ(g_lines[2], long_text + "\r\n");
}

// Used as the sink to show that trace_failure swallows an exception thrown while its line is
// written.
void throwing_sink(const char*) { throw 7; }

// What a catch-all handler writes; a line that cannot be written stops
// nothing after it.
TEST(TraceTest, FailureNamesTheStepAndTheTextWhenThereIsOne) {
    TraceCapture cap;
    try {
        throw std::runtime_error("no room");
    } catch (...) {
        util::trace_failure("the copy");
    }
    try {
        throw 5;
    } catch (...) {
        util::trace_failure("the walk");
    }
    // The text of a std::exception is appended after "failed: ", while an int gives only "failed".
    EXPECT_EQ(g_lines, (std::vector<std::string>{"the copy failed: no room\r\n", "the walk failed\r\n"}));
    util::set_trace_sink(&throwing_sink);
    bool after = false;
    try {
        throw std::bad_alloc();
    } catch (...) {
        util::trace_failure("the post");
        after = true;
    }
    // Reaching this line proves that the throwing sink did not let its exception escape the catch
    // block.
    EXPECT_TRUE(after);
}

TEST(SystemErrorText, Shapes) {
    // Wine's texts differ from Windows': assert the shape, not the words.
    const std::wstring missing = util::system_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing.empty());
    EXPECT_NE(missing, L"Error message not available.");
    EXPECT_NE(missing.back(), L'\n');
    EXPECT_NE(missing.back(), L'\r');
    // An unknown code gives the fixed fallback text.
    EXPECT_EQ(util::system_error_text(0x2FFFFFFF), L"Error message not available.");
}

}  // namespace
