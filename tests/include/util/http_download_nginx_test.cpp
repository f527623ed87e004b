// The downloader against a real nginx that the test starts on loopback.
// Under Wine the test can start a Unix program; elsewhere the cases skip.
#include <winsock2.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "net/script_server.h"

using namespace dltest;

namespace {

typedef char* (__cdecl* unix_name_fn)(const wchar_t*);
typedef wchar_t* (__cdecl* dos_name_fn)(const char*);

std::string unix_path(const std::wstring& dos) {
    auto fn = reinterpret_cast<unix_name_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* p = fn ? fn(dos.c_str()) : nullptr;
    if (!p) return std::string();
    std::string out = p;
    HeapFree(GetProcessHeap(), 0, p);
    return out;
}

std::wstring dos_path(const char* unix) {
    auto fn = reinterpret_cast<dos_name_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    wchar_t* p = fn ? fn(unix) : nullptr;
    if (!p) return std::wstring();
    std::wstring out = p;
    HeapFree(GetProcessHeap(), 0, p);
    return out;
}

// Runs a shell command line as a Unix process (Wine starts it; its handle
// cannot be waited on, so callers poll for what it does).
bool shell(const std::string& command) {
    std::wstring line = L"/bin/sh -c \"" + util::utf8_to_wide(command) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

int free_port() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

bool write_file(const std::wstring& path, const std::string& data) {
    std::ofstream f(boost::filesystem::path(path).string(), std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

class NginxDownload : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        nginx_ = dos_path("/usr/sbin/nginx");
        if (nginx_.empty() || !exists(nginx_)) GTEST_SKIP() << "needs Wine and nginx";
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
        wsa_started_ = true;
        base_ = fresh_folder(L"nginx");
        boost::filesystem::create_directories(base_ + L"\\www\\slow");
        unix_base_ = unix_path(base_);
        ASSERT_FALSE(unix_base_.empty());
        // The port is free when chosen; another process may take it before
        // nginx binds it, so a failed start is tried again on a new one.
        for (int attempt = 0; attempt < 3 && !up(); ++attempt) {
            port_ = free_port();
            ASSERT_TRUE(write_file(base_ + L"\\nginx.conf", config()));
            DeleteFileW((base_ + L"\\error.log").c_str());
            const std::string& d = unix_base_;
            ASSERT_TRUE(shell("exec /usr/sbin/nginx -p '" + d + "' -c '" + d + "/nginx.conf' -e '" + d + "/error.log'"));
            for (int i = 0; i < 500 && !up(); ++i) {
                if (read_file(base_ + L"\\error.log").find("[emerg]") != std::string::npos) break;
                Sleep(10);
            }
        }
        ASSERT_TRUE(up()) << read_file(base_ + L"\\error.log");
    }
    void TearDown() override {
        if (!unix_base_.empty()) {
            shell("kill $(cat '" + unix_base_ + "/nginx.pid')");
            for (int i = 0; i < 500 && exists(base_ + L"\\nginx.pid"); ++i) Sleep(10);
            EXPECT_FALSE(exists(base_ + L"\\nginx.pid")) << "nginx did not stop";
            boost::system::error_code ec;
            boost::filesystem::remove_all(base_, ec);
        }
        if (wsa_started_) WSACleanup();
        DownloadTest::TearDown();
    }
    std::string config() const {
        const std::string& d = unix_base_;
        return
            "master_process off;\ndaemon on;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format t '$request_uri $status \"$http_range\" \"$http_if_range\"';\n"
            "  access_log " + d + "/access.log t;\n"
            "  client_body_temp_path " + d + "/t1; proxy_temp_path " + d + "/t2; fastcgi_temp_path " + d + "/t3;\n"
            "  uwsgi_temp_path " + d + "/t4; scgi_temp_path " + d + "/t5;\n"
            "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + d + "/www;\n"
            "    location /slow/ { limit_rate 12m; }\n  }\n}\n";
    }
    bool up() const {
        if (!exists(base_ + L"\\nginx.pid")) return false;
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<u_short>(port_));
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        closesocket(s);
        return ok;
    }
    std::string url(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port_) + p; }
    std::wstring www(const std::wstring& name) const { return base_ + L"\\www\\" + name; }
    // The access log's lines for a request path: "uri status "range" "if-range"".
    std::vector<std::string> log(const std::string& uri) const {
        std::vector<std::string> out;
        std::string text = read_file(base_ + L"\\access.log");
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t eol = text.find('\n', pos);
            std::string line = text.substr(pos, eol - pos);
            pos = eol == std::string::npos ? text.size() : eol + 1;
            if (line.compare(0, uri.size() + 1, uri + " ") == 0) out.push_back(line);
        }
        return out;
    }
    // Stops the running download once it holds at least this much.
    std::vector<call> interrupted(const std::string& address, std::int64_t at) {
        std::size_t before = rec_.taken().size();
        int pulls = rec_.count_lines("Pull File: ");
        http_download_add_url(h_, address.c_str());
        http_download_start(h_);
        // The counts keep the last download's values until the next one starts.
        for (int i = 0; i < 500 && rec_.count_lines("Pull File: ") == pulls; ++i) Sleep(10);
        for (int i = 0; i < 500 && http_download_downloaded(h_) >= at; ++i) Sleep(1);
        EXPECT_TRUE(wait_for_bytes(at));
        http_download_stop(h_);
        EXPECT_TRUE(http_download_wait(h_, 10000));
        auto all = rec_.taken();
        return std::vector<call>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    std::wstring nginx_, base_;
    std::string unix_base_;
    int port_ = 0;
    bool wsa_started_ = false;
};

const std::size_t big = 64u * 1024 * 1024;

// Whether a log line's last field, the If-Range header, is there (nginx logs
// an absent header as "-").
bool conditional(const std::string& line) {
    auto ends_with = [&line](const char* tail) {
        const std::string t(tail);
        return line.size() >= t.size() && line.compare(line.size() - t.size(), t.size(), t) == 0;
    };
    return !ends_with(" \"\"") && !ends_with(" \"-\"");
}

// The first line from index from on that carries If-Range.
std::string first_conditional(const std::vector<std::string>& lines, std::size_t from) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (conditional(lines[i])) return lines[i];
    return "<no request with If-Range>";
}

TEST_F(NginxDownload, LargeFileArrivesIdentical) {
    std::string body = testnet::pattern(big, 21);
    ASSERT_TRUE(write_file(www(L"zelmora-\u00FC.bin"), body));
    auto calls = fetch(url("/zelmora-\xC3\xBC.bin"));
    expect_saved(calls, L"zelmora-\u00FC.bin", body);
    EXPECT_FALSE(exists(path(L"zelmora-\u00FC.bin.temp")));
    EXPECT_FALSE(exists(path(L"zelmora-\u00FC.bin.resume")));
    EXPECT_GE(log("/zelmora-%C3%BC.bin").size(), 4u);   // several connections
}

TEST_F(NginxDownload, NotFoundGivesFourOpeningsAndOneCallback) {
    auto calls = fetch(url("/missing.exe"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 404);
    EXPECT_EQ(calls[0].text, url("/missing.exe"));
    EXPECT_EQ(log("/missing.exe").size(), 4u);
    EXPECT_EQ(rec_.count_lines("Open Link Failed: "), 4);
    EXPECT_EQ(rec_.count_lines("Retry..."), 3);
}

TEST_F(NginxDownload, StoppedDownloadResumesAndAChangedOneRestarts) {
    std::string v1 = testnet::pattern(big, 22);
    ASSERT_TRUE(write_file(www(L"slow\\setup.bin"), v1));
    const std::string address = url("/slow/setup.bin");

    auto calls = interrupted(address, 8 << 20);
    ASSERT_EQ(calls.size(), 1u);   // exactly one callback for the stop
    EXPECT_EQ(calls[0].code, 995);
    EXPECT_TRUE(exists(path(L"setup.bin.temp")));
    EXPECT_TRUE(exists(path(L"setup.bin.resume")));
    std::size_t before = log("/slow/setup.bin").size();
    calls = fetch(address);
    expect_saved(calls, L"setup.bin", v1);
    EXPECT_GT(http_download_rate(h_), 0);   // it ran for more than a second
    // nginx logs a request when it ends, so the stopped download's requests
    // may still be logged after the count above: the resumed download's
    // requests are the ones that carry If-Range.
    std::string resumed = first_conditional(log("/slow/setup.bin"), before);
    EXPECT_EQ(resumed.find("206"), std::string("/slow/setup.bin ").size()) << resumed;
    EXPECT_EQ(resumed.find("\"bytes=0-\""), std::string::npos) << resumed;

    // Interrupted again, then the file changes on the server.
    calls = interrupted(address, 8 << 20);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 995);
    std::string v2 = testnet::pattern(big, 23);
    ASSERT_TRUE(write_file(www(L"slow\\setup.bin"), v2));
    boost::filesystem::last_write_time(boost::filesystem::path(www(L"slow\\setup.bin")),
                                       boost::filesystem::last_write_time(boost::filesystem::path(www(L"slow\\setup.bin"))) + 60);
    before = log("/slow/setup.bin").size();
    calls = fetch(address);
    expect_saved(calls, L"setup.bin", v2);
    // The stopped download resumed, so its late lines carry If-Range too,
    // but only the changed file is answered whole.
    bool whole = false;
    auto lines = log("/slow/setup.bin");
    for (std::size_t i = before; i < lines.size(); ++i)
        whole = whole || (conditional(lines[i]) && lines[i].find(" 200 ") != std::string::npos);
    EXPECT_TRUE(whole);   // If-Range failed: all anew
}

TEST_F(NginxDownload, PercentAndEscapedSeparatorAddresses) {
    std::string body = testnet::pattern(1000, 24);
    ASSERT_TRUE(write_file(www(L"100%.bin"), body));
    auto calls = fetch(url("/100%25.bin"));
    expect_saved(calls, L"100%.bin", body);

    ASSERT_TRUE(write_file(www(L"evil.bin"), body));
    calls = fetch(url("/..%5c..%5cevil.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 123);
    EXPECT_TRUE(log("/..%5c..%5cevil.bin").empty());
    std::wstring parent = folder_.substr(0, folder_.rfind(L'\\'));
    EXPECT_FALSE(exists(parent + L"\\evil.bin"));
}

}  // namespace
