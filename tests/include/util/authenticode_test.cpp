/*
 * Tests verify_signed_file, which checks a program's signature against a publisher setting and
 * returns a verified_file carrying ok(), a result with code, text and signer, an open handle and
 * discard. A passing file keeps its handle open, so it can't be written, deleted, moved or
 * replaced by name, yet can still be read with delete shared and started. A refused file holds no
 * usable handle, and discard deletes it through the handle that was checked, never by path. Each
 * case copies a prepared signed or altered program into the scratch folder first.
 */
#include "util/authenticode.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "scratch_folder.h"
#include "signing/signed_setup.h"
#include "util/string_conv.h"

namespace {

class SignatureCheck : public ScratchFolder {
protected:
    // Runs once for the suite; without the test authority trusted, even the properly signed file
    // would fail its chain and every passing case would fail.
    static void SetUpTestSuite() { ASSERT_TRUE(zm_test::trust_test_authority()); }

    static std::string signed_bytes(const wchar_t* name) {
        std::string b = zm_test::read_bytes(zm_test::signed_folder() + name);
        // Anything this small means the prepared file is missing or empty; the cases below also
        // patch byte 0x1000, which needs a longer file.
        EXPECT_GT(b.size(), 0x2000u) << "missing " << util::wide_to_utf8(name);
        return b;
    }
    // The program with extra bytes at its end that its security directory
    // entry claims as part of the signature table.
    static std::string grown_signature_table(std::string b, unsigned extra) {
        auto u32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
        };
        // The word at 0x3C locates the PE signature; skipping its 4 bytes and the 20-byte file
        // header gives the optional header.
        std::size_t opt = u32(0x3C) + 24;
        // The optional header's magic 0x20B marks the 64-bit layout, whose data directories begin
        // at 112 instead of 96.
        bool plus = b[opt] == 0x0b && b[opt + 1] == 0x02;
        // Each directory entry is 8 bytes, so 8 * 4 skips four entries to the security one, and
        // the extra 4 skips its offset to reach its size field.
        std::size_t size_at = opt + (plus ? 112 : 96) + 8 * 4 + 4;
        std::uint32_t size = u32(size_at) + extra;
        // Writes the grown size back lowest byte first, the order u32 read it in.
        for (int i = 0; i < 4; ++i) b[size_at + i] = static_cast<char>(size >> (8 * i));
        // The zero bytes appended make the enlarged table end at the file's end, where the size
        // now says it does.
        return b + std::string(extra, '\0');
    }
    // A copy in the scratch folder, so that a test may lock or delete it.
    std::wstring place(const std::string& bytes) {
        // Every call writes the same name, so each case replaces the copy the previous case left.
        std::wstring path = at(L"Zelmora_setup.exe");
        put(path, bytes);
        return path;
    }
    static bool exists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

TEST_F(SignatureCheck, ThePublishersSignaturePassesAndTheFileStaysOpen) {
    std::wstring path = place(signed_bytes(L"signed.exe"));
    util::verified_file f = util::verify_signed_file(path, zm_test::expected_publisher());
    ASSERT_TRUE(f.ok()) << util::wide_to_utf8(f.result().text);
    EXPECT_EQ(f.result().code, 0u);
    EXPECT_EQ(f.result().signer, L"Kavro Test Publisher");
    EXPECT_EQ(f.path(), path);
    ASSERT_NE(f.handle(), INVALID_HANDLE_VALUE);
    DWORD got = 0;
    char mz[2] = {};
    // A zeroed OVERLAPPED makes the read start at offset 0, whatever position the verifier left
    // the handle at.
    OVERLAPPED start = {};
    ASSERT_TRUE(ReadFile(f.handle(), mz, 2, &got, &start));
    EXPECT_EQ(std::string(mz, 2), "MZ");
}

// Every impostor is refused, also those the trust provider alone accepts.
TEST_F(SignatureCheck, EveryBadFileIsRefused) {
    struct Case {
        const char* what;
        std::function<std::string()> bytes;
    } cases[] = {
        {"unsigned", [] { return signed_bytes(L"unsigned.exe"); }},
        {"one byte changed",
         [] {
             std::string b = signed_bytes(L"signed.exe");
             // Flips the lowest bit of one byte well inside the file, after signing.
             b[0x1000] = static_cast<char>(b[0x1000] ^ 0x01);
             return b;
         }},
        {"bytes appended", [] { return signed_bytes(L"signed.exe") + std::string(16, 'x'); }},
        {"bytes appended inside the signature table",
         [] { return grown_signature_table(signed_bytes(L"signed.exe"), 16); }},
        {"self-made certificate, right name", [] { return signed_bytes(L"selfmade.exe"); }},
        {"self-made certificate, right name and key", [] { return signed_bytes(L"selfmade_key.exe"); }},
        {"right authority, another key", [] { return signed_bytes(L"otherkey.exe"); }},
        {"server authentication only", [] { return signed_bytes(L"noeku.exe"); }},
        {"no usage extension", [] { return signed_bytes(L"nousage.exe"); }},
    };
    for (const auto& c : cases) {
        std::wstring path = place(c.bytes());
        util::verified_file f = util::verify_signed_file(path, zm_test::expected_publisher());
        EXPECT_FALSE(f.ok()) << c.what;
        // The result converts to false on refusal, agreeing with ok().
        EXPECT_FALSE(f.result()) << c.what;
        EXPECT_NE(f.result().code, 0u) << c.what;
        EXPECT_EQ(f.handle(), INVALID_HANDLE_VALUE) << c.what;
        EXPECT_FALSE(f.result().text.empty()) << c.what;
        // Refused files are free for the caller to delete.
        EXPECT_TRUE(f.discard()) << c.what;
        EXPECT_FALSE(exists(path)) << c.what;
    }
}

// A refused file goes through the handle that was checked: the download
// folder re-pointed since then (moved away, another in its place holding a
// file of that name) leads the deletion nowhere else.
TEST_F(SignatureCheck, ARefusedFileIsDeletedThroughItsHandleNotByName) {
    ASSERT_TRUE(CreateDirectoryW(at(L"download").c_str(), nullptr));
    const std::wstring path = at(L"download\\Zelmora_setup.exe");
    put(path, signed_bytes(L"unsigned.exe"));
    util::verified_file f = util::verify_signed_file(path, zm_test::expected_publisher());
    ASSERT_FALSE(f.ok());
    ASSERT_TRUE(MoveFileW(at(L"download").c_str(), at(L"moved").c_str())) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW(at(L"download").c_str(), nullptr));
    // The path now names a new file in a new folder; discard must succeed without touching it.
    put(path, "someone else's");
    EXPECT_TRUE(f.discard());
    EXPECT_EQ(content(path), "someone else's");
    // Wine deletes an open file at close by the Unix name it was opened by,
    // so there the moved file stays; Windows deletes the file itself.
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        EXPECT_FALSE(exists(at(L"moved\\Zelmora_setup.exe"))) << "the refused file itself is gone";
    // The first discard released the handle, so a second has nothing left to delete and returns
    // false.
    EXPECT_FALSE(f.discard()) << "nothing is held any more";
    EXPECT_EQ(content(path), "someone else's");
}

TEST_F(SignatureCheck, TheTextNamesTheSignerAndTheCode) {
    std::wstring path = place(signed_bytes(L"otherkey.exe"));
    util::verified_file f = util::verify_signed_file(path, zm_test::expected_publisher());
    // A valid chain under the wrong key gives TRUST_E_SUBJECT_NOT_TRUSTED, and the text names the
    // actual signer and this code in hex.
    EXPECT_EQ(f.result().code, static_cast<unsigned long>(TRUST_E_SUBJECT_NOT_TRUSTED));
    EXPECT_EQ(f.result().text,
              L"the file is signed by \"Kavro Test Publisher\", not by the expected publisher "
              L"(0x800B0004)");
    EXPECT_EQ(f.result().signer, L"Kavro Test Publisher");
}

TEST_F(SignatureCheck, ThePublisherSettingDecides) {
    const std::wstring right = zm_test::expected_publisher();
    // Sixty-four zero characters: a well-formed value that matches nothing.
    const std::wstring other(64, L'0');
    std::wstring upper = right;
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    struct Case {
        std::wstring setting;
        bool passes;
    } cases[] = {
        {right, true},
        {upper, true},
        {other + L"; " + right, true},
        {other, false},
        {L"", false},
        {right.substr(0, 63), false},
        {right + L"0", false},
        {L"sha256:" + right, false},
        {right + L";junk", false},
    };
    std::wstring path = place(signed_bytes(L"signed.exe"));
    for (const auto& c : cases) {
        util::verified_file f = util::verify_signed_file(path, c.setting);
        EXPECT_EQ(f.ok(), c.passes) << util::wide_to_utf8(c.setting) << ": "
                                    << util::wide_to_utf8(f.result().text);
    }
}

TEST_F(SignatureCheck, AMissingFileIsRefused) {
    util::verified_file f =
        util::verify_signed_file(at(L"absent.exe"), zm_test::expected_publisher());
    EXPECT_FALSE(f.ok());
    // A missing file is refused with the system's not-found code rather than a trust error.
    EXPECT_EQ(f.result().code, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SignatureCheck, TheHeldFileCannotBeReplacedButCanBeStarted) {
    std::wstring path = place(signed_bytes(L"signed.exe"));
    std::wstring other = at(L"other.exe");
    put(other, signed_bytes(L"unsigned.exe"));
    util::verified_file f = util::verify_signed_file(path, zm_test::expected_publisher());
    ASSERT_TRUE(f.ok()) << util::wide_to_utf8(f.result().text);

    // Even a writer that shares everything is refused, and deleting, replacing over or renaming
    // the path fails while the check's handle is held.
    HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                           FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE);
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExW(path.c_str(), at(L"moved.exe").c_str(), 0));
    // Read by a reader that shares deletion, as the held handle may delete.
    HANDLE r = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE) << GetLastError();
    // One byte larger than the file, so the read's short count proves exactly the whole file came
    // back.
    std::string bytes(signed_bytes(L"signed.exe").size() + 1, '\0');
    DWORD got = 0;
    ReadFile(r, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(r);
    bytes.resize(got);
    EXPECT_EQ(bytes, signed_bytes(L"signed.exe"));

    // Holding it does not stop the start.
    std::wstring scenario = at(L"scenario.txt");
    put(scenario, "exit 7\n");
    // Set only around CreateProcess, which the child inherits, and cleared right after so later
    // tests start without it.
    SetEnvironmentVariableW(L"ZM_TEST_SETUP_SCENARIO", scenario.c_str());
    std::wstring cmd = L"\"" + path + L"\" /verysilent";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessW(path.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &si, &pi);
    SetEnvironmentVariableW(L"ZM_TEST_SETUP_SCENARIO", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    // Thirty seconds for the started setup to exit before the test calls it hung.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // 3: it found no setup queue before it reached the scenario; either way it ran.
    EXPECT_TRUE(code == 7u || code == 3u) << code;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // Once closed it is an ordinary file again; discard deletes it.
    ASSERT_TRUE(f.discard());
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(f.handle(), INVALID_HANDLE_VALUE);
}

}  // namespace
