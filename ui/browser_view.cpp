#include "ui/browser_view.h"

#include <mshtml.h>
#include <mshtmhst.h>
#include <exdispid.h>

#include <cwchar>

#include "util/shell_open.h"
#include "util/trace.h"

namespace Ui {

namespace {

const wchar_t kBrowserProgId[] = L"shell.Explorer.2";

// An empty optional argument of an automation call.
struct EmptyVariant : VARIANT {
    EmptyVariant() { ::VariantInit(this); }
};

}  // namespace

bool IsWebAddress(const wchar_t* address) {
    if (!address) return false;
    const wchar_t* colon = std::wcschr(address, L':');
    if (!colon) return false;
    const size_t n = static_cast<size_t>(colon - address);
    return (n == 4 && _wcsnicmp(address, L"http", 4) == 0) ||
           (n == 5 && _wcsnicmp(address, L"https", 5) == 0);
}

const winkit::CEventEntry<CBrowserView>* CBrowserView::GetSinkMap() {
    // TitleChange, StatusTextChange and CommandStateChange are not handled:
    // like every event without an entry they are accepted and ignored.
    static const winkit::CEventEntry<CBrowserView> map[] = {
        {DISPID_DOCUMENTCOMPLETE, 2, {VT_DISPATCH, VT_BYREF | VT_VARIANT},
         &CBrowserView::OnDocumentComplete},
        {DISPID_NEWWINDOW3, 5,
         {VT_BYREF | VT_DISPATCH, VT_BYREF | VT_BOOL, VT_I4, VT_BSTR, VT_BSTR},
         &CBrowserView::OnNewWindow3, &CBrowserView::CancelNewWindow},
        {DISPID_BEFORENAVIGATE2, 7,
         {VT_DISPATCH, VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT,
          VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT, VT_BYREF | VT_BOOL},
         &CBrowserView::OnBeforeNavigate2, &CBrowserView::CancelNavigation},
        {0, 0, {}, nullptr},
    };
    return map;
}

CBrowserView::~CBrowserView() {
    // The window goes first, while the sink it is connected to still exists.
    if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

HWND CBrowserView::Create(HWND parent, const RECT* rc, DWORD style) {
    if (!winkit::AxWinInit()) return nullptr;
    return CWindowImpl::Create(parent, rc, nullptr, style);
}

LRESULT CBrowserView::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    const LRESULT result = DefWindowProc();
    if (result == -1) return result;

    winkit::IAxWinHostWindow* host = nullptr;
    if (SUCCEEDED(QueryHost(winkit::IID_IAxWinHostWindow, reinterpret_cast<void**>(&host)))) {
        host->CreateControl(kBrowserProgId, nullptr, nullptr);
        host->Release();
    } else {
        winkit::AxCreateControl(kBrowserProgId, m_hWnd, nullptr, nullptr);
    }

    IWebBrowser2* browser = nullptr;
    QueryControl(IID_IWebBrowser2, reinterpret_cast<void**>(&browser));
    if (browser) DispEventAdvise(browser);

    winkit::IAxWinAmbient* ambient = nullptr;
    if (SUCCEEDED(QueryHost(winkit::IID_IAxWinAmbient, reinterpret_cast<void**>(&ambient)))) {
        ambient->put_AllowContextMenu(VARIANT_FALSE);
        ambient->put_DocHostFlags(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_THEME);
        ambient->Release();
    }
    if (browser) {
        browser->put_Silent(VARIANT_TRUE);
        browser->Release();
    }
    return result;
}

LRESULT CBrowserView::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    IWebBrowser2* browser = nullptr;
    if (SUCCEEDED(QueryControl(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))) &&
        browser) {
        DispEventUnadvise(browser);
        browser->Release();
    }
    handled = FALSE;  // the host closes the control
    return 0;
}

LRESULT CBrowserView::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
    const LRESULT result = DefWindowProc();
    FocusDocument();
    return result;
}

bool CBrowserView::Navigate(const std::wstring& address) {
    if (!m_hWnd) return false;
    IWebBrowser2* browser = nullptr;
    if (FAILED(QueryControl(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))) || !browser)
        return false;
    VARIANT url;
    ::VariantInit(&url);
    V_VT(&url) = VT_BSTR;
    V_BSTR(&url) = ::SysAllocStringLen(address.data(), static_cast<UINT>(address.size()));
    bool ok = false;
    if (V_BSTR(&url)) {
        EmptyVariant flags, target, post, headers;
        ok = SUCCEEDED(browser->Navigate2(&url, &flags, &target, &post, &headers));
    }
    ::VariantClear(&url);
    browser->Release();
    return ok;
}

IWebBrowser2* CBrowserView::GetBrowser() {
    IWebBrowser2* browser = nullptr;
    if (FAILED(QueryControl(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))) || !browser)
        return nullptr;
    browser->Release();
    return browser;
}

void CBrowserView::FocusDocument() {
    IWebBrowser2* browser = nullptr;
    if (FAILED(QueryControl(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))) || !browser)
        return;
    IDispatch* document = nullptr;
    if (SUCCEEDED(browser->get_Document(&document)) && document) {
        IHTMLDocument2* html = nullptr;
        // __uuidof: the library keeps IID_IHTMLDocument2 among 2 KB of others.
        if (SUCCEEDED(document->QueryInterface(__uuidof(IHTMLDocument2),
                                               reinterpret_cast<void**>(&html))) &&
            html) {
            IHTMLWindow2* window = nullptr;
            if (SUCCEEDED(html->get_parentWindow(&window)) && window) {
                window->focus();
                window->Release();
            }
            html->Release();
        }
        document->Release();
    }
    browser->Release();
}

void CBrowserView::OnDocumentComplete(VARIANT* const*) { FocusDocument(); }

void CBrowserView::OnNewWindow3(VARIANT* const* args) {
    // The control never opens a window of its own. Of the addresses a page
    // asks for, only web addresses go to the shell: anything else (a file,
    // a program, a script) would run with the installer's elevated rights.
    CancelNewWindow(args);
    const BSTR url = V_BSTR(args[4]);
    // A failure leaves the new window cancelled; nothing else to do.
    if (IsWebAddress(url)) util::shell_open(url);
}

void CBrowserView::CancelNewWindow(VARIANT* const* args) {
    // Whatever else is wrong with the request, a usable cancel flag is set:
    // left alone, the control would open its own window, elevated.
    if (args[1]) *V_BOOLREF(args[1]) = VARIANT_TRUE;
}

void CBrowserView::OnBeforeNavigate2(VARIANT* const* args) {
    // The view shows the one page it was given, elevated: that navigation
    // goes ahead, and none after it (a link in the page, a page sending
    // itself elsewhere). Nor is a cancelled one handed to the shell: this
    // event does not tell a click from the page's own doing.
    if (!m_navigated) {
        m_navigated = true;
        return;
    }
    CancelNavigation(args);
}

void CBrowserView::CancelNavigation(VARIANT* const* args) {
    // Also for an event whose arguments were refused, even the first.
    m_navigated = true;
    if (args[6]) *V_BOOLREF(args[6]) = VARIANT_TRUE;
    const VARIANT* url = args[1] ? V_VARIANTREF(args[1]) : nullptr;
    const wchar_t* text = url && V_VT(url) == VT_BSTR && V_BSTR(url) ? V_BSTR(url) : L"?";
    util::trace("browser view: navigation to %ls cancelled", text);
}

}  // namespace Ui
