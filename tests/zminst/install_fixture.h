// The fixture of the whole runs of the main window: a loopback server serving
// the signed stand-in setup, the prompt seam answered by the test, a run's
// own folders, and the helpers that pump the window's messages.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <shlobj.h>

#include "checks.h"
#include "finish.h"
#include "ipc/ipc_manager.h"
#include "installer.h"
#include "languages.h"
#include "names.h"
#include "folder_link.h"
#include "net/script_server.h"
#include "prompt.h"
#include "security_store.h"
#include "signing/signed_setup.h"
#include "startup.h"
#include "trace_lines.h"
#include "trace_pause.h"
#include "test_settings.h"
#include "ui/messagebox.h"
#include "ui/translator.h"
#include "ui/winkit/module.h"
#include "ui/winkit/window.h"
#include "util/access_list.h"
#include "util/folder.h"
#include "util/process.h"
#include "util/registry.h"
#include "util/seams.h"
#include "util/shell_open.h"
#include "util/system.h"
#include "util/string_conv.h"
#include "zminst/seams.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace {

const char kSetupPath[] = "/download/zelmora/setups/Zelmora_setup.exe";
// What the stand-in setup logs: its command line, /dir=, /lang=, its own
// path, that file's size, TEMP and TMP.
const std::size_t kLogLines = 7;

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        RegisterLanguages();
        ASSERT_TRUE(zm_test::trust_test_authority());
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

struct Prompt {
    int key;
    zminst::box_kind kind;
    std::wstring text;
    int buttons;
};

// The shipped English text of a key, up to its first placeholder.
inline std::wstring Text(int key) {
    const std::wstring t = Ui::Tr(std::to_wstring(key) + L",");
    return t.substr(0, t.find(L"%s"));
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline void Put(const std::wstring& path, const std::string& bytes) {
    std::ofstream(path.c_str(), std::ios::binary) << bytes;
}

inline std::vector<std::string> Lines(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

inline std::wstring TempFolder() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring t = tmp;
    if (!t.empty() && t.back() == L'\\') t.pop_back();
    return t;
}

// The system's own Temp folder, where the setup's private copy is made.
inline std::wstring SystemTemp() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    return std::wstring(buffer, n) + L"\\Temp";
}

inline std::wstring FolderOf(const std::string& utf8_path) {
    const std::wstring path = util::utf8_to_wide(utf8_path);
    return path.substr(0, path.find_last_of(L'\\'));
}

inline bool SameText(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

// The setup's command line as logged: its own program quoted (the path the
// system gives back may differ in case only), a blank and the parameters,
// nothing else.
inline void ExpectCommandLine(const std::vector<std::string>& log, const std::wstring& folder) {
    ASSERT_EQ(log.size(), kLogLines);
    const std::string& line = log[0];
    const std::size_t end = line.find('"', 1);
    ASSERT_TRUE(line[0] == '"' && end != std::string::npos) << line;
    EXPECT_TRUE(SameText(util::utf8_to_wide(line.substr(1, end - 1)), util::utf8_to_wide(log[3]))) << line;
    EXPECT_EQ(line.substr(end + 1), " /verysilent /dir=\"" + util::wide_to_utf8(folder) + "\" /lang=en");
}

int g_quit = -1;

// Runs the window's messages until done() holds; a message box would do the
// same while it is open.
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms = 60000) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                g_quit = static_cast<int>(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (GetTickCount() - start > ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

inline void PumpFor(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

class InstallRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ui::CTranslator::Instance().SetLanguage("en"));
        g_quit = -1;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = TempFolder() + L"\\zm-run-" + util::utf8_to_wide(name);
        RemoveTree(root_);
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
        install_ = root_ + L"\\Kavro Zelmora";
        download_ = util::common_data_path(L"Download");
        RemoveTree(download_);
        HKEY key = nullptr;
        if (clears_installed_version_ &&
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zelmora", 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) ==
                ERROR_SUCCESS) {
            RegDeleteValueW(key, L"Installed Version");
            RegCloseKey(key);
        }

        signed_ = zm_test::read_bytes(zm_test::signed_folder() + L"signed.exe");
        ASSERT_FALSE(signed_.empty());
        Serve(signed_);
        zm_test::SetSetupUrl(server_.url(kSetupPath));
        zm_test::SetExpectedPublisher(zm_test::expected_publisher());
        log_ = root_ + L"\\setup.log";
        SetEnvironmentVariableW(L"ZM_TEST_SETUP_LOG", log_.c_str());
        SetEnvironmentVariableW(L"ZM_TEST_SETUP_SCENARIO", nullptr);
        // The stand-in setup reads them in its environment.
        util::seams::set_account_names(
            [](const std::wstring& name) { return name.compare(0, 14, L"ZM_TEST_SETUP_") == 0; });

        zminst::seams::set_prompt([this](int key, zminst::box_kind kind, const std::wstring& text, int buttons) {
            prompts_.push_back(Prompt{key, kind, text, buttons});
            if (answer_) return answer_(prompts_.back());
            return buttons & Ui::kMbOk ? static_cast<int>(Ui::kMbOk) : static_cast<int>(Ui::kMbNo);
        });
        // Wine gives every folder to its user and keeps no list a folder is
        // made with: an install folder is the administrators' here unless a
        // case judges it itself.
        zminst::seams::set_folder_trust([](HANDLE) { return util::folder_trust::admins_only; });
        w_.reset(new CInstaller);
        ASSERT_NE(w_->m_hWnd, nullptr);
        ::ShowWindow(w_->m_hWnd, SW_SHOWNOACTIVATE);
        SetFolder(install_);
        PumpFor(50);
    }
    void TearDown() override {
        if (w_ && w_->m_hWnd) {
            // Nothing may be left running when the window goes.
            zminst::seams::set_prompt([](int, zminst::box_kind, const std::wstring&, int) { return Ui::kMbYes; });
            w_->StopTasks();
            w_->DestroyWindow();
        }
        w_.reset();
        zminst::seams::set_prompt(zminst::seams::prompt_fn());
        zminst::seams::set_folder_trust(nullptr);
        PumpFor(20);
        SetEnvironmentVariableW(L"ZM_TEST_SETUP_LOG", nullptr);
        SetEnvironmentVariableW(L"ZM_TEST_SETUP_SCENARIO", nullptr);
        util::seams::set_account_names(nullptr);
        RemoveTree(download_);
    }

    void Serve(const std::string& body, int status = 200, int pace = 0) {
        testnet::resource r;
        r.body = body;
        r.status = status;
        r.pace_ms = pace;
        // A new body is a new file to the downloader.
        r.etag = "\"" + std::to_string(++version_) + "\"";
        server_.set(kSetupPath, r);
    }
    void SetFolder(const std::wstring& folder) { SetWindowTextW(w_->PathEdit().GetEdit(), folder.c_str()); }
    // The window closed as it stands (gone before the next is made), and a
    // new one in its place.
    void NewWindow() {
        if (w_) w_->DestroyWindow();
        w_.reset();
        // Wine gives every folder to its user and keeps no list a folder is
        // made with: an install folder is the administrators' here unless a
        // case judges it itself.
        zminst::seams::set_folder_trust([](HANDLE) { return util::folder_trust::admins_only; });
        w_.reset(new CInstaller);
        ASSERT_NE(w_->m_hWnd, nullptr);
        ::ShowWindow(w_->m_hWnd, SW_SHOWNOACTIVATE);
        SetFolder(install_);
        PumpFor(50);
    }
    void Scenario(const std::string& lines) {
        const std::wstring file = root_ + L"\\scenario.txt";
        Put(file, lines);
        SetEnvironmentVariableW(L"ZM_TEST_SETUP_SCENARIO", file.c_str());
    }
    std::string At(const wchar_t* name) const { return util::wide_to_utf8(root_ + L"\\" + name); }
    void Press() { w_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MAIN_BUTTON, 0), 0); }
    void PressCancel() { w_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CANCEL_BUTTON, 0), 0); }
    bool OnPage(int page) const { return w_->m_hWnd && (w_->GetState() & 0x3F) == page; }
    bool Finished() { return PumpUntil([this] { return OnPage(kStateFinished); }); }
    bool BackAtStart() {
        return PumpUntil([this] { return OnPage(kStateStart) && !w_->Running() && !w_->RollingBack(); });
    }
    bool Prompted() {
        return PumpUntil([this] { return !prompts_.empty(); });
    }
    bool CloseEnabled() const { return IsWindowEnabled(w_->GetTitleBar().GetCloseButton()->m_hWnd) != FALSE; }
    std::vector<int> Keys() const {
        std::vector<int> keys;
        for (const Prompt& p : prompts_) keys.push_back(p.key);
        return keys;
    }
    std::size_t Requests() const { return server_.requests(kSetupPath).size(); }
    std::wstring DownloadedSetup() const { return download_ + L"\\Zelmora_setup.exe"; }

    testnet::script_server server_;
    std::unique_ptr<CInstaller> w_;
    std::vector<Prompt> prompts_;
    std::function<int(const Prompt&)> answer_;
    std::wstring root_, install_, download_, log_;
    std::string signed_;
    int version_ = 0;
    // Cases that run beside other programs leave the shared value alone
    // (and answer the question it brings).
    bool clears_installed_version_ = true;
};

}  // namespace
