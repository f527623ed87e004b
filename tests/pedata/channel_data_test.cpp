/*
 * Tests the channel record: a PEExtendedData archive carried in a block appended to an executable,
 * or else read from a channel.dat file that the fixture places in a scratch folder.
 * DeserializeChannelData fills fields in archive order and throws std::runtime_error on damage,
 * keeping what it read before. The loaded state is process-wide: a success or an unavailable
 * answer stands until ResetChannelData, which also removes the file. A block that fails to read
 * leaves the next call to try again. ExportChannelData copies a block's raw bytes to the file
 * without loading them.
 */
#include "pedata/channel_data.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "../include/util/scratch_folder.h"
#include "../support/folder_link.h"
#include "../support/reported_link.h"
#include "pe_image.h"
#include "util/archive.h"
#include "util/string_conv.h"

namespace {

PEExtendedData sample() {
    PEExtendedData d;
    d.number1 = 7;
    d.number2 = 0x1234567887654321ll;
    d.string1 = "/thanks.html";
    d.string2 = "https://example.test";
    d.string3 = "three";
    d.string4 = "four";
    return d;
}

// An empty record is the 36-byte header, 5 bytes before the fields, two 8-byte numbers and four
// 4-byte string lengths: 36 + 5 + 16 + 16 = 73.
TEST(ChannelRecord, ArchiveBytes) {
    const std::string header("\x16\0\0\0serialization::archive\x10\0\x04\x04\x04\x08\x01\0\0\0", 36);
    const std::string empty = util::archive::save(PEExtendedData());
    EXPECT_EQ(empty.size(), 73u);
    EXPECT_EQ(empty, header + std::string(5 + 16 + 16, '\0'));

    PEExtendedData d;
    d.number1 = -2;
    d.number2 = 0x0102030405060708ll;
    d.string1 = "a";
    d.string4 = "xyz";
    // Each number takes 8 bytes, low byte first, and each string takes a 4-byte length followed by
    // its bytes. The empty string2 and string3 give the 8 zero bytes in the middle.
    const std::string expect = header + std::string(5, '\0') + std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8) +
                               std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
                               std::string("\x01\0\0\0a", 5) + std::string(8, '\0') +
                               std::string("\x03\0\0\0xyz", 7);
    EXPECT_EQ(util::archive::save(d), expect);
}

TEST(ChannelRecord, DeserializeKeepsWhatWasReadBeforeDamage) {
    const std::string bytes = util::archive::save(sample());
    PEExtendedData back;
    DeserializeChannelData(back, bytes);
    EXPECT_EQ(back.number2, sample().number2);
    EXPECT_EQ(back.string2, sample().string2);
    EXPECT_EQ(back.string4, "four");

    // Cut inside string2: the numbers and string1 are in, the rest is not.
    PEExtendedData partial;
    // The 73 already counts all four length prefixes, so the cut falls at 89. String2's prefix
    // ends at 77 and its 20 bytes run to 97, so 12 of them are left.
    const std::size_t cut = 73 + sample().string1.size() + 4;
    try {
        DeserializeChannelData(partial, bytes.substr(0, cut));
        FAIL() << "a cut archive was read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "input stream error");
    }
    // Fields read before the cut keep their values, and string2 is never assigned.
    EXPECT_EQ(partial.number1, 7);
    EXPECT_EQ(partial.string1, "/thanks.html");
    EXPECT_EQ(partial.string2, "");
    EXPECT_THROW(DeserializeChannelData(partial, ""), std::runtime_error);
}

TEST(ChannelRecord, TrackedRecordIsRefused) {
    std::string bytes = util::archive::save(sample());
    // Byte 36 is the first after the header.
    bytes[36] = '\x01';  // the tracking flag
    PEExtendedData back;
    try {
        DeserializeChannelData(back, bytes);
        FAIL() << "a tracked record was read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unsupported class tracking");
    }
    // The refusal comes before any field is read, so number1 keeps its default.
    EXPECT_EQ(back.number1, 0);
}

class Channel : public ScratchFolder {
protected:
    // Before each test, and again after it, the channel file is pointed into the scratch folder
    // and any state a previous test loaded is dropped.
    void SetUp() override {
        ScratchFolder::SetUp();
        dat_ = at(L"shared\\KavroZM\\channel.dat");
        detail::set_channel_file_path(dat_);
        ResetChannelData();
    }
    void TearDown() override {
        ResetChannelData();
        detail::set_channel_file_path(std::wstring());
        ScratchFolder::TearDown();
    }

    // An executable in the scratch folder, its narrow path returned.
    std::string exe(const std::string& name, const std::string& bytes) {
        const std::wstring path = at(util::ansi_to_wide(name));
        put(path, bytes);
        return util::wide_to_ansi(path);
    }
    // A PE image followed by a block holding the archived record.
    std::string carrier(const std::string& name, const PEExtendedData& d) {
        return exe(name, PeImage().bytes() + pe_block(util::archive::save(d)));
    }
    void put_dat(const std::string& bytes) {
        util::write_file(dat_, bytes);
    }

    std::wstring dat_;
};

TEST_F(Channel, LoadsFromTheExecutableBlock) {
    const std::string path = carrier("carrier.exe", sample());
    // A valid but empty record sits in the file, and the block wins over it.
    put_dat(util::archive::save(PEExtendedData()));  // the block comes first
    EXPECT_TRUE(HasChannelData(path.c_str()));
    EXPECT_STREQ(GetChannelString(1), "/thanks.html");
    EXPECT_STREQ(GetChannelString(2), "https://example.test");
    EXPECT_STREQ(GetChannelString(3), "three");
    EXPECT_STREQ(GetChannelString(4), "four");
    EXPECT_EQ(GetChannelString(0), nullptr);
    EXPECT_EQ(GetChannelString(5), nullptr);
    // The number is number2's low 32 bits, not number1: 0x1234567887654321 gives 0x87654321 as an
    // int.
    EXPECT_EQ(GetChannelNumber(), static_cast<int>(0x87654321u));

    // Loaded once: other paths and a changed "channel.dat" are not looked at.
    util::ferror ignored;
    util::remove_file(dat_, ignored);
    EXPECT_TRUE(LoadChannelData("Z:\\nowhere.exe"));
    EXPECT_STREQ(GetChannelString(3, "Z:\\nowhere.exe"), "three");
}

TEST_F(Channel, FallsBackToTheChannelFile) {
    PEExtendedData d;
    d.string1 = "from-file";
    d.number2 = 42;
    const std::string text = exe("notes.txt", "not an executable at all");
    const std::string plain = exe("plain.exe", PeImage().bytes());
    const std::string half = exe("half.exe", PeImage().bytes() + PEBeginMarker() + "cut");
    struct Case {
        const char* name;
        const char* path;
    };
    // In each case no complete block is found, so the record comes from the file. A null or empty
    // path reads the running test program, which carries no block.
    const Case cases[] = {
        {"a text file", text.c_str()},
        {"an executable without a block", plain.c_str()},
        {"a block without its end", half.c_str()},
        {"the running program", nullptr},
        {"an empty path: the running program", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetChannelData();
        put_dat(util::archive::save(d));
        EXPECT_TRUE(LoadChannelData(c.path));
        EXPECT_STREQ(GetChannelString(1), "from-file");
        EXPECT_EQ(GetChannelNumber(), 42);
    }
}

TEST_F(Channel, UnavailableStaysUntilReset) {
    const std::string plain = exe("plain.exe", PeImage().bytes());
    // Both a missing and an empty file leave the record unavailable, and that answer is kept like
    // a success.
    const char* const dat_contents[] = {nullptr, ""};  // missing, then empty
    for (const char* content : dat_contents) {
        SCOPED_TRACE(content ? "empty channel file" : "no channel file");
        ResetChannelData();
        if (content) put_dat(content);
        EXPECT_FALSE(HasChannelData(plain.c_str()));
        EXPECT_EQ(GetChannelNumber(plain.c_str()), 0);
        // While unavailable, strings come back empty; an index outside 1 to 4 gives null even when
        // a record is loaded.
        EXPECT_STREQ(GetChannelString(1, plain.c_str()), "");

        // The answer stands even when a valid file appears...
        put_dat(util::archive::save(sample()));
        EXPECT_FALSE(LoadChannelData(plain.c_str()));
        EXPECT_FALSE(HasChannelData(plain.c_str()));
        // ...until a reset, which also deletes that file.
        ResetChannelData();
        // Reset removed the file, so it is written again before the fresh load.
        EXPECT_FALSE(ScratchFolder::present(dat_));
        put_dat(util::archive::save(sample()));
        EXPECT_TRUE(HasChannelData(plain.c_str()));
        EXPECT_EQ(GetChannelNumber(), static_cast<int>(0x87654321u));
    }
}

TEST_F(Channel, FailedLoadsAreTriedAgain) {
    put_dat(util::archive::save(sample()));
    // A block that is no archive: the block was read, so the file is not a
    // fallback; the load fails and the next call tries again.
    const std::string empty_block = exe("empty.exe", PeImage().bytes() + pe_block(""));
    // Unlike the cases above, a block was found but failed to read, so the file is not consulted
    // and nothing is kept.
    EXPECT_FALSE(HasChannelData(empty_block.c_str()));
    const std::string damaged = exe("damaged.exe", PeImage().bytes() + pe_block("garbage bytes"));
    EXPECT_FALSE(LoadChannelData(damaged.c_str()));
    EXPECT_STREQ(GetChannelString(1, damaged.c_str()), "");
    // An executable that cannot be opened skips the fallback as well.
    const std::string missing = util::wide_to_ansi(at(L"missing.exe"));
    EXPECT_FALSE(HasChannelData(missing.c_str()));

    PEExtendedData d;
    d.string2 = "second try";
    const std::string good = carrier("good.exe", d);
    // The earlier failures were not kept, so this load succeeds and sets the state.
    EXPECT_TRUE(HasChannelData(good.c_str()));
    EXPECT_STREQ(GetChannelString(2), "second try");
}

TEST_F(Channel, ExportCopiesThePayloadUnchecked) {
    const std::string payload = "not even an archive";
    const std::string path = exe("carrier.exe", PeImage().bytes() + pe_block(payload));
    EXPECT_FALSE(ScratchFolder::present(dat_));
    // The payload is not an archive, yet it is written byte for byte.
    EXPECT_TRUE(ExportChannelData(path.c_str()));  // the folders are made
    EXPECT_EQ(ScratchFolder::content(dat_), payload);

    const std::string good = carrier("good.exe", sample());
    EXPECT_TRUE(ExportChannelData(good.c_str()));  // an existing file is replaced
    EXPECT_EQ(ScratchFolder::content(dat_), util::archive::save(sample()));
    // The export neither loads nor changes the loaded state.
    const std::string plain = exe("plain.exe", PeImage().bytes());
    // Without a block there is nothing to export, and the file from the previous export stays as
    // it was.
    EXPECT_FALSE(ExportChannelData(plain.c_str()));
    EXPECT_EQ(ScratchFolder::content(dat_), util::archive::save(sample()));
    // Export loaded nothing, so this first load falls back to the exported file.
    EXPECT_TRUE(HasChannelData(plain.c_str()));  // from the exported file
    EXPECT_STREQ(GetChannelString(4), "four");

    // A place that cannot be written gives false.
    detail::set_channel_file_path(at(L"file\\channel.dat"));
    // A file with the folder's name makes the path unwritable.
    put(at(L"file"), "a file where the folder should be");
    EXPECT_FALSE(ExportChannelData(good.c_str()));
}

// channel.dat lies in the shared folder, which every user may write: a hard
// link there to a file outside, or a link, is refused, and what it stands
// for keeps its bytes.
TEST_F(Channel, ExportRefusesSecondNames) {
    const std::string good = carrier("good.exe", sample());
    const std::wstring outside = at(L"outside.dat");
    put(outside, "system file");
    ASSERT_TRUE(CreateDirectoryW(at(L"shared").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(at(L"shared\\KavroZM").c_str(), nullptr));
    // dat_ becomes a second name for the data of outside.
    ASSERT_TRUE(CreateHardLinkW(dat_.c_str(), outside.c_str(), nullptr));
    EXPECT_FALSE(ExportChannelData(good.c_str()));
    EXPECT_EQ(content(outside), "system file");
    ASSERT_TRUE(DeleteFileW(dat_.c_str()));
    {
        ASSERT_TRUE(zm_test::make_file_link(dat_, outside));
        const zm_test::reported_link link(outside);
        EXPECT_FALSE(ExportChannelData(good.c_str()));
        EXPECT_EQ(content(outside), "system file");
        ASSERT_TRUE(zm_test::remove_link(dat_));
    }
    // With the link gone, export writes a new file while outside keeps its own bytes.
    EXPECT_TRUE(ExportChannelData(good.c_str()));
    EXPECT_EQ(content(dat_), util::archive::save(sample()));
    EXPECT_EQ(content(outside), "system file");
}

TEST_F(Channel, ResetMovesAFileItCannotDelete) {
    put_dat("old");
    ASSERT_TRUE(SetFileAttributesW(dat_.c_str(), FILE_ATTRIBUTE_READONLY));
    // Where a read-only file can be deleted anyway, reset has nothing to work around.
    if (DeleteFileW(dat_.c_str())) GTEST_SKIP() << "read-only files can be deleted here";
    ResetChannelData();
    EXPECT_FALSE(ScratchFolder::present(dat_));
    const std::wstring old = dat_ + L".old";
    EXPECT_EQ(ScratchFolder::content(old), "old");
    // The attribute is cleared so the scratch folder can remove the moved file.
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ChannelFile, LivesInTheSharedDataFolder) {
    const std::wstring path = detail::channel_file_path();
    const std::wstring tail = L"\\KavroZM\\channel.dat";
    ASSERT_GT(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    // A drive letter before the colon shows the path is absolute.
    EXPECT_EQ(path[1], L':');  // a full path, never one relative to the current folder
}

}  // namespace
