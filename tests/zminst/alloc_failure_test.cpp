// The main window when memory runs short: one allocation of the window's
// thread made to fail at each point of a step in turn (this program alone
// replaces operator new). Whichever fails, the window keeps a way out: a
// rollback marked running reaches its end, and the close closes.
#include "install_fixture.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "util/private_folder.h"

namespace {

std::atomic<DWORD> g_thread{0};
std::atomic<long> g_failAt{0};
std::atomic<long> g_count{0};
std::atomic<bool> g_hit{false};

// True when this allocation is the one to fail.
bool FailsNow() {
    if (g_failAt.load() == 0 || GetCurrentThreadId() != g_thread.load()) return false;
    if (++g_count != g_failAt.load()) return false;
    g_hit = true;
    return true;
}

void* Allocate(std::size_t n) {
    if (FailsNow()) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return FailsNow() ? nullptr : std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return FailsNow() ? nullptr : std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Fails the nth allocation of the calling thread while it lives.
class FailNth {
public:
    explicit FailNth(long n) {
        g_count = 0;
        g_hit = false;
        g_thread = GetCurrentThreadId();
        g_failAt = n;
    }
    ~FailNth() { g_failAt = 0; }
    FailNth(const FailNth&) = delete;
    FailNth& operator=(const FailNth&) = delete;
    // The nth allocation came, and failed.
    static bool Hit() { return g_hit.load(); }
    static long Count() { return g_count.load(); }
};

// The setup's start, without a program: its "process" is an event that the
// test signals for the setup's end. Nothing can be terminated through it, so
// the test signals it for a stop as well.
HANDLE g_setup = nullptr;
BOOL WINAPI StartNothing(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                         LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &g_setup, 0, FALSE, DUPLICATE_SAME_ACCESS);
    info->hProcess = event;
    info->hThread = nullptr;
    return TRUE;
}

// The shared data folder of this program's windows: its download folder is
// not the whole runs' one, which their set-up removes.
std::wstring OwnDataFolder() {
    const std::wstring folder = TempFolder() + L"\\zm-alloc-data";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

class MemoryShort : public InstallRun {
protected:
    void SetUp() override {
        SetDataFolderSeam(&OwnDataFolder);
        InstallRun::SetUp();
        util::set_start_hidden_call(&StartNothing);
    }
    void TearDown() override {
        util::set_start_hidden_call(nullptr);
        EndSetup();
        InstallRun::TearDown();
        SetDataFolderSeam(nullptr);
    }
    void EndSetup() {
        if (g_setup) {
            SetEvent(g_setup);
            CloseHandle(g_setup);
            g_setup = nullptr;
        }
    }
    // A new window whose run has started its setup; the timer is the
    // test's from then on.
    bool Installing() {
        EndSetup();
        if (w_ && w_->m_hWnd) w_->DestroyWindow();
        w_.reset();  // the old window holds its download folder to its end
        w_.reset(new CInstaller);
        ::ShowWindow(w_->m_hWnd, SW_SHOWNOACTIVATE);
        SetFolder(install_);
        prompts_.clear();
        Press();
        if (!PumpUntil([this] { return g_setup != nullptr; }, 30000)) return false;
        ::KillTimer(w_->m_hWnd, kProgressTimerId);
        return w_->Installing();
    }
    // Whatever failed, a rollback marked running reaches its end and the
    // close then closes the window.
    void ExpectWayOut() {
        EXPECT_TRUE(PumpUntil([this] { return !w_->RollingBack(); }, 20000)) << "a rollback that never ends";
        const std::function<int(const Prompt&)> answer = answer_;
        answer_ = [](const Prompt& p) { return p.buttons & Ui::kMbYes ? Ui::kMbYes : Ui::kMbOk; };
        w_->PostMessage(WM_CLOSE);
        EndSetup();
        EXPECT_TRUE(PumpUntil([this] { return !w_->m_hWnd; }, 20000)) << "the close keeps the window";
        answer_ = answer;
        // What a window procedure threw waits for a message loop: none here.
        try {
            winkit::detail::RethrowPending();
        } catch (...) {
        }
    }

    // Runs step on a window whose setup runs, once with each allocation of
    // it failing in turn, until one passes with none failing.
    // A cancel also leaves the run going as it was (the question can be
    // asked again), or stopped and rolled back; never stopped with nothing
    // rolled back.
    void Sweep(const std::function<void()>& step, bool cancel) {
        bool swept = false;
        for (long n = 1; n <= 300 && !swept; ++n) {
            SCOPED_TRACE(n);
            ASSERT_TRUE(Installing());
            {
                FailNth fail(n);
                try {
                    step();
                } catch (...) {
                    // The handler's caller takes it.
                }
                swept = !FailNth::Hit();
            }
            if (cancel) {
                EXPECT_TRUE(w_->Running() || w_->RollingBack()) << "stopped, and nothing rolled back";
            }
            // A setup told to stop has ended.
            EndSetup();
            ExpectWayOut();
            if (HasFailure()) return;
        }
        EXPECT_TRUE(swept);
    }
    void SweepCancel(int kind) {
        answer_ = [](const Prompt& p) { return p.key == 101002 ? Ui::kMbYes : Ui::kMbOk; };
        Sweep([this, kind] {
            int result = 0;
            w_->QueryCancel(kind, result);
        }, true);
    }
};

// The failure step after the setup ended without its completion: the box,
// the queue's removal, the rollback's start.
TEST_F(MemoryShort, FailureStepKeepsAWayOutWhereverAnAllocationFails) {
    const std::wstring text = Text(101061);
    Sweep([&] { w_->OnFailure(text); }, false);
}

// A confirmed close, and a confirmed Cancel, while the setup runs.
TEST_F(MemoryShort, CloseKeepsAWayOutWhereverAnAllocationFails) { SweepCancel(CInstaller::kRollBackThenClose); }
TEST_F(MemoryShort, CancelKeepsAWayOutWhereverAnAllocationFails) { SweepCancel(CInstaller::kRollBackThenRestart); }

// The folder dialog that fails before it shows leaves the path field as
// it was, and nothing reaches the message loop.
TEST_F(MemoryShort, FolderDialogThatFailsLeavesThePathField) {
    const std::wstring before = w_->PathEdit().GetText();
    {
        FailNth fail(1);
        w_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PATH_EDIT, 0), 0);
        EXPECT_TRUE(FailNth::Hit());
    }
    EXPECT_FALSE(winkit::detail::HasPending()) << "the exception left the handler";
    EXPECT_EQ(w_->PathEdit().GetText(), before);
    try {
        winkit::detail::RethrowPending();
    } catch (...) {
    }
}

// The private folder's removal on its way out, short of memory at each of
// its allocations: the destructor throws nothing, and a folder it could not
// remove is left for a later try.
TEST(PrivateFolder, DestructorShortOfMemoryThrowsNothing) {
    bool swept = false;
    for (long n = 1; n <= 2000 && !swept; ++n) {
        SCOPED_TRACE(n);
        util::ferror err;
        std::unique_ptr<util::private_folder> folder(new util::private_folder(util::private_folder::make(err)));
        ASSERT_FALSE(err) << util::wide_to_utf8(err.message());
        folder->create_file(L"a.txt", GENERIC_WRITE, 0, err);
        ASSERT_FALSE(err);
        const std::wstring path = folder->path();
        {
            FailNth fail(n);
            folder.reset();
            swept = !FailNth::Hit();
        }
        if (swept) {
            EXPECT_FALSE(Exists(path));
        }
        RemoveTree(path);
    }
    EXPECT_TRUE(swept);
}

}  // namespace
