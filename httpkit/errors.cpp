/*
 * Defines two error categories: "http", whose values are HTTP statuses and whose messages come
 * from the standard reason phrase, and "httpkit", for kit_error values. Each category is one
 * function-local static, so codes made by separate calls share the same category object and
 * compare equal.
 */
#include "httpkit/errors.h"

#include <boost/beast/http/status.hpp>
#include <string>

namespace httpkit {
namespace {

class http_category_impl : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "http"; }
    std::string message(int status) const override {
        auto reason = boost::beast::http::obsolete_reason(
            static_cast<boost::beast::http::status>(status));
        // Example: 404 gives "HTTP 404 Not Found".
        return "HTTP " + std::to_string(status) + " " + std::string(reason.data(), reason.size());
    }
};

class kit_category_impl : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "httpkit"; }
    std::string message(int value) const override {
        // Values outside the enumeration match no case and fall through to "Unknown download
        // error.".
        switch (static_cast<kit_error>(value)) {
        case kit_error::invalid_address: return "The address is not a valid http address.";
        case kit_error::unsupported_scheme: return "Only http addresses can be downloaded.";
        case kit_error::too_many_redirects: return "The server redirected too many times.";
        case kit_error::bad_response: return "The server sent an answer that cannot be used.";
        case kit_error::changed_on_server: return "The file changed on the server during the download.";
        case kit_error::reparse_point:
            return "The download folder or file is a link to another place; it is not used.";
        }
        return "Unknown download error.";
    }
};

}  // namespace

const boost::system::error_category& http_category() {
    // The static is built on first use; since C++11 that construction is done only once, even
    // across threads.
    static const http_category_impl instance;
    return instance;
}

const boost::system::error_category& kit_category() {
    static const kit_category_impl instance;
    return instance;
}

boost::system::error_code make_error(kit_error e) {
    // The enumerator's own number is the value, so invalid_address becomes 1001 in the kit
    // category.
    return boost::system::error_code(static_cast<int>(e), kit_category());
}

boost::system::error_code http_status_error(int status) {
    // The status is stored unchanged, so 503 becomes value 503 in the http category.
    return boost::system::error_code(status, http_category());
}

}  // namespace httpkit
