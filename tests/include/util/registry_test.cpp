/*
 * Tests util::registry against real HKLM keys, using the raw Win32 registry calls to check what
 * was actually stored. RegistryKey makes a scratch key per process in a chosen view. When it goes
 * out of scope it deletes that key and any "sub" child. Tests skip when the key can't be created.
 * They cover round trips in both views, the status each call leaves in last_status, string reads
 * of oddly sized or unterminated data, and how delete_key reports failure.
 */
#include "util/registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/format.h"
#include "util/system.h"

namespace {

// A key of its own under HKLM\SOFTWARE, created in one view and removed in
// that view afterwards.
class RegistryKey {
public:
    // A false view64 passes no view flag, so the process's default view is used; the process id in
    // the name keeps concurrent runs apart.
    explicit RegistryKey(bool view64)
        : view_(view64 ? KEY_WOW64_64KEY : 0),
          name_(util::format(L"ZmRegistryTest_%lu", GetCurrentProcessId())),
          path_(L"SOFTWARE\\" + name_) {
        HKEY key = nullptr;
        status_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | view_, nullptr, &key, nullptr);
        // Only the creation status is kept; the handle is closed at once and later calls reopen
        // the key by path.
        if (key) RegCloseKey(key);
    }
    ~RegistryKey() {
        HKEY parent = nullptr;
        // The "sub" child is deleted first because RegDeleteKeyW won't remove a key that still has
        // subkeys; results are ignored, so a key already deleted by the test is fine.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | view_, &parent) == 0) {
            RegDeleteKeyW(parent, (name_ + L"\\sub").c_str());
            RegDeleteKeyW(parent, name_.c_str());
            RegCloseKey(parent);
        }
    }
    bool created() const { return status_ == ERROR_SUCCESS; }
    const std::wstring& path() const { return path_; }
    // Each wide character is cut to a char, which keeps this ASCII path intact.
    std::string narrow_path() const { return std::string(path_.begin(), path_.end()); }

    // Stores raw bytes, as another program might have written them.
    void put_raw(const wchar_t* name, const void* data, DWORD bytes, DWORD type = REG_SZ) const {
        HKEY key = nullptr;
        // A failed ASSERT here returns only from put_raw; the calling test goes on.
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_SET_VALUE | view_, &key), 0);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes), 0);
        RegCloseKey(key);
    }
    // The stored size and type, straight from the system.
    DWORD stored_bytes(const wchar_t* name, DWORD* type) const {
        HKEY key = nullptr;
        DWORD bytes = 0;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ | view_, &key) == 0) {
            // With no data buffer the query fills in only the size and type; bytes stays 0 if the
            // key can't be opened.
            RegQueryValueExW(key, name, nullptr, type, nullptr, &bytes);
            RegCloseKey(key);
        }
        return bytes;
    }

private:
    REGSAM view_;
    std::wstring name_, path_;
    LONG status_;
};

class RegistryViews : public ::testing::TestWithParam<bool> {};

TEST_P(RegistryViews, RoundTrip) {
    const bool view64 = GetParam();
    RegistryKey key(view64);
    // Creating keys under HKLM can need elevation, so the test skips rather than fails without it.
    if (!key.created()) GTEST_SKIP() << "HKLM is not writable here";
    util::registry reg(view64);
    EXPECT_EQ(reg.view64(), view64);

    ASSERT_TRUE(reg.set_string(key.path(), L"Lang", L"de-DE \u00e4\u4e2d"));
    EXPECT_EQ(reg.last_status(), 0);
    EXPECT_EQ(reg.get_string(key.path(), L"Lang"), L"de-DE \u00e4\u4e2d");
    EXPECT_TRUE(reg.value_exists(L"Lang", key.path()));
    // The narrow overload is compared only on its ASCII prefix, leaving the conversion of the last
    // two characters unchecked.
    EXPECT_EQ(reg.get_string(key.narrow_path(), std::string("Lang")).substr(0, 6), "de-DE ");

    // An empty text is stored as its NUL alone.
    ASSERT_TRUE(reg.set_string(key.path(), L"Empty", L""));
    DWORD type = 0;
    // Two bytes: a single UTF-16 NUL.
    EXPECT_EQ(key.stored_bytes(L"Empty", &type), 2u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(reg.get_string(key.path(), L"Empty"), L"");
    EXPECT_EQ(reg.last_status(), 0);
    // The Lang text is eight UTF-16 units plus its NUL, so 2 * 9 = 18 bytes.
    EXPECT_EQ(key.stored_bytes(L"Lang", &type), 2u * (8 + 1));

    EXPECT_TRUE(reg.delete_value(L"Lang", key.path()));
    EXPECT_FALSE(reg.value_exists(L"Lang", key.path()));
    // value_exists leaves the system's not-found status in last_status.
    EXPECT_EQ(reg.last_status(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg.get_string(key.path(), L"Lang"), L"");
    EXPECT_TRUE(reg.delete_value(L"Lang", key.path())) << "a missing value counts as deleted";

    // The other view finds the value only where the two views are the same.
    util::registry other(!view64);
    ASSERT_TRUE(reg.set_string(key.path(), L"Seen", L"here"));
    // Where is_wow64 is true the default and 64-bit views map SOFTWARE to separate keys, so the
    // other instance reads nothing; elsewhere both views are one key.
    EXPECT_EQ(other.get_string(key.path(), L"Seen"), util::is_wow64() ? L"" : L"here");
}

INSTANTIATE_TEST_SUITE_P(BothViews, RegistryViews, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "View64" : "DefaultView"; });

TEST(Registry, MissingKeyFailsWithItsError) {
    util::registry reg;
    const std::wstring missing = L"SOFTWARE\\ZmRegistryTest_missing\\none";
    EXPECT_EQ(reg.get_string(missing, L"v"), L"");
    EXPECT_EQ(reg.last_status(), ERROR_FILE_NOT_FOUND);
    // A failed write still leaves the open error in last_status.
    EXPECT_FALSE(reg.set_string(missing, L"v", L"x")) << "the key is not created";
    EXPECT_EQ(reg.last_status(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(reg.value_exists(L"v", missing));
    // Deleting from a missing key succeeds, as deleting a missing value does.
    EXPECT_TRUE(reg.delete_value(L"v", missing));
}

// Strings as other programs store them: without a NUL, with an odd byte
// count, with a NUL inside, at and past the size limit.
TEST(Registry, StringReadStopsAtWhatWasStored) {
    RegistryKey key(false);
    if (!key.created()) GTEST_SKIP() << "HKLM is not writable here";
    const std::wstring nearly(2047, L'x');  // 4094 bytes, no NUL
    const std::wstring full(2048, L'x');     // 4096 bytes with the NUL below
    const std::wstring too_long(2049, L'y');
    struct Case {
        const wchar_t* name;
        std::wstring data;
        DWORD bytes;
        std::wstring expected;
        LONG status;
    };
    // Reads keep whole UTF-16 units, drop a trailing odd byte and stop at the first NUL: 7 bytes
    // give "abc", 1 byte gives nothing. 4096 bytes still reads; TooLong's 4098 gives an empty
    // result with ERROR_MORE_DATA.
    const Case cases[] = {
        {L"NoNul", L"abcd", 8, L"abcd", 0},
        {L"Odd", L"abcZ", 7, L"abc", 0},
        {L"OneByte", L"Z", 1, L"", 0},
        {L"InnerNul", std::wstring(L"ab\0cd", 5), 10, L"ab", 0},
        {L"NearlyFull", nearly, 4094, nearly, 0},
        {L"NearlyFullOdd", full, 4095, nearly, 0},
        {L"FullWithNul", nearly, 4096, nearly, 0},
        {L"TooLong", too_long, 4098, L"", ERROR_MORE_DATA},
    };
    util::registry reg;
    for (const auto& c : cases) {
        // c.bytes, not the string's length, sets how much is stored; FullWithNul's 4096 bytes
        // reach the NUL that std::wstring keeps after its 2047 characters.
        key.put_raw(c.name, c.data.data(), c.bytes);
        EXPECT_EQ(reg.get_string(key.path(), c.name), c.expected) << c.name;
        EXPECT_EQ(reg.last_status(), c.status) << c.name;
    }
}

TEST(Registry, DeleteKeyReportsOneOnFailure) {
    RegistryKey key(false);
    if (!key.created()) GTEST_SKIP() << "HKLM is not writable here";
    HKEY sub = nullptr;
    // The subkey is made without a view flag, matching the view of RegistryKey(false).
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key.path() + L"\\sub").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &sub, nullptr), 0);
    RegCloseKey(sub);
    util::registry reg;
    EXPECT_FALSE(reg.delete_key(key.narrow_path())) << "a key with a subkey stays";
    // delete_key reports failure as 1, not as a system error code.
    EXPECT_EQ(reg.last_status(), 1);
    EXPECT_TRUE(reg.delete_key(key.narrow_path() + "\\sub"));
    EXPECT_EQ(reg.last_status(), 0);
    // Deleting a key that is already gone fails, unlike delete_value on a missing value.
    EXPECT_FALSE(reg.delete_key(key.narrow_path() + "\\sub"));
    EXPECT_EQ(reg.last_status(), 1);
    EXPECT_TRUE(reg.delete_key(key.narrow_path()));
    // Once the key is removed, value_exists reports the missing key through last_status.
    EXPECT_FALSE(reg.value_exists(L"", key.path()));
    EXPECT_EQ(reg.last_status(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
