// A ranged HTTP/1.1 download of one file into a folder, over up to four
// connections, with a resume record beside the partial file. Every operation
// and handler runs on the I/O context given at construction; stop and the
// progress values may be used from any thread.
#pragma once
#include <windows.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace httpkit {

struct settings {
    int timeout = 11;                 // seconds, for connecting and for any wait for data
    std::wstring save_folder;
    // When valid, the save folder as its owner holds it: the kit works in
    // that folder (through a handle of its own, duplicated from this one),
    // never in whatever save_folder leads to, which it uses only to check
    // that the path it reports still names that folder.
    HANDLE save_folder_handle = INVALID_HANDLE_VALUE;
    std::wstring partial_suffix;      // appended to the name while the file is incomplete
    std::wstring resume_record;       // its name in the save folder; empty: the file's name followed by ".resume"
    int connections = 4;
    int max_redirects = 5;
    std::size_t buffer_size = 1024 * 1024;  // per connection: the whole body memory
    std::int64_t min_piece = 256 * 1024;    // no piece is split below twice this
    // Pieces no longer than this (0: no bound), taken in order: the
    // connections then write near one another, and the server reads the
    // file nearly in order, however large it is.
    std::int64_t max_piece = 32 * 1024 * 1024;
    // A piece connection that breaks is made again at once; when it breaks
    // again without a byte in between, after this pause, doubled each time.
    int retry_pause_ms = 1000;
    // The download fails when no byte of it has come for this long.
    int give_up_ms = 30000;
};

using handler = std::function<void(const boost::system::error_code&)>;

class multi_download {
public:
    explicit multi_download(boost::asio::io_context& io);
    ~multi_download();
    multi_download(const multi_download&) = delete;
    multi_download& operator=(const multi_download&) = delete;

    // Returns at once. A failed opening calls only on_open with the error; once
    // the file is being fetched, on_done comes exactly once: with no error
    // after the partial file has been moved to its final name, else with the
    // error that ended it (operation_aborted after stop). When that move
    // fails, a boost::system::system_error is thrown out of the I/O context's
    // run instead.
    void async_start(const std::string& url, const settings& s, handler on_open, handler on_done);

    // True when no download is under way and its connections are closed.
    bool stopped() const;
    // Ends the running download; does nothing when none runs.
    void stop();

    std::int64_t bytes_received() const;
    std::int64_t file_size() const;   // -1 until the server has told it
    int rate() const;                 // bytes per second, smoothed
    std::wstring resume_record_path() const;
    // Deletes the current file's resume record, relative to its save folder:
    // from the handler that reports the outcome, while the folder is still
    // held; elsewhere it does nothing.
    void remove_resume_record();

    struct shared;
    class session;

private:
    boost::asio::io_context& io_;
    std::shared_ptr<shared> shared_;
};

namespace detail {
}  // namespace detail

}  // namespace httpkit
