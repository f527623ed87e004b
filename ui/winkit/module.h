// Window kit: the application module and the per-thread message loop.
#pragma once
#include <windows.h>

#include <map>
#include <vector>

#include "util/cs_mutex.h"

namespace winkit {

class CMessageFilter {
public:
    virtual ~CMessageFilter() = default;
    // True when the message was consumed and is not to be dispatched.
    virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

class CIdleHandler {
public:
    virtual ~CIdleHandler() = default;
    // True when the handler wants more idle calls before the next message.
    virtual BOOL OnIdle() = 0;
};

// The message loop of one thread. Filters are asked newest first; filters and
// idle handlers may add or remove themselves (or others) while being called.
class CMessageLoop {
public:
    CMessageLoop() = default;
    CMessageLoop(const CMessageLoop&) = delete;
    CMessageLoop& operator=(const CMessageLoop&) = delete;

    bool AddMessageFilter(CMessageFilter* filter);
    bool RemoveMessageFilter(CMessageFilter* filter);
    bool AddIdleHandler(CIdleHandler* handler);
    bool RemoveIdleHandler(CIdleHandler* handler);

    // Runs until WM_QUIT and returns its value. An exception caught in a
    // window procedure during the run ends it and is rethrown here.
    int Run();

    BOOL PreTranslateMessage(MSG* msg);
    BOOL OnIdle(int idleCount);

private:
    template <class P>
    struct List {
        std::vector<P*> items;
        int depth = 0;  // calls in progress; removal only clears the slot then
        bool Add(P* p);
        bool Remove(P* p);
        void Compact();
    };
    // Marks a list as being walked; removals made meanwhile are compacted after.
    template <class P>
    struct Walk {
        explicit Walk(List<P>& l) : list(l) { ++list.depth; }
        ~Walk() {
            --list.depth;
            list.Compact();
        }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;
        List<P>& list;
    };
    List<CMessageFilter> m_filters;
    List<CIdleHandler> m_idle;
    MSG m_msg = {};
};

// The process's application module: its instance and the message loops of
// its threads.
class CAppModule {
public:
    bool Init(HINSTANCE instance);
    void Term();
    HINSTANCE GetModuleInstance() const;
    HINSTANCE GetResourceInstance() const { return GetModuleInstance(); }

    bool AddMessageLoop(CMessageLoop* loop);  // for the current thread
    bool RemoveMessageLoop();
    CMessageLoop* GetMessageLoop(DWORD threadId = ::GetCurrentThreadId()) const;

private:
    HINSTANCE m_instance = nullptr;
    mutable util::cs_mutex m_lock;
    std::map<DWORD, CMessageLoop*> m_loops;
};

// The one module object of the process, alive from first use to process exit.
CAppModule& AppModule();

// Adds a loop to the module for the current thread and takes it out again on
// every way out of the scope (only when the adding worked: another loop of
// the thread stays).
class CMessageLoopRegistration {
public:
    explicit CMessageLoopRegistration(CMessageLoop* loop) : m_added(AppModule().AddMessageLoop(loop)) {}
    ~CMessageLoopRegistration() {
        if (m_added) AppModule().RemoveMessageLoop();
    }
    CMessageLoopRegistration(const CMessageLoopRegistration&) = delete;
    CMessageLoopRegistration& operator=(const CMessageLoopRegistration&) = delete;
    bool Added() const { return m_added; }

private:
    bool m_added;
};

}  // namespace winkit
