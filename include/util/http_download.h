// The setup downloader: addresses queued with it are fetched one after the
// other on a worker thread of its own, into one save folder, with the HTTP
// kit; one completion callback reports each address. The rest of the system
// uses it only through the flat handle functions at the end.
#pragma once
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "httpkit/files.h"
#include "httpkit/multi_download.h"
#include "util/unique_handle.h"

// The completion callback: the saved file's full path in UTF-8 with code 0,
// or the address with the error's value and text; called on the worker.
typedef int (*http_download_callback)(const char* path_or_url, int code, const char* message, void* user);

namespace util {

typedef void* http_download_handle;

class http_download {
public:
    http_download();
    // Stops and joins a worker that still runs.
    ~http_download();
    http_download(const http_download&) = delete;
    http_download& operator=(const http_download&) = delete;

    void push_url(const std::string& address);
    void clear();
    bool pop_url(std::string& address);
    void start();
    void stop();
    bool wait(int milliseconds);
    std::uint64_t total_downloaded() const;
    void reset_total() { finished_bytes_ = 0; }

    void set_folder(const std::wstring& folder);
    // The save folder as the caller holds it: downloads go into that folder
    // (through a duplicate of the handle, kept here), whose path is path;
    // nothing is made. An invalid handle lets go of the one kept: the folder
    // is then held by path at each start, as set_folder's, but not made.
    // False when the handle cannot be duplicated (the folder is unchanged).
    bool set_folder(HANDLE folder, const std::wstring& path);
    void set_timeout(int seconds) { settings_.timeout = seconds; }
    void set_callback(http_download_callback callback, void* user) {
        user_ = user;
        callback_ = callback;
    }
    int rate() const { return kit_->rate(); }
    std::int64_t downloaded() const { return kit_->bytes_received(); }
    std::int64_t file_size() const { return kit_->file_size(); }

private:
    void run();
    // The next address, or false after marking the worker as ending, under
    // the queue lock, so that a start coming meanwhile starts a new worker.
    bool next_or_end(std::string& address);
    void begin(const std::string& address);
    void handle_result(bool completed, const std::string& address, const boost::system::error_code& ec);
    void report(const std::string& text, int code, const std::string& message);

    httpkit::settings settings_;
    file_handle folder_;                    // the caller's save folder, duplicated; invalid: by path
    int attempts_ = 0;
    boost::mutex queue_lock_;
    std::list<std::string> queue_;
    bool running_ = false;                  // a worker serves the queue (under the queue lock)
    boost::asio::io_context io_;
    std::shared_ptr<httpkit::multi_download> kit_;
    std::shared_ptr<boost::thread> worker_;
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> finished_bytes_{0};
    std::atomic<unsigned> stops_{0};        // counts stops (under the queue lock); an address ends when it moves
    unsigned address_stops_ = 0;            // the count when the current address was taken
    void* user_ = nullptr;
    http_download_callback callback_ = nullptr;
};

}  // namespace util

void http_download_create(util::http_download_handle* handle);
void http_download_destroy(util::http_download_handle* handle);
void http_download_set_folder(util::http_download_handle handle, const wchar_t* folder);
// The save folder as the caller holds it (a folder handle; path is its path,
// not null): downloads go into that folder, never into whatever the path
// leads to; nothing is made. An invalid folder handle lets go of the one
// kept (so that the folder can be removed). False with a null handle or
// when the folder handle cannot be duplicated.
bool http_download_set_folder_handle(util::http_download_handle handle, HANDLE folder, const wchar_t* path);
void http_download_set_timeout(util::http_download_handle handle, int seconds);
void http_download_set_callback(util::http_download_handle handle, http_download_callback callback, void* user);
void http_download_add_url(util::http_download_handle handle, const char* address);
void http_download_clear(util::http_download_handle handle);
void http_download_start(util::http_download_handle handle);
void http_download_stop(util::http_download_handle handle);
bool http_download_wait(util::http_download_handle handle, int milliseconds);
int http_download_rate(util::http_download_handle handle);
std::int64_t http_download_downloaded(util::http_download_handle handle);
std::int64_t http_download_file_size(util::http_download_handle handle);
std::uint64_t http_download_total_downloaded(util::http_download_handle handle);
void http_download_reset_total(util::http_download_handle handle);
