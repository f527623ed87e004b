/*
 * Downloads queued URLs one at a time on a worker thread and reports each outcome through a
 * caller-set callback, with a C-style handle API wrapping it at the end. Callers push addresses
 * under queue_lock_, and start() launches a worker that joins any earlier one, then runs run().
 * run() takes addresses with next_or_end and drives io_ until the kit stops. The kit calls
 * handle_result twice per address: once when the link opens, which is retried while attempts_
 * lasts, and once when the transfer ends. stop() clears the queue, bumps stops_ and stops the kit,
 * and comparing stops_ with address_stops_ lets a stop that lands before the kit holds the
 * download still end it.
 */
#include "util/http_download.h"

#include <windows.h>

#include <boost/asio/error.hpp>
#include <boost/thread/lock_guard.hpp>
#include <exception>

#include "httpkit/address.h"
#include "util/folder.h"
#include "util/string_conv.h"
#include "util/trace.h"

namespace util {

namespace {

// A line of the worker's catches and of stop(), which the destructor calls:
// nothing may leave them, so a line that cannot be written (no memory) is
// given up.
void trace_quietly(const char* text) noexcept {
    try {
        trace("%s", text);
    } catch (...) {
    }
}

}  // namespace

// The kit does its work on io_, which only the worker thread drives, in run().
http_download::http_download() : kit_(std::make_shared<httpkit::multi_download>(io_)) {
    settings_.timeout = 2;
    settings_.partial_suffix = L".temp";
}

// wait(0) is true when there is no worker or it has ended; otherwise the worker is stopped and
// joined before the kit it uses is released.
http_download::~http_download() {
    if (!wait(0)) {
        stop();
        worker_->join();
    }
    callback_ = nullptr;
    worker_.reset();
    kit_.reset();
}

void http_download::push_url(const std::string& address) {
    boost::lock_guard<boost::mutex> lock(queue_lock_);
    queue_.push_back(address);
}

void http_download::clear() {
    boost::lock_guard<boost::mutex> lock(queue_lock_);
    queue_.clear();
}

// Gives false on an empty queue and leaves address untouched; unlike next_or_end, it neither
// clears running_ nor takes a stop snapshot.
bool http_download::pop_url(std::string& address) {
    boost::lock_guard<boost::mutex> lock(queue_lock_);
    if (queue_.empty()) return false;
    address = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

// Clearing running_ in the same locked step that finds the queue empty means a later start()
// launches a new worker instead of relying on one that is about to end.
bool http_download::next_or_end(std::string& address) {
    boost::lock_guard<boost::mutex> lock(queue_lock_);
    if (queue_.empty()) {
        running_ = false;
        return false;
    }
    address = std::move(queue_.front());
    queue_.pop_front();
    // Under the lock that stop() counts under: a stop after this moment is
    // one this address sees.
    address_stops_ = stops_;
    return true;
}

void http_download::start() {
    trace("Start Download...");
    boost::lock_guard<boost::mutex> lock(queue_lock_);
    // A second start() while a worker runs returns here; URLs pushed meanwhile are taken by that
    // worker's next next_or_end.
    if (running_) return;
    // A worker that has marked itself as ending is past its last use of the
    // I/O context; the new one joins it before running the context, so the
    // caller never waits for it.
    running_ = true;
    std::shared_ptr<boost::thread> previous = worker_;
    // previous is captured by value, so the old thread object lives until the new worker has
    // joined it.
    worker_ = std::make_shared<boost::thread>([this, previous]() mutable {
        if (previous && previous->joinable()) {
            try {
                previous->join();
            } catch (...) {
                // Interrupted while waiting: the old worker is past the I/O
                // context already and ends on its own.
                previous->detach();
            }
        }
        previous.reset();
        run();
    });
}

void http_download::stop() {
    trace_quietly("Stop Download...");
    {
        boost::lock_guard<boost::mutex> lock(queue_lock_);
        queue_.clear();
        // A counter rather than a flag: each address compares it with its own snapshot taken in
        // next_or_end.
        ++stops_;
    }
    kit_->stop();
}

// -1 waits without limit, and any other negative value counts as 0; for example wait(500) gives
// false if the worker still runs after 500 ms.
bool http_download::wait(int milliseconds) {
    if (!worker_ || !worker_->joinable()) return true;
    if (milliseconds == -1) {
        worker_->join();
        return true;
    }
    return worker_->try_join_for(boost::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds));
}

std::uint64_t http_download::total_downloaded() const {
    std::uint64_t total = finished_bytes_;
    // bytes_received of a finished file was already added to finished_bytes_ in handle_result, so
    // it is only added here while the file is still in progress.
    if (!finished_) total += static_cast<std::uint64_t>(kit_->bytes_received());
    return total;
}

// The kit gets a duplicate owned by folder_, so the caller may close its own handle; a failed
// duplication returns false with the settings unchanged.
bool http_download::set_folder(HANDLE folder, const std::wstring& path) {
    HANDLE dup = INVALID_HANDLE_VALUE;
    // (INVALID_HANDLE_VALUE is also the process's own pseudo-handle.)
    if (folder != INVALID_HANDLE_VALUE && folder &&
        !DuplicateHandle(GetCurrentProcess(), folder, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    folder_.reset(dup);
    settings_.save_folder = path;
    settings_.save_folder_handle = folder_.get();
    return true;
}

void http_download::set_folder(const std::wstring& folder) {
    folder_.reset();
    settings_.save_folder_handle = INVALID_HANDLE_VALUE;
    settings_.save_folder = folder;
    // Not reported here: a folder that could not be made fails the download
    // when the kit opens its file there.
    ferror ignored;
    create_dirs(folder, ignored);
}

// The text pointers passed to the callback are valid only during the call.
void http_download::report(const std::string& text, int code, const std::string& message) {
    if (callback_) callback_(text.c_str(), code, message.c_str(), user_);
}

// The first handler receives the outcome of opening the link, the second the end of the transfer;
// each captures address by value.
void http_download::begin(const std::string& address) {
    kit_->async_start(address, settings_,
                      [this, address](const boost::system::error_code& ec) { handle_result(false, address, ec); },
                      [this, address](const boost::system::error_code& ec) { handle_result(true, address, ec); });
    // A stop that came before the kit had the download would miss it.
    if (stops_ != address_stops_) kit_->stop();
}

void http_download::run() {
    try {
        trace("Download Process Start!");
        std::string address;
        while (next_or_end(address)) {
            try {
                trace("Pull File: %s", address.c_str());
                finished_ = false;
                // Four means the first try plus up to three retries after failed opens.
                attempts_ = 4;
                std::wstring name;
                if (auto ec = httpkit::file_name_of(address, name)) {
                    // The file would land elsewhere than the path reported:
                    // refused before anything is fetched.
                    trace("Download Failed: %s", address.c_str());
                    trace("Error: (%d) %s", ec.value(), ec.message().c_str());
                    report(address, ec.value(), ec.message());
                    continue;
                }
                // io_ must be restarted after an earlier run() returned, or run() returns at once.
                io_.restart();
                begin(address);
                // run() can return while the kit is not yet stopped, so io_ is driven again until
                // the kit reports stopped.
                while (!kit_->stopped()) {
                    io_.run();
                    io_.restart();
                }
                // Handlers the last run left (closed connections) run out here.
                io_.poll();
            } catch (const std::exception& e) {
                // An exception ends only this address; the loop goes on with the next one.
                report(address, -1, e.what());
                trace_quietly(e.what());
            }
        }
    } catch (...) {
        {
            // Cleared here too because next_or_end was not reached, so a later start() can launch
            // a worker.
            boost::lock_guard<boost::mutex> lock(queue_lock_);
            running_ = false;
        }
        trace_quietly("Unhandled  Exception!");
    }
    trace_quietly("Download Process Terminated!");
}

void http_download::handle_result(bool completed, const std::string& address, const boost::system::error_code& ec) {
    // A successful open (completed false, ec clear) skips this block and returns at the check
    // below.
    if (!completed && ec) {
        --attempts_;
        trace("Open Link Failed: %s", address.c_str());
        trace("Error: (%d) %s", ec.value(), ec.message().c_str());
        // A stop counted after this address was taken means the failure was caused by it, so it is
        // reported as aborted.
        if (stops_ != address_stops_) {
            // Stopped while opening: no further attempt.
            boost::system::error_code aborted = boost::asio::error::operation_aborted;
            report(address, aborted.value(), aborted.message());
            return;
        }
        if (attempts_ > 0) {
            trace("Retry...");
            begin(address);
            return;
        }
        report(address, ec.value(), ec.message());
        return;
    }
    // With no callback set, a completed download is neither added to finished_bytes_ nor has its
    // resume record removed.
    if (!callback_ || !completed) return;
    if (!ec) {
        finished_ = true;
        // For example, files of 1000 and 2500 bytes finished in turn leave finished_bytes_ at 3500
        // until reset_total.
        finished_bytes_ += static_cast<std::uint64_t>(kit_->bytes_received());
        kit_->remove_resume_record();
        std::wstring path;
        httpkit::save_path_of(settings_.save_folder, address, path);
        trace("Download Finished: %s", wide_to_ansi(path).c_str());
        report(wide_to_utf8(path), 0, ec.message());
        return;
    }
    trace("Download Failed: %s", address.c_str());
    trace("Error: (%d) %s", ec.value(), ec.message().c_str());
    report(address, ec.value(), ec.message());
}

}  // namespace util

namespace {
util::http_download* as_downloader(util::http_download_handle handle) {
    return static_cast<util::http_download*>(handle);
}
}  // namespace

void http_download_create(util::http_download_handle* handle) {
    // An already set *handle is left alone, so a live downloader is never overwritten.
    if (!handle || *handle) return;
    *handle = new util::http_download();
}

void http_download_destroy(util::http_download_handle* handle) {
    if (!handle || !*handle) return;
    // The destructor stops and joins a running worker before the handle is nulled.
    delete as_downloader(*handle);
    *handle = nullptr;
}

void http_download_set_folder(util::http_download_handle handle, const wchar_t* folder) {
    if (handle) as_downloader(handle)->set_folder(folder);
}

bool http_download_set_folder_handle(util::http_download_handle handle, HANDLE folder, const wchar_t* path) {
    // A null handle gives false, as does a failed duplication.
    return handle && as_downloader(handle)->set_folder(folder, path);
}

void http_download_set_timeout(util::http_download_handle handle, int seconds) {
    if (handle) as_downloader(handle)->set_timeout(seconds);
}

void http_download_set_callback(util::http_download_handle handle, http_download_callback callback, void* user) {
    if (handle) as_downloader(handle)->set_callback(callback, user);
}

void http_download_add_url(util::http_download_handle handle, const char* address) {
    if (handle && address) as_downloader(handle)->push_url(address);
}

void http_download_clear(util::http_download_handle handle) {
    if (handle) as_downloader(handle)->clear();
}

void http_download_start(util::http_download_handle handle) {
    if (handle) as_downloader(handle)->start();
}

void http_download_stop(util::http_download_handle handle) {
    if (handle) as_downloader(handle)->stop();
}

bool http_download_wait(util::http_download_handle handle, int milliseconds) {
    // A null handle counts as having nothing to wait for.
    return handle ? as_downloader(handle)->wait(milliseconds) : true;
}

int http_download_rate(util::http_download_handle handle) {
    return handle ? as_downloader(handle)->rate() : 0;
}

std::int64_t http_download_downloaded(util::http_download_handle handle) {
    return handle ? as_downloader(handle)->downloaded() : 0;
}

std::int64_t http_download_file_size(util::http_download_handle handle) {
    return handle ? as_downloader(handle)->file_size() : 0;
}

std::uint64_t http_download_total_downloaded(util::http_download_handle handle) {
    return handle ? as_downloader(handle)->total_downloaded() : 0;
}

void http_download_reset_total(util::http_download_handle handle) {
    if (handle) as_downloader(handle)->reset_total();
}
