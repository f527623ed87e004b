// The kit's error codes: HTTP statuses in a category of their own (the value
// is the status), and the kit's own failures in a second one.
#pragma once
#include <boost/system/error_code.hpp>

namespace httpkit {

enum class kit_error {
    invalid_address = 1001,   // not an http address the kit can parse
    unsupported_scheme,       // https and the rest: the kit speaks plain http only
    too_many_redirects,
    bad_response,             // a header the kit cannot use (e.g. a wrong Content-Range)
    changed_on_server,        // the file changed while its pieces were fetched
    reparse_point,            // the save folder or one of its files is a link elsewhere
};

const boost::system::error_category& http_category();
const boost::system::error_category& kit_category();

boost::system::error_code make_error(kit_error e);
boost::system::error_code http_status_error(int status);

}  // namespace httpkit
