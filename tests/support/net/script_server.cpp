/*
 * Runs a loopback HTTP server that answers each path as its scripted resource says, with one
 * thread per connection. The constructor binds a free port and starts accept_loop. Each accepted
 * socket goes to serve, which splits the byte stream into request heads and passes each one to
 * answer. answer records the request, then reads and updates the resource's counters under lock_,
 * and writes the status, headers and body. It cuts the body at any drop, stall, away or quiet
 * point. lock_ guards the resources, the request log, the client set and both deadlines.
 * stop_event_ wakes every wait once the destructor runs.
 */
#include "net/script_server.h"

#include <ws2tcpip.h>

#include <boost/thread/lock_guard.hpp>
#include <cstdio>
#include <stdexcept>

namespace testnet {
namespace {

// The function-local static in the constructor starts Winsock once per process; cleanup runs at
// exit.
struct wsa {
    wsa() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~wsa() { WSACleanup(); }
};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Sends in slices of at most 64 KiB so each count fits send's int. Returns false on an error or a
// zero-byte send, and the rest stays unsent.
bool send_all(SOCKET s, const char* data, std::size_t n) {
    while (n > 0) {
        int sent = send(s, data, static_cast<int>(n > 65536 ? 65536 : n), 0);
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

// The same size and seed always give the same bytes. Each byte comes from the high bits of the
// state after it is stepped, so different seeds give different contents.
std::string pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 23);
    }
    return out;
}

// Port 0 lets the system choose a free port. getsockname reads that port back, so url() can name
// it.
script_server::script_server() {
    static wsa started;
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 64) != 0)
        throw std::runtime_error("script_server: cannot listen");
    int len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    threads_.create_thread([this] { accept_loop(); });
}

// The order matters. Setting stopping_ and closing the clients under the lock makes accept_loop
// refuse later arrivals. Clearing clients_ keeps serve from closing those sockets a second time.
// The event ends waits in wait_quiet, stall_open, stalls and pacing. Closing the listener makes
// accept fail. Only after all that can join_all return.
script_server::~script_server() {
    {
        boost::lock_guard<boost::mutex> lock(lock_);
        stopping_ = true;
        for (SOCKET c : clients_) closesocket(c);
        clients_.clear();
    }
    SetEvent(stop_event_);
    closesocket(listener_);
    threads_.join_all();
    CloseHandle(stop_event_);
}

std::string script_server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void script_server::set(const std::string& path, const resource& r) {
    boost::lock_guard<boost::mutex> lock(lock_);
    resources_[path] = r;
}

// operator[] creates a default resource for an unset path, so edit can build one from nothing.
void script_server::change(const std::string& path, const std::function<void(resource&)>& edit) {
    boost::lock_guard<boost::mutex> lock(lock_);
    edit(resources_[path]);
}

std::vector<request> script_server::requests() const {
    boost::lock_guard<boost::mutex> lock(lock_);
    return requests_;
}

// Copies the whole log under the lock, then filters outside it.
std::vector<request> script_server::requests(const std::string& path) const {
    std::vector<request> out;
    for (const auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

void script_server::forget_requests() {
    boost::lock_guard<boost::mutex> lock(lock_);
    requests_.clear();
}

// With ms <= 0 the deadline moves to now or earlier, so new connections are accepted again and
// open ones are left alone. shutdown makes recv or send fail in those connections' serve threads.
void script_server::go_away(int ms) {
    boost::lock_guard<boost::mutex> lock(lock_);
    away_until_ = clock::now() + std::chrono::milliseconds(ms);
    // Each serving thread then closes its own socket.
    if (ms > 0)
        for (SOCKET c : clients_) shutdown(c, SD_BOTH);
}

// Touches no connection. wait_quiet polls quiet_until_, so a later go_quiet(0) lifts the silence
// at the next poll.
void script_server::go_quiet(int ms) {
    boost::lock_guard<boost::mutex> lock(lock_);
    quiet_until_ = clock::now() + std::chrono::milliseconds(ms);
}

int script_server::turned_away() const {
    boost::lock_guard<boost::mutex> lock(lock_);
    return turned_away_;
}

// Reads the deadline under the lock but waits outside it, so go_quiet can move the deadline
// meanwhile. Returns false only when stop_event_ is set.
bool script_server::wait_quiet() {
    for (;;) {
        clock::duration left;
        {
            boost::lock_guard<boost::mutex> lock(lock_);
            left = quiet_until_ - clock::now();
        }
        if (left <= clock::duration::zero()) return true;
        // In short steps: go_quiet(0) ends the silence early.
        if (WaitForSingleObject(stop_event_, 20) == WAIT_OBJECT_0) return false;
    }
}

// Each socket is put in clients_ before its thread starts, all under the lock, so go_away and the
// destructor can always reach it. A connection that arrives before away_until_ is counted and
// closed without a reply.
void script_server::accept_loop() {
    for (;;) {
        SOCKET c = accept(listener_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return;
        boost::lock_guard<boost::mutex> lock(lock_);
        if (stopping_) {
            closesocket(c);
            return;
        }
        if (clock::now() < away_until_) {
            ++turned_away_;
            closesocket(c);
            continue;
        }
        clients_.insert(c);
        threads_.create_thread([this, c] { serve(c); });
    }
}

// A head already buffered is answered before any further read, so two requests arriving in one
// recv are answered in turn. Only heads are parsed, and request bodies are not skipped. The final
// erase closes the socket only if the destructor has not already taken it.
void script_server::serve(SOCKET s) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        std::size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) {
            int n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        std::string head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        if (!wait_quiet() || !answer(s, head)) break;
    }
    boost::lock_guard<boost::mutex> lock(lock_);
    if (clients_.erase(s)) closesocket(s);
}

// Returns false when the connection is to be closed.
bool script_server::answer(SOCKET s, const std::string& head) {
    // The path is the text between the first two spaces of the request line. Header names are
    // compared in lower case and leading spaces are trimmed from values. Only Range and If-Range
    // are kept.
    request req;
    std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
        std::size_t eol = head.find("\r\n", pos);
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (name == "range") req.range = value;
        if (name == "if-range") req.if_range = value;
    }

    resource r;
    bool found, drop = false, stall = false, whole = false, away = false, quiet = false;
    {
        boost::lock_guard<boost::mutex> lock(lock_);
        // The request is logged before the limit check, so a refused request still shows in
        // requests(). With answer_limit 2, answers 0 and 1 are served and the third request closes
        // the connection.
        requests_.push_back(req);
        auto it = resources_.find(req.path);
        found = it != resources_.end();
        if (found) {
            if (it->second.answer_limit >= 0 && it->second.answered >= it->second.answer_limit) return false;
            // answered is read before it is incremented. So whole_from 1 turns the second and
            // every later answer into a whole one.
            whole = it->second.whole_from >= 0 && it->second.answered >= it->second.whole_from;
            ++it->second.answered;
            r = it->second;
            // A drops value of -1 never reaches zero, so every answer drops. A positive value
            // counts down to zero.
            if (r.drop_after >= 0 && it->second.drops != 0) {
                drop = true;
                if (it->second.drops > 0) --it->second.drops;
            }
            // Once only: the server as a whole goes away or silent.
            away = r.away_after >= 0;
            quiet = r.quiet_after >= 0;
            // Clearing the stored triggers keeps later answers from repeating the outage or
            // silence.
            it->second.away_after = it->second.quiet_after = -1;
            if (r.stall_after >= 0 && it->second.stalls != 0) {
                stall = true;
                if (it->second.stalls > 0) --it->second.stalls;
            }
        }
    }
    if (!found) {
        r.status = 404;
        r.body = "no such file";
        r.ranges = false;
    }
    // Holds the connection unanswered until the server is destroyed.
    if (r.stall_open) {
        WaitForSingleObject(stop_event_, INFINITE);
        return false;
    }

    if (whole) {
        if (!r.whole_body.empty()) r.body = r.whole_body;
        if (!r.whole_etag.empty()) r.etag = r.whole_etag;
        // Dropping the Range header forces a 200 with the whole body, which may have been
        // replaced.
        req.range.clear();
    }
    std::string out;
    std::size_t first = 0, last = r.body.size();   // [first, last)
    int status = r.status;
    // A range is honoured only on a 200 resource that has ranges enabled, and only when If-Range
    // is absent or matches the ETag or Last-Modified. "bytes=100-199" gives [100, 200).
    // "bytes=100-" leaves b at -1, so the range runs to the end. An end past the body is ignored.
    // A negative start, or no number at all, falls through to the whole body with 200.
    if (status == 200 && r.ranges && !req.range.empty() && (req.if_range.empty() || req.if_range == r.etag ||
                                                     (!r.last_modified.empty() && req.if_range == r.last_modified))) {
        long long a = -1, b = -1;
        if (sscanf(req.range.c_str(), "bytes=%lld-%lld", &a, &b) < 1) a = -1;
        if (a >= static_cast<long long>(r.body.size())) {
            out = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */" +
                  std::to_string(r.body.size()) + "\r\n\r\n";
            return send_all(s, out.data(), out.size());
        }
        if (a >= 0) {
            first = static_cast<std::size_t>(a);
            if (b >= a && b < static_cast<long long>(r.body.size())) last = static_cast<std::size_t>(b) + 1;
            status = 206;
        }
    }
    // Statuses outside 2xx ignore ranges and framing and always send a Content-Length. Every such
    // status except 404 gets the reason text "Moved".
    if (status >= 300 || status < 200) {
        out = "HTTP/1.1 " + std::to_string(status) + (status == 404 ? " Not Found" : " Moved") + "\r\n";
        if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
        return send_all(s, out.data(), out.size());
    }
    out = "HTTP/1.1 " + std::string(status == 206 ? "206 Partial Content" : "200 OK") + "\r\n";
    if (!r.etag.empty()) out += "ETag: " + r.etag + "\r\n";
    if (!r.last_modified.empty()) out += "Last-Modified: " + r.last_modified + "\r\n";
    if (r.ranges) out += "Accept-Ranges: bytes\r\n";
    if (status == 206)
        out += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last - 1) + "/" +
               std::to_string(r.body.size()) + "\r\n";
    if (r.framing == resource::length) out += "Content-Length: " + std::to_string(last - first) + "\r\n";
    if (r.framing == resource::chunked) out += "Transfer-Encoding: chunked\r\n";
    if (r.framing == resource::until_close) out += "Connection: close\r\n";
    out += "\r\n";
    if (!send_all(s, out.data(), out.size())) return false;

    // The body goes out in slices of at most 16 KiB. Each slice is cut so it ends exactly at the
    // next drop, stall, away or quiet offset, and those offsets count from the range start. With
    // drop_after 20000, slices of 16384 and 3616 bytes are sent, then the next pass closes the
    // connection.
    std::size_t sent = 0;
    while (first + sent < last) {
        std::size_t n = last - first - sent;
        if (n > 16384) n = 16384;
        if (drop && static_cast<std::int64_t>(sent) >= r.drop_after) return false;
        if (away && static_cast<std::int64_t>(sent) >= r.away_after) {
            go_away(r.away_ms);
            return false;
        }
        if (quiet && static_cast<std::int64_t>(sent) >= r.quiet_after) {
            // Clearing quiet makes silence start once per answer and removes its offset from the
            // cuts below.
            quiet = false;
            go_quiet(r.quiet_ms);
        }
        // Silence started by any connection also pauses this one between slices.
        if (!wait_quiet()) return false;
        if (stall && static_cast<std::int64_t>(sent) >= r.stall_after) {
            WaitForSingleObject(stop_event_, INFINITE);
            return false;
        }
        if (drop && static_cast<std::int64_t>(sent + n) > r.drop_after) n = static_cast<std::size_t>(r.drop_after) - sent;
        if (stall && static_cast<std::int64_t>(sent + n) > r.stall_after) n = static_cast<std::size_t>(r.stall_after) - sent;
        for (std::int64_t at : {away ? r.away_after : -1, quiet ? r.quiet_after : -1})
            if (at >= 0 && static_cast<std::int64_t>(sent + n) > at) n = static_cast<std::size_t>(at) - sent;
        if (r.framing == resource::chunked) {
            char size_line[32];
            snprintf(size_line, sizeof size_line, "%zx\r\n", n);
            if (!send_all(s, size_line, strlen(size_line))) return false;
        }
        if (n > 0 && !send_all(s, r.body.data() + first + sent, n)) return false;
        if (r.framing == resource::chunked && !send_all(s, "\r\n", 2)) return false;
        sent += n;
        // Pacing waits after every slice. Setting the stop event ends the wait and closes the
        // connection.
        if (r.pace_ms > 0 && WaitForSingleObject(stop_event_, static_cast<DWORD>(r.pace_ms)) == WAIT_OBJECT_0)
            return false;
    }
    // A drop or stall offset beyond the body still closes the connection. For example, drop_after
    // 5000 on a 1000-byte body sends all 1000 bytes, then closes without the chunked terminator.
    if (drop || stall) return false;
    if (r.framing == resource::chunked && !send_all(s, "0\r\n\r\n", 5)) return false;
    // until_close returns false, so serve closes the socket, which marks the end of the body.
    return r.framing != resource::until_close;
}

}  // namespace testnet
