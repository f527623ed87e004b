/*
 * Tests util::file: opening by C-style mode strings, the file_handle owner, exact reads, writes
 * and seeks, whole-file reads with range and size limits, sole-file opening that refuses second
 * names, and profile (INI) entry editing. Most tests use the ScratchFolder fixture's helpers (at,
 * put, content, present) to build paths and to set up and inspect files. Every operation comes in
 * two forms, one that fills a util::ferror and one that throws it. The expected codes are either
 * Win32 errors or -1 for the checks the library makes itself.
 */
#include "util/file.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "../../support/folder_link.h"
#include "../../support/reported_link.h"
#include "scratch_folder.h"
#include "util/string_conv.h"

namespace {

using FileApi = ScratchFolder;

// The buffer is sized from file_size and the pointer is moved to the start first, so the whole
// file is read wherever the pointer stood; afterwards it stands at the end.
std::string read_all(const util::file_handle& f) {
    std::string bytes(static_cast<std::size_t>(util::file_size(f)), '\0');
    util::file_seek(f, 0, FILE_BEGIN);
    // An empty file needs no read, and &bytes[0] is taken only when a byte exists.
    if (!bytes.empty()) util::file_read(f, &bytes[0], bytes.size());
    return bytes;
}

// Each case resets the file to "abcd" and writes "xy" at the position where the mode opens it:
// "r+" overwrites the start ("xycd"), "a" appends ("abcdxy") and "w" truncates ("xy"). Blanks and
// a doubled "+" are accepted as the plain mode.
TEST_F(FileApi, OpenModesOnExistingFile) {
    struct Case {
        const char* mode;
        bool can_write, can_read;
        std::string after;  // content after writing "xy" once opened
    };
    const Case cases[] = {
        {"r", false, true, "abcd"},    {" r ", false, true, "abcd"}, {"w", true, false, "xy"},
        {"a", true, false, "abcdxy"},  {"r+", true, true, "xycd"},   {"w+", true, true, "xy"},
        {"a +", true, true, "abcdxy"}, {"r++", true, true, "xycd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::wstring p = at(L"f.bin");
        put(p, "abcd");
        util::ferror err;
        util::file_handle f = util::file_open(p, c.mode, err);
        ASSERT_FALSE(err) << err.message();
        ASSERT_TRUE(f.valid());
        util::file_write(f, "xy", 2, err);
        EXPECT_EQ(!err, c.can_write) << err.code();
        // A read-only handle refuses writing with the system's access error.
        if (!c.can_write) {
            EXPECT_EQ(err.code(), ERROR_ACCESS_DENIED);
        }
        util::file_seek(f, 0, FILE_BEGIN);
        char b[1];
        util::file_read(f, b, 1, err);
        EXPECT_EQ(!err, c.can_read) << err.code();
        if (!c.can_read) {
            // A write-only handle fails the read with the library's own message rather than a
            // system text.
            EXPECT_EQ(err.message(), L"File read failed");
        }
        // Closing first makes content() see the written bytes and lets the next case's put replace
        // the file.
        f.close();
        EXPECT_EQ(content(p), c.after);
    }
}

TEST_F(FileApi, BadModesAndMissingFiles) {
    // Rejected modes give code -1 without touching the disk; the letters are case-sensitive, so
    // "R" is refused.
    for (const char* mode : {"x", "rw", "", "  ", "+", "r+x", "R"}) {
        util::ferror err;
        util::file_handle f = util::file_open(at(L"f"), mode, err);
        EXPECT_FALSE(f.valid()) << mode;
        EXPECT_EQ(err.code(), -1) << mode;
        EXPECT_EQ(err.message(), L"Invalid file open mode");
    }
    struct Case {
        const wchar_t* sub;
        const char* mode;
        int code;
    };
    // Codes 2 and 3 are ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND; "w" cannot make missing
    // folders.
    const Case missing[] = {{L"none", "r", 2}, {L"none", "r+", 2}, {L"no\\dir\\f", "w", 3}};
    for (const auto& c : missing) {
        util::ferror err;
        EXPECT_FALSE(util::file_open(at(c.sub), c.mode, err).valid());
        EXPECT_EQ(err.code(), c.code) << c.mode;
        EXPECT_EQ(err.message(), L"Can't open file");
        // The form without a ferror throws one with the same code.
        try {
            util::file_open(at(c.sub), c.mode);
            ADD_FAILURE() << "no throw";
        } catch (const util::ferror& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
    // "w" and "a" create a missing file.
    util::file_open(at(L"new_w"), "w");
    util::file_open(at(L"new_a"), "a");
    EXPECT_TRUE(present(at(L"new_w")));
    EXPECT_TRUE(present(at(L"new_a")));
}

// The second open is tried while the first handle is still held; both handles go out of scope at
// the end of each pass, so the next case starts with the file closed.
TEST_F(FileApi, ShareModes) {
    const std::wstring p = at(L"s");
    put(p, "abcd");
    struct Case {
        const char* first;
        const char* second;
        bool second_opens;
    };
    const Case cases[] = {
        {"r", "a", true},   // "r" shares writing
        {"r", "r", true},   {"r+", "r", true},
        {"r+", "a", false},  // "+" shares reading only, also for "r+"
        {"w", "a", false},  {"a", "r+", false},
    };
    for (const auto& c : cases) {
        util::file_handle first = util::file_open(p, c.first);
        util::ferror err;
        util::file_handle second = util::file_open(p, c.second, err);
        EXPECT_EQ(second.valid(), c.second_opens) << c.first << " then " << c.second;
        if (!c.second_opens) {
            EXPECT_EQ(err.code(), ERROR_SHARING_VIOLATION);
        }
    }
}

// A moved-from or closed handle holds INVALID_HANDLE_VALUE, and both a default handle and one
// built from nullptr count as invalid.
TEST_F(FileApi, HandleOwnership) {
    util::file_handle none;
    EXPECT_FALSE(none.valid());
    EXPECT_FALSE(util::file_handle(nullptr).valid());
    util::file_handle f = util::file_open(at(L"h"), "w");
    const HANDLE raw = f.get();
    util::file_handle moved(std::move(f));
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(f.get(), INVALID_HANDLE_VALUE);
    util::file_handle assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.valid());
    EXPECT_FALSE(moved.valid());
    assigned.close();
    EXPECT_EQ(assigned.get(), INVALID_HANDLE_VALUE);
    // Closed means closed: the file can now be opened without sharing.
    HANDLE again = CreateFileW(at(L"h").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// Each operation on an invalid handle reports -1 with the same message, or throws in its throwing
// form.
TEST_F(FileApi, InvalidHandleIsReportedByEveryOperation) {
    const util::file_handle none;
    util::ferror err;
    char b[1];
    EXPECT_EQ(util::file_size(none, err), 0u);
    EXPECT_EQ(err.code(), -1);
    EXPECT_EQ(err.message(), L"Invalid file handle");
    util::file_read(none, b, 1, err);
    EXPECT_EQ(err.message(), L"Invalid file handle");
    util::file_write(none, b, 1, err);
    EXPECT_EQ(err.message(), L"Invalid file handle");
    util::file_seek(none, 0, FILE_BEGIN, err);
    EXPECT_EQ(err.message(), L"Invalid file handle");
    EXPECT_THROW(util::file_size(none), util::ferror);
    EXPECT_THROW(util::file_read(none, b, 1), util::ferror);
    EXPECT_THROW(util::file_write(none, b, 1), util::ferror);
    EXPECT_THROW(util::file_seek(none, 0, FILE_END), util::ferror);
}

TEST_F(FileApi, ExactReadsWritesAndSeeks) {
    const std::wstring p = at(L"e");
    put(p, "abcd");
    util::file_handle f = util::file_open(p, "r+");
    EXPECT_EQ(util::file_size(f), 4u);
    char b[10] = {};
    util::ferror err;
    // Asking for 10 bytes of a 4-byte file is a short read: code -1 with its own message, not a
    // system error.
    util::file_read(f, b, 10, err);
    EXPECT_EQ(err.code(), -1);
    EXPECT_EQ(err.message(), L"The file was read successfully, but it was too short");
    // Four bytes, 2 back from the end: the pointer lands at 2, so "cd" is read; "Z" at 1 and "e"
    // appended then give "aZcde".
    util::file_seek(f, -2, FILE_END);
    util::file_read(f, b, 2);
    EXPECT_EQ(std::string(b, 2), "cd");
    util::file_seek(f, 1, FILE_BEGIN);
    util::file_write(f, "Z", 1);
    util::file_seek(f, 0, FILE_END);
    util::file_write(f, "e", 1);
    EXPECT_EQ(read_all(f), "aZcde");
    // A negative absolute position is refused by the system, so the code is the system's and only
    // its being nonzero is checked.
    util::file_seek(f, -100, FILE_BEGIN, err);
    EXPECT_EQ(err.message(), L"Can't set file pointer");
    EXPECT_NE(err.code(), 0);
}

TEST_F(FileApi, CountsBeyond32BitsAreRefused) {
    // Skipped on 32-bit builds, where size_t cannot hold a count above 4 GiB.
    if (sizeof(std::size_t) <= 4) GTEST_SKIP() << "size_t holds only 32 bits here";
    const std::wstring p = at(L"big");
    put(p, "abcd");
    util::file_handle f = util::file_open(p, "r+");
    // 4 GiB + 2 would be cut to 2 bytes by the 32-bit count of the system call.
    const std::size_t huge = static_cast<std::size_t>(0x100000002ull);
    char b[4] = {'-', '-', '-', '-'};
    util::ferror err;
    // The oversized count must fail before any transfer: the buffer stays "----" and the file
    // stays "abcd".
    util::file_read(f, b, huge, err);
    EXPECT_EQ(err.code(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(err.message(), L"File read failed");
    EXPECT_EQ(std::string(b, 4), "----");
    util::file_write(f, "xyzw", huge, err);
    EXPECT_EQ(err.code(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(err.message(), L"File write failed");
    f.close();
    EXPECT_EQ(content(p), "abcd");
}

TEST_F(FileApi, RemoveMoveAndExists) {
    util::ferror err;
    // A missing file or a missing path both count as already removed.
    util::remove_file(at(L"missing"), err);
    EXPECT_FALSE(err) << "a missing file counts as removed";
    util::remove_file(at(L"no\\such\\file"), err);
    EXPECT_FALSE(err);

    put(at(L"one.txt"), "1");
    put(at(L"two.txt"), "2");
    // Moving never replaces an existing target, so one.txt stays and can then be moved to the free
    // name three.txt.
    util::move_file(at(L"one.txt"), at(L"two.txt"), err);
    EXPECT_EQ(err.code(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(err.message(), L"Can't move file");
    util::move_file(at(L"one.txt"), at(L"three.txt"), err);
    EXPECT_FALSE(err);
    EXPECT_EQ(content(at(L"three.txt")), "1");

    struct Case {
        const wchar_t* sub;
        bool found;
    };
    // At this point one.txt has been moved and two.txt exists; an empty name tests the scratch
    // folder itself, and wildcard names count as found when any file matches.
    const Case cases[] = {
        {L"two.txt", true}, {L"", true},          {L"one.txt", false}, {L"no\\such", false},
        {L"*.txt", true},   {L"t?o.txt", true},   {L"*.bin", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::exists(at(c.sub), err), c.found) << c.sub;
        EXPECT_FALSE(err) << c.sub << L": " << err.message();
    }

    util::remove_file(at(L"two.txt"), err);
    EXPECT_FALSE(err);
    EXPECT_FALSE(present(at(L"two.txt")));
    put(at(L"ro"), "r");
    // The read-only attribute makes the delete fail with access denied; it is cleared afterwards
    // so the file can be removed later.
    SetFileAttributesW(at(L"ro").c_str(), FILE_ATTRIBUTE_READONLY);
    util::remove_file(at(L"ro"), err);
    EXPECT_EQ(err.code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(err.message(), L"Can't delete file");
    SetFileAttributesW(at(L"ro").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// read_file against a file of ten bytes: offsets and sizes around its end.
TEST_F(FileApi, ReadFileRanges) {
    const std::wstring p = at(L"ten");
    put(p, "0123456789");
    const char* const too_short = "The file too short or param invalid.";
    struct Case {
        std::uint32_t offset, size;
        const char* result;  // null: throws too_short
    };
    // 0xFFFFFFFF as size means "to the end". An offset equal to the file's length reads "", while
    // one past it throws even with size 0. 0xFFFFFFF0+0x20 must be checked without 32-bit
    // wraparound.
    const Case cases[] = {
        {0, 0xFFFFFFFFu, "0123456789"},
        {0, 10, "0123456789"},
        {0, 11, nullptr},
        {3, 0xFFFFFFFFu, "3456789"},
        {2, 3, "234"},
        {9, 1, "9"},
        {9, 2, nullptr},
        {0, 0, ""},
        {10, 0xFFFFFFFFu, ""},
        {11, 0xFFFFFFFFu, nullptr},
        {11, 0, nullptr},
        // Wraps to 0x10 in 32 bits and would pass the check there.
        {0xFFFFFFF0u, 0x20, nullptr},
        {0xFFFFFFFFu, 0xFFFFFFFFu, nullptr},
    };
    for (const auto& c : cases) {
        std::string dest = "previous";
        try {
            util::read_file(p, dest, c.offset, c.size);
            ASSERT_NE(c.result, nullptr) << c.offset << "+" << c.size << " did not throw";
            EXPECT_EQ(dest, c.result) << c.offset << "+" << c.size;
        } catch (const std::runtime_error& e) {
            ASSERT_EQ(c.result, nullptr) << c.offset << "+" << c.size << ": " << e.what();
            EXPECT_STREQ(e.what(), too_short);
            // A failed read must leave the destination as it was.
            EXPECT_EQ(dest, "previous") << "a failed read keeps the destination";
        }
    }
}

TEST_F(FileApi, ReadFileOfEmptyOrMissingFile) {
    put(at(L"empty"), "");
    std::string dest;
    // An empty file is refused for every size, even where a ten-byte file read at offset 10 gives
    // "".
    for (std::uint32_t size : {0u, 1u, 0xFFFFFFFFu}) {
        try {
            util::read_file(at(L"empty"), dest, 0, size);
            ADD_FAILURE() << size;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The file too short or param invalid.");
        }
    }
    try {
        // A missing file throws util::ferror with the open error, not the runtime_error used for
        // range problems.
        util::read_file(at(L"missing"), dest);
        ADD_FAILURE();
    } catch (const util::ferror& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.message(), L"Can't open file");
    }
}

// The size is set without writing the bytes (the file system keeps it sparse).
void make_sized(const std::wstring& path, std::uint64_t size) {
    util::file_handle f = util::file_open(path, "w");
    util::file_seek(f, static_cast<std::int64_t>(size), FILE_BEGIN);
    ASSERT_TRUE(SetEndOfFile(f.get()));
}

TEST_F(FileApi, ReadFileSizeLimit) {
    const std::wstring p = at(L"limit");
    // The file is one byte over the limit: the whole of it from offset 0 is refused, while from
    // offset 1 the rest is exactly kMaxSingleRead, so each read that succeeds yields
    // kMaxSingleRead bytes.
    make_sized(p, util::kMaxSingleRead + 1ull);
    const char* const too_big = "A single read cannot be greater than 50MB";
    struct Case {
        std::uint32_t offset, size;
        bool reads;
    };
    const Case cases[] = {
        {0, util::kMaxSingleRead, true},
        {1, 0xFFFFFFFFu, true},
        {0, util::kMaxSingleRead + 1, false},
        {0, 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        std::string dest;
        try {
            util::read_file(p, dest, c.offset, c.size);
            EXPECT_TRUE(c.reads) << c.offset << "+" << c.size;
            EXPECT_EQ(dest.size(), util::kMaxSingleRead);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.reads) << c.offset << "+" << c.size;
            EXPECT_STREQ(e.what(), too_big);
        }
    }
}

TEST_F(FileApi, ReadFileOfFileBeyond4GiB) {
    // Its size taken in 32 bits would be 10 bytes.
    const std::wstring p = at(L"huge");
    // 0x10000000A keeps only 10 in its low 32 bits, so a size taken in 32 bits would pass the
    // limit.
    make_sized(p, 0x10000000Aull);
    std::string dest;
    try {
        util::read_file(p, dest);
        ADD_FAILURE() << "read " << dest.size() << " bytes";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "A single read cannot be greater than 50MB");
    }
    // An explicit 10-byte range still reads, and the bytes are zeros because none were ever
    // written.
    EXPECT_EQ(util::read_file(p, dest, 0, 10), std::string(10, '\0'));
    util::ferror ignored;
    // Removed at once so the scratch folder does not keep a file of more than 4 GiB.
    util::remove_file(p, ignored);
}

TEST_F(FileApi, WriteFileMakesParentsAndReplaces) {
    const std::wstring p = at(L"a\\b\\c.dat");
    // The length 21 is passed explicitly, so the embedded NUL and the text after it must survive.
    util::write_file(p, std::string("long content\0with NUL", 21));
    EXPECT_EQ(content(p), std::string("long content\0with NUL", 21));
    // A shorter write must replace the whole content, not just overwrite its start.
    util::write_file(p, "short");
    EXPECT_EQ(content(p), "short");
    util::write_file(p, "");
    EXPECT_EQ(content(p), "");
    // A parent below a file cannot be made: the open reports it.
    put(at(L"plain"), "x");
    try {
        util::write_file(at(L"plain\\sub\\f"), "data");
        ADD_FAILURE();
    } catch (const util::ferror& e) {
        EXPECT_EQ(e.code(), ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(e.message(), L"Can't open file");
    }
}

// The files an elevated run writes where users can write too: made new when
// missing, opened as they are otherwise (nothing cut before the check), and
// refused when the name is a link or another name of a file.
TEST_F(FileApi, SoleFileRefusesSecondNames) {
    // err starts as (1, "stale") to show that a successful open resets it to 0. hard.txt gives
    // outside.txt a second name, link.txt points at link-target.txt, and folder is a directory;
    // each of these must be refused, while a missing parent gives ERROR_PATH_NOT_FOUND.
    put(at(L"outside.txt"), "system file");
    put(at(L"link-target.txt"), "linked file");
    put(at(L"plain.txt"), "kept");
    ASSERT_TRUE(CreateHardLinkW(at(L"hard.txt").c_str(), at(L"outside.txt").c_str(), nullptr));
    ASSERT_TRUE(zm_test::make_file_link(at(L"link.txt"), at(L"link-target.txt")));
    ASSERT_TRUE(CreateDirectoryW(at(L"folder").c_str(), nullptr));
    const zm_test::reported_link link(at(L"link-target.txt"));
    const struct {
        const wchar_t* name;
        int code;
        const char* content;  // what the open finds
    } cases[] = {
        {L"new.txt", 0, ""},
        {L"plain.txt", 0, "kept"},
        {L"hard.txt", ERROR_TOO_MANY_LINKS, nullptr},
        {L"link.txt", static_cast<int>(util::kReparsePointRefused), nullptr},
        {L"folder", ERROR_DIRECTORY, nullptr},
        {L"missing\\x.txt", ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const auto& c : cases) {
        util::ferror err(1, L"stale");
        const util::file_handle f = util::open_sole_file(at(c.name), err);
        EXPECT_EQ(err.code(), c.code) << c.name;
        EXPECT_EQ(f.valid(), c.content != nullptr) << c.name;
        if (c.content) {
            EXPECT_EQ(read_all(f), c.content) << c.name;
            // The move fails only while the returned handle is open without delete sharing, which
            // shows that the file is held.
            EXPECT_FALSE(MoveFileW(at(c.name).c_str(), at(L"moved").c_str())) << c.name << ": held";
        } else {
            EXPECT_EQ(err.message(), L"Can't open file") << c.name;
        }
    }
    // The refused opens must not have changed the files behind the second names.
    EXPECT_EQ(content(at(L"outside.txt")), "system file");
    EXPECT_EQ(content(at(L"link-target.txt")), "linked file");

    // The whole-file form: through the same check, the content replaced.
    util::ferror err;
    util::write_sole_file(at(L"hard.txt"), "planted", err);
    EXPECT_EQ(err.code(), ERROR_TOO_MANY_LINKS);
    util::write_sole_file(at(L"link.txt"), "planted", err);
    EXPECT_EQ(err.code(), static_cast<int>(util::kReparsePointRefused));
    EXPECT_EQ(content(at(L"outside.txt")), "system file");
    EXPECT_EQ(content(at(L"link-target.txt")), "linked file");
    util::write_sole_file(at(L"plain.txt"), "new", err);
    EXPECT_FALSE(err) << err.code();
    EXPECT_EQ(content(at(L"plain.txt")), "new");
    // Unlike open_sole_file, the whole-file form makes missing parent folders.
    util::write_sole_file(at(L"made\\below\\new.txt"), "made", err);
    EXPECT_FALSE(err) << err.code();
    EXPECT_EQ(content(at(L"made\\below\\new.txt")), "made");
}

// One entry changed with the profile functions' rules, everything else kept
// byte for byte.
TEST(ProfileEntry, ChangesOneEntryAndKeepsTheRest) {
    // Section and key names match without regard to case or surrounding blanks, and a matched line
    // is rewritten as key=value without blanks. A missing key goes after the section's last
    // non-blank line, and a missing section is appended at the end. The file's own line ending is
    // followed, and a UTF-8 mark stays first.
    const struct {
        const char* what;
        const char* before;
        const char* after;
    } cases[] = {
        {"empty file", "", "[other]\r\nuser_experience=true\r\n"},
        {"replaced in place", "[basic]\r\nstore_lang=de\r\n[other]\r\nuser_experience=false\r\nkeep=1\r\n",
         "[basic]\r\nstore_lang=de\r\n[other]\r\nuser_experience=true\r\nkeep=1\r\n"},
        {"names of any case, blanks around",
         "; note\r\n [ OTHER ] \r\n  User_Experience = false\r\n",
         "; note\r\n [ OTHER ] \r\nuser_experience=true\r\n"},
        {"added at the section's end", "[other]\r\nkeep=1\r\n\r\n[basic]\r\nstore_lang=de\r\n",
         "[other]\r\nkeep=1\r\nuser_experience=true\r\n\r\n[basic]\r\nstore_lang=de\r\n"},
        {"same key in another section", "[basic]\r\nuser_experience=no\r\n",
         "[basic]\r\nuser_experience=no\r\n[other]\r\nuser_experience=true\r\n"},
        {"no newline at the end", "[other]\r\nkeep=1", "[other]\r\nkeep=1\r\nuser_experience=true\r\n"},
        {"Unix lines", "[other]\nuser_experience=false\nkeep=1\n", "[other]\nuser_experience=true\nkeep=1\n"},
        {"UTF-8 mark", "\xEF\xBB\xBF[other]\r\nuser_experience=false\r\n",
         "\xEF\xBB\xBF[other]\r\nuser_experience=true\r\n"},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", "\xEF\xBB\xBF[other]\r\nuser_experience=true\r\n"},
        {"a section name only begins alike", "[others]\r\nuser_experience=false\r\n",
         "[others]\r\nuser_experience=false\r\n[other]\r\nuser_experience=true\r\n"},
    };
    for (const auto& c : cases) {
        std::string bytes = c.before;
        util::detail::set_profile_entry(bytes, L"other", L"user_experience", L"true");
        EXPECT_EQ(bytes, c.after) << c.what;
        // The same edit on UTF-16 text, its own mark first.
        for (const std::wstring mark : {L"", L"\uFEFF"}) {
            // The UTF-8 mark cases are skipped in UTF-16, because ansi_to_wide would turn the
            // mark's bytes into ordinary characters.
            if (std::string(c.before).compare(0, 3, "\xEF\xBB\xBF") == 0) continue;
            std::wstring text = mark + util::ansi_to_wide(c.before);
            util::detail::set_profile_entry(text, L"other", L"user_experience", L"true");
            EXPECT_EQ(text, mark + util::ansi_to_wide(c.after)) << c.what << " in UTF-16";
        }
    }
}

// Each wchar_t is split into its low and high byte, in the order big_endian selects; for example,
// L'A' (0x0041) becomes "A\0" little-endian and "\0A" big-endian.
std::string Utf16(const std::wstring& text, bool big_endian) {
    std::string bytes;
    for (wchar_t c : text) {
        const char low = static_cast<char>(c & 0xFF), high = static_cast<char>((c >> 8) & 0xFF);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

// A file that starts in UTF-16 is kept so, as the profile functions keep it:
// with its byte-order mark in either order, and without one.
TEST_F(FileApi, ProfileStringKeepsUtf16) {
    const std::wstring ini = at(L"config.ini");
    const std::wstring before = L"[basic]\r\nstore_lang=de\r\n; \u00DCn\u00EF \u4E2D\u6587\r\n[other]\r\nkeep=1\r\n";
    const std::wstring after =
        L"[basic]\r\nstore_lang=de\r\n; \u00DCn\u00EF \u4E2D\u6587\r\n[other]\r\nkeep=1\r\nuser_experience=true\r\n";
    const struct {
        const char* what;
        std::string mark;
        bool big_endian;
    } cases[] = {
        {"little-endian with its mark", std::string("\xFF\xFE"), false},
        {"little-endian without a mark", std::string(), false},
        {"big-endian with its mark", std::string("\xFE\xFF"), true},
    };
    util::ferror err;
    for (const auto& c : cases) {
        // Even without a mark the file must be kept as UTF-16 in the same byte order, and the
        // added line must come out in that encoding.
        put(ini, c.mark + Utf16(before, c.big_endian));
        util::write_profile_string(ini, L"other", L"user_experience", L"true", err);
        EXPECT_FALSE(err) << c.what << ": " << err.code();
        EXPECT_EQ(content(ini), c.mark + Utf16(after, c.big_endian)) << c.what;
    }
    // What the system's own reader then finds.
    put(ini, "\xFF\xFE" + Utf16(before, false));
    util::write_profile_string(ini, L"other", L"user_experience", L"false", err);
    wchar_t value[32] = {};
    GetPrivateProfileStringW(L"other", L"user_experience", L"", value, 32, ini.c_str());
    EXPECT_STREQ(value, L"false");
    GetPrivateProfileStringW(L"other", L"keep", L"", value, 32, ini.c_str());
    EXPECT_STREQ(value, L"1");
    // A UTF-16 file cut short by a byte is left as it is.
    const std::string cut = "\xFF\xFE" + Utf16(L"[other]", false) + "[";
    put(ini, cut);
    util::write_profile_string(ini, L"other", L"user_experience", L"true", err);
    EXPECT_EQ(err.code(), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(content(ini), cut);
}

// Read, changed and written back through one handle: what the system's own
// profile reader then finds.
TEST_F(FileApi, ProfileStringThroughOneHandle) {
    const std::wstring ini = at(L"config.ini");
    put(ini, "[basic]\r\nstore_lang=de\r\n");
    util::ferror err;
    util::write_profile_string(ini, L"other", L"user_experience", L"true", err);
    EXPECT_FALSE(err) << err.code();
    wchar_t value[32] = {};
    GetPrivateProfileStringW(L"other", L"user_experience", L"", value, 32, ini.c_str());
    EXPECT_STREQ(value, L"true");
    GetPrivateProfileStringW(L"basic", L"store_lang", L"", value, 32, ini.c_str());
    EXPECT_STREQ(value, L"de");
    // No folder: nothing is made.
    util::write_profile_string(at(L"missing\\config.ini"), L"other", L"user_experience", L"true", err);
    EXPECT_TRUE(err);
    EXPECT_FALSE(present(at(L"missing")));
}

}  // namespace
