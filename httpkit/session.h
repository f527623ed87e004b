// Inside the download kit: one download under way. Its steps are spread over
// probe.cpp (the first request, redirects, resuming and restarting) and
// multi_download.cpp (the connections, the piece fetches and the ending).
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <boost/thread/mutex.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "httpkit/address.h"
#include "httpkit/errors.h"
#include "httpkit/files.h"
#include "httpkit/multi_download.h"
#include "httpkit/range_table.h"
#include "httpkit/resume_record.h"

namespace httpkit {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

struct multi_download::shared {
    std::atomic<std::int64_t> bytes{0};
    std::atomic<std::int64_t> size{-1};
    std::atomic<int> rate{0};
    mutable boost::mutex lock;          // guards the rest
    std::shared_ptr<session> current;   // the download under way, null when stopped
    std::wstring record_path;           // empty when the current file keeps no record
    // The save folder of the download whose outcome is being reported, held
    // until its handler has returned, and the record's name in it.
    std::shared_ptr<held_folder> reporting;
    std::wstring record_name;
};

using answer_parser = http::response_parser<http::buffer_body>;

std::string header_value(const answer_parser& p, http::field f);
// "bytes first-last/total"
bool parse_content_range(const std::string& v, std::int64_t& first, std::int64_t& last, std::int64_t& total);

class multi_download::session : public std::enable_shared_from_this<session> {
public:
    session(asio::io_context& io, std::shared_ptr<shared> sh, const std::string& url, const settings& s,
            handler on_open, handler on_done);

    void begin();
    void abort() {
        if (done_) return;
        if (opening_) fail_open(asio::error::operation_aborted);
        else fail(asio::error::operation_aborted);
    }

private:
    struct connection {
        explicit connection(asio::io_context& io, std::size_t buffer)
            : sock(io), resolver(io), deadline(io), buf(16 * 1024), body(buffer) {}
        tcp::socket sock;
        tcp::resolver resolver;
        asio::steady_timer deadline;
        boost::beast::flat_buffer buf;
        boost::optional<answer_parser> parser;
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
        bool dropped = false;  // left behind by a restart or by the change to one connection
        // How fast it reads: bytes since the first one after connecting.
        std::int64_t rate_bytes = 0;
        std::chrono::steady_clock::time_point rate_since;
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
    // The download ended, or this connection was left behind: its handlers
    // that still come do nothing.
    bool gone(const conn_ptr& c) const { return done_ || c->dropped; }
    void drop(const conn_ptr& c) {
        c->dropped = true;
        close(c);
    }
    void connect_then_request(const conn_ptr& c);
    void send_request(const conn_ptr& c);
    void read_header(const conn_ptr& c);
    void on_probe_header(const conn_ptr& c);
    void on_piece_header(const conn_ptr& c);
    void on_whole_answer(const conn_ptr& c);
    void read_raw(const conn_ptr& c);
    void read_parsed(const conn_ptr& c);
    void advance(const conn_ptr& c, const char* data, std::size_t n);
    void after_bytes(const conn_ptr& c);
    void piece_done(const conn_ptr& c);
    void connection_failed(const conn_ptr& c, const error_code& ec);
    // Makes the connection again after the pause, unless the download ends first.
    void reconnect_after(const conn_ptr& c, std::chrono::milliseconds pause);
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
    // The file changed while its pieces were fetched: once per download, all
    // is dropped and fetched anew from a new first request.
    void restart_fetch();
    void start_fetch(const conn_ptr& probe);
    void start_connection(int piece_index);
    // The next piece for the taker (null: a connection still to be made).
    int next_piece(const connection* taker);
    static double rate_of(const connection& c);
    // Once a second: the rate, the resume record, and stalled body reads.
    void tick();
    void schedule_tick();
    error_code save_progress();
    // A record that could not be written because a link took its place ends
    // the download; any other failure to write it only costs the resume.
    static error_code refused_record(const error_code& ec) {
        return ec == make_error(kit_error::reparse_point) ? ec : error_code();
    }
    void close_connections();
    void close_all();
    void release();
    // The record is not kept any more (the file is fetched without ranges).
    void forget_record();
    // Calls h with ec once this returns, with the folder still held.
    void report(const handler& h, const error_code& ec);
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

    std::wstring final_name_, partial_name_, record_name_;   // in the save folder
    boost::optional<resume_record> resume_;
    piece_table pieces_;
    std::vector<conn_ptr> conns_;
    std::shared_ptr<held_folder> folder_;   // the save folder, held from the start until the outcome is reported
    part_file file_;

    std::int64_t size_ = -1;
    std::int64_t probe_start_ = 0;
    std::string etag_, modified_;
    bool ranges_ = false;      // pieces are fetched with ranges and can be resumed
    bool opening_ = true;      // the first request is under way
    bool opened_ = false;      // on_open has been called
    bool done_ = false;
    bool restarted_ = false;
    bool probe_range_ = true;
    int redirects_ = 0;
    double slowest_ = 0;       // the slowest rate a connection of this download was measured at
    std::int64_t last_tick_bytes_ = 0;
    std::chrono::steady_clock::time_point last_byte_;   // or when the fetch began
};

// A span of the kit's time (httpkit/seams.h) in real milliseconds.
std::chrono::milliseconds kit_time(std::int64_t ms);

}  // namespace httpkit
