// One HTTP(S) request over WinINet, and the form body of a hit.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tracking/native_error.h"

namespace googleanalytics {

struct web_request {
    std::string server;
    std::string object;
    std::string headers;  // extra request headers, CRLF-separated
    std::string body;
    bool use_get = false;  // else POST
    bool secure = true;   // HTTPS with the server's certificate checked in full
    bool skip_response = false;
    // 0: the scheme's port (443 for HTTPS, 80 for HTTP).
    unsigned short port = 0;
};

struct web_response {
    int status = 0;  // 0 until one was received
    std::string headers;
    std::string body;
};

// Sends the request and waits for the answer. error is set only when a
// WinINet step up to the sending failed ({GetLastError(), "Send http request
// failed"}); a server's answer of any status is not an error.
void send_web_request(const web_request& request, web_response& response,
                      util::native_error& error);

using query_pairs = std::vector<std::pair<std::string, std::string>>;

// key=value pairs joined by "&", in order, both form-encoded; a pair with an
// empty key or value is left out.
void build_query_string(const query_pairs& pairs, std::string& out);

// application/x-www-form-urlencoded bytes: letters, digits and "*-._" stay,
// a space becomes "+", every other byte %XX.
std::string form_encode(const std::string& text);

namespace detail {
// The request's port, or the scheme's when it gives none.
unsigned short connect_port(const web_request& request);
}  // namespace detail

}  // namespace googleanalytics
