// A scripted HTTP/1.1 server on 127.0.0.1 for the download tests: each path
// answers as its resource says (ranges or not, framing, status, redirect,
// a drop or a stall after some bytes), and every request is recorded.
#pragma once
#include <winsock2.h>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace testnet {

struct resource {
    enum framing_t { length, chunked, until_close };
    std::string body;
    std::string etag = "\"v1\"";  // none when empty
    std::string last_modified;     // none when empty
    bool ranges = true;
    framing_t framing = length;
    int status = 200;
    std::string location;          // with a 3xx status
    std::int64_t drop_after = -1;  // close the connection after this many body bytes ...
    int drops = 0;                 // ... in this many answers (-1: all)
    std::int64_t stall_after = -1; // stop sending after this many body bytes ...
    int stalls = 0;                // ... in this many answers (-1: all)
    bool stall_open = false;       // read the request and never answer
    int pace_ms = 0;               // pause after each 16 KiB of body
    int answer_limit = -1;         // after this many answers, close without one
    // Once one answer has sent this many body bytes, the whole server goes
    // away (or silent) for away_ms (quiet_ms), as script_server::go_away
    // (go_quiet) makes it.
    std::int64_t away_after = -1;
    int away_ms = 0;
    std::int64_t quiet_after = -1;
    int quiet_ms = 0;
    // From this answer on (counting from 0), a range request is answered
    // with 200 and the whole body, as some proxies do; that body and ETag
    // are whole_body and whole_etag when set (the file changed meanwhile).
    int whole_from = -1;
    std::string whole_body, whole_etag;
    int answered = 0;
};

struct request {
    std::string path, range, if_range;
};

class script_server {
public:
    script_server();
    ~script_server();
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    void set(const std::string& path, const resource& r);
    void change(const std::string& path, const std::function<void(resource&)>& edit);
    std::vector<request> requests() const;
    std::vector<request> requests(const std::string& path) const;
    void forget_requests();
    // For ms from now (0: no longer) the server is gone: every connection is
    // broken off, and each new one closed as soon as it comes.
    void go_away(int ms);
    // For ms from now (0: no longer) the server sends nothing on any
    // connection and answers no request; then it goes on.
    void go_quiet(int ms);
    // Connections closed unanswered while the server was gone.
    int turned_away() const;

private:
    using clock = std::chrono::steady_clock;
    // Waits while the server is silent; false when it is shutting down.
    bool wait_quiet();
    void accept_loop();
    void serve(SOCKET s);
    bool answer(SOCKET s, const std::string& head);

    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    HANDLE stop_event_;
    mutable boost::mutex lock_;
    std::map<std::string, resource> resources_;
    std::vector<request> requests_;
    std::set<SOCKET> clients_;
    bool stopping_ = false;
    clock::time_point away_until_, quiet_until_;
    int turned_away_ = 0;
    boost::thread_group threads_;
};

// Deterministic bytes for test files.
std::string pattern(std::size_t size, unsigned seed);

}  // namespace testnet
