// The WinINet sender against loopback servers (tests/tracking/https_server.py,
// started as a Linux process): HTTPS with a certificate that the test adds to
// the machine's root store, HTTPS with an unknown certificate, plain HTTP.
#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tracking/web_request.h"
#include "util/file.h"
#include "util/folder.h"

namespace {

using googleanalytics::send_web_request;
using googleanalytics::web_request;
using googleanalytics::web_response;

// Wine shows the Linux file system as drive Z:.
std::wstring windows_path(const std::string& unix_path) {
    // Prefixes "Z:" and turns each '/' into '\', so /tmp/w becomes Z:\tmp\w; each byte is widened
    // on its own, so only single-byte paths map correctly.
    std::wstring out = L"Z:";
    for (char c : unix_path) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    return out;
}

class Servers {
public:
    // Makes a work folder named by process id and tick count, starts the server script on it,
    // waits for its port file and adds its certificate to the root store. It returns false with a
    // reason in problem at the first step that fails.
    bool start(std::string& problem) {
        unix_dir_ = std::string(ZM_TEST_WORK_DIR) + "/https-" + std::to_string(GetCurrentProcessId()) +
                    "-" + std::to_string(GetTickCount());
        dir_ = windows_path(unix_dir_);
        if (!CreateDirectoryW(dir_.c_str(), nullptr)) return fail(problem, "no work folder");
        // The server keeps running while this alive file exists; the destructor deletes it to stop
        // the server.
        util::write_file(dir_ + L"\\alive", "1");
        std::wstringstream cmd;
        cmd << L"\"" << windows_path(ZM_TEST_PYTHON) << L"\" \"" << ZM_TEST_SERVER_SCRIPT << L"\" \""
            << ZM_TEST_OPENSSL << L"\" \"" << std::wstring(unix_dir_.begin(), unix_dir_.end()) << L"\"";
        std::wstring line = cmd.str();
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return fail(problem, "cannot start the server: " + std::to_string(GetLastError()));
        // The handles are closed at once; the server is stopped through the alive file, not
        // through its process.
        if (pi.hProcess) CloseHandle(pi.hProcess);
        if (pi.hThread) CloseHandle(pi.hThread);

        std::string ready;
        // Polls up to 400 times at 50 ms, about 20 s. The file can exist before its text is
        // written, so an empty read goes around again without sleeping.
        for (int i = 0; i < 400 && ready.empty(); ++i) {
            if (GetFileAttributesW((dir_ + L"\\ready").c_str()) != INVALID_FILE_ATTRIBUTES)
                util::read_file(dir_ + L"\\ready", ready);
            else
                Sleep(50);
        }
        if (ready.empty()) return fail(problem, "the server did not come up");
        std::istringstream ports(ready);
        // Three ports in order: trusted HTTPS, untrusted HTTPS and plain HTTP.
        ports >> trusted >> untrusted >> plain;

        std::string der;
        util::read_file(dir_ + L"\\trusted.der", der);
        // The machine's root store, through its registry key: Wine opens
        // "ROOT" by name as a copy in memory that its chain engine never sees.
        // Wine runs elevated, so the key is writable.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\SystemCertificates\\Root",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_key_, nullptr) != ERROR_SUCCESS)
            return fail(problem, "no root key");
        root_ = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, root_key_);
        if (!root_) return fail(problem, "no root store: " + std::to_string(GetLastError()));
        // REPLACE_EXISTING overwrites a copy left from an earlier run; cert_ receives the context
        // that the destructor uses to remove it.
        if (!CertAddEncodedCertificateToStore(root_, X509_ASN_ENCODING,
                                              reinterpret_cast<const BYTE*>(der.data()),
                                              static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, &cert_))
            return fail(problem, "the certificate was refused: " + std::to_string(GetLastError()));
        // Written out now, before anything in this process builds a chain.
        CertControlStore(root_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        return true;
    }
    // Removes the certificate before closing the store and key, then stops the server before
    // deleting its folder; removal errors are ignored.
    ~Servers() {
        if (cert_) CertDeleteCertificateFromStore(cert_);  // frees the context too
        if (root_) CertCloseStore(root_, 0);
        if (root_key_) RegCloseKey(root_key_);
        if (!dir_.empty()) {
            DeleteFileW((dir_ + L"\\alive").c_str());
            Sleep(300);  // the server looks every 0.2 s
            util::ferror ignored;
            util::remove_tree(dir_, ignored);
        }
    }
    unsigned short trusted = 0, untrusted = 0, plain = 0;

private:
    static bool fail(std::string& problem, const std::string& text) {
        problem = text;
        return false;
    }
    std::string unix_dir_;
    std::wstring dir_;
    HKEY root_key_ = nullptr;
    HCERTSTORE root_ = nullptr;
    PCCERT_CONTEXT cert_ = nullptr;
};

class SenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        servers = new Servers();
        // A failure stays in problem, so each test's SetUp fails with that text instead of using
        // unset ports.
        if (!servers->start(problem)) return;
    }
    static void TearDownTestSuite() {
        delete servers;
        servers = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(problem.empty()) << problem; }

    // Other fields keep their defaults, so secure is on and the body is empty unless a test sets
    // them.
    static web_request request(unsigned short port, const std::string& object) {
        web_request r;
        r.server = "127.0.0.1";
        r.object = object;
        r.port = port;
        return r;
    }

    // Shared by every test in the suite and started once in SetUpTestSuite.
    static Servers* servers;
    static std::string problem;
};
Servers* SenderTest::servers = nullptr;
std::string SenderTest::problem;

TEST_F(SenderTest, PostsOverHttpsToATrustedServer) {
    web_request r = request(servers->trusted, "/collect");
    r.body = "v=1&t=event&el=a+b%26c";
    web_response response;
    // Starts with an error set, to show that a successful send clears it.
    util::native_error error(1, L"old");
    send_web_request(r, response, error);
    EXPECT_FALSE(error) << error.code();
    EXPECT_EQ(response.status, 200);
    // The server echoes the method and path, the X-Test header (empty here) and the body, one per
    // line.
    EXPECT_EQ(response.body, "POST /collect\nX-Test: \nv=1&t=event&el=a+b%26c");
    EXPECT_NE(response.headers.find("HTTP/1.0 200"), std::string::npos) << response.headers;
    EXPECT_NE(response.headers.find("X-Echo: yes\r\n"), std::string::npos) << response.headers;
}

TEST_F(SenderTest, AnswersOfAnyStatusAndSkippedResponses) {
    web_request r = request(servers->trusted, "/status/500");
    r.body = "x=1";
    web_response response;
    util::native_error error;
    send_web_request(r, response, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "POST /status/500\nX-Test: \nx=1");

    r.object = "/status/404";
    // With skip_response the status still comes back, but the body and headers stay empty.
    r.skip_response = true;
    send_web_request(r, response, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(response.headers.empty());
}

TEST_F(SenderTest, GetWithHeadersAndPlainHttp) {
    web_request r = request(servers->trusted, "/get");
    r.use_get = true;
    r.headers = "X-Test: seen\r\n";
    web_response response;
    util::native_error error;
    send_web_request(r, response, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(response.body, "GET /get\nX-Test: seen\n");

    r = request(servers->plain, "/plain");
    r.secure = false;
    r.body = "p=1";
    // response and error are reused from the GET, so the body check also shows that they are
    // overwritten.
    send_web_request(r, response, error);
    EXPECT_FALSE(error) << error.code();
    EXPECT_EQ(response.body, "POST /plain\nX-Test: \np=1");
}

TEST_F(SenderTest, AnUnknownCertificateFails) {
    web_request r = request(servers->untrusted, "/collect");
    r.body = "v=1";
    web_response response;
    util::native_error error;
    send_web_request(r, response, error);
    ASSERT_TRUE(error);
    // The untrusted server's certificate is not in the root store, so the connection is refused
    // with this code.
    EXPECT_EQ(error.code(), ERROR_INTERNET_INVALID_CA) << error.code();
    EXPECT_EQ(error.message(), L"Send http request failed");
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());

    // HTTPS to the plain server fails as well: nothing is sent in the clear.
    r = request(servers->plain, "/collect");
    send_web_request(r, response, error);
    EXPECT_TRUE(error);
}

TEST_F(SenderTest, NothingListening) {
    // The plain server's port on another loopback address has no listener.
    web_request r = request(servers->plain, "/collect");
    // Same port on another loopback address, where nothing listens.
    r.server = "127.0.0.2";
    r.secure = false;
    web_response response;
    util::native_error error;
    send_web_request(r, response, error);
    EXPECT_TRUE(error);
    EXPECT_EQ(response.status, 0);
}

TEST(SenderPort, FollowsTheScheme) {
    web_request r;
    // With port 0 the port follows the scheme, 443 for secure and 80 for plain; a port that is set
    // wins.
    EXPECT_EQ(googleanalytics::detail::connect_port(r), 443);
    r.secure = false;
    EXPECT_EQ(googleanalytics::detail::connect_port(r), 80);
    r.port = 8080;
    EXPECT_EQ(googleanalytics::detail::connect_port(r), 8080);
}

}  // namespace
