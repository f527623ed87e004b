/*
 * Tests httpkit's address parsing, redirect resolution, download-name rules and error categories
 * from tables of inputs and expected results. Each row runs under SCOPED_TRACE, so a failure names
 * the text it came from.
 */
#include "httpkit/address.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "httpkit/errors.h"

namespace {

TEST(HttpkitAddress, ParsesHttpAddressesOnly) {
    // error 0 is success, 1002 a scheme other than http (https included) and 1001 a malformed
    // address.
    struct row { const char* text; int error; const char* host; const char* port; const char* host_header; const char* target; };
    // The host header carries the port only when it is not 80. IPv6 brackets are dropped from host
    // but kept in the header. Credentials and fragments are dropped, the query is kept, spaces and
    // raw UTF-8 bytes are percent-encoded, and an empty path becomes "/".
    const row rows[] = {
        {"http://example.com/a/b.exe", 0, "example.com", "80", "example.com", "/a/b.exe"},
        {"HTTP://h:8080", 0, "h", "8080", "h:8080", "/"},
        {"http://[::1]:81/x?y=1#frag", 0, "::1", "81", "[::1]:81", "/x?y=1"},
        {"http://u:p@h/s p\xC3\xBC", 0, "h", "80", "h", "/s%20p%C3%BC"},
        {"https://h/x", 1002, "", "", "", ""},
        {"ftp://h/x", 1002, "", "", "", ""},
        {"h/x", 1001, "", "", "", ""},
        {"http:///x", 1001, "", "", "", ""},
        {"http://h:0/x", 1001, "", "", "", ""},
        {"http://h:99999/x", 1001, "", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        httpkit::address a;
        auto ec = httpkit::parse_address(r.text, a);
        EXPECT_EQ(ec.value(), r.error);
        // A refused address leaves its fields unchecked.
        if (r.error) continue;
        EXPECT_EQ(a.host, r.host);
        EXPECT_EQ(a.port, r.port);
        EXPECT_EQ(a.host_header, r.host_header);
        EXPECT_EQ(a.target, r.target);
    }
}

TEST(HttpkitAddress, LocationsResolveAgainstTheAddress) {
    // An absolute location stands; "/c" keeps scheme, host and port; "c" replaces the last segment
    // and drops the query; "//o/c" takes the address's scheme.
    EXPECT_EQ(httpkit::resolve_location("http://h:1/a/b", "http://o/c"), "http://o/c");
    EXPECT_EQ(httpkit::resolve_location("http://h:1/a/b", "/c"), "http://h:1/c");
    EXPECT_EQ(httpkit::resolve_location("http://h:1/a/b?q", "c"), "http://h:1/a/c");
    EXPECT_EQ(httpkit::resolve_location("http://h:1/a/b", "//o/c"), "http://o/c");
}

TEST(HttpkitAddress, FileNamesAreOnePlainNameOrRefused) {
    struct row { const char* text; const wchar_t* name; };   // null name: refused
    // The last segment is decoded as UTF-8, and an empty one becomes index.html. A malformed
    // escape stays literal. Refused: dots, separators, colons, control characters, wildcards,
    // device names, trailing dots and invalid UTF-8.
    const row rows[] = {
        {"http://h/dir/setup.exe", L"setup.exe"},
        {"http://h/dir/setup.exe?x=/y#z", L"setup.exe"},
        {"http://h/dir/", L"index.html"},
        {"http://h", L"index.html"},
        {"http://h/100%25%20done", L"100% done"},
        {"http://h/%zz%", L"%zz%"},
        {"http://h/se%C3%BCtup", L"se\u00FCtup"},
        {"http://h/set\xC3\xBCp", L"set\u00FCp"},
        {"http://h/..%5cx", nullptr},
        {"http://h/%2e%2e", nullptr},
        {"http://h/..", nullptr},
        {"http://h/a%2fb", nullptr},
        {"http://h/a\\b", nullptr},
        {"http://h/a%3Ab", nullptr},
        {"http://h/a%01b", nullptr},
        {"http://h/a*b", nullptr},
        {"http://h/com1.txt", nullptr},
        // the forms the system takes for a device too
        {"http://h/com1%20.t", nullptr},
        {"http://h/NUL%20.exe", nullptr},
        {"http://h/con%20%20.x", nullptr},
        {"http://h/COM%C2%B9.txt", nullptr},
        {"http://h/lpt%C2%B3", nullptr},
        {"http://h/com1%20x.t", L"com1 x.t"},
        {"http://h/trailing.", nullptr},
        {"http://h/%FF", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        std::wstring name;
        auto ec = httpkit::file_name_of(r.text, name);
        if (r.name) {
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(name, r.name);
        } else {
            // Every refusal uses the one code, ERROR_INVALID_NAME.
            EXPECT_EQ(ec.value(), ERROR_INVALID_NAME);
        }
    }
    std::wstring path;
    // A folder with or without a trailing backslash is joined to the name with exactly one.
    EXPECT_FALSE(httpkit::save_path_of(L"C:\\d\\", "http://h/x.bin", path));
    EXPECT_EQ(path, L"C:\\d\\x.bin");
    EXPECT_FALSE(httpkit::save_path_of(L"C:\\d", "http://h/x.bin", path));
    EXPECT_EQ(path, L"C:\\d\\x.bin");
}

TEST(HttpkitErrors, StatusAndKitCategoriesName) {
    // The message carries the status and its reason phrase; a kit error's value sits in the 1000s
    // range.
    EXPECT_EQ(httpkit::http_status_error(404).message(), "HTTP 404 Not Found");
    EXPECT_EQ(httpkit::http_status_error(404).value(), 404);
    EXPECT_EQ(httpkit::make_error(httpkit::kit_error::too_many_redirects).value(), 1003);
}

}  // namespace
