// Windows version tests and display name, the WOW64 test and the token tests.
#pragma once
#include <windows.h>

#include <string>

namespace util {

// Major version above 5 (plain version information).
bool is_vista_or_later();

// 6.1 with Service Pack 1, or any later version.
bool is_win7_sp1_or_later();
bool is_win7_sp1_or_later(const OSVERSIONINFOEXW& version);

// A 32-bit process on 64-bit Windows; asked once, then remembered.
bool is_wow64();

// What the display name is made of.
struct os_facts {
    std::string product_name;  // the registry's "ProductName" (may be empty)
    OSVERSIONINFOEXW version;
    bool wow64;
    int server_r2;  // GetSystemMetrics(SM_SERVERR2)
};

// A narrow name of the Windows edition, with " Service Pack N" when one is
// installed; empty when the system is not known.
std::string os_display_name();
std::string os_display_name(const os_facts& facts);

// Vista or later with a limited (filtered) token; false when the token
// cannot be read.
bool is_token_limited();
// The current token is a member of BUILTIN\Administrators.
bool is_admin();

}  // namespace util
