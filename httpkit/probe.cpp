// The first request of a download: it follows redirects, learns the size, the
// validators and whether the server gives ranges, and decides whether a
// resume record can be gone on with or the file starts from zero.
#include <exception>

#include "httpkit/errors.h"
#include "httpkit/session.h"

namespace httpkit {

std::string header_value(const answer_parser& p, http::field f) {
    auto it = p.get().find(f);
    return it == p.get().end() ? std::string() : std::string(it->value().data(), it->value().size());
}

bool parse_content_range(const std::string& v, std::int64_t& first, std::int64_t& last, std::int64_t& total) {
    if (v.compare(0, 6, "bytes ") != 0) return false;
    try {
        std::size_t dash = v.find('-', 6), slash = v.find('/', 6);
        if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
        first = std::stoll(v.substr(6, dash - 6));
        last = std::stoll(v.substr(dash + 1, slash - dash - 1));
        total = std::stoll(v.substr(slash + 1));
    } catch (const std::exception&) {
        return false;
    }
    return first >= 0 && first <= last && last < total;
}

void multi_download::session::begin() {
    if (auto ec = file_name_of(url_, final_name_)) return fail_open(ec);
    if (auto ec = parse_address(url_, addr_)) return fail_open(ec);
    partial_name_ = final_name_ + settings_.partial_suffix;
    record_name_ = settings_.resume_record.empty() ? final_name_ + L".resume" : settings_.resume_record;

    // The folder is held from here on, every file is reached relative to it,
    // and a link at any of the names is refused before a request is made.
    auto folder = std::make_shared<held_folder>();
    if (auto ec = folder->hold(settings_.save_folder, settings_.save_folder_handle)) return fail_open(ec);
    folder_ = folder;
    std::int64_t partial_length = -1, final_length = -1;
    if (auto ec = file_length(*folder_, partial_name_, partial_length)) return fail_open(ec);
    if (auto ec = file_length(*folder_, final_name_, final_length)) return fail_open(ec);
    resume_record rec;
    error_code record_error;
    bool have_record = load_record(*folder_, record_name_, rec, record_error);
    if (record_error) return fail_open(record_error);
    // Only a record with a validator goes on: without one, a file replaced on
    // the server by another of the same size would be spliced from both.
    if (have_record && rec.url == url_ && partial_length == rec.size && !settings_.partial_suffix.empty() &&
        !rec.validator().empty()) {
        std::vector<range> holes = rec.missing();
        if (!holes.empty()) {
            probe_start_ = holes.front().first;
            resume_ = rec;
        }
    }
    if (!resume_) {
        remove_file(*folder_, record_name_);
        if (partial_name_ != final_name_) remove_file(*folder_, partial_name_);
    }

    shared_->size = -1;
    shared_->bytes = 0;
    last_tick_bytes_ = 0;
    schedule_tick();
    probe(true);
}

void multi_download::session::probe(bool with_range) {
    probe_range_ = with_range;
    auto c = std::make_shared<connection>(io_, settings_.buffer_size);
    conns_.assign(1, c);
    connect_then_request(c);
}

void multi_download::session::on_probe_header(const conn_ptr& c) {
    const auto& p = *c->parser;
    int status = static_cast<int>(p.get().result_int());
    std::string location = header_value(p, http::field::location);
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        !location.empty()) {
        if (++redirects_ > settings_.max_redirects) return fail_open(make_error(kit_error::too_many_redirects));
        std::string next = resolve_location(current_url_, location);
        address a;
        if (auto ec = parse_address(next, a)) return fail_open(ec);
        current_url_ = next;
        addr_ = a;
        return connect_then_request(c);
    }
    if (status == 416) {
        // A resumed file that shrank, or an empty file that has no byte 0.
        if (resume_) return restart_from_zero();
        if (probe_range_) return probe(false);
    }
    if (status == 206) {
        std::int64_t first = 0, last = 0, total = 0;
        if (!parse_content_range(header_value(p, http::field::content_range), first, last, total) ||
            first != probe_start_)
            return fail_open(make_error(kit_error::bad_response));
        std::string etag = header_value(p, http::field::etag);
        std::string modified = header_value(p, http::field::last_modified);
        if (resume_ && (total != resume_->size ||
                        (strong_etag(resume_->etag) ? etag != resume_->etag : modified != resume_->modified)))
            return restart_from_zero();
        etag_ = etag;
        modified_ = modified;
        size_ = total;
        ranges_ = true;
        c->requested_end = last + 1;
        c->raw = !p.chunked();
        return start_fetch(c);
    }
    if (status == 200) {
        // A full answer: the server has no ranges, or the file changed since
        // the resume record was written. Either way it starts from zero.
        if (resume_) {
            resume_.reset();
            probe_start_ = 0;
        }
        etag_ = header_value(p, http::field::etag);
        modified_ = header_value(p, http::field::last_modified);
        auto length = p.content_length();
        bool chunked = p.chunked();
        std::string accept = header_value(p, http::field::accept_ranges);
        size_ = length && !chunked ? static_cast<std::int64_t>(*length) : -1;
        ranges_ = size_ >= 0 && accept.find("bytes") != std::string::npos && settings_.connections > 1 &&
                  !settings_.partial_suffix.empty();
        c->requested_end = size_ >= 0 ? size_ : no_end;
        c->raw = size_ >= 0;
        return start_fetch(c);
    }
    fail_open(status >= 200 && status < 300 ? make_error(kit_error::bad_response) : http_status_error(status));
}

void multi_download::session::restart_from_zero() {
    if (restarted_) return fail_open(make_error(kit_error::changed_on_server));
    restarted_ = true;
    resume_.reset();
    remove_file(*folder_, record_name_);
    probe_start_ = 0;
    for (auto& c : conns_) close(c);
    probe(true);
}

void multi_download::session::restart_fetch() {
    if (restarted_) return fail(make_error(kit_error::changed_on_server));
    restarted_ = true;
    for (auto& c : conns_) drop(c);
    file_.close();
    resume_.reset();
    ranges_ = false;
    forget_record();
    probe_start_ = 0;
    opening_ = true;
    probe(true);
}

}  // namespace httpkit
