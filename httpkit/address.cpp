/*
 * Turns text addresses into what a request needs: parse_address checks the scheme, splits off host
 * and port, builds the Host header value and percent-escapes the request target. resolve_location
 * joins a Location header onto the address it came from. file_name_of and save_path_of derive the
 * file a download is written to. path_of is shared by these last three. Each returns a default
 * error_code on success and leaves its output untouched on failure.
 */
#include "httpkit/address.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "httpkit/errors.h"
#include "ntfile/ntfile.h"

namespace httpkit {
namespace {

bool starts_with_nocase(const std::string& s, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i) {
        if (i >= s.size()) return false;
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

// Returns -1 for anything that is not a hex digit, so callers test for >= 0 before using the
// value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of an address (from the first "/" after the authority up to the
// query or fragment); empty when it has none.
std::string path_of(const std::string& text) {
    std::size_t start = 0;
    std::size_t scheme = text.find("://");
    // Skipping past "://" keeps the scheme's "//" from being taken as the start of the path.
    if (scheme != std::string::npos) start = scheme + 3;
    std::size_t slash = text.find_first_of("/?#", start);
    if (slash == std::string::npos || text[slash] != '/') return std::string();
    std::size_t end = text.find_first_of("?#", slash);
    return text.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

}  // namespace

boost::system::error_code parse_address(const std::string& text, address& out) {
    if (!starts_with_nocase(text, "http://")) {
        return text.find("://") != std::string::npos ? make_error(kit_error::unsupported_scheme)
                                                     : make_error(kit_error::invalid_address);
    }
    std::size_t start = 7;
    std::size_t end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // rfind makes the last '@' end the user part, so "u:p@h:81" leaves "h:81".
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::string host, port;
    // A bracketed IPv6 literal: "[::1]:8080" gives host "::1" and port "8080"; anything after ']'
    // other than ':' is refused.
    if (!authority.empty() && authority[0] == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string::npos) return make_error(kit_error::invalid_address);
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return make_error(kit_error::invalid_address);
            port = authority.substr(close + 2);
        }
    } else {
        // Without brackets the first colon splits host from port, so "h:81" gives "h" and "81",
        // and "h:" gives an empty port, which becomes "80" below.
        std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (host.empty()) return make_error(kit_error::invalid_address);
    for (char c : host)
        if (static_cast<unsigned char>(c) <= 0x20) return make_error(kit_error::invalid_address);
    if (port.empty()) port = "80";
    // The length check and the all-digit check come before stoi, so stoi never sees a non-number
    // or an overflowing value; "0" and "65536" are refused.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(port) == 0 || std::stoi(port) > 65535)
        return make_error(kit_error::invalid_address);

    std::string rest = end == std::string::npos ? std::string() : text.substr(end);
    rest = rest.substr(0, rest.find('#'));
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    std::string target;
    static const char digits[] = "0123456789ABCDEF";
    for (char c : rest) {
        unsigned char u = static_cast<unsigned char>(c);
        // Control bytes, space, bytes from 0x7F up and the listed punctuation become %XX in
        // upper-case hex, so a space gives "%20". '%' itself passes through, so escapes already
        // present are kept.
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}') {
            target += '%';
            target += digits[u >> 4];
            target += digits[u & 15];
        } else {
            target += c;
        }
    }
    out.host = host;
    out.port = port;
    // A host holding ':' can only be an IPv6 literal, so it gets its brackets back for the Host
    // header, and a port other than "80" is appended: "[::1]:8080" keeps "[::1]:8080", while
    // "h:80" becomes "h".
    bool v6 = host.find(':') != std::string::npos;
    out.host_header = v6 ? "[" + host + "]" : host;
    if (port != "80") out.host_header += ":" + port;
    out.target = target;
    return {};
}

std::string resolve_location(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    std::size_t scheme = base.find("://");
    std::size_t origin_end = base.find_first_of("/?#", scheme == std::string::npos ? 0 : scheme + 3);
    std::string origin = base.substr(0, origin_end);
    if (location.compare(0, 2, "//") == 0) return base.substr(0, scheme + 1) + location;
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string path = path_of(base);
    std::size_t dir = path.rfind('/');
    return origin + (dir == std::string::npos ? std::string("/") : path.substr(0, dir + 1)) + location;
}

boost::system::error_code file_name_of(const std::string& text, std::wstring& name) {
    const boost::system::error_code refused(ERROR_INVALID_NAME, boost::system::system_category());
    std::string path = path_of(text);
    std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string decoded;
    for (std::size_t i = 0; i < last.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it, so "a%20b" becomes "a b" and "a%2"
        // stays as written. A decoded "%2F" yields '/', which the character check below refuses.
        if (last[i] == '%' && i + 2 < last.size() && hex_value(last[i + 1]) >= 0 &&
            hex_value(last[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(last[i + 1]) * 16 + hex_value(last[i + 2]));
            i += 2;
        } else {
            decoded += last[i];
        }
    }
    if (decoded.empty()) {
        name = L"index.html";
        return {};
    }
    // The first call only measures the UTF-8 text and the second converts it; bytes that are not
    // valid UTF-8 make n zero, so the name is refused.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, decoded.data(),
                                static_cast<int>(decoded.size()), nullptr, 0);
    if (n <= 0) return refused;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, decoded.data(), static_cast<int>(decoded.size()),
                        &wide[0], n);
    for (wchar_t c : wide) {
        if (c < 0x20 || c == 0x7F || wcschr(L"<>:\"/\\|?*", c)) return refused;
    }
    // ".", "..", a trailing dot or blank, and device names are refused, so the name cannot point
    // outside the folder or at a device.
    if (wide == L"." || wide == L".." || wide.back() == L'.' || wide.back() == L' ' || ntfile::is_device_name(wide))
        return refused;
    name = wide;
    return {};
}

boost::system::error_code save_path_of(const std::wstring& folder, const std::string& text,
                                       std::wstring& path) {
    std::wstring name;
    if (auto ec = file_name_of(text, name)) return ec;
    path = folder;
    // A separator is added only when the folder lacks one: "C:\dl" and "a.txt" give "C:\dl\a.txt".
    // An empty folder leaves the name alone.
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += name;
    return {};
}

}  // namespace httpkit
