/*
 * Tests util's Windows version logic on hand-built OSVERSIONINFOEXW records, so each system's
 * rules are checked without running on it. It then checks that the live queries agree with
 * GetVersionExW. Last, it checks that the admin and limited-token checks take replacement
 * functions through util::seams and give the real answers again once these are cleared.
 */
#include "util/system.h"
#include "util/seams.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Builds a zeroed record with its size and the given fields set. The defaults are a workstation
// with no suite on the NT platform, so version(6, 1, 1) is 6.1 Service Pack 1.
OSVERSIONINFOEXW version(DWORD major, DWORD minor, WORD sp = 0, BYTE type = VER_NT_WORKSTATION,
                         WORD suite = 0, DWORD platform = VER_PLATFORM_WIN32_NT) {
    OSVERSIONINFOEXW v = {};
    v.dwOSVersionInfoSize = sizeof(v);
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    v.wServicePackMajor = sp;
    v.wProductType = type;
    v.wSuiteMask = suite;
    v.dwPlatformId = platform;
    return v;
}

TEST(Win7Sp1OrLater, Table) {
    struct Case { OSVERSIONINFOEXW v; bool expected; };
    // Per the rows, 6.1 needs service pack 1 or later; 6.2, 6.3 and any major above 6 pass; 6.0
    // and 5.x fail whatever their pack.
    const Case cases[] = {
        {version(6, 1), false},      {version(6, 1, 1), true},  {version(6, 1, 2), true},
        {version(6, 0, 2), false},   {version(5, 1, 3), false}, {version(6, 2), true},
        {version(6, 3), true},       {version(10, 0), true},    {version(7, 0), true},
        {OSVERSIONINFOEXW(), false},  // what a failed query leaves
    };
    // Failure output shows major.minor and the service pack, e.g. "6.1 SP1".
    for (const auto& c : cases)
        EXPECT_EQ(util::is_win7_sp1_or_later(c.v), c.expected)
            << c.v.dwMajorVersion << "." << c.v.dwMinorVersion << " SP" << c.v.wServicePackMajor;
}

TEST(OsDisplayName, Table) {
    const BYTE server = VER_NT_SERVER;
    struct Case {
        std::string product;
        OSVERSIONINFOEXW v;
        bool wow64;
        int server_r2;
        const char* expected;
    };
    // Per the rows, a non-empty product text replaces the built name and still gets the service
    // pack appended. The server type picks server names from 6.0 on, but 5.1 stays XP. Here wow64
    // and server_r2 vary only in the 5.2 rows: a workstation with wow64 is XP x64; the Home Server
    // suite wins even with metric 7; any other nonzero metric adds R2.
    const Case cases[] = {
        {"", version(6, 1), false, 0, "Windows 7"},
        {"", version(6, 1, 1), false, 0, "Windows 7 Service Pack 1"},
        {"Windows 7 Ultimate", version(6, 1, 1), false, 0, "Windows 7 Ultimate Service Pack 1"},
        {"Windows 10 Pro", version(10, 0), false, 0, "Windows 10 Pro"},
        {"", version(5, 0, 4), false, 0, "Windows 2000 Service Pack 4"},
        {"", version(5, 1, 3, server), false, 0, "Windows XP Service Pack 3"},
        {"", version(6, 0, 2, server), false, 0, "Windows Server 2008 Service Pack 2"},
        {"", version(6, 1, 0, server), false, 0, "Windows Server 2008 R2"},
        {"", version(6, 2), false, 0, "Windows 8"},
        {"", version(6, 2, 0, server), false, 0, "Windows Server 2012"},
        {"", version(6, 3), false, 0, "Windows 8.1"},
        {"", version(6, 3, 0, server), false, 0, "Windows Server 2012 R2"},
        {"", version(10, 0), false, 0, "Windows 10"},
        {"", version(10, 0, 0, server), false, 0, "Windows Server 2016"},
        // 5.2: the x64 workstation first, then R2 by the metric, then Home Server.
        {"", version(5, 2, 2), true, 1, "Windows XP Professional x64 Edition Service Pack 2"},
        {"", version(5, 2, 0, server), true, 0, "Windows Server 2003"},
        {"", version(5, 2), false, 0, "Windows Server 2003"},
        {"", version(5, 2, 0, server, VER_SUITE_WH_SERVER), false, 7, "Windows Home Server"},
        {"", version(5, 2, 1, server), false, 7, "Windows Server 2003 R2 Service Pack 1"},
        // Not NT, or too old: nothing, not even the service pack.
        {"", version(4, 0, 6), false, 0, ""},
        {"", version(5, 1, 1, VER_NT_WORKSTATION, 0, VER_PLATFORM_WIN32_WINDOWS), false, 0, ""},
    };
    for (const auto& c : cases) {
        // The aggregate's order is product, version record, wow64, then the R2 metric.
        const util::os_facts facts{c.product, c.v, c.wow64, c.server_r2};
        EXPECT_EQ(util::os_display_name(facts), c.expected)
            << c.v.dwMajorVersion << "." << c.v.dwMinorVersion << " SP" << c.v.wServicePackMajor;
    }
}

// Wine reports one system; the real queries must agree with what it says.
TEST(SystemQueries, AgreeWithTheRunningSystem) {
    OSVERSIONINFOEXW v = {};
    v.dwOSVersionInfoSize = sizeof(v);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v)));
    // The live Vista check must match a major version above 5 as GetVersionExW reports it.
    EXPECT_EQ(util::is_vista_or_later(), v.dwMajorVersion > 5);
    EXPECT_EQ(util::is_win7_sp1_or_later(), util::is_win7_sp1_or_later(v));
    EXPECT_FALSE(util::os_display_name().empty());
#ifdef _WIN64
    // A 64-bit process is never reported as WOW64.
    EXPECT_FALSE(util::is_wow64());
#endif
    // Repeated calls must give the same answer.
    EXPECT_EQ(util::is_wow64(), util::is_wow64());
}

bool yes() { return true; }
bool no() { return false; }

TEST(SystemSeams, TokenTestsTakeStandIns) {
    // The live answers are saved first, so the end can confirm the real checks are back.
    const bool admin = util::is_admin();
    const bool limited = util::is_token_limited();

    // Each setter returns the function it replaces: nullptr when none was set, then &no once no is
    // in place.
    EXPECT_EQ(util::seams::set_admin_test(&no), nullptr);
    EXPECT_FALSE(util::is_admin());
    EXPECT_EQ(util::seams::set_admin_test(&yes), &no);
    EXPECT_TRUE(util::is_admin());
    EXPECT_EQ(util::seams::set_limited_token_test(&yes), nullptr);
    EXPECT_TRUE(util::is_token_limited());

    // Setting nullptr clears the replacement and returns the last one set, after which both checks
    // answer as at the start.
    EXPECT_EQ(util::seams::set_admin_test(nullptr), &yes);
    EXPECT_EQ(util::seams::set_limited_token_test(nullptr), &yes);
    EXPECT_EQ(util::is_admin(), admin);
    EXPECT_EQ(util::is_token_limited(), limited);
}

}  // namespace
