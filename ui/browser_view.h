// The embedded web-browser view: a host window for the system's web-browser
// control, with a sink for its events. It shows no context menu and no
// dialog boxes of the control, hands a page's new windows to the default
// browser (web addresses only), shows no page but the first it navigates to
// and gives the page the keyboard.
#pragma once
#include <windows.h>
#include <exdisp.h>

#include <string>

#include "ui/parasite.h"
#include "ui/winkit/axhost.h"
#include "ui/winkit/event_sink.h"
#include "ui/winkit/window.h"

namespace Ui {

// True for an address whose scheme is http or https, in any case.
bool IsWebAddress(const wchar_t* address);

class CBrowserView
    : public winkit::CWindowImpl<CBrowserView,
                                 winkit::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS |
                                                        WS_CLIPCHILDREN,
                                                    0>>,
      public winkit::CAxWindowOps<CBrowserView>,
      public winkit::CDispEventSink<CBrowserView, &DIID_DWebBrowserEvents2>,
      public CParasite {
public:
    WINKIT_DECLARE_WND_SUPERCLASS(winkit::kAxHostClassName)

    explicit CBrowserView(CParasite* parent) : CParasite(&m_hWnd, parent) {}
    ~CBrowserView() override;

    // Creates the host window (style 0: the default child style).
    HWND Create(HWND parent, const RECT* rc = nullptr, DWORD style = 0);

    // Shows an address or a file; false without a window or a control, or
    // when the control refuses the navigation.
    bool Navigate(const std::wstring& address);
    // The control's browser interface, without a reference of the caller's
    // own (the control keeps it alive); null without one.
    IWebBrowser2* GetBrowser();

    // Gives the loaded page the keyboard focus; nothing without a page.
    void FocusDocument();

    static const winkit::CEventEntry<CBrowserView>* GetSinkMap();

    WINKIT_BEGIN_MSG_MAP(CBrowserView)
        WINKIT_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        WINKIT_MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    WINKIT_END_MSG_MAP()

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);

    void OnDocumentComplete(VARIANT* const* args);
    void OnNewWindow3(VARIANT* const* args);
    void CancelNewWindow(VARIANT* const* args);
    void OnBeforeNavigate2(VARIANT* const* args);
    void CancelNavigation(VARIANT* const* args);

    // The first navigation has been let through.
    bool m_navigated = false;
};

}  // namespace Ui
