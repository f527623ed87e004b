/*
 * The window kit's core. A process-wide map binds (kind, handle) pairs to objects. Per-thread
 * state hands an object to the window being created, carries exceptions out of procedures and
 * tracks modal dialogs. The file also holds reflection to child controls, handle wrappers, class
 * registration and the CWindowImplBase procedures. StartWindowProc, the procedure of every
 * registered class, binds the waiting object on its window's first message and passes each message
 * to the virtual GetWindowProc, normally WindowProc. WindowProc runs the message map and falls
 * back to the superclass procedure. An exception in a procedure becomes the thread's pending
 * exception, which the message loop or a modal run rethrows.
 */
#include "ui/winkit/window.h"

#include <cwchar>
#include <exception>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "util/cs_mutex.h"
#include "ui/winkit/module.h"
#include "util/trace.h"
#include "ui/winkit/seams.h"

namespace winkit {

namespace {

// The kind of binding of window objects (detail::Bind): kept in the process
// rather than in the window words, which superclassed system controls use
// themselves.
const wchar_t kWindowBinding[] = L"winkit.object";

// creating is an object waiting for its window; pending is the first exception caught in a
// procedure; modal lists the dialogs whose runs rethrow it.
struct ThreadState {
    void* creating = nullptr;
    std::exception_ptr pending;
    std::vector<HWND> modal;  // running modal dialogs, innermost last
};

// A raw pointer, so TakeCreating, CatchInProcedure and HasPending can read it without allocating;
// only State() creates it.
thread_local ThreadState* t_state = nullptr;

ThreadState& State() {
    if (!t_state) t_state = new ThreadState;
    return *t_state;
}

// A function-local static is built on first use, so it does not depend on the order in which other
// statics are initialized.
util::cs_mutex& ClassLock() {
    static util::cs_mutex lock;
    return lock;
}

using BindingKey = std::pair<const wchar_t*, HWND>;

util::cs_mutex& BindingLock() {
    static util::cs_mutex lock;
    return lock;
}

// The key compares the kind pointer, not its text, so callers must pass the same array each time,
// as kWindowBinding and kDialogBinding are.
std::map<BindingKey, void*>& Bindings() {
    static std::map<BindingKey, void*> bindings;
    return bindings;
}

}  // namespace

namespace detail {

// Returns false only when the map cannot allocate; binding an already bound pair replaces its
// object.
bool Bind(const wchar_t* kind, HWND hwnd, void* object) {
    try {
        util::cs_guard guard(&BindingLock());
        Bindings()[BindingKey(kind, hwnd)] = object;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void* Bound(const wchar_t* kind, HWND hwnd) {
    util::cs_guard guard(&BindingLock());
    const auto it = Bindings().find(BindingKey(kind, hwnd));
    return it == Bindings().end() ? nullptr : it->second;
}

void Forget(const wchar_t* kind, HWND hwnd) {
    util::cs_guard guard(&BindingLock());
    Bindings().erase(BindingKey(kind, hwnd));
}

// Only one object can wait at a time; a second SetCreating before the first is taken overwrites
// it.
void SetCreating(void* object) { State().creating = object; }

// Taking empties the slot, so a later window of the thread is not bound to the same object.
void* TakeCreating() {
    if (!t_state) return nullptr;
    void* p = t_state->creating;
    t_state->creating = nullptr;
    return p;
}

void CatchInProcedure(const char* where) noexcept {
    // Nothing here may throw: the caller is the system, and the exception
    // may be a failed allocation.
    util::trace_failure(where);
    // A procedure runs on the thread that made its window, whose state
    // exists since then.
    ThreadState* s = t_state;
    // No thread state means nothing was created on this thread, so the exception is only traced.
    if (!s) return;
    // The first exception is kept until it is rethrown; later ones are dropped.
    if (!s->pending) s->pending = std::current_exception();
    // The innermost modal dialog ends, so that its run can hand it back.
    if (!s->modal.empty() && ::IsWindow(s->modal.back())) ::EndDialog(s->modal.back(), -1);
}

bool HasPending() { return t_state && t_state->pending; }

// The slot is cleared before rethrowing, so the same exception is not thrown twice.
void RethrowPending() {
    if (!HasPending()) return;
    std::exception_ptr e = t_state->pending;
    t_state->pending = nullptr;
    std::rethrow_exception(e);
}

// A null entry stands for a dialog whose window does not exist yet.
void EnterModal(HWND dialog) { State().modal.push_back(dialog); }

void LeaveModal() {
    if (t_state && !t_state->modal.empty()) t_state->modal.pop_back();
}

// Finds the child control that a parent notification concerns and sends it the message again at
// kReflectBase + msg. When no child is found, when the child is the window itself, or when the
// handle is no window, handled is FALSE and the result is 1.
LRESULT Reflect(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
    HWND child = nullptr;
    switch (msg) {
    case WM_COMMAND:
        child = reinterpret_cast<HWND>(lp);
        break;
    case WM_NOTIFY:
        if (lp) child = reinterpret_cast<NMHDR*>(lp)->hwndFrom;
        break;
    case WM_PARENTNOTIFY:
        // For creation and destruction lParam is the child's handle; for other events the high
        // word of wParam is looked up as a control id.
        if (LOWORD(wp) == WM_CREATE || LOWORD(wp) == WM_DESTROY)
            child = reinterpret_cast<HWND>(lp);
        else
            child = ::GetDlgItem(hwnd, HIWORD(wp));
        break;
    case WM_DRAWITEM:
        // wParam 0 marks a menu item, which has no child control to reflect to.
        if (wp && lp) child = reinterpret_cast<DRAWITEMSTRUCT*>(lp)->hwndItem;
        break;
    case WM_MEASUREITEM:
        if (wp && lp) child = ::GetDlgItem(hwnd, reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->CtlID);
        break;
    case WM_COMPAREITEM:
        if (wp && lp) child = reinterpret_cast<COMPAREITEMSTRUCT*>(lp)->hwndItem;
        break;
    case WM_DELETEITEM:
        if (wp && lp) child = reinterpret_cast<DELETEITEMSTRUCT*>(lp)->hwndItem;
        break;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        // For these lParam is the control's handle; the window's own scroll bars give null and are
        // not reflected.
        child = reinterpret_cast<HWND>(lp);
        break;
    default:
        break;
    }
    if (!child || child == hwnd || !::IsWindow(child)) {
        handled = FALSE;
        return 1;
    }
    handled = TRUE;
    return ::SendMessageW(child, kReflectBase + msg, wp, lp);
}

BOOL DefaultReflection(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // A reflected message the control did not handle gets the default answer to the original
    // message. E.g. kReflectBase + WM_CTLCOLORSTATIC reaches DefWindowProcW as WM_CTLCOLORSTATIC.
    if (msg < kReflectBase + WM_NULL || msg > kReflectBase + WM_CTLCOLORSTATIC) return FALSE;
    result = ::DefWindowProcW(hwnd, msg - kReflectBase, wp, lp);
    return TRUE;
}

}  // namespace detail

// ---- CWindow ----

bool CWindow::DestroyWindow() {
    if (!m_hWnd) return false;
    return ::DestroyWindow(m_hWnd) != FALSE;
}

LRESULT CWindow::SendMessage(UINT msg, WPARAM wp, LPARAM lp) const {
    // Returns 0 without a window, a value that is also a valid answer to many messages.
    return m_hWnd ? ::SendMessageW(m_hWnd, msg, wp, lp) : 0;
}

bool CWindow::PostMessage(UINT msg, WPARAM wp, LPARAM lp) const {
    return m_hWnd && ::PostMessageW(m_hWnd, msg, wp, lp);
}

HWND CWindow::GetTopLevelWindow() const {
    if (!m_hWnd) return nullptr;
    HWND h = m_hWnd;
    for (;;) {
        // A child climbs through its parent and a top-level window through its owner; the first
        // window with neither is returned.
        HWND next = (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? ::GetParent(h)
                                                                 : ::GetWindow(h, GW_OWNER);
        if (!next) return h;
        h = next;
    }
}

bool CWindow::ClientToScreen(RECT* rc) const {
    if (!m_hWnd) return false;
    ::SetLastError(0);  // 0 is also the result of a zero offset
    // The two points are the rectangle's corners, mapped in place.
    return ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(rc), 2) != 0 ||
           ::GetLastError() == 0;
}

bool CWindow::ScreenToClient(RECT* rc) const {
    if (!m_hWnd) return false;
    ::SetLastError(0);  // 0 is also the result of a zero offset
    return ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(rc), 2) != 0 ||
           ::GetLastError() == 0;
}

bool CWindow::SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
    return m_hWnd && ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
}

bool CWindow::MoveWindow(int x, int y, int cx, int cy, bool repaint) {
    return m_hWnd && ::MoveWindow(m_hWnd, x, y, cx, cy, repaint);
}

bool CWindow::InvalidateRect(const RECT* rc, bool erase) {
    return m_hWnd && ::InvalidateRect(m_hWnd, rc, erase);
}

int CWindow::GetWindowText(wchar_t* buf, int size) const {
    if (!m_hWnd) {
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    return ::GetWindowTextW(m_hWnd, buf, size);
}

std::wstring CWindow::GetWindowText() const {
    const int length = GetWindowTextLength();
    // Adds one unit for the terminating null. The result is cut to the count actually copied,
    // which may be shorter than the reported length.
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int got = GetWindowText(&text[0], static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

bool CWindow::CenterWindow(HWND hwndCenter) {
    if (!m_hWnd) return false;
    const LONG style = GetStyle();
    // Without a window to center on, a child uses its parent and a top-level window its owner.
    if (!hwndCenter)
        hwndCenter = (style & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
    // A hidden or minimized owner is ignored, so the window centers on the monitor's work area.
    if (hwndCenter && !(style & WS_CHILD) &&
        (!::IsWindowVisible(hwndCenter) || ::IsIconic(hwndCenter)))
        hwndCenter = nullptr;

    RECT rc;
    ::GetWindowRect(m_hWnd, &rc);
    RECT area, center;
    // A child works in its parent's client coordinates, so the window rectangle and the center
    // rectangle are mapped into the parent.
    if (style & WS_CHILD) {
        HWND parent = ::GetParent(m_hWnd);
        ::GetClientRect(parent, &area);
        if (hwndCenter) {
            ::GetClientRect(hwndCenter, &center);
            ::MapWindowPoints(hwndCenter, parent, reinterpret_cast<POINT*>(&center), 2);
        } else {
            center = area;
        }
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
    } else {
        HMONITOR mon = ::MonitorFromWindow(hwndCenter ? hwndCenter : m_hWnd,
                                           MONITOR_DEFAULTTONEAREST);
        MONITORINFO mi;
        mi.cbSize = sizeof(mi);
        // Without monitor information the window is left where it is.
        if (!::GetMonitorInfoW(mon, &mi)) return false;
        area = mi.rcWork;
        if (hwndCenter)
            ::GetWindowRect(hwndCenter, &center);
        else
            center = area;
    }
    // E.g. a 200x100 window and a center of 0..800 by 0..600 give x = 400 - 100 = 300 and y = 300
    // - 50 = 250; with the area's right edge at 450, x becomes 250.
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    int x = (center.left + center.right) / 2 - w / 2;
    int y = (center.top + center.bottom) / 2 - h / 2;
    // Stay inside the area: the top-left corner wins when the window is larger.
    if (x + w > area.right) x = area.right - w;
    if (x < area.left) x = area.left;
    if (y + h > area.bottom) y = area.bottom - h;
    if (y < area.top) y = area.top;
    // Only the position changes: size, z-order and activation stay as they are.
    return ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

// ---- class registration ----

ATOM CWndClassInfo::Register(WNDPROC* superProcOut) {
    // Registration is shared by all threads; the lock makes each class info register once.
    util::cs_guard guard(&ClassLock());
    if (!atom) {
        HINSTANCE inst = AppModule().GetModuleInstance();
        // A class info without a name gets one built from its own address, which differs for each
        // class info in the process.
        if (!name[0]) _snwprintf(name, sizeof(name) / sizeof(name[0]) - 1, L"winkit:%p", this);
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        if (superclassOf) {
            // A superclass is looked up among the system's classes first, then this module's. Its
            // other fields are kept, and its procedure becomes superProc.
            if (!::GetClassInfoExW(nullptr, superclassOf, &wc) &&
                !::GetClassInfoExW(inst, superclassOf, &wc))
                return 0;
            superProc = wc.lpfnWndProc;
        } else {
            wc.style = classStyle;
            wc.hbrBackground = background;
            wc.hCursor = cursor ? ::LoadCursorW(nullptr, cursor) : nullptr;
            superProc = ::DefWindowProcW;
        }
        // GetClassInfoExW overwrote the structure, so the size is set again.
        wc.cbSize = sizeof(wc);
        // Every class gets StartWindowProc, so its windows can be bound to their objects.
        wc.lpfnWndProc = &CWindowImplBase::StartWindowProc;
        wc.hInstance = inst;
        wc.lpszClassName = name;
        wc.lpszMenuName = nullptr;
        atom = ::RegisterClassExW(&wc);
        // A class of the same name that already exists is reused through the atom GetClassInfoExW
        // returns.
        if (!atom && ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
            WNDCLASSEXW existing = {};
            existing.cbSize = sizeof(existing);
            atom = static_cast<ATOM>(::GetClassInfoExW(inst, name, &existing));
        }
        if (!atom) return 0;
    }
    // superProc is set on the first registration; later calls only report it.
    if (superProcOut) *superProcOut = superProc;
    return atom;
}

// ---- CWindowImplBase ----

CWindowImplBase::~CWindowImplBase() {
    // An object destroyed while its window lives leaves a window without an
    // object: unbind it so that later messages get the default processing.
    if (m_hWnd && ::IsWindow(m_hWnd) &&
        detail::Bound(kWindowBinding, m_hWnd) == static_cast<CWindowImplBase*>(this)) {
        // The superclass procedure is put back before destruction, so the destruction messages no
        // longer pass through this object's procedures.
        detail::Forget(kWindowBinding, m_hWnd);
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_superProc));
        ::DestroyWindow(m_hWnd);
    }
}

CWindowImplBase* CWindowImplBase::FromHandle(HWND hwnd) {
    return hwnd ? static_cast<CWindowImplBase*>(detail::Bound(kWindowBinding, hwnd)) : nullptr;
}

HWND CWindowImplBase::CreateImpl(ATOM atom, HWND parent, const RECT* rc, const wchar_t* name,
                                 DWORD style, DWORD exStyle, HMENU idOrMenu,
                                 void* createParam) {
    // An object that already has a window gets null.
    if (m_hWnd) return nullptr;  // one window per object
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, cx = CW_USEDEFAULT, cy = CW_USEDEFAULT;
    if (rc) {
        x = rc->left;
        y = rc->top;
        cx = rc->right - rc->left;
        cy = rc->bottom - rc->top;
    } else if (style & WS_CHILD) {
        // A child without a rectangle starts at zero size, because CW_USEDEFAULT applies to
        // overlapped windows only.
        x = y = cx = cy = 0;
    }
    detail::SetCreating(static_cast<CWindowImplBase*>(this));
    HWND hwnd = ::CreateWindowExW(exStyle, MAKEINTATOM(atom), name, style, x, y, cx, cy, parent,
                                  idOrMenu, AppModule().GetModuleInstance(), createParam);
    detail::TakeCreating();  // not consumed when creation failed early
    // StartWindowProc sets m_hWnd only when binding works, so a window created without it would
    // never reach this object.
    if (hwnd && m_hWnd != hwnd) {
        // The window exists but could not be bound to this object.
        ::DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

LRESULT CWindowImplBase::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    // Called through CallWindowProcW, which a procedure taken from another class requires.
    return ::CallWindowProcW(m_superProc, m_hWnd, msg, wp, lp);
}

LRESULT CWindowImplBase::DefWindowProc() {
    // Outside a message there is nothing to forward, so 0 is returned.
    if (!m_currentMsg) return 0;
    return DefWindowProc(m_currentMsg->message, m_currentMsg->wParam, m_currentMsg->lParam);
}

LRESULT CALLBACK CWindowImplBase::StartWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<CWindowImplBase*>(detail::Bound(kWindowBinding, hwnd));
    if (!self) {
        // First message of a window this thread is creating (WM_GETMINMAXINFO
        // comes even before WM_NCCREATE): bind the object to it.
        self = static_cast<CWindowImplBase*>(detail::TakeCreating());
        // A window of this class with no waiting object gets plain default processing.
        if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
        if (!detail::Bind(kWindowBinding, hwnd, self)) {
            // FALSE to WM_NCCREATE fails the creation. For an earlier message the default answer
            // is given and creation goes on, and CreateImpl then finds m_hWnd unset.
            return msg == WM_NCCREATE ? FALSE : ::DefWindowProcW(hwnd, msg, wp, lp);
        }
        self->m_hWnd = hwnd;
    }
    return self->GetWindowProc()(hwnd, msg, wp, lp);
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<CWindowImplBase*>(detail::Bound(kWindowBinding, hwnd));
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    LRESULT result = 0;
    // The current message lives on the stack and the previous one is restored afterwards, so
    // nested sends leave DefWindowProc() on the right message.
    MSG current = {hwnd, msg, wp, lp, 0, {0, 0}};
    const MSG* saved = self->m_currentMsg;
    self->m_currentMsg = &current;
    try {
        if (!self->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0)) {
            if (msg == WM_NCDESTROY) {
                // Unbinding below must not lose the system's own clean-up.
                result = ::CallWindowProcW(self->m_superProc, hwnd, msg, wp, lp);
            } else {
                result = self->DefWindowProc(msg, wp, lp);
            }
        }
    } catch (...) {
        detail::CatchInProcedure("window procedure");
        // A window whose creation failed half way is not made at all:
        // -1 to WM_CREATE and FALSE to WM_NCCREATE fail CreateWindowEx.
        result = msg == WM_CREATE ? -1 : 0;
    }
    self->m_currentMsg = saved;
    // Done last, after the message map and the superclass have both seen WM_NCDESTROY.
    if (msg == WM_NCDESTROY) detail::Unbind(self, hwnd, kWindowBinding);
    return result;
}

}  // namespace winkit

namespace winkit {
namespace {
// WM_NCLBUTTONDOWN on the caption makes the default procedure enter its modal move loop, which
// returns when the drag ends.
void EnterMoveLoop(HWND frame) { ::SendMessageW(frame, WM_NCLBUTTONDOWN, HTCAPTION, 0); }
winkit::seams::caption_drag_fn g_dragSeam = &EnterMoveLoop;
}  // namespace

bool DragByCaption(HWND frame) {
    if (!frame || !::IsWindow(frame)) return false;
    // GetAsyncKeyState reports physical buttons, so with swapped buttons the primary button is the
    // right one.
    const int button = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    // The high bit is set only while the button is down; the move loop is entered only then.
    if (!(::GetAsyncKeyState(button) & 0x8000)) return false;
    g_dragSeam(frame);
    return true;
}

winkit::seams::caption_drag_fn winkit::seams::set_caption_drag(caption_drag_fn fn) {
    winkit::seams::caption_drag_fn old = g_dragSeam;
    // Null restores the real move loop.
    g_dragSeam = fn ? fn : &EnterMoveLoop;
    return old;
}
}  // namespace winkit
