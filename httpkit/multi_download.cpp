/*
 * Runs one download as a session on an io_context. async_start posts begin. start_fetch opens the
 * partial file, splits it into pieces and starts connections; each connection connects, requests a
 * byte range, reads its body raw or through the parser, and in piece_done either takes the next
 * piece or closes. Failures retry with growing pauses. tick updates the rate, saves the resume
 * record and closes stalled connections. finish or fail reports exactly once. multi_download is
 * the caller's handle, sharing counters and the current session with it through shared; the record
 * path, current session and reporting folder are changed only under shared's lock. Every
 * asynchronous handler holds the session alive and returns first thing when gone(c) says its
 * connection is no longer in use.
 */
#include "httpkit/multi_download.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/lock_guard.hpp>
#include <limits>

#include "httpkit/errors.h"
#include "httpkit/session.h"
#include "httpkit/seams.h"

namespace httpkit {

namespace {
// Test hooks: finishing_seam runs in finish just before the move into place, and kit_second
// rescales every kit time.
std::atomic<seams::finishing_fn> finishing_seam{nullptr};
std::atomic<unsigned> kit_second{0};
}  // namespace

seams::finishing_fn seams::set_finishing(finishing_fn seam) { return finishing_seam.exchange(seam); }
unsigned seams::set_second(unsigned ms) { return kit_second.exchange(ms); }

// With a scale set, ms is rescaled as if a second lasted that many ms: second 50 turns 30000 into
// 1500. Zero leaves ms unchanged.
std::chrono::milliseconds kit_time(std::int64_t ms) {
    unsigned second = kit_second;
    return std::chrono::milliseconds(second ? ms * second / 1000 : ms);
}

multi_download::session::session(asio::io_context& io, std::shared_ptr<shared> sh, const std::string& url,
                                  const settings& s, handler on_open, handler on_done)
    : io_(io), shared_(std::move(sh)), url_(url), current_url_(url), settings_(s),
      on_open_(std::move(on_open)), on_done_(std::move(on_done)), ticker_(io) {
    // Settings are clamped so the loops and timers below always have at least one connection, a
    // 4096-byte buffer and a one-second timeout.
    if (settings_.connections < 1) settings_.connections = 1;
    if (settings_.buffer_size < 4096) settings_.buffer_size = 4096;
    if (settings_.timeout < 1) settings_.timeout = 1;
}

void multi_download::session::arm(const conn_ptr& c) {
    // The op counter is bumped so a deadline armed earlier, whose op no longer matches, does
    // nothing. Clearing watched keeps tick's idle check out while this deadline covers the step.
    unsigned op = ++c->op;
    c->watched = false;
    c->deadline.expires_after(kit_time(settings_.timeout * std::int64_t(1000)));
    auto self = shared_from_this();
    c->deadline.async_wait([self, c, op](const error_code& ec) {
        if (ec || op != c->op || self->gone(c)) return;
        // Closing the socket and cancelling the resolver makes the pending step complete with an
        // error; timed_out records why it did.
        c->timed_out = true;
        error_code ignored;
        c->sock.close(ignored);
        c->resolver.cancel();
    });
}

void multi_download::session::connect_then_request(const conn_ptr& c) {
    // Each attempt starts from a clean state: the old socket is closed, leftover buffered bytes
    // are dropped and the rate is measured anew.
    close(c);
    c->timed_out = false;
    c->buf.clear();
    c->rate_bytes = 0;
    arm(c);
    auto self = shared_from_this();
    c->resolver.async_resolve(addr_.host, addr_.port,
        [self, c](const error_code& ec, tcp::resolver::results_type results) {
            if (self->gone(c)) return;
            if (ec) return self->connection_failed(c, self->outcome(c, ec));
            asio::async_connect(c->sock, results, [self, c](const error_code& ec2, const tcp::endpoint&) {
                if (self->gone(c)) return;
                if (ec2) return self->connection_failed(c, self->outcome(c, ec2));
                c->connected = true;
                error_code ignored;
                // Non-blocking mode lets read_raw take what the socket already holds with
                // read_some, stopping at would_block instead of waiting.
                c->sock.non_blocking(true, ignored);   // for the reads that must not wait
                self->send_request(c);
            });
        });
}

void multi_download::session::send_request(const conn_ptr& c) {
    std::string& r = c->request;
    // Identity encoding is asked for, so the body bytes are the file's bytes and can be written at
    // their offsets.
    r = "GET " + addr_.target + " HTTP/1.1\r\nHost: " + addr_.host_header +
        "\r\nAccept: */*\r\nAccept-Encoding: identity\r\n";
    // A strong ETag is preferred as the validator, otherwise Last-Modified; with If-Range, a
    // changed file comes back as a whole answer and is handled by on_whole_answer.
    const std::string& validator = strong_etag(etag_) ? etag_ : modified_;
    if (opening_) {
        if (probe_range_) r += "Range: bytes=" + std::to_string(probe_start_) + "-\r\n";
        if (resume_) r += "If-Range: " + resume_->validator() + "\r\n";
    } else {
        const piece& p = pieces_[c->piece];
        // Range ends are inclusive, so a piece with pos 1000 and end 2000 asks for
        // "bytes=1000-1999".
        r += "Range: bytes=" + std::to_string(p.pos) + "-" + std::to_string(p.end - 1) + "\r\n";
        if (!validator.empty()) r += "If-Range: " + validator + "\r\n";
    }
    r += "\r\n";
    arm(c);
    auto self = shared_from_this();
    // The request text lives in c->request, so the buffer stays valid until the write completes.
    asio::async_write(c->sock, asio::buffer(r), [self, c](const error_code& ec, std::size_t) {
        if (self->gone(c)) return;
        if (ec) return self->connection_failed(c, self->outcome(c, ec));
        self->read_header(c);
    });
}

void multi_download::session::read_header(const conn_ptr& c) {
    // A fresh parser is used for each answer. Headers are limited to 16 KiB, and the body limit is
    // the largest value so large files are not refused.
    c->parser.emplace();
    c->parser->header_limit(16 * 1024);
    c->parser->body_limit((std::numeric_limits<std::uint64_t>::max)());
    arm(c);
    auto self = shared_from_this();
    http::async_read_header(c->sock, c->buf, *c->parser, [self, c](const error_code& ec, std::size_t) {
        if (self->gone(c)) return;
        if (ec) return self->connection_failed(c, self->outcome(c, ec));
        // The keep-alive flag is remembered so piece_done can reuse the connection.
        c->keep_alive = c->parser->keep_alive();
        if (self->opening_) self->on_probe_header(c);
        else self->on_piece_header(c);
    });
}

void multi_download::session::start_fetch(const conn_ptr& probe) {
    opening_ = false;
    // on_open is posted only on the first fetch, so a restarted fetch does not open twice.
    if (!opened_) {
        opened_ = true;
        handler on_open = on_open_;
        asio::post(io_, [on_open] { on_open(error_code()); });
    }

    if (auto ec = file_.open(*folder_, partial_name_, resume_.has_value(), size_)) return fail(ec);
    // The returned count is the bytes already held from a resume record. Pieces are split only
    // when ranges are served; otherwise max_piece is 0.
    std::int64_t held = pieces_.reset(size_, resume_ ? resume_->done : std::vector<range>(), ranges_ ? settings_.max_piece : 0);
    shared_->size = size_;
    shared_->bytes = held;
    last_tick_bytes_ = held;
    last_byte_ = std::chrono::steady_clock::now();
    {
        boost::lock_guard<boost::mutex> lock(shared_->lock);
        // The record path is published under the lock because resume_record_path reads it from
        // other threads; without ranges it is empty and the old record is removed.
        shared_->record_path = ranges_ ? folder_->path_of(record_name_) : std::wstring();
    }
    if (!ranges_) remove_file(*folder_, record_name_);

    // The probe's answer carries the piece that starts where it asked.
    int mine = pieces_.starting_at(probe_start_);
    // Without a piece starting where the probe asked, the answer cannot be placed, so the whole
    // download fails.
    if (mine < 0) return fail(make_error(kit_error::bad_response));
    pieces_[mine].taken = true;
    probe->piece = mine;
    if (ranges_) {
        // The record is saved before more connections start, so it describes the file from the
        // outset.
        if (auto ec = refused_record(save_progress())) return fail(ec);
        // Connections are added until the configured count is reached or next_piece has nothing
        // left (negative).
        while (static_cast<int>(conns_.size()) < settings_.connections) {
            int next = next_piece(nullptr);
            if (next < 0) break;
            start_connection(next);
        }
    }
    // A piece that is already complete, such as one fully resumed, goes straight to piece_done
    // without reading.
    if (pieces_[mine].pos >= pieces_[mine].end) return piece_done(probe);
    if (probe->raw) read_raw(probe);
    else read_parsed(probe);
}

double multi_download::session::rate_of(const connection& c) {
    // Under half a second says little: servers let the start of an answer
    // through at once.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.rate_since).count();
    // Example: 1,000,000 bytes over 2 s gives 500,000 bytes a second; any span under 0.5 s gives
    // 0, meaning not measured.
    return c.rate_bytes > 0 && seconds >= 0.5 ? static_cast<double>(c.rate_bytes) / seconds : 0.0;
}

int multi_download::session::next_piece(const connection* taker) {
    std::vector<double> rates;
    for (const auto& o : conns_) {
        // Only connections at work: the rate of one closed falls as it waits.
        if (o->piece < 0 && o.get() != taker) continue;
        double r = rate_of(*o);
        // slowest_ keeps the lowest rate ever seen, and outlives the connection it came from.
        if (r > 0 && (slowest_ == 0 || r < slowest_)) slowest_ = r;
        if (o.get() == taker) continue;
        // rates is indexed by piece number; entries for pieces without a working connection stay
        // 0.
        if (rates.size() <= static_cast<std::size_t>(o->piece)) rates.resize(static_cast<std::size_t>(o->piece) + 1);
        rates[static_cast<std::size_t>(o->piece)] = r;
    }
    // A taker not measured yet (a new connection) may well be as slow as the
    // slowest one seen, also when that one has since been closed.
    double thief = taker ? rate_of(*taker) : 0.0;
    // The taker's own rate is used when measured; otherwise the slowest seen stands in for it.
    return pieces_.take(ranges_, settings_.min_piece, rates, thief > 0 ? thief : slowest_);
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
    // A 200 means the server ignored the range. Any status other than 206 fails this connection,
    // with the status as an http-category error.
    if (status == 200) return on_whole_answer(c);
    if (status != 206) return connection_failed(c, http_status_error(status));
    std::int64_t first = 0, last = 0, total = 0;
    if (!parse_content_range(header_value(p, http::field::content_range), first, last, total) ||
        first != pieces_[c->piece].pos)
        return fail(make_error(kit_error::changed_on_server));
    if (total != size_) return restart_fetch();
    c->requested_end = last + 1;
    // Bodies that are not chunked are read raw; chunked ones go through the parser.
    c->raw = !p.chunked();
    after_bytes(c);
}

// A whole answer to a range request, as some proxies give. The same file
// (the same validators and length) goes on over this connection alone, from
// byte zero, as a server without ranges is read.
void multi_download::session::on_whole_answer(const conn_ptr& c) {
    const auto& p = *c->parser;
    auto length = p.content_length();
    // The answer counts as the same file only when it has a known, unchunked length equal to size_
    // and the same ETag, plus the same Last-Modified when there is no ETag.
    bool same = length && !p.chunked() && static_cast<std::int64_t>(*length) == size_ &&
                header_value(p, http::field::etag) == etag_ &&
                (!etag_.empty() || header_value(p, http::field::last_modified) == modified_);
    if (!same) return restart_fetch();
    for (auto& o : conns_)
        if (o != c) drop(o);
    // Only this connection is kept. The pieces collapse into one whole file from byte zero, so the
    // byte count and record are reset too.
    conns_.assign(1, c);
    ranges_ = false;
    forget_record();
    pieces_.reset(size_, std::vector<range>());
    c->piece = pieces_.take(false, 0);
    c->requested_end = size_;
    c->raw = true;
    c->failures = 0;
    shared_->bytes = 0;
    last_tick_bytes_ = 0;
    after_bytes(c);
}

void multi_download::session::advance(const conn_ptr& c, const char* data, std::size_t n) {
    piece& p = pieces_[c->piece];
    std::int64_t room = p.end - p.pos;
    // Bytes beyond the piece are dropped: with pos 900, end 1000 and n 256, only 100 are written.
    if (static_cast<std::int64_t>(n) > room) n = static_cast<std::size_t>(room);
    if (n == 0) return;
    if (auto ec = file_.write_at(p.pos, data, n)) return fail(ec);
    p.pos += static_cast<std::int64_t>(n);
    // Any byte written clears the failure count, and the first byte starts this connection's rate
    // window.
    c->failures = 0;
    c->last_io = std::chrono::steady_clock::now();
    last_byte_ = c->last_io;
    if (c->rate_bytes == 0) c->rate_since = c->last_io;
    c->rate_bytes += static_cast<std::int64_t>(n);
    shared_->bytes += static_cast<std::int64_t>(n);
}

void multi_download::session::after_bytes(const conn_ptr& c) {
    if (gone(c)) return;
    const piece& p = pieces_[c->piece];
    if (p.pos >= p.end) return piece_done(c);
    if (c->raw) read_raw(c);
    else read_parsed(c);
}

void multi_download::session::read_raw(const conn_ptr& c) {
    piece& p = pieces_[c->piece];
    std::int64_t want = (std::min)(p.end, c->requested_end) - p.pos;
    // A range that ends before the piece does leaves nothing to read, so the answer is unusable.
    if (want <= 0) return connection_failed(c, make_error(kit_error::bad_response));
    if (c->buf.size() > 0) {
        // Body bytes that came with the header.
        std::size_t n = (std::min)(c->buf.size(), static_cast<std::size_t>((std::min)(want, std::int64_t(1) << 30)));
        advance(c, static_cast<const char*>(c->buf.data().data()), n);
        c->buf.consume(n);
        return after_bytes(c);
    }
    // What the socket already holds is taken without a round through the
    // completion port, a few buffers at a time so the others get their turn.
    for (int round = 0; round < 8; ++round) {
        const piece& q = pieces_[c->piece];
        std::int64_t left = (std::min)(q.end, c->requested_end) - q.pos;
        std::size_t n = static_cast<std::size_t>((std::min)(left, static_cast<std::int64_t>(c->body.size())));
        error_code ec;
        std::size_t got = c->sock.read_some(asio::buffer(c->body.data(), n), ec);
        // would_block ends the synchronous rounds and falls through to an asynchronous read.
        if (ec == asio::error::would_block) break;
        if (got > 0) advance(c, c->body.data(), got);
        if (gone(c)) return;
        if (ec) {
            if (q.pos < q.end) return connection_failed(c, ec);
            // An error after the piece is complete only makes the connection unfit for reuse.
            c->keep_alive = false;
        }
        if (q.pos >= q.end) return piece_done(c);
        // After eight rounds the rest is posted, so other connections get their turn on the
        // io_context.
        if (round == 7) {
            auto self = shared_from_this();
            asio::post(io_, [self, c] {
                if (!self->gone(c)) self->after_bytes(c);
            });
            return;
        }
    }
    std::size_t n = static_cast<std::size_t>((std::min)(want, static_cast<std::int64_t>(c->body.size())));
    watch(c);
    auto self = shared_from_this();
    c->sock.async_read_some(asio::buffer(c->body.data(), n), [self, c](const error_code& ec, std::size_t got) {
        if (self->gone(c)) return;
        if (got > 0) self->advance(c, c->body.data(), got);
        if (self->gone(c)) return;
        if (ec) {
            const piece& p = self->pieces_[c->piece];
            if (p.pos < p.end) return self->connection_failed(c, self->outcome(c, ec));
        }
        self->after_bytes(c);
    });
}

void multi_download::session::read_parsed(const conn_ptr& c) {
    auto& body = c->parser->get().body();
    // The parser writes the body straight into c->body; afterwards the space left over tells how
    // much arrived.
    body.data = c->body.data();
    body.size = c->body.size();
    watch(c);
    auto self = shared_from_this();
    http::async_read(c->sock, c->buf, *c->parser, [self, c](error_code ec, std::size_t) {
        if (self->gone(c)) return;
        // Example: a 65536-byte buffer with 1000 bytes of space left means 64536 bytes arrived.
        std::size_t got = c->body.size() - c->parser->get().body().size;
        if (got > 0) self->advance(c, c->body.data(), got);
        if (self->gone(c)) return;
        // need_buffer only means the buffer filled up, so it is not treated as an error.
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
            // A complete answer that leaves its piece short is unusable.
            if (p.pos < p.end) return self->connection_failed(c, make_error(kit_error::bad_response));
            return self->piece_done(c);
        }
        // When the piece is complete but the answer is not, the rest of the answer is left unread,
        // so the connection cannot be reused.
        if (p.pos >= p.end) c->keep_alive = false;   // the rest of this answer is not read
        self->after_bytes(c);
    });
}

void multi_download::session::piece_done(const conn_ptr& c) {
    const piece& p = pieces_[c->piece];
    // The connection is reused only when connected, keep-alive, read exactly to its requested end
    // and holding nothing buffered, so the next answer starts clean.
    bool reusable = c->connected && c->keep_alive && p.pos == c->requested_end && c->buf.size() == 0;
    // Clearing the piece first keeps next_piece from counting this connection as working on it.
    c->piece = -1;
    if (pieces_.all_done()) return finish();
    // A connection made anew may get another rate: it counts as not measured.
    int next = next_piece(reusable ? c.get() : nullptr);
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
    if (gone(c)) return;
    if (opening_) return fail_open(ec);
    // Without ranges nothing can be fetched again from where it broke off.
    if (!ranges_) return fail(ec);
    // A server that is gone or silent for a while is waited for, with ever
    // longer pauses, until no byte has come for the whole span; a single
    // break is made good at once.
    auto now = std::chrono::steady_clock::now();
    // The span runs from the last byte any connection received, not from this failure.
    auto give_up_at = last_byte_ + kit_time(settings_.give_up_ms);
    if (now >= give_up_at) return fail(ec);
    int failures = ++c->failures;
    // The first failure reconnects at once.
    if (failures == 1) return connect_then_request(c);
    std::int64_t pause = settings_.retry_pause_ms;
    // The pause doubles from the second retry on: with a 500 ms retry pause, the 2nd failure waits
    // 500 ms, the 3rd 1000 and the 4th 2000. Doubling stops once the pause reaches give_up_ms.
    for (int i = 2; i < failures && pause < settings_.give_up_ms; ++i) pause *= 2;
    // The last attempt comes when the span ends.
    reconnect_after(c, (std::min)(kit_time(pause), std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at - now)));
}

void multi_download::session::reconnect_after(const conn_ptr& c, std::chrono::milliseconds pause) {
    close(c);
    // Bumping op voids any deadline armed before, so only this pause's wait acts.
    unsigned op = ++c->op;
    c->deadline.expires_after(pause);
    auto self = shared_from_this();
    // A stop closes the connection, which cancels the wait.
    c->deadline.async_wait([self, c, op](const error_code& ec) {
        if (ec || op != c->op || self->gone(c)) return;
        self->connect_then_request(c);
    });
}

void multi_download::session::tick() {
    std::int64_t now = shared_->bytes;
    std::int64_t rate = shared_->rate;
    // An exponential average of bytes per tick: rate 8000 and 16000 new bytes give 8000*7/8 +
    // 16000/8 = 9000.
    shared_->rate = static_cast<int>(rate * 7 / 8 + (now - last_tick_bytes_) / 8);
    last_tick_bytes_ = now;
    if (ranges_ && !opening_)
        if (auto ec = refused_record(save_progress())) return fail(ec);
    auto now_time = std::chrono::steady_clock::now();
    for (auto& c : conns_) {
        // Only watched connections are checked; one idle for the whole timeout is closed, so its
        // read completes with an error.
        if (c->watched && now_time - c->last_io >= kit_time(settings_.timeout * std::int64_t(1000))) {
            c->timed_out = true;
            c->watched = false;
            error_code ignored;
            c->sock.close(ignored);
        }
    }
    schedule_tick();
}

void multi_download::session::schedule_tick() {
    ticker_.expires_after(kit_time(1000));
    auto self = shared_from_this();
    ticker_.async_wait([self](const error_code& ec) {
        // Ticking ends once the timer is cancelled or the session is done.
        if (!ec && !self->done_) self->tick();
    });
}

error_code multi_download::session::save_progress() {
    resume_record rec;
    rec.url = url_;
    rec.size = size_;
    rec.etag = etag_;
    rec.modified = modified_;
    // The record holds the address, size, both validators and the ranges done, enough to check the
    // file and continue it later.
    rec.done = pieces_.done();
    return save_record(*folder_, record_name_, rec);
}

void multi_download::session::close_connections() {
    // The file stays open here, since finish still moves it through its own handle.
    for (auto& c : conns_) close(c);
    ticker_.cancel();
}

void multi_download::session::close_all() {
    close_connections();
    file_.close();
}

void multi_download::session::forget_record() {
    {
        boost::lock_guard<boost::mutex> lock(shared_->lock);
        shared_->record_path.clear();
    }
    remove_file(*folder_, record_name_);
}

void multi_download::session::report(const handler& h, const error_code& ec) {
    // Whatever the handler does in the folder (the caller deletes the record
    // after a success) is done while it is held, relative to it.
    std::shared_ptr<held_folder> folder = std::move(folder_);
    std::shared_ptr<shared> sh = shared_;
    asio::io_context& io = io_;   // this session may end with the reset below
    {
        boost::lock_guard<boost::mutex> lock(sh->lock);
        // While the handler runs, reporting lets remove_resume_record delete relative to the held
        // folder.
        sh->reporting = folder;
        sh->record_name = record_name_;
        if (sh->current.get() == this) sh->current.reset();
    }
    asio::post(io, [h, ec, folder, sh] {
        struct let_go {
            const std::shared_ptr<held_folder>& folder;
            shared& sh;
            // The destructor clears reporting after the handler, even if it throws, but only when
            // no later report has replaced it.
            ~let_go() {
                boost::lock_guard<boost::mutex> lock(sh.lock);
                if (sh.reporting == folder) sh.reporting.reset();
            }
        } after{folder, *sh};
        h(ec);
    });
}

void multi_download::session::release() {
    boost::lock_guard<boost::mutex> lock(shared_->lock);
    if (shared_->current.get() == this) shared_->current.reset();
}

void multi_download::session::fail_open(const error_code& ec) {
    // Once opened, failures go to on_done instead; done_ keeps every report to one.
    if (opened_) return fail(ec);
    if (done_) return;
    done_ = true;
    close_all();
    report(on_open_, ec);
}

void multi_download::session::fail(const error_code& ec) {
    if (done_) return;
    // Progress is saved only when ranges are served and the size is known, which is when a later
    // resume can use it.
    if (ranges_ && size_ >= 0) save_progress();
    done_ = true;
    close_all();
    report(on_done_, ec);
}

void multi_download::session::finish() {
    if (done_) return;
    // The record is saved before the move, so it is left complete if the move fails.
    if (ranges_) save_progress();
    done_ = true;
    close_connections();
    if (seams::finishing_fn seam = finishing_seam) seam();
    // The name is given through the file's own handle, relative to the held
    // folder. A path that no longer leads there is a failure like a link;
    // a move refused by the system is the caller's exception.
    error_code ec;
    // When the partial and final names match, there is nothing to move.
    if (partial_name_ != final_name_) ec = file_.move_into_place(*folder_, final_name_);
    file_.close();
    // A link found in the way is reported to on_done like any failure; any other move error is
    // thrown, after release gives up the current slot.
    if (ec && ec != make_error(kit_error::reparse_point)) {
        release();
        throw boost::system::system_error(ec, "Cannot move the downloaded file to its name");
    }
    report(on_done_, ec);
}

multi_download::multi_download(asio::io_context& io) : io_(io), shared_(std::make_shared<shared>()) {}

multi_download::~multi_download() {
    std::shared_ptr<session> s;
    {
        boost::lock_guard<boost::mutex> lock(shared_->lock);
        // s is declared outside the locked block, so the session's last reference, if this is it,
        // goes after the lock is released.
        s = shared_->current;
        shared_->current.reset();
    }
}

void multi_download::async_start(const std::string& url, const settings& s, handler on_open, handler on_done) {
    auto sess = std::make_shared<session>(io_, shared_, url, s, std::move(on_open), std::move(on_done));
    {
        boost::lock_guard<boost::mutex> lock(shared_->lock);
        // The new session replaces any current one, and the counters are reset before begin is
        // posted to run on the io_context.
        shared_->current = sess;
        shared_->record_path.clear();
    }
    shared_->size = -1;
    shared_->bytes = 0;
    asio::post(io_, [sess] { sess->begin(); });
}

bool multi_download::stopped() const {
    boost::lock_guard<boost::mutex> lock(shared_->lock);
    // True once no session is current: after a report, a release or destruction.
    return !shared_->current;
}

void multi_download::stop() {
    boost::lock_guard<boost::mutex> lock(shared_->lock);
    // abort is posted so it runs on the io_context; nothing happens when no session is current.
    if (auto s = shared_->current) asio::post(io_, [s] { s->abort(); });
}

std::int64_t multi_download::bytes_received() const { return shared_->bytes; }
std::int64_t multi_download::file_size() const { return shared_->size; }
int multi_download::rate() const { return shared_->rate; }

void multi_download::remove_resume_record() {
    boost::lock_guard<boost::mutex> lock(shared_->lock);
    // Acts only while a report handler runs and the record path is set, so the record is deleted
    // relative to the folder still held.
    if (shared_->reporting && !shared_->record_path.empty()) remove_file(*shared_->reporting, shared_->record_name);
}

std::wstring multi_download::resume_record_path() const {
    boost::lock_guard<boost::mutex> lock(shared_->lock);
    return shared_->record_path;
}

}  // namespace httpkit
