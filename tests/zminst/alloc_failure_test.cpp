// The main window when memory runs short: one allocation of the window's
// thread made to fail at each point of a step in turn (this program alone
// replaces operator new). Whichever fails, the window keeps a way out: the
// run ends or goes on by itself, a rollback marked running reaches its end,
// and the close closes. Each process keeps its queues and download folders
// in a folder of its own, so that the cases run side by side.
#include "install_fixture.h"

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "ipc/progress_data.h"
#include "langeuageSwitch.h"
#include "resource.h"
#include "thread/delayed_event_loop.h"
#include "tests/ui/gui_support.h"
#include "thread/event_loop.h"
#include "ui/winkit/dialog.h"
#include "util/private_folder.h"
#include "zminst/seams.h"
#include "ui/winkit/seams.h"
#include "util/seams.h"
#include "ipc/seams.h"

namespace {

std::atomic<DWORD> g_thread{0};
std::atomic<long> g_failAt{0};
std::atomic<long> g_count{0};
std::atomic<bool> g_hit{false};

// The window whose step under test ends once it holds (the allocations
// after it are another step's, swept on its own), and what it waits for.
CInstaller* g_stepWindow = nullptr;
bool (*g_stepEnded)(const CInstaller&) = nullptr;
// The run has been marked ended: a failure step's rest is swept with it.
bool RunStopped(const CInstaller& w) { return !w.Running(); }
// The finish owes the shared folder its grant: what follows it is the
// download folder's removal and the setup copy's.
bool GrantOwed(const CInstaller& w) { return w.GrantOwed(); }

// True when this allocation is the one to fail.
bool FailsNow() {
    if (g_failAt.load() == 0 || GetCurrentThreadId() != g_thread.load()) return false;
    if (g_stepWindow && g_stepEnded(*g_stepWindow)) {
        g_failAt = 0;
        return false;
    }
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

// On a display without a window manager (the test command's virtual one),
// Wine waits two seconds for the manager to withdraw each top-level window
// that is hidden or destroyed, and the sweeps make and end a window for
// most of their cases. This program's windows are left unmanaged (Wine's
// setting for one program, read when its display driver starts: set before
// any window is made); elsewhere the key means nothing.
const bool g_unmanaged = [] {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring name(self, n);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + name + L"\\X11 Driver").c_str(), 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const wchar_t no[] = L"N";
    const bool set = RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(no), sizeof no) ==
                     ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}();

// Fails the nth allocation of the calling thread while it lives.
class FailNth {
public:
    explicit FailNth(long n) {
        g_count = 0;
        g_hit = false;
        g_thread = GetCurrentThreadId();
        g_failAt = n;
    }
    ~FailNth() {
        g_failAt = 0;
        g_stepWindow = nullptr;
    }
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

// The shared data folder of this process's windows and queues: neither the
// whole runs' one nor another case's.
std::wstring OwnDataFolder() {
    const std::wstring folder = TempFolder() + L"\\zm-alloc-data-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::string OwnQueueName() { return "Setup_zm-alloc-" + std::to_string(GetCurrentProcessId()); }

class OwnQueues : public ::testing::Environment {
public:
    void SetUp() override {
        ipc::seams::set_queue_data_folder(&OwnDataFolder);
        ipc::seams::set_setup_queue_name(&OwnQueueName);
    }
    void TearDown() override { RemoveTree(OwnDataFolder()); }
};
::testing::Environment* const g_queues = ::testing::AddGlobalTestEnvironment(new OwnQueues);

// The process's environment, small and the same wherever the sweeps run,
// while it lives: the setup's start makes the setup's environment from it
// with allocations for every variable, so that a runner's many variables
// would multiply the cases. Kept: the machine's own variables, those the
// system gives every process (its folders and names, the search path, which
// the start drops as it names a place), Wine's own and the tests' own;
// what the shell that started the tests exported goes.
class SmallEnvironment {
public:
    SmallEnvironment() {
        saved_ = Entries();
        const std::vector<std::wstring> machine = MachineNames();
        for (const std::wstring& e : saved_) {
            const std::wstring name = Name(e);
            if (!Kept(name, machine)) SetEnvironmentVariableW(name.c_str(), nullptr);
        }
    }
    ~SmallEnvironment() {
        for (const std::wstring& e : Entries()) SetEnvironmentVariableW(Name(e).c_str(), nullptr);
        for (const std::wstring& e : saved_) {
            const std::size_t eq = Name(e).size();
            SetEnvironmentVariableW(e.substr(0, eq).c_str(), e.c_str() + eq + 1);
        }
    }
    SmallEnvironment(const SmallEnvironment&) = delete;
    SmallEnvironment& operator=(const SmallEnvironment&) = delete;

private:
    // "NAME=value" entries; those of the drives' current folders ("=C:")
    // are left alone.
    static std::vector<std::wstring> Block(const wchar_t* block) {
        std::vector<std::wstring> out;
        for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1)
            if (*e != L'=' && std::wcschr(e, L'=')) out.push_back(e);
        return out;
    }
    static std::vector<std::wstring> Entries() {
        wchar_t* block = GetEnvironmentStringsW();
        std::vector<std::wstring> out = Block(block);
        FreeEnvironmentStringsW(block);
        return out;
    }
    static std::vector<std::wstring> MachineNames() {
        std::vector<std::wstring> names;
        HMODULE userenv = LoadLibraryW(L"userenv.dll");
        using create_fn = BOOL(WINAPI*)(void**, HANDLE, BOOL);
        using destroy_fn = BOOL(WINAPI*)(void*);
        const auto create =
            reinterpret_cast<create_fn>(reinterpret_cast<void*>(GetProcAddress(userenv, "CreateEnvironmentBlock")));
        const auto destroy =
            reinterpret_cast<destroy_fn>(reinterpret_cast<void*>(GetProcAddress(userenv, "DestroyEnvironmentBlock")));
        void* block = nullptr;
        if (create && destroy && create(&block, nullptr, FALSE)) {
            for (const std::wstring& e : Block(static_cast<const wchar_t*>(block))) names.push_back(Name(e));
            destroy(block);
        }
        if (userenv) FreeLibrary(userenv);
        return names;
    }
    static std::wstring Name(const std::wstring& entry) { return entry.substr(0, entry.find(L'=')); }
    static bool Kept(const std::wstring& name, const std::vector<std::wstring>& machine) {
        // What the system (and Wine) sets for every process, its folders
        // looked up through these names.
        static const wchar_t* const windows[] = {
            L"TEMP", L"TMP", L"USERPROFILE", L"APPDATA", L"LOCALAPPDATA", L"USERNAME", L"USERDOMAIN",
            L"HOMEDRIVE", L"HOMEPATH", L"PATH", L"PATHEXT", L"COMSPEC", L"SYSTEMROOT", L"WINDIR", L"SYSTEMDRIVE",
            L"ALLUSERSPROFILE", L"PROGRAMDATA", L"PUBLIC", L"PROGRAMFILES", L"PROGRAMFILES(X86)", L"PROGRAMW6432",
            L"COMMONPROGRAMFILES", L"COMMONPROGRAMFILES(X86)", L"COMMONPROGRAMW6432", L"COMPUTERNAME", L"OS",
            L"NUMBER_OF_PROCESSORS", L"PROCESSOR_ARCHITECTURE", L"PROCESSOR_IDENTIFIER", L"PROCESSOR_LEVEL",
            L"PROCESSOR_REVISION"};
        for (const std::wstring& m : machine)
            if (SameText(m, name)) return true;
        for (const wchar_t* w : windows)
            if (SameText(w, name)) return true;
        return name.compare(0, 4, L"WINE") == 0 || name.compare(0, 8, L"ZM_TEST_") == 0;
    }

    std::vector<std::wstring> saved_;
};

// Posts to the window go on as ever, but for the one closure held back
// (the first after `skip` others) for the test to hand over itself.
std::atomic<int> g_holdAfter{-1};
std::atomic<WPARAM> g_held{0};
BOOL WINAPI HoldingPost(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INVOKE_CLOSURE && g_holdAfter.load() >= 0 && g_holdAfter-- == 0) {
        g_held = wp;
        return TRUE;
    }
    return PostMessageW(window, message, wp, lp);
}

// The thanks page's opening: the step after finishing has run.
std::atomic<int> g_thanksOpened{0};
bool CountThanks(const std::wstring&) {
    ++g_thanksOpened;
    return true;
}

class MemoryShort : public InstallRun {
protected:
    void SetUp() override {
        environment_.reset(new SmallEnvironment);
        zminst::seams::set_data_folder(&OwnDataFolder);
        clears_installed_version_ = false;
        InstallRun::SetUp();
        util::seams::set_create_process(&StartNothing);
        zminst::seams::set_post(&HoldingPost);
        util::seams::set_shell_open(&CountThanks);
        zminst::seams::set_rollback_pause([](unsigned) { return 1u; });
        answer_ = &AnswerYes;
        // What the folder held before a run stays, whatever the run does.
        Put(root_ + L"\\kept.txt", "before");
    }
    void TearDown() override {
        zminst::seams::set_rollback_pause(nullptr);
        util::seams::set_shell_open(nullptr);
        zminst::seams::set_post(nullptr);
        g_holdAfter = -1;
        util::seams::set_create_process(nullptr);
        EndSetup();
        InstallRun::TearDown();
        zminst::seams::set_data_folder(nullptr);
        environment_.reset();
    }
    // The questions are answered Yes (an installed version another program
    // recorded meanwhile included), the boxes OK.
    static int AnswerYes(const Prompt& p) { return p.buttons & Ui::kMbYes ? Ui::kMbYes : Ui::kMbOk; }
    // A new window on the start page; the old one holds its download folder
    // to its end. Its download folder holds today's download, as after an
    // earlier run (a finish removes the folder): a press installs at once.
    void NewWindow() {
        EndSetup();
        if (w_ && w_->m_hWnd) w_->DestroyWindow();
        w_.reset();
        w_.reset(new CInstaller);
        ::ShowWindow(w_->m_hWnd, SW_SHOWNOACTIVATE);
        SetFolder(install_);
        prompts_.clear();
        if (!Exists(KeptDownload())) Put(KeptDownload(), signed_);
    }
    // Today's download, which a later press installs without downloading.
    static std::wstring DownloadFolder() { return OwnDataFolder() + L"\\KavroZM\\Download"; }
    static std::wstring KeptDownload() { return DownloadFolder() + L"\\Zelmora_setup.exe"; }
    // The sweep's window: the last one while its run has ended and it is not
    // on the final page, else a new one. Its download of today is deleted
    // when asked, so that the next press downloads again; else it is there,
    // as a run refused or stopped before it may have left none.
    void ReadyWindow(bool freshDownload) {
        if (!w_ || !w_->m_hWnd || !Ended() || OnPage(kStateFinished)) NewWindow();
        if (freshDownload)
            DeleteFileW(KeptDownload().c_str());
        else if (!Exists(KeptDownload()))
            Put(KeptDownload(), signed_);
        prompts_.clear();
    }
    // The closures a press has posted: the download's end (the install step
    // or the download's failure), then the setup's start after the snapshot.
    enum class Posted { downloadEnd, setupStart };
    // A press whose run has posted that closure, held back: the test hands
    // it over. The setup's start comes first when today's download is kept.
    WPARAM HeldClosure(Posted which) {
        const bool download = which == Posted::downloadEnd;
        ReadyWindow(download);
        g_held = 0;
        g_holdAfter = download || !Exists(KeptDownload()) ? static_cast<int>(which) : 0;
        Press();
        PumpUntil([] { return g_held.load() != 0; }, 30000);
        g_holdAfter = -1;
        return g_held.exchange(0);
    }
    // A run still going is cancelled (Yes), and its rollback ends.
    void EndRun() {
        if (w_->Running()) PressCancel();
        EndSetup();
        EXPECT_TRUE(PumpUntil([this] { return Ended(); }, 20000)) << "a cancelled run that never ends";
    }
    // Queues a record as the setup does.
    static void Send(int type, int value) {
        progress_data record;
        record.type = type;
        record.value = value;
        ASSERT_TRUE(detail::ipc_manager().send(GetSetupQueueName(), detail::encode_progress_data(record)));
    }
    void Tick() { w_->SendMessage(WM_TIMER, kProgressTimerId, 0); }
    bool Ended() const { return !w_->Running() && !w_->RollingBack(); }
    // The run ends by itself, or goes on to its setup's start.
    void ExpectEndsOrGoesOn() {
        EXPECT_TRUE(PumpUntil([this] { return Ended() || g_setup != nullptr; }, 20000))
            << "the run waits for good";
    }
    // The timer's again: the run's own steps see to its end.
    void ExpectEndsByItself() {
        ::SetTimer(w_->m_hWnd, kProgressTimerId, 100, nullptr);
        EXPECT_TRUE(PumpUntil([this] { return Ended(); }, 20000)) << "the run never ends";
    }
    void ExpectFolderKept() {
        EXPECT_TRUE(Exists(root_ + L"\\kept.txt")) << "what the folder held before the run is gone";
        for (const std::wstring& made : made_)
            EXPECT_TRUE(Exists(made)) << "what an install folder held before its run is gone";
    }
    void EndSetup() {
        if (g_setup) {
            SetEvent(g_setup);
            CloseHandle(g_setup);
            g_setup = nullptr;
        }
    }
    // A new window whose run has started its setup; the timer is the
    // test's from then on. Asked to, the run goes to the other of two
    // folders than the run before, each with a file made after the runs
    // before: a rollback of an earlier run's snapshot would remove one.
    bool Installing(bool reuse = false, bool nextFolder = false) {
        if (reuse)
            ReadyWindow(false);
        else
            NewWindow();
        if (nextFolder) {
            ++runs_;
            for (const std::wstring& folder : {install_, install_ + L" 2"}) {
                CreateDirectoryW(folder.c_str(), nullptr);
                made_.push_back(folder + L"\\made-" + std::to_wstring(runs_) + L".txt");
                Put(made_.back(), "made");
            }
            SetFolder(runs_ % 2 ? install_ : install_ + L" 2");
        }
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

    // What a case leaves that the next case's step could see: the page, the
    // run's marks, the setup and the buttons.
    struct RunMark {
        int state;
        bool running, installing, cancelled, rollingBack, stage, grantOwed, setup, cancelEnabled, closeEnabled;
        bool operator==(const RunMark& o) const {
            return state == o.state && running == o.running && installing == o.installing &&
                   cancelled == o.cancelled && rollingBack == o.rollingBack && stage == o.stage &&
                   grantOwed == o.grantOwed && setup == o.setup && cancelEnabled == o.cancelEnabled &&
                   closeEnabled == o.closeEnabled;
        }
    };
    RunMark Mark() const {
        return RunMark{w_->GetState(),    w_->Running(),     w_->Installing(),
                       w_->Cancelled(),   w_->RollingBack(), w_->InComponentStage(),
                       w_->GrantOwed(),   g_setup != nullptr,
                       IsWindowEnabled(w_->CancelButton().m_hWnd) != FALSE, CloseEnabled()};
    }

    // Runs step on a window whose setup runs, once with each allocation of
    // it failing in turn, until one passes with none failing.
    // A cancel also leaves the run going as it was (the question can be
    // asked again), or stopped and rolled back; never stopped with nothing
    // rolled back.
    // A case that leaves the run exactly as it found it hands it to the next
    // case, which asks again: the last case, with nothing failing, then
    // shows that way out. A run that ended by itself on the start page
    // leaves its window to the next case's run; any other run is ended by
    // the close, and the next case takes a new window.
    void Sweep(const std::function<void()>& step, bool cancel, bool setupEnded = false) {
        bool swept = false;
        bool handed = false;
        for (long n = 1; n <= 300 && !swept; ++n) {
            SCOPED_TRACE(n);
            if (!handed) {
                ASSERT_TRUE(Installing(true, true));
                if (setupEnded) EndSetup();
            }
            const RunMark before = Mark();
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
            handed = !swept && w_->m_hWnd && Mark() == before;
            if (handed) continue;
            // A setup told to stop has ended.
            EndSetup();
            EXPECT_TRUE(PumpUntil([this] { return !w_->m_hWnd || !w_->RollingBack(); }, 20000))
                << "a rollback that never ends";
            ExpectFolderKept();
            if (!w_->m_hWnd || !Ended() || !OnPage(kStateStart)) ExpectWayOut();
            if (HasFailure()) return;
        }
        EXPECT_TRUE(swept);
        if (w_->m_hWnd) ExpectWayOut();
        ExpectFolderKept();
    }
    // For n = 1, 2, ...: arrange, then the step with the nth allocation of
    // the window's thread failing, counted from the step's start, then the
    // check of what it left; until a step passes with none failing.
    void SweepStep(const std::function<void()>& arrange, const std::function<void()>& step,
                   const std::function<void()>& check, long limit = 1000) {
        bool swept = false;
        for (long n = 1; n <= limit && !swept; ++n) {
            SCOPED_TRACE(n);
            arrange();
            if (HasFatalFailure()) return;
            {
                FailNth fail(n);
                try {
                    step();
                } catch (...) {
                    // The handler's caller takes it.
                }
                swept = !FailNth::Hit();
            }
            try {
                winkit::detail::RethrowPending();
            } catch (...) {
            }
            check();
            ExpectFolderKept();
            if (HasFailure()) return;
        }
        EXPECT_TRUE(swept);
    }
    // A closure held back from a press, handed over with each of its
    // allocations failing in turn; the last window's close closes.
    void SweepPostedStep(Posted which, const std::function<void()>& check) {
        WPARAM closure = 0;
        SweepStep([&] { ASSERT_NE(closure = HeldClosure(which), 0u) << "nothing was posted"; },
                  [&] { w_->SendMessage(WM_INVOKE_CLOSURE, closure, 0); },
                  [&] {
                      check();
                      EndRun();
                  });
        ExpectWayOut();
    }
    std::unique_ptr<SmallEnvironment> environment_;
    // The runs of a sweep into its two folders, and the files made there.
    long runs_ = 0;
    std::vector<std::wstring> made_;
    void SweepCancel(int kind) {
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
    Sweep([&] { w_->OnFailure(text); }, false, true);
}

// A confirmed close, and a confirmed Cancel, while the setup runs.
TEST_F(MemoryShort, CloseKeepsAWayOutWhereverAnAllocationFails) { SweepCancel(CInstaller::kRollBackThenClose); }
TEST_F(MemoryShort, CancelKeepsAWayOutWhereverAnAllocationFails) { SweepCancel(CInstaller::kRollBackThenRestart); }

// The steps handed to the window: the download's failure, the install step
// at the download's end, the setup's start after the snapshot. A step that
// cannot run ends its run through the failure step; a run marked installing
// has its own snapshot to roll back, and nothing else.
TEST_F(MemoryShort, DownloadFailureStepEndsItsRunWhereverAnAllocationFails) {
    Serve("", 404);
    SweepPostedStep(Posted::downloadEnd, [this] {
        EXPECT_TRUE(PumpUntil([this] { return Ended(); }, 20000)) << "the run waits for good";
    });
}

TEST_F(MemoryShort, InstallStepEndsOrGoesOnWhereverAnAllocationFails) {
    SweepPostedStep(Posted::downloadEnd, [this] { ExpectEndsOrGoesOn(); });
}

TEST_F(MemoryShort, SetupStartEndsOrGoesOnWhereverAnAllocationFails) {
    SweepPostedStep(Posted::setupStart, [this] { ExpectEndsOrGoesOn(); });
}

// A tick of the timer: a record leaves the queue only once acted on, the
// setup's end is judged again on the next tick, and the finish owes the
// shared folder its access list until the step after it pays, and the
// finish removes its download folder.
TEST_F(MemoryShort, TickLosesNoRecordOfTheRefusedStage) {
    SweepStep([this] {
        ASSERT_TRUE(Installing(true));
        Send(3, 10);
    },
              [this] { Tick(); },
              [this] {
                  Tick();
                  EXPECT_TRUE(w_->InComponentStage()) << "the stage was not seen";
                  EndSetup();
                  ExpectEndsByItself();
              });
    ExpectWayOut();
}

TEST_F(MemoryShort, TickLosesNoCompletionNorTheGrantOwed) {
    SweepStep([this] {
        ASSERT_TRUE(Installing(true));
        Send(4, 0);
        EndSetup();
        g_thanksOpened = 0;
    },
              [this] {
                  g_stepEnded = &GrantOwed;
                  g_stepWindow = w_.get();
                  Tick();
              },
              [this] {
                  ::SetTimer(w_->m_hWnd, kProgressTimerId, 100, nullptr);
                  EXPECT_TRUE(PumpUntil([this] { return OnPage(kStateFinished) && Ended(); }, 20000))
                      << "the completion was lost";
                  // Each step of the finish goes or fails alone: a download
                  // folder is left only by its own removal, after the
                  // queue's (a later start finds it as today's download).
                  EXPECT_TRUE(!Exists(DownloadFolder()) || !detail::ipc_manager().send(GetSetupQueueName(), ""))
                      << "the finish stopped short of its download folder";
                  EXPECT_TRUE(PumpUntil([this] { return g_thanksOpened.load() > 0 || w_->GrantOwed(); }, 5000))
                      << "the shared folder's grant is owed by no one";
                  // Paid before the next case's new window: a finished window's
                  // download folder is gone, so it serves no further run. A
                  // finish that stopped before the post leaves it to the close.
                  if (!Exists(DownloadFolder())) PumpUntil([this] { return !w_->GrantOwed(); }, 5000);
              });
    ExpectWayOut();
}

TEST_F(MemoryShort, SetupEndingInTheRefusedStageEndsItsRun) {
    SweepStep([this] {
        ASSERT_TRUE(Installing(true));
        Send(3, 10);
        Tick();
        ASSERT_TRUE(w_->InComponentStage());
        EndSetup();
    },
              [this] {
                  g_stepEnded = &RunStopped;
                  g_stepWindow = w_.get();
                  Tick();
              },
              [this] { ExpectEndsByItself(); });
    ExpectWayOut();
}

// The main button's press, from its checks through the download's start
// (served slowly, so that it is still under way), and through the install
// step when today's download is there: nothing ends the program, a run
// begun goes on or ends, and what the install folder held before the press
// stays when the run is rolled back.
TEST_F(MemoryShort, MainButtonPressKeepsAWayOutWhereverAnAllocationFails) {
    Serve(signed_, 200, 200);
    const std::wstring mine = install_ + L"\\mine.txt";
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "a press that downloads" : "a press that installs today's download");
        SweepStep(
            [&] {
                ReadyWindow(download);
                CreateDirectoryW(install_.c_str(), nullptr);
                Put(mine, "mine");
            },
            [this] { Press(); },
            [&] {
                EXPECT_TRUE(PumpUntil([this] {
                    return !w_->Running() || w_->Installing() || !http_download_wait(w_->Download(), 0);
                }, 20000)) << "the run waits for good";
                EndRun();
                EXPECT_TRUE(Exists(mine)) << "what the install folder held before the press is gone";
            });
        if (HasFailure()) break;
    }
    ExpectWayOut();
}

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

// A loop's start, short of memory at each of its allocations, on each kind
// of loop: the start throws or the loop's thread runs, and the group stops
// and joins whatever it holds; no thread is left joinable without an owner.
TEST(LoopStartShortOfMemory, ThrowsOrRunsWhereverAnAllocationFails) {
    struct Kind {
        const char* name;
        std::function<void(boost::thread_group&)> startAndStop;
    };
    const Kind kinds[] = {
        {"event loop",
         [](boost::thread_group& group) {
             util::event::event_loop loop(group);
             loop.start();
         }},
        {"delayed event loop",
         [](boost::thread_group& group) {
             util::event::delayed_event_loop loop(&group);
             loop.start();
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        bool swept = false;
        for (long n = 1; n <= 200 && !swept; ++n) {
            SCOPED_TRACE(n);
            boost::thread_group group;
            {
                FailNth fail(n);
                try {
                    kind.startAndStop(group);
                } catch (const std::bad_alloc&) {
                } catch (const boost::thread_resource_error&) {
                }
                swept = !FailNth::Hit();
            }
            group.interrupt_all();
            group.join_all();
        }
        EXPECT_TRUE(swept);
    }
}

// The start-up, in its three parts, short of memory at each of their
// allocations: the languages' registration with the first language; the
// language dialog up to its OK; the main window's creation up to its start
// page. Each part ends, by its result or an exception that the entry
// function turns into the exit code; none ends the program.

// The first language, as the start-up chooses it, with the shipped
// translations (no window: thousands of cases run fast).
TEST(StartUpShortOfMemory, LanguagesEndWhereverAnAllocationFails) {
    bool swept = false;
    for (long n = 1; n <= 100000 && !swept; ++n) {
        bool chosen = false;
        {
            FailNth fail(n);
            try {
                RegisterLanguages();
                chosen = Ui::CTranslator::Instance().SetLanguage(SystemLanguageCode(::GetSystemDefaultLangID()));
            } catch (const std::bad_alloc&) {
            }
            swept = !FailNth::Hit();
        }
        if (swept) {
            EXPECT_TRUE(chosen) << n;
        }
    }
    EXPECT_TRUE(swept);
    RegisterLanguages();
    Ui::CTranslator::Instance().SetLanguage("en");
}

namespace {

// A translation of a few lines, for every language: the dialog's sweep goes
// through a whole load without the shipped files' thousands of allocations.
bool LoadSmallTranslation() {
    return Ui::CTranslator::Instance().Load("# captions\n112101=OK\n112102=Cancel\n112001=English\n",
                                            Ui::CTranslator::kUtf8);
}

// The dialog's OK, pressed as soon as it has been initialised.
void PressOkOnInit(HWND dialog) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(CLangeuageSwitch::kOkId, BN_CLICKED), 0);
}

}  // namespace

TEST(StartUpShortOfMemory, LanguageDialogEndsWhereverAnAllocationFails) {
    for (const LanguageEntry& l : kLanguages)
        Ui::CTranslator::Instance().RegisterLanguage(l.code, l.displayName, &LoadSmallTranslation);
    const winkit::seams::dialog_init_fn oldHook = winkit::seams::set_dialog_init(&PressOkOnInit);
    winkit::CMessageLoop loop;
    winkit::CMessageLoopRegistration registration(&loop);
    bool swept = false;
    for (long n = 1; n <= 3000 && !swept; ++n) {
        SCOPED_TRACE(n);
        INT_PTR result = -2;
        std::string code;
        {
            FailNth fail(n);
            try {
                CLangeuageSwitch dialog;
                result = dialog.DoModal(nullptr);
                code = dialog.GetChosenCode();
            } catch (const std::bad_alloc&) {
            }
            swept = !FailNth::Hit();
        }
        try {
            winkit::detail::RethrowPending();
        } catch (...) {
        }
        // Ended, and gone: nothing is left for a Cancel or a close to end.
        EXPECT_TRUE(result == -2 || result == -1 || result == 0 || result == IDOK) << result;
        if (result == IDOK) {
            EXPECT_FALSE(code.empty());
        }
        if (swept) {
            EXPECT_EQ(result, IDOK);
        }
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(swept);
    winkit::seams::set_dialog_init(oldHook);
    RegisterLanguages();
    Ui::CTranslator::Instance().SetLanguage("en");
}

// A look decoded at its first paint: short of memory there, the paint goes
// on with the normal image (nothing is left for the modal loop to end the
// dialog with), and a later paint decodes it.
TEST(StartUpShortOfMemory, ButtonLookDecodedAtItsFirstPaintWhereverAnAllocationFails) {
    testui::Frame frame;
    ASSERT_TRUE(frame.CreateAt(0, 0, 100, 40));
    testui::Canvas canvas(73, 21);
    auto paint = [&](Ui::CButton& b) { b.SendMessage(WM_PAINT, reinterpret_cast<WPARAM>(canvas.dc())); };
    auto held = [](unsigned id) { return Ui::Png(id).use_count() > 1; };
    bool swept = false;
    for (long n = 1; n <= 200 && !swept; ++n) {
        SCOPED_TRACE(n);
        Ui::CButton b(&frame, 1);
        ASSERT_TRUE(b.Create(frame.m_hWnd));
        b.SetPngImages({IDB_LANG_BUTTON_NORMAL, IDB_LANG_BUTTON_HOVER});
        b.SendMessage(WM_MOUSEMOVE);
        {
            FailNth fail(n);
            paint(b);
            swept = !FailNth::Hit();
        }
        // Nothing for the modal loop to end with.
        EXPECT_FALSE(winkit::detail::HasPending());
        try {
            winkit::detail::RethrowPending();
        } catch (...) {
        }
        paint(b);
        EXPECT_TRUE(held(IDB_LANG_BUTTON_HOVER));
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(swept);
    frame.DestroyWindow();
}

// The main window as the start-up makes and shows it.
TEST(StartUpShortOfMemory, MainWindowEndsOrReachesItsStartPageWhereverAnAllocationFails) {
    ASSERT_TRUE(Ui::CTranslator::Instance().SetLanguage("en"));
    zminst::seams::set_data_folder(&OwnDataFolder);
    winkit::CMessageLoop loop;
    winkit::CMessageLoopRegistration registration(&loop);
    bool swept = false;
    for (long n = 1; n <= 5000 && !swept; ++n) {
        SCOPED_TRACE(n);
        std::unique_ptr<CInstaller> window;
        {
            FailNth fail(n);
            try {
                window.reset(new CInstaller);
                if (window->m_hWnd)
                    window->winkit::CWindow::ShowWindow(SW_SHOWNOACTIVATE);
            } catch (const std::bad_alloc&) {
            }
            swept = !FailNth::Hit();
        }
        try {
            winkit::detail::RethrowPending();
        } catch (...) {
        }
        const bool made = window && window->m_hWnd;
        if (made) {
            EXPECT_EQ(window->GetState(), kStateStart);
            EXPECT_FALSE(window->Running());
            window->DestroyWindow();
            EXPECT_EQ(window->m_hWnd, nullptr) << "the close did not close";
        }
        if (swept) {
            EXPECT_TRUE(made);
        }
        window.reset();
        PumpFor(0);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(swept);
    zminst::seams::set_data_folder(nullptr);
}

}  // namespace
