// Window kit: a thin C++ layer over Win32 windows. Objects bind to their
// window on its first message (no executable thunks) and unbind after
// WM_NCDESTROY; no C++ exception ever leaves one of its window procedures.
#pragma once
#include <windows.h>

#include <string>

namespace winkit {

// Messages that a parent reflects back to the child control that sent them.
constexpr UINT kReflectBase = WM_USER + 0x1C00;

// A window handle with the usual calls; every call on a null handle does
// nothing and returns a zero or false result.
class CWindow {
public:
    HWND m_hWnd = nullptr;

    CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
    CWindow& operator=(HWND hwnd) { m_hWnd = hwnd; return *this; }
    operator HWND() const { return m_hWnd; }
    void Attach(HWND hwnd) { m_hWnd = hwnd; }
    HWND Detach() { HWND h = m_hWnd; m_hWnd = nullptr; return h; }

    bool IsWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }
    bool DestroyWindow();
    LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const;
    bool PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const;
    HWND GetParent() const { return m_hWnd ? ::GetParent(m_hWnd) : nullptr; }
    HWND GetDlgItem(int id) const { return m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr; }
    HWND GetTopLevelWindow() const;
    LONG GetStyle() const { return m_hWnd ? static_cast<LONG>(::GetWindowLongW(m_hWnd, GWL_STYLE)) : 0; }
    LONG GetExStyle() const { return m_hWnd ? static_cast<LONG>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)) : 0; }
    bool GetWindowRect(RECT* rc) const { return m_hWnd && ::GetWindowRect(m_hWnd, rc); }
    bool GetClientRect(RECT* rc) const { return m_hWnd && ::GetClientRect(m_hWnd, rc); }
    bool ClientToScreen(POINT* pt) const { return m_hWnd && ::ClientToScreen(m_hWnd, pt); }
    bool ClientToScreen(RECT* rc) const;
    bool ScreenToClient(POINT* pt) const { return m_hWnd && ::ScreenToClient(m_hWnd, pt); }
    bool ScreenToClient(RECT* rc) const;
    bool SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags);
    bool MoveWindow(int x, int y, int cx, int cy, bool repaint = true);
    bool ShowWindow(int cmd) { return m_hWnd && ::ShowWindow(m_hWnd, cmd); }
    bool IsWindowVisible() const { return m_hWnd && ::IsWindowVisible(m_hWnd); }
    bool IsWindowEnabled() const { return m_hWnd && ::IsWindowEnabled(m_hWnd); }
    bool IsIconic() const { return m_hWnd && ::IsIconic(m_hWnd); }
    bool EnableWindow(bool enable) { return m_hWnd && ::EnableWindow(m_hWnd, enable); }
    bool Invalidate(bool erase = true) { return m_hWnd && ::InvalidateRect(m_hWnd, nullptr, erase); }
    bool InvalidateRect(const RECT* rc, bool erase = true);
    bool UpdateWindow() { return m_hWnd && ::UpdateWindow(m_hWnd); }
    bool SetWindowText(const wchar_t* text) { return m_hWnd && ::SetWindowTextW(m_hWnd, text); }
    int GetWindowTextLength() const { return m_hWnd ? ::GetWindowTextLengthW(m_hWnd) : 0; }
    int GetWindowText(wchar_t* buf, int size) const;
    // The whole text; empty without a window.
    std::wstring GetWindowText() const;
    HDC GetDC() { return m_hWnd ? ::GetDC(m_hWnd) : nullptr; }
    int ReleaseDC(HDC dc) { return m_hWnd ? ::ReleaseDC(m_hWnd, dc) : 0; }
    HWND SetFocus() { return m_hWnd ? ::SetFocus(m_hWnd) : nullptr; }
    // Centres the window over hwndCenter (null: its parent for a child, else
    // its owner when that is visible and not minimised, else the work area of
    // the nearest monitor), keeping it inside that monitor's work area.
    bool CenterWindow(HWND hwndCenter = nullptr);
};

// Default window styles of a window class; a style of 0 given to Create takes them.
template <DWORD Style, DWORD ExStyle = 0>
struct CWinTraits {
    static DWORD GetWndStyle(DWORD style) { return style == 0 ? Style : style; }
    static DWORD GetWndExStyle(DWORD exStyle) { return exStyle == 0 ? ExStyle : exStyle; }
};
using CControlWinTraits =
    CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>;

// Anything that answers messages through a message map.
class CMessageMap {
public:
    virtual ~CMessageMap() = default;
    virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                      LRESULT& result, DWORD mapId = 0) = 0;
};

// Registration record of one window class: its own class, or a superclass of
// a system class (the original procedure is kept for the default processing).
struct CWndClassInfo {
    UINT classStyle;
    HBRUSH background;
    LPCWSTR cursor;             // system cursor id, or null
    LPCWSTR superclassOf;       // system class to superclass, or null
    WNDPROC superProc;          // filled at registration
    ATOM atom;                  // filled at registration
    wchar_t name[40];           // generated when empty

    // Registers the class once per process; returns its atom or 0.
    ATOM Register(WNDPROC* superProcOut);
};

namespace detail {
// Per-thread hand-over of the object being created to its first message.
void SetCreating(void* object);
void* TakeCreating();
// Records an exception caught in a window procedure for the running modal
// loop (a dialog or the message loop), which rethrows it once it has ended,
// and writes it to the trace (util::trace_failure).
void CatchInProcedure(const char* where) noexcept;
bool HasPending();
void RethrowPending();
void EnterModal(HWND dialog);
void LeaveModal();
LRESULT Reflect(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
// Reflected messages nobody handled get the default processing.
BOOL DefaultReflection(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

// The object bound to a window, by kind of binding (window or dialog). Kept
// in the process rather than as a window property: the window system may
// answer each property look-up with a round trip to its server, and there is
// one on every message. Bind returns false when the binding cannot be kept.
bool Bind(const wchar_t* kind, HWND hwnd, void* object);
void* Bound(const wchar_t* kind, HWND hwnd);
void Forget(const wchar_t* kind, HWND hwnd);

// After WM_NCDESTROY: the object lets go of its window, then its final hook runs.
template <class T>
void Unbind(T* self, HWND hwnd, const wchar_t* kind) {
    Forget(kind, hwnd);
    self->m_hWnd = nullptr;
    try {
        self->OnFinalMessage(hwnd);
    } catch (...) {
        CatchInProcedure("final-message hook");
    }
}
}  // namespace detail

// A window object with a message map: the base of windows and dialogs.
class CMapWindow : public CWindow, public CMessageMap {
public:
    // Reflects a child's notification back to it (kReflectBase + msg).
    LRESULT ReflectNotifications(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
        return detail::Reflect(m_hWnd, msg, wp, lp, handled);
    }
    BOOL DefaultReflectionHandler(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
        return detail::DefaultReflection(hwnd, msg, wp, lp, result);
    }
};

class CWindowImplBase : public CMapWindow {
public:
    CWindowImplBase() = default;
    CWindowImplBase(const CWindowImplBase&) = delete;
    CWindowImplBase& operator=(const CWindowImplBase&) = delete;
    ~CWindowImplBase() override;

    virtual WNDPROC GetWindowProc() { return &WindowProc; }
    // Called after the window is gone and the object unbound.
    virtual void OnFinalMessage(HWND) {}

    LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp);
    LRESULT DefWindowProc();  // the message being handled
    static LRESULT CALLBACK StartWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    // The object bound to a window of the kit, or null.
    static CWindowImplBase* FromHandle(HWND hwnd);

protected:
    HWND CreateImpl(ATOM atom, HWND parent, const RECT* rc, const wchar_t* name, DWORD style,
                    DWORD exStyle, HMENU idOrMenu, void* createParam);

    WNDPROC m_superProc = ::DefWindowProcW;
    const MSG* m_currentMsg = nullptr;
};

// The implementation of one window class T, registered on T's first Create.
// T may declare a superclass of a system control instead, with
// WINKIT_DECLARE_WND_SUPERCLASS. Requests of a control type come as mixins
// (controls.h), so the handle stays the one of this object.
template <class T, class TTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBase {
public:
    static CWndClassInfo& GetWndClassInfo() {
        static CWndClassInfo info = {CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS,
                                     reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1),
                                     IDC_ARROW, nullptr, nullptr, 0, {0}};
        return info;
    }

    HWND Create(HWND parent, const RECT* rc = nullptr, const wchar_t* name = nullptr,
                DWORD style = 0, DWORD exStyle = 0, UINT_PTR idOrMenu = 0,
                void* createParam = nullptr) {
        ATOM atom = T::GetWndClassInfo().Register(&m_superProc);
        if (!atom) return nullptr;
        return CreateImpl(atom, parent, rc, name, TTraits::GetWndStyle(style),
                          TTraits::GetWndExStyle(exStyle), reinterpret_cast<HMENU>(idOrMenu),
                          createParam);
    }
};

}  // namespace winkit

#define WINKIT_DECLARE_WND_SUPERCLASS(origClass)                                           \
    static ::winkit::CWndClassInfo& GetWndClassInfo() {                                  \
        static ::winkit::CWndClassInfo info = {0, nullptr, nullptr, origClass, nullptr,  \
                                               0, {0}};                                  \
        return info;                                                                     \
    }

// Message maps. Handlers: LRESULT f(UINT msg, WPARAM, LPARAM, BOOL& handled);
// command handlers: LRESULT f(WORD code, WORD id, HWND control, BOOL& handled).
// A handler that clears `handled` lets the map go on to the next entry.
#define WINKIT_BEGIN_MSG_MAP(theClass)                                                     \
public:                                                                                  \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,        \
                              LRESULT& lResult, DWORD dwMsgMapID = 0) override {         \
        BOOL bHandled = TRUE;                                                            \
        (void)hWnd; (void)uMsg; (void)wParam; (void)lParam; (void)lResult;               \
        (void)bHandled;                                                                  \
        if (dwMsgMapID != 0) return FALSE;

#define WINKIT_MESSAGE_HANDLER(msg, func)                                                  \
    if (uMsg == (msg)) {                                                                 \
        bHandled = TRUE;                                                                 \
        lResult = func(uMsg, wParam, lParam, bHandled);                                  \
        if (bHandled) return TRUE;                                                       \
    }

#define WINKIT_COMMAND_ID_HANDLER(id, func)                                                \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                  \
        bHandled = TRUE;                                                                 \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam),   \
                       bHandled);                                                        \
        if (bHandled) return TRUE;                                                       \
    }

#define WINKIT_COMMAND_HANDLER(id, code, func)                                             \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) {      \
        bHandled = TRUE;                                                                 \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam),   \
                       bHandled);                                                        \
        if (bHandled) return TRUE;                                                       \
    }

#define WINKIT_CHAIN_MSG_MAP(baseClass)                                                    \
    if (baseClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID)) \
        return TRUE;

#define WINKIT_CHAIN_MSG_MAP_MEMBER(member)                                                \
    if ((member).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID))  \
        return TRUE;

#define WINKIT_REFLECT_NOTIFICATIONS()                                                     \
    {                                                                                    \
        bHandled = TRUE;                                                                 \
        lResult = this->ReflectNotifications(uMsg, wParam, lParam, bHandled);            \
        if (bHandled) return TRUE;                                                       \
    }

#define WINKIT_DEFAULT_REFLECTION_HANDLER()                                                \
    if (this->DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define WINKIT_END_MSG_MAP()                                                               \
    return FALSE;                                                                        \
    }

namespace winkit {
// Starts the system's move loop for a frame, as a press on its caption does.
// The loop runs only while the left button is held (without a pressed button
// it may never return), so nothing happens when it is up. Tests replace the
// step that enters the loop.
bool DragByCaption(HWND frame);
}  // namespace winkit
