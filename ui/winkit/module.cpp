/*
 * Implements the per-thread message loop with its filter and idle-handler lists, and the
 * process-wide module that holds the instance handle and a lock-guarded map from thread id to
 * loop. The lists may change while being walked: a Walk guard raises the list's depth, Remove then
 * only nulls the slot, and Compact drops the nulls when no walk is in progress. Run alternates
 * idle calls with GetMessageW, lets filters consume messages before translation and dispatch, and
 * rethrows any exception a window procedure left pending on the thread.
 */
#include "ui/winkit/module.h"

#include <algorithm>

#include "ui/winkit/window.h"

namespace winkit {

template <class P>
bool CMessageLoop::List<P>::Add(P* p) {
    // Duplicates are not checked: a pointer added twice is called twice and needs two removals.
    if (!p) return false;
    items.push_back(p);
    return true;
}

template <class P>
bool CMessageLoop::List<P>::Remove(P* p) {
    auto it = std::find(items.begin(), items.end(), p);
    // A null argument is refused even when a slot nulled by an earlier removal matches it.
    if (it == items.end() || !p) return false;
    // During a walk the slot is nulled rather than erased, so the walker's indices keep pointing
    // at the same entries.
    if (depth > 0)
        *it = nullptr;
    else
        items.erase(it);
    return true;
}

template <class P>
void CMessageLoop::List<P>::Compact() {
    // Nested walks leave compaction to the outermost one.
    if (depth == 0) items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
}

bool CMessageLoop::AddMessageFilter(CMessageFilter* filter) { return m_filters.Add(filter); }
bool CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) { return m_filters.Remove(filter); }
bool CMessageLoop::AddIdleHandler(CIdleHandler* handler) { return m_idle.Add(handler); }
bool CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) { return m_idle.Remove(handler); }

BOOL CMessageLoop::PreTranslateMessage(MSG* msg) {
    Walk<CMessageFilter> walk(m_filters);
    // Newest first; filters added during the walk wait for the next message.
    for (size_t i = m_filters.items.size(); i-- > 0;) {
        if (i >= m_filters.items.size()) continue;
        CMessageFilter* f = m_filters.items[i];
        if (f && f->PreTranslateMessage(msg)) return TRUE;
    }
    return FALSE;
}

BOOL CMessageLoop::OnIdle(int) {
    Walk<CIdleHandler> walk(m_idle);
    BOOL more = FALSE;
    // Fixing the count at the start makes handlers added during the walk wait for the next idle
    // pass.
    const size_t n = m_idle.items.size();
    for (size_t i = 0; i < n && i < m_idle.items.size(); ++i) {
        CIdleHandler* h = m_idle.items[i];
        if (h && h->OnIdle()) more = TRUE;
    }
    return more;
}

namespace {
// Messages after which the queue counts as freshly idle again.
bool IsIdleMessage(const MSG& m) {
    return m.message != WM_MOUSEMOVE && m.message != WM_NCMOUSEMOVE && m.message != WM_PAINT &&
           m.message != 0x0118 /* system timer (caret blink) */;
}
}  // namespace

int CMessageLoop::Run() {
    bool idle = true;
    int idleCount = 0;
    for (;;) {
        // Calls idle handlers with a rising count while the queue is empty and some handler wants
        // more; once all decline, idling stops until an idle message arrives.
        while (idle && !::PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++)) idle = false;
        }
        const BOOL got = ::GetMessageW(&m_msg, nullptr, 0, 0);
        if (got == -1) continue;  // a bad filter argument; nothing to dispatch
        // 0 means WM_QUIT, whose wParam is returned below.
        if (!got) break;
        if (!PreTranslateMessage(&m_msg)) {
            ::TranslateMessage(&m_msg);
            ::DispatchMessageW(&m_msg);
        }
        // An exception a window procedure left pending during dispatch is rethrown here and ends
        // the loop.
        detail::RethrowPending();
        // Mouse moves, paints and the caret timer would otherwise restart idle processing again
        // and again.
        if (IsIdleMessage(m_msg)) {
            idle = true;
            idleCount = 0;
        }
    }
    return static_cast<int>(m_msg.wParam);
}

bool CAppModule::Init(HINSTANCE instance) {
    util::cs_guard g(&m_lock);
    m_instance = instance;
    return true;
}

void CAppModule::Term() {
    util::cs_guard g(&m_lock);
    m_loops.clear();
    m_instance = nullptr;
}

HINSTANCE CAppModule::GetModuleInstance() const {
    util::cs_guard g(&m_lock);
    // Falls back to the executable's handle before Init and after Term.
    return m_instance ? m_instance : ::GetModuleHandleW(nullptr);
}

bool CAppModule::AddMessageLoop(CMessageLoop* loop) {
    if (!loop) return false;
    util::cs_guard g(&m_lock);
    // emplace fails for a thread that already has a loop, and the first loop stays registered.
    return m_loops.emplace(::GetCurrentThreadId(), loop).second;
}

bool CAppModule::RemoveMessageLoop() {
    util::cs_guard g(&m_lock);
    return m_loops.erase(::GetCurrentThreadId()) != 0;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD threadId) const {
    util::cs_guard g(&m_lock);
    auto it = m_loops.find(threadId);
    return it == m_loops.end() ? nullptr : it->second;
}

CAppModule& AppModule() {
    static CAppModule module;
    return module;
}

}  // namespace winkit
