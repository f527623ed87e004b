// What the downloader tests share: a fresh save folder, a handle with a
// callback that records its calls, and the trace lines written meanwhile.
#pragma once
#include <windows.h>

#include <boost/filesystem.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/http_download.h"
#include "util/string_conv.h"
#include "util/trace.h"

namespace dltest {

struct call {
    std::string text;
    int code;
    std::string message;
};

struct recorder {
    boost::mutex lock;
    std::vector<call> calls;
    std::vector<std::string> lines;
    // The first thread that traces a line beginning with pause_at stops
    // right after writing it, until release().
    std::string pause_at;
    bool paused = false, released = false;
    boost::condition_variable changed;

    void pause_on(const std::string& prefix) {
        boost::lock_guard<boost::mutex> g(lock);
        pause_at = prefix;
        paused = released = false;
    }
    // True once a thread stands at the pause (false after ms).
    bool wait_paused(int ms = 10000) {
        boost::unique_lock<boost::mutex> g(lock);
        return changed.wait_for(g, boost::chrono::milliseconds(ms), [this] { return paused; });
    }
    void release() {
        boost::lock_guard<boost::mutex> g(lock);
        released = true;
        changed.notify_all();
    }

    std::vector<call> taken() {
        boost::lock_guard<boost::mutex> g(lock);
        return calls;
    }
    std::vector<std::string> traced() {
        boost::lock_guard<boost::mutex> g(lock);
        return lines;
    }
    int count_lines(const std::string& prefix) {
        int n = 0;
        for (const auto& l : traced())
            if (l.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
};

inline recorder*& current_recorder() {
    static recorder* r = nullptr;
    return r;
}

inline int on_done(const char* text, int code, const char* message, void* user) {
    auto* r = static_cast<recorder*>(user);
    boost::lock_guard<boost::mutex> g(r->lock);
    r->calls.push_back({text, code, message});
    return 0;
}

inline void on_trace(const char* line) {
    recorder* r = current_recorder();
    if (!r) return;
    boost::unique_lock<boost::mutex> g(r->lock);
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    r->lines.push_back(l);
    if (r->pause_at.empty() || r->paused || l.compare(0, r->pause_at.size(), r->pause_at) != 0) return;
    r->paused = true;
    r->changed.notify_all();
    r->changed.wait(g, [r] { return r->released; });
}

inline std::wstring fresh_folder(const wchar_t* tag) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    static unsigned n = 0;
    std::wstring folder = std::wstring(tmp) + L"zm-dl-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) +
                          L"-" + std::to_wstring(++n);
    boost::system::error_code ec;
    boost::filesystem::remove_all(folder, ec);
    return folder;
}

inline std::string read_file(const std::wstring& path) {
    std::string out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(h);
    return out;
}

inline bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fresh_folder(L"t");
        current_recorder() = &rec_;
        previous_sink_ = util::set_trace_sink(&on_trace);
        http_download_create(&h_);
        http_download_set_folder(h_, folder_.c_str());
        http_download_set_callback(h_, &on_done, &rec_);
    }
    void TearDown() override {
        rec_.release();
        http_download_destroy(&h_);
        util::set_trace_sink(previous_sink_);
        current_recorder() = nullptr;
        boost::system::error_code ec;
        boost::filesystem::remove_all(folder_, ec);
    }
    // Queues one address, starts, and waits for the worker to end.
    std::vector<call> fetch(const std::string& url, int wait_ms = 30000) {
        std::size_t before = rec_.taken().size();
        http_download_clear(h_);
        http_download_add_url(h_, url.c_str());
        http_download_start(h_);
        EXPECT_TRUE(http_download_wait(h_, wait_ms)) << "the worker did not end: " << url;
        auto all = rec_.taken();
        return std::vector<call>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    std::wstring path(const std::wstring& name) const { return folder_ + L"\\" + name; }
    // One successful callback with the file's path, and the file as served.
    void expect_saved(const std::vector<call>& calls, const std::wstring& name, const std::string& body) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, 0) << calls[0].message;
        EXPECT_EQ(calls[0].text, util::wide_to_utf8(path(name)));
        EXPECT_TRUE(read_file(path(name)) == body);
        EXPECT_FALSE(exists(path(name + L".temp")));
    }
    // Waits until the current file has some bytes (or the time runs out).
    bool wait_for_bytes(std::int64_t at_least, int ms = 10000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (http_download_downloaded(h_) >= at_least) return true;
            Sleep(10);
        }
        return false;
    }

    std::wstring folder_;
    recorder rec_;
    util::trace_sink previous_sink_ = nullptr;
    util::http_download_handle h_ = nullptr;
};

}  // namespace dltest
