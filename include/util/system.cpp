/*
 * Answers questions about the running Windows: version tests, WOW64, a display name and token
 * tests. os_display_name gathers the registry's product name, the version record and the R2 metric
 * into os_facts, and the overload that takes facts builds the name, so it can be worked out from
 * any given facts. The administrator and limited-token tests each go through an atomic function
 * pointer that a seam can set; while it is null, the real check on the process token runs.
 */
#include "util/system.h"

#include <atomic>

#include "util/format.h"
#include "util/registry.h"
#include "util/unique_handle.h"
#include "util/seams.h"

namespace util {
namespace {

// Null means the real check runs; the seam setters exchange the pointers and return the previous
// one, so a test can put it back.
std::atomic<seams::token_test_fn> g_admin_test{nullptr};
std::atomic<seams::token_test_fn> g_limited_test{nullptr};

// -1 until asked; a second concurrent first call stores the same answer.
std::atomic<int> g_wow64{-1};

OSVERSIONINFOEXW version_ex() {
    OSVERSIONINFOEXW v = {};
    // The extended size makes the call fill in the service pack, suite mask and product type,
    // which name_for and is_win7_sp1_or_later read.
    v.dwOSVersionInfoSize = sizeof(v);
    // A failed call leaves the record zeroed, which no test accepts.
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v))) {
        // Cleared again and the size set back, so the caller gets the same zeroed record whatever
        // the call left behind.
        v = OSVERSIONINFOEXW();
        v.dwOSVersionInfoSize = sizeof(v);
    }
    return v;
}

// Used only when the registry gives no name. Example: 6.1 with a server product type gives
// "Windows Server 2008 R2". Version 5.2 is split by workstation plus WOW64, then a zero R2 metric,
// then the Home Server suite bit. An unknown pair gives an empty name.
const char* name_for(const os_facts& f) {
    const OSVERSIONINFOEXW& v = f.version;
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    const DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
    if (major == 5 && minor == 0) return "Windows 2000";
    if (major == 5 && minor == 1) return "Windows XP";
    if (major == 5 && minor == 2) {
        if (workstation && f.wow64) return "Windows XP Professional x64 Edition";
        if (f.server_r2 == 0) return "Windows Server 2003";
        if (v.wSuiteMask & VER_SUITE_WH_SERVER) return "Windows Home Server";
        return "Windows Server 2003 R2";
    }
    if (major == 6 && minor == 0) return workstation ? "Windows Vista" : "Windows Server 2008";
    if (major == 6 && minor == 1) return workstation ? "Windows 7" : "Windows Server 2008 R2";
    if (major == 6 && minor == 2) return workstation ? "Windows 8" : "Windows Server 2012";
    if (major == 6 && minor == 3) return workstation ? "Windows 8.1" : "Windows Server 2012 R2";
    if (major == 10 && minor == 0) return workstation ? "Windows 10" : "Windows Server 2016";
    return "";
}

bool real_token_limited() {
    // Elevation types exist only from Vista on. Failing to open or read the token also answers
    // false.
    if (!is_vista_or_later()) return false;
    kernel_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    const BOOL ok =
        GetTokenInformation(token.get(), TokenElevationType, &type, sizeof(type), &size);
    // Only the filtered token of a split administrator counts; the default and full types answer
    // false.
    return ok && type == TokenElevationTypeLimited;
}

bool real_admin() {
    // BUILTIN\Administrators is built from two sub-authorities; sid_handle frees it with FreeSid.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    sid_handle admins;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, admins.put()))
        return false;
    BOOL member = FALSE;
    // A null token checks the calling thread's effective token, in which a filtered
    // administrator's group is deny-only and so is not counted. A failed check counts as not a
    // member.
    if (!CheckTokenMembership(nullptr, admins.get(), &member)) member = FALSE;
    return member != FALSE;
}

}  // namespace

bool is_vista_or_later() {
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof(v);
    // The result is not checked: a failed call leaves major version 0, which answers false.
    GetVersionExA(&v);
    return v.dwMajorVersion > 5;
}

// Examples: 6.1 without a service pack is false, 6.1 SP1 is true, 6.2 and 10.0 are true.
bool is_win7_sp1_or_later(const OSVERSIONINFOEXW& v) {
    if (v.dwMajorVersion > 6) return true;
    if (v.dwMajorVersion == 6 && v.dwMinorVersion > 1) return true;
    return v.dwMajorVersion == 6 && v.dwMinorVersion == 1 && v.wServicePackMajor >= 1;
}

bool is_win7_sp1_or_later() { return is_win7_sp1_or_later(version_ex()); }

bool is_wow64() {
    int known = g_wow64.load();
    if (known < 0) {
        using wow64_fn = BOOL(WINAPI*)(HANDLE, PBOOL);
        // Looked up at run time: old systems do not have it.
        auto fn = reinterpret_cast<wow64_fn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process")));
        BOOL wow = FALSE;
        // A missing function, a failed call or a FALSE answer all store 0.
        known = fn && fn(GetCurrentProcess(), &wow) && wow ? 1 : 0;
        g_wow64.store(known);
    }
    return known == 1;
}

std::string os_display_name(const os_facts& f) {
    // The registry's name, when there is one, is used as it stands; only NT 5 and later fall back
    // to name_for.
    std::string name = f.product_name;
    if (name.empty()) {
        if (f.version.dwPlatformId != VER_PLATFORM_WIN32_NT || f.version.dwMajorVersion < 5)
            return std::string();
        name = name_for(f);
    }
    // Appended to either kind of name: 5.1 with SP3 and no product name gives "Windows XP Service
    // Pack 3".
    if (f.version.wServicePackMajor > 0)
        name += format(" Service Pack %d", static_cast<int>(f.version.wServicePackMajor));
    return name;
}

std::string os_display_name() {
    os_facts f;
    // Worked out first because the registry reader is built from it.
    f.wow64 = is_wow64();
    f.product_name = registry(f.wow64).get_string(
        std::string("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), std::string("ProductName"),
        HKEY_LOCAL_MACHINE);
    f.version = version_ex();
    // Nonzero only on Server 2003 R2, which name_for uses to tell it apart from 2003.
    f.server_r2 = GetSystemMetrics(SM_SERVERR2);
    return os_display_name(f);
}

bool is_token_limited() {
    seams::token_test_fn test = g_limited_test.load();
    return test ? test() : real_token_limited();
}

bool is_admin() {
    seams::token_test_fn test = g_admin_test.load();
    return test ? test() : real_admin();
}

seams::token_test_fn seams::set_admin_test(token_test_fn test) { return g_admin_test.exchange(test); }
seams::token_test_fn seams::set_limited_token_test(token_test_fn test) { return g_limited_test.exchange(test); }

}  // namespace util
