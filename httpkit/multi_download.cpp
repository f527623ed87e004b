#include "httpkit/multi_download.h"

#include <windows.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/optional.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "httpkit/address.h"
#include "httpkit/errors.h"

namespace httpkit {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

struct multi_download::shared {
    std::atomic<std::int64_t> bytes{0};
    std::atomic<std::int64_t> size{-1};
    std::atomic<int> rate{0};
    mutable boost::mutex lock;          // guards current and record_path
    std::shared_ptr<session> current;   // the download under way, null when stopped
    std::wstring record_path;
};

namespace {

const std::int64_t no_end = (std::numeric_limits<std::int64_t>::max)();

using range = std::pair<std::int64_t, std::int64_t>;   // [first, second)

std::vector<range> merged(std::vector<range> v) {
    std::sort(v.begin(), v.end());
    std::vector<range> out;
    for (const auto& r : v) {
        if (r.first >= r.second) continue;
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = (std::max)(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

// What a later download of the same address needs to go on where this one
// stopped: the validators of the first answer, the size, and what is held.
struct resume_record {
    std::string url;
    std::int64_t size = -1;
    std::string etag;
    std::string modified;
    std::vector<range> done;
};

bool read_whole(const std::wstring& path, std::string& out) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    DWORD n = 0;
    out.clear();
    while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0 && out.size() < (1u << 20))
        out.append(chunk, n);
    CloseHandle(h);
    return true;
}

bool write_whole(const std::wstring& path, const std::string& text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
    return ok && n == text.size();
}

bool load_record(const std::wstring& path, resume_record& rec) {
    std::string text;
    if (!read_whole(path, text)) return false;
    std::size_t pos = 0;
    bool header = false;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        std::size_t sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        try {
            if (key == "zm-resume") header = value == "1";
            else if (key == "url") rec.url = value;
            else if (key == "size") rec.size = std::stoll(value);
            else if (key == "etag") rec.etag = value;
            else if (key == "modified") rec.modified = value;
            else if (key == "done") {
                std::size_t mid = value.find(' ');
                if (mid == std::string::npos) return false;
                rec.done.emplace_back(std::stoll(value.substr(0, mid)), std::stoll(value.substr(mid + 1)));
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    if (!header || rec.size < 0) return false;
    for (const auto& r : rec.done)
        if (r.first < 0 || r.second > rec.size || r.first > r.second) return false;
    rec.done = merged(rec.done);
    return true;
}

std::string header_value(const http::response_parser<http::buffer_body>& p, http::field f) {
    auto it = p.get().find(f);
    return it == p.get().end() ? std::string() : std::string(it->value().data(), it->value().size());
}

// "bytes first-last/total"
bool parse_content_range(const std::string& v, std::int64_t& first, std::int64_t& last,
                         std::int64_t& total) {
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

std::int64_t file_length(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

error_code last_error() {
    return error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

}  // namespace

class multi_download::session : public std::enable_shared_from_this<session> {
public:
    session(asio::io_context& io, std::shared_ptr<shared> sh, const std::string& url, const settings& s,
            handler on_open, handler on_done)
        : io_(io), shared_(std::move(sh)), url_(url), current_url_(url), settings_(s),
          on_open_(std::move(on_open)), on_done_(std::move(on_done)), ticker_(io) {
        if (settings_.connections < 1) settings_.connections = 1;
        if (settings_.buffer_size < 4096) settings_.buffer_size = 4096;
        if (settings_.timeout < 1) settings_.timeout = 1;
    }

    void begin();
    void abort() {
        if (done_) return;
        if (opening_) fail_open(asio::error::operation_aborted);
        else fail(asio::error::operation_aborted);
    }

private:
    struct piece {
        std::int64_t start, pos, end;
        bool taken;
    };
    struct connection {
        explicit connection(asio::io_context& io, std::size_t buffer)
            : sock(io), resolver(io), deadline(io), buf(16 * 1024), body(buffer) {}
        tcp::socket sock;
        tcp::resolver resolver;
        asio::steady_timer deadline;
        boost::beast::flat_buffer buf;
        boost::optional<http::response_parser<http::buffer_body>> parser;
        std::vector<char> body;
        std::string request;
        int piece = -1;
        std::int64_t requested_end = no_end;   // where the current answer's body ends
        bool connected = false;
        bool keep_alive = false;
        bool timed_out = false;
        bool raw = true;       // the body is read straight from the socket
        bool watched = false;  // a body read, timed by the ticker rather than a timer of its own
        std::chrono::steady_clock::time_point last_io;
        int failures = 0;      // in a row, without a byte in between
        unsigned op = 0;
    };
    using conn_ptr = std::shared_ptr<connection>;

    // Connection steps.
    void arm(const conn_ptr& c);
    // Body reads are many and short: re-arming a timer for each costs more
    // than the read, so the once-a-second ticker checks them instead.
    void watch(const conn_ptr& c) {
        ++c->op;
        c->watched = true;
        c->last_io = std::chrono::steady_clock::now();
    }
    error_code outcome(const conn_ptr& c, const error_code& ec) const {
        return c->timed_out ? error_code(asio::error::timed_out) : ec;
    }
    void connect_then_request(const conn_ptr& c);
    void send_request(const conn_ptr& c);
    void read_header(const conn_ptr& c);
    void on_probe_header(const conn_ptr& c);
    void on_piece_header(const conn_ptr& c);
    void read_raw(const conn_ptr& c);
    void read_parsed(const conn_ptr& c);
    void advance(const conn_ptr& c, const char* data, std::size_t n);
    void after_bytes(const conn_ptr& c);
    void piece_done(const conn_ptr& c);
    void connection_failed(const conn_ptr& c, const error_code& ec);
    void close(const conn_ptr& c) {
        error_code ignored;
        c->sock.close(ignored);
        c->resolver.cancel();
        c->deadline.cancel();
        c->connected = false;
        c->watched = false;
    }

    // Download steps.
    void probe(bool with_range);
    void restart_from_zero();
    void start_fetch(const conn_ptr& probe);
    int take_piece();
    void start_connection(int piece_index);
    void tick();
    void save_record();
    void close_all();
    void release();
    void fail_open(const error_code& ec);
    void fail(const error_code& ec);
    void finish();

    asio::io_context& io_;
    std::shared_ptr<shared> shared_;
    std::string url_;           // as queued: names the file and the resume record
    std::string current_url_;   // after redirects
    address addr_;
    settings settings_;
    handler on_open_, on_done_;
    asio::steady_timer ticker_;

    std::wstring final_path_, partial_path_, record_path_;
    boost::optional<resume_record> resume_;
    std::vector<range> held_;   // ranges held from an earlier run, outside the pieces
    std::vector<piece> pieces_;
    std::vector<conn_ptr> conns_;
    HANDLE file_ = INVALID_HANDLE_VALUE;

    std::int64_t size_ = -1;
    std::int64_t probe_start_ = 0;
    std::string etag_, modified_;
    bool ranges_ = false;      // pieces are fetched with ranges and can be resumed
    bool opening_ = true;
    bool done_ = false;
    bool restarted_ = false;
    bool probe_range_ = true;
    int redirects_ = 0;
    std::int64_t last_tick_bytes_ = 0;
};

void multi_download::session::begin() {
    if (auto ec = save_path_of(settings_.save_folder, url_, final_path_)) return fail_open(ec);
    if (auto ec = parse_address(url_, addr_)) return fail_open(ec);
    partial_path_ = final_path_ + settings_.partial_suffix;
    record_path_ = settings_.resume_record.empty() ? final_path_ + L".resume" : settings_.resume_record;

    resume_record rec;
    if (load_record(record_path_, rec) && rec.url == url_ && file_length(partial_path_) == rec.size &&
        !settings_.partial_suffix.empty()) {
        std::vector<range> holes;
        std::int64_t at = 0;
        for (const auto& r : rec.done) {
            if (r.first > at) holes.emplace_back(at, r.first);
            at = r.second;
        }
        if (at < rec.size) holes.emplace_back(at, rec.size);
        if (!holes.empty()) {
            probe_start_ = holes.front().first;
            resume_ = rec;
        }
    }
    if (!resume_) DeleteFileW(record_path_.c_str());

    shared_->size = -1;
    shared_->bytes = 0;
    last_tick_bytes_ = 0;
    tick();
    probe(true);
}

void multi_download::session::probe(bool with_range) {
    probe_range_ = with_range;
    auto c = std::make_shared<connection>(io_, settings_.buffer_size);
    conns_.assign(1, c);
    connect_then_request(c);
}

void multi_download::session::arm(const conn_ptr& c) {
    unsigned op = ++c->op;
    c->watched = false;
    c->deadline.expires_after(std::chrono::seconds(settings_.timeout));
    auto self = shared_from_this();
    c->deadline.async_wait([self, c, op](const error_code& ec) {
        if (ec || op != c->op || self->done_) return;
        c->timed_out = true;
        error_code ignored;
        c->sock.close(ignored);
        c->resolver.cancel();
    });
}

void multi_download::session::connect_then_request(const conn_ptr& c) {
    close(c);
    c->timed_out = false;
    c->buf.clear();
    arm(c);
    auto self = shared_from_this();
    c->resolver.async_resolve(addr_.host, addr_.port,
        [self, c](const error_code& ec, tcp::resolver::results_type results) {
            if (self->done_) return;
            if (ec) return self->connection_failed(c, self->outcome(c, ec));
            asio::async_connect(c->sock, results, [self, c](const error_code& ec2, const tcp::endpoint&) {
                if (self->done_) return;
                if (ec2) return self->connection_failed(c, self->outcome(c, ec2));
                c->connected = true;
                self->send_request(c);
            });
        });
}

void multi_download::session::send_request(const conn_ptr& c) {
    std::string& r = c->request;
    r = "GET " + addr_.target + " HTTP/1.1\r\nHost: " + addr_.host_header +
        "\r\nAccept: */*\r\nAccept-Encoding: identity\r\n";
    std::string validator = !etag_.empty() && etag_.compare(0, 2, "W/") != 0 ? etag_ : modified_;
    if (opening_) {
        if (probe_range_) r += "Range: bytes=" + std::to_string(probe_start_) + "-\r\n";
        if (resume_) {
            const std::string& v = !resume_->etag.empty() && resume_->etag.compare(0, 2, "W/") != 0
                                       ? resume_->etag : resume_->modified;
            if (!v.empty()) r += "If-Range: " + v + "\r\n";
        }
    } else {
        const piece& p = pieces_[c->piece];
        r += "Range: bytes=" + std::to_string(p.pos) + "-" + std::to_string(p.end - 1) + "\r\n";
        if (!validator.empty()) r += "If-Range: " + validator + "\r\n";
    }
    r += "\r\n";
    arm(c);
    auto self = shared_from_this();
    asio::async_write(c->sock, asio::buffer(r), [self, c](const error_code& ec, std::size_t) {
        if (self->done_) return;
        if (ec) return self->connection_failed(c, self->outcome(c, ec));
        self->read_header(c);
    });
}

void multi_download::session::read_header(const conn_ptr& c) {
    c->parser.emplace();
    c->parser->header_limit(16 * 1024);
    c->parser->body_limit((std::numeric_limits<std::uint64_t>::max)());
    arm(c);
    auto self = shared_from_this();
    http::async_read_header(c->sock, c->buf, *c->parser, [self, c](const error_code& ec, std::size_t) {
        if (self->done_) return;
        if (ec) return self->connection_failed(c, self->outcome(c, ec));
        c->keep_alive = c->parser->keep_alive();
        if (self->opening_) self->on_probe_header(c);
        else self->on_piece_header(c);
    });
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
        if (resume_ && (total != resume_->size || (!resume_->etag.empty() && etag != resume_->etag) ||
                        (resume_->etag.empty() && resume_->modified != modified)))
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
    DeleteFileW(record_path_.c_str());
    probe_start_ = 0;
    for (auto& c : conns_) close(c);
    probe(true);
}

void multi_download::session::start_fetch(const conn_ptr& probe) {
    opening_ = false;
    auto self = shared_from_this();
    handler on_open = on_open_;
    asio::post(io_, [on_open] { on_open(error_code()); });

    file_ = CreateFileW(partial_path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        resume_ ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return fail(last_error());
    if (!resume_ && size_ > 0) {
        // Reserve the whole file, so pieces can be written anywhere in it.
        LARGE_INTEGER at;
        at.QuadPart = size_;
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file_)) return fail(last_error());
    }

    pieces_.clear();
    held_.clear();
    std::int64_t held = 0;
    if (resume_) {
        held_ = resume_->done;
        std::int64_t at = 0;
        for (const auto& r : held_) {
            if (r.first > at) pieces_.push_back({at, at, r.first, false});
            at = r.second;
            held += r.second - r.first;
        }
        if (at < size_) pieces_.push_back({at, at, size_, false});
    } else {
        pieces_.push_back({0, 0, size_ >= 0 ? size_ : no_end, false});
    }
    shared_->size = size_;
    shared_->bytes = held;
    last_tick_bytes_ = held;
    {
        boost::lock_guard<boost::mutex> lock(shared_->lock);
        shared_->record_path = ranges_ ? record_path_ : std::wstring();
    }
    if (!ranges_) DeleteFileW(record_path_.c_str());

    // The probe's answer carries the piece that starts where it asked.
    int mine = -1;
    for (std::size_t i = 0; i < pieces_.size(); ++i)
        if (pieces_[i].start == probe_start_) mine = static_cast<int>(i);
    if (mine < 0) return fail(make_error(kit_error::bad_response));
    pieces_[mine].taken = true;
    probe->piece = mine;
    if (ranges_) {
        save_record();
        while (static_cast<int>(conns_.size()) < settings_.connections) {
            int next = take_piece();
            if (next < 0) break;
            start_connection(next);
        }
    }
    if (pieces_[mine].pos >= pieces_[mine].end) return piece_done(probe);
    if (probe->raw) read_raw(probe);
    else read_parsed(probe);
}

int multi_download::session::take_piece() {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (!pieces_[i].taken && pieces_[i].pos < pieces_[i].end) {
            pieces_[i].taken = true;
            return static_cast<int>(i);
        }
    }
    if (!ranges_) return -1;
    // Nothing left unclaimed: take the back half of the largest piece in work.
    int largest = -1;
    std::int64_t most = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        std::int64_t left = pieces_[i].end - pieces_[i].pos;
        if (left > most) {
            most = left;
            largest = static_cast<int>(i);
        }
    }
    if (largest < 0 || most < 2 * settings_.min_piece) return -1;
    std::int64_t mid = pieces_[largest].pos + most / 2;
    piece split{mid, mid, pieces_[largest].end, true};
    pieces_[largest].end = mid;
    pieces_.push_back(split);
    return static_cast<int>(pieces_.size() - 1);
}

void multi_download::session::start_connection(int piece_index) {
    auto c = std::make_shared<connection>(io_, settings_.buffer_size);
    c->piece = piece_index;
    conns_.push_back(c);
    connect_then_request(c);
}

void multi_download::session::on_piece_header(const conn_ptr& c) {
    const auto& p = *c->parser;
    int status = static_cast<int>(p.get().result_int());
    if (status == 200) return fail(make_error(kit_error::changed_on_server));
    if (status != 206) return connection_failed(c, http_status_error(status));
    std::int64_t first = 0, last = 0, total = 0;
    if (!parse_content_range(header_value(p, http::field::content_range), first, last, total) ||
        total != size_ || first != pieces_[c->piece].pos)
        return fail(make_error(kit_error::changed_on_server));
    c->requested_end = last + 1;
    c->raw = !p.chunked();
    after_bytes(c);
}

void multi_download::session::advance(const conn_ptr& c, const char* data, std::size_t n) {
    piece& p = pieces_[c->piece];
    std::int64_t room = p.end - p.pos;
    if (static_cast<std::int64_t>(n) > room) n = static_cast<std::size_t>(room);
    if (n == 0) return;
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    at.Offset = static_cast<DWORD>(p.pos & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(p.pos >> 32);
    DWORD written = 0;
    if (!WriteFile(file_, data, static_cast<DWORD>(n), &written, &at) || written != n) return fail(last_error());
    p.pos += static_cast<std::int64_t>(n);
    c->failures = 0;
    shared_->bytes += static_cast<std::int64_t>(n);
}

void multi_download::session::after_bytes(const conn_ptr& c) {
    if (done_) return;
    const piece& p = pieces_[c->piece];
    if (p.pos >= p.end) return piece_done(c);
    if (c->raw) read_raw(c);
    else read_parsed(c);
}

void multi_download::session::read_raw(const conn_ptr& c) {
    piece& p = pieces_[c->piece];
    std::int64_t want = (std::min)(p.end, c->requested_end) - p.pos;
    if (want <= 0) return connection_failed(c, make_error(kit_error::bad_response));
    if (c->buf.size() > 0) {
        // Body bytes that came with the header.
        std::size_t n = (std::min)(c->buf.size(), static_cast<std::size_t>((std::min)(want, std::int64_t(1) << 30)));
        advance(c, static_cast<const char*>(c->buf.data().data()), n);
        c->buf.consume(n);
        return after_bytes(c);
    }
    std::size_t n = static_cast<std::size_t>((std::min)(want, static_cast<std::int64_t>(c->body.size())));
    watch(c);
    auto self = shared_from_this();
    c->sock.async_read_some(asio::buffer(c->body.data(), n), [self, c](const error_code& ec, std::size_t got) {
        if (self->done_) return;
        if (got > 0) self->advance(c, c->body.data(), got);
        if (self->done_) return;
        if (ec) {
            const piece& p = self->pieces_[c->piece];
            if (p.pos < p.end) return self->connection_failed(c, self->outcome(c, ec));
        }
        self->after_bytes(c);
    });
}

void multi_download::session::read_parsed(const conn_ptr& c) {
    auto& body = c->parser->get().body();
    body.data = c->body.data();
    body.size = c->body.size();
    watch(c);
    auto self = shared_from_this();
    http::async_read(c->sock, c->buf, *c->parser, [self, c](error_code ec, std::size_t) {
        if (self->done_) return;
        std::size_t got = c->body.size() - c->parser->get().body().size;
        if (got > 0) self->advance(c, c->body.data(), got);
        if (self->done_) return;
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return self->connection_failed(c, self->outcome(c, ec));
        piece& p = self->pieces_[c->piece];
        if (c->parser->is_done()) {
            if (self->size_ < 0) {
                // The answer's end gives the size of a file sent without one.
                self->size_ = p.pos;
                self->shared_->size = p.pos;
                p.end = p.pos;
            }
            if (p.pos < p.end) return self->connection_failed(c, make_error(kit_error::bad_response));
            return self->piece_done(c);
        }
        if (p.pos >= p.end) c->keep_alive = false;   // the rest of this answer is not read
        self->after_bytes(c);
    });
}

void multi_download::session::piece_done(const conn_ptr& c) {
    const piece& p = pieces_[c->piece];
    bool reusable = c->connected && c->keep_alive && p.pos == c->requested_end && c->buf.size() == 0;
    c->piece = -1;
    bool all = std::all_of(pieces_.begin(), pieces_.end(), [](const piece& q) { return q.pos >= q.end; });
    if (all) return finish();
    int next = take_piece();
    if (next < 0) {
        close(c);
        return;
    }
    c->piece = next;
    c->failures = 0;
    if (reusable) send_request(c);
    else connect_then_request(c);
}

void multi_download::session::connection_failed(const conn_ptr& c, const error_code& ec) {
    if (done_) return;
    if (opening_) return fail_open(ec);
    // Without ranges nothing can be fetched again from where it broke off.
    if (!ranges_ || ++c->failures > 2) return fail(ec);
    connect_then_request(c);
}

void multi_download::session::tick() {
    std::int64_t now = shared_->bytes;
    std::int64_t rate = shared_->rate;
    shared_->rate = static_cast<int>(rate * 7 / 8 + (now - last_tick_bytes_) / 8);
    last_tick_bytes_ = now;
    if (ranges_ && !opening_) save_record();
    auto now_time = std::chrono::steady_clock::now();
    for (auto& c : conns_) {
        if (c->watched && now_time - c->last_io >= std::chrono::seconds(settings_.timeout)) {
            c->timed_out = true;
            c->watched = false;
            error_code ignored;
            c->sock.close(ignored);
        }
    }
    ticker_.expires_after(std::chrono::seconds(1));
    auto self = shared_from_this();
    ticker_.async_wait([self](const error_code& ec) {
        if (!ec && !self->done_) self->tick();
    });
}

void multi_download::session::save_record() {
    std::vector<range> held = held_;
    for (const auto& p : pieces_) held.emplace_back(p.start, p.pos);
    std::string text = "zm-resume 1\nurl " + url_ + "\nsize " + std::to_string(size_) + "\netag " + etag_ +
                       "\nmodified " + modified_ + "\n";
    for (const auto& r : merged(held))
        text += "done " + std::to_string(r.first) + " " + std::to_string(r.second) + "\n";
    write_whole(record_path_, text);
}

void multi_download::session::close_all() {
    for (auto& c : conns_) close(c);
    ticker_.cancel();
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
}

void multi_download::session::release() {
    boost::lock_guard<boost::mutex> lock(shared_->lock);
    if (shared_->current.get() == this) shared_->current.reset();
}

void multi_download::session::fail_open(const error_code& ec) {
    if (done_) return;
    done_ = true;
    close_all();
    release();
    handler h = on_open_;
    asio::post(io_, [h, ec] { h(ec); });
}

void multi_download::session::fail(const error_code& ec) {
    if (done_) return;
    if (ranges_ && size_ >= 0) save_record();
    done_ = true;
    close_all();
    release();
    handler h = on_done_;
    asio::post(io_, [h, ec] { h(ec); });
}

void multi_download::session::finish() {
    if (done_) return;
    if (ranges_) save_record();
    done_ = true;
    close_all();
    if (partial_path_ != final_path_ &&
        !MoveFileExW(partial_path_.c_str(), final_path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        error_code ec = last_error();
        release();
        throw boost::system::system_error(ec, "Cannot move the downloaded file to its name");
    }
    release();
    handler h = on_done_;
    asio::post(io_, [h] { h(error_code()); });
}

multi_download::multi_download(asio::io_context& io) : io_(io), shared_(std::make_shared<shared>()) {}

multi_download::~multi_download() {
    std::shared_ptr<session> s;
    {
        boost::lock_guard<boost::mutex> lock(shared_->lock);
        s = shared_->current;
        shared_->current.reset();
    }
}

void multi_download::async_start(const std::string& url, const settings& s, handler on_open, handler on_done) {
    auto sess = std::make_shared<session>(io_, shared_, url, s, std::move(on_open), std::move(on_done));
    {
        boost::lock_guard<boost::mutex> lock(shared_->lock);
        shared_->current = sess;
        shared_->record_path.clear();
    }
    shared_->size = -1;
    shared_->bytes = 0;
    asio::post(io_, [sess] { sess->begin(); });
}

bool multi_download::stopped() const {
    boost::lock_guard<boost::mutex> lock(shared_->lock);
    return !shared_->current;
}

void multi_download::stop() {
    boost::lock_guard<boost::mutex> lock(shared_->lock);
    if (auto s = shared_->current) asio::post(io_, [s] { s->abort(); });
}

std::int64_t multi_download::bytes_received() const { return shared_->bytes; }
std::int64_t multi_download::file_size() const { return shared_->size; }
int multi_download::rate() const { return shared_->rate; }

std::wstring multi_download::resume_record_path() const {
    boost::lock_guard<boost::mutex> lock(shared_->lock);
    return shared_->record_path;
}

}  // namespace httpkit
