// http addresses: parsing, the request target, redirects, and the name of the
// file an address is saved under.
#pragma once
#include <boost/system/error_code.hpp>
#include <string>

namespace httpkit {

struct address {
    std::string host;         // without the brackets of an IPv6 literal
    std::string port;         // "80" when the address names none
    std::string host_header;  // the Host header's value
    std::string target;       // path and query, with unsafe bytes escaped
};

// Parses an http address; https and other schemes give unsupported_scheme,
// anything unparsable invalid_address.
boost::system::error_code parse_address(const std::string& text, address& out);

// The address a Location header points to, taken relative to base.
std::string resolve_location(const std::string& base, const std::string& location);

// The name the address is saved under: the last component of its path
// (without query), percent-decoded from UTF-8; "index.html" when empty. A name
// that is not one plain file name in the folder (separators, "." or "..",
// reserved or control characters, a trailing dot or blank, a device name) is
// refused with ERROR_INVALID_NAME, so the file written is always the one
// reported.
boost::system::error_code file_name_of(const std::string& text, std::wstring& name);

// The folder joined with the address's file name.
boost::system::error_code save_path_of(const std::wstring& folder, const std::string& text,
                                       std::wstring& path);

}  // namespace httpkit
