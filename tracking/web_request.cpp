/*
 * Sends one HTTP or HTTPS request through WinINet's session, connection and request handles, and
 * gathers the status, raw headers and body. It also form-encodes key/value pairs into a query
 * string. send_web_request resets the response and the error first, then sets the error only when
 * opening a handle or sending fails; reading the answer sets none. The handle wrapper closes each
 * opened handle on every return path.
 */
#include "tracking/web_request.h"

#include <windows.h>
#include <wininet.h>

namespace googleanalytics {
namespace {

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1;Trident/4.0)";

// Closes its handle on every way out; the request's goes before its
// connection's and the session's, as they are declared in reverse.
class internet_handle {
public:
    explicit internet_handle(HINTERNET h) : h_(h) {}
    ~internet_handle() {
        if (h_) InternetCloseHandle(h_);
    }
    internet_handle(const internet_handle&) = delete;
    internet_handle& operator=(const internet_handle&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

void read_response(HINTERNET request, web_response& response) {
    DWORD size = 0;
    // The first call has no buffer and only reports the size it needs, so failing with
    // ERROR_INSUFFICIENT_BUFFER is the expected result.
    if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
        std::string headers(size, '\0');
        if (HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, &headers[0], &size, nullptr)) {
            // On success size holds the bytes written without the terminator, so the string is
            // trimmed to it.
            headers.resize(size);
            response.headers = headers;
        }
    }
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        // A read of zero bytes marks the end of the body; a failed read stops with what was read
        // so far.
        if (!InternetReadFile(request, buffer, sizeof buffer, &read) || read == 0) break;
        response.body.append(buffer, read);
    }
}

}  // namespace

namespace detail {
unsigned short connect_port(const web_request& request) {
    // Example: port 0 with secure true gives 443; an explicit 8080 wins whatever the scheme.
    if (request.port) return request.port;
    return request.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
}
}  // namespace detail

void send_web_request(const web_request& request, web_response& response,
                      util::native_error& error) {
    // Reset first so a failure part way leaves no status or body from an earlier call.
    response = web_response();
    error.clear();
    // failed() runs before the return completes, so GetLastError is read before the handles'
    // destructors call InternetCloseHandle.
    const auto failed = [&error] { error = util::native_error(static_cast<int>(GetLastError()),
                                                              L"Send http request failed"); };

    internet_handle session(
        InternetOpenA(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) return failed();
    internet_handle connection(InternetConnectA(session.get(), request.server.c_str(),
                                                detail::connect_port(request),
                                                nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return failed();
    // INTERNET_FLAG_RELOAD takes the answer from the server rather than from the cache.
    DWORD flags = INTERNET_FLAG_RELOAD;
    if (request.secure) flags |= INTERNET_FLAG_SECURE;
    internet_handle http(HttpOpenRequestA(connection.get(), request.use_get ? "GET" : "POST",
                                          request.object.c_str(), "HTTP/1.1", nullptr, nullptr,
                                          flags, 0));
    if (!http) return failed();
    // Empty headers or body are passed as null pointers with length 0.
    const bool sent = HttpSendRequestA(
        http.get(), request.headers.empty() ? nullptr : request.headers.c_str(),
        static_cast<DWORD>(request.headers.size()),
        request.body.empty() ? nullptr : const_cast<char*>(request.body.data()),
        static_cast<DWORD>(request.body.size()));
    if (!sent) return failed();

    DWORD status = 0, size = sizeof status;
    // The status is asked for as a number; if the query fails, status stays 0.
    if (HttpQueryInfoA(http.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                       nullptr))
        response.status = static_cast<int>(status);
    // With skip_response, the headers and body stay empty while the status may still be set.
    if (!request.skip_response) read_response(http.get(), response);
}

std::string form_encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // High nibble, then low, as upper-case hex: byte 0xE9 gives "%E9".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

void build_query_string(const query_pairs& pairs, std::string& out) {
    out.clear();
    for (const auto& pair : pairs) {
        // A skipped pair adds no separator, so {("t","event"),("ec","")} gives "t=event".
        if (pair.first.empty() || pair.second.empty()) continue;
        if (!out.empty()) out.push_back('&');
        out += form_encode(pair.first);
        out.push_back('=');
        out += form_encode(pair.second);
    }
}

}  // namespace googleanalytics
