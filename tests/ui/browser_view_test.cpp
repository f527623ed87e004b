/*
 * Exercises the browser view, its event sink and the control host it sits in. The ComTest fixture
 * initialises OLE and points the shell-open seam at RecordOpen, so any address the view hands to
 * the shell lands in g_opened instead. NewWindowArgs and BeforeNavigateArgs build the DISPPARAMS
 * the browser control passes for those two events, last argument first. Tests spoil them one
 * argument at a time to see how Invoke answers and whether the cancel flag gets set. HostTest
 * creates a real host window to query its sites directly, and the last test creates a view with a
 * live browser control.
 */
#include <gtest/gtest.h>

#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "ui/browser_view.h"
#include "trace_lines.h"
#include "ui/winkit/axhost.h"
#include "util/error.h"
#include "util/shell_open.h"
#include "util/seams.h"

namespace {

using Ui::CBrowserView;

// Every address handed to the shell, in order; cleared in SetUp and again before each case that
// counts opens.
std::vector<std::wstring> g_opened;
// Takes the place of the shell through the seam: records the address and reports success.
bool RecordOpen(const std::wstring& address) {
    g_opened.push_back(address);
    return true;
}

class ComTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
        g_opened.clear();
        // Set for each test and reset in TearDown, so no test reaches the real shell.
        util::seams::set_shell_open(&RecordOpen);
    }
    void TearDown() override {
        util::seams::set_shell_open(nullptr);
        ::OleUninitialize();
    }
};

// Only the scheme decides: http or https in any letter case, followed by a colon. A leading space,
// a longer scheme, another scheme or a bare scheme name without a colon all fail.
TEST(BrowserView, WebAddressesAreHttpOrHttpsInAnyCase) {
    struct Case {
        const wchar_t* address;
        bool web;
    };
    const Case cases[] = {
        {L"http://example.com/", true},  {L"HTTPS://example.com", true},
        {L"HtTp:relative", true},        {L"https", false},
        {L"httpx://example.com", false}, {L"ftp://example.com", false},
        {L"file:///C:/setup.exe", false}, {L"C:\\Windows\\system32\\cmd.exe", false},
        {L"javascript:alert(1)", false}, {L"mailto:a@example.com", false},
        {L" http://example.com", false}, {L"", false},
        {L"\\\\server\\share\\x.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Ui::IsWebAddress(c.address), c.web) << c.address;
    // A null pointer is answered false rather than read.
    EXPECT_FALSE(Ui::IsWebAddress(nullptr));
}

// The arguments of NewWindow3 as the control passes them: last first.
struct NewWindowArgs {
    // Target of the by-reference pointer in args[4]; the sink may write it, but nothing here reads
    // it.
    IDispatch* newWindow = nullptr;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // Both strings are owned by this struct and freed in the destructor; url stays null when the
    // address is null.
    BSTR context;
    BSTR url;
    // args[0] holds the last declared argument, the URL, and args[4] the first, as DISPPARAMS
    // orders positional arguments.
    VARIANT args[5];
    // Five positional arguments and no named ones.
    DISPPARAMS params = {args, nullptr, 5, 0};

    explicit NewWindowArgs(const wchar_t* address) {
        for (VARIANT& v : args) ::VariantInit(&v);
        // The new-window and cancel slots are by reference, so the sink writes through them into
        // this struct's own fields.
        V_VT(&args[4]) = VT_BYREF | VT_DISPATCH;
        V_DISPATCHREF(&args[4]) = &newWindow;
        V_VT(&args[3]) = VT_BYREF | VT_BOOL;
        V_BOOLREF(&args[3]) = &cancel;
        V_VT(&args[2]) = VT_UI4;
        V_UI4(&args[2]) = 0x6;
        V_VT(&args[1]) = VT_BSTR;
        V_BSTR(&args[1]) = context = ::SysAllocString(L"about:blank");
        V_VT(&args[0]) = VT_BSTR;
        // A null address gives a null BSTR, and the sink must then open nothing.
        V_BSTR(&args[0]) = url = address ? ::SysAllocString(address) : nullptr;
    }
    // Frees only the two strings it made. A case that points another slot at context shares that
    // BSTR, which is still freed once here because no variant is cleared.
    ~NewWindowArgs() {
        ::SysFreeString(context);
        ::SysFreeString(url);
    }
    // argErr receives the index of a refused argument; by default no pointer is passed.
    HRESULT InvokeOn(IDispatch* sink, UINT* argErr = nullptr) {
        return sink->Invoke(DISPID_NEWWINDOW3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                            nullptr, argErr);
    }
};

// The sink answers three interfaces with its own pointer and refuses the rest. AddRef and Release
// both return 1, so the stack-held view is never counted down.
TEST_F(ComTest, SinkAnswersItsInterfacesWithoutCounting) {
    CBrowserView view(nullptr);
    IDispatch* sink = &view;
    void* out = nullptr;
    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &DIID_DWebBrowserEvents2}) {
        out = nullptr;
        EXPECT_EQ(sink->QueryInterface(*iid, &out), S_OK);
        EXPECT_EQ(out, static_cast<void*>(sink));
    }
    out = &view;
    // out is made non-null first to show that a refusal clears it.
    EXPECT_EQ(sink->QueryInterface(IID_IWebBrowser2, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sink->AddRef(), 1u);
    EXPECT_EQ(sink->Release(), 1u);
    UINT n = 0;
    EXPECT_EQ(sink->GetTypeInfoCount(&n), E_NOTIMPL);
    EXPECT_EQ(view.GetEventCookie(), winkit::kNoEventCookie);
    // With no window the view has no browser, and Navigate fails.
    EXPECT_FALSE(view.Navigate(L"about:blank"));  // no window
    EXPECT_EQ(view.GetBrowser(), nullptr);
}

// NewWindow3 is cancelled in every case, so the control opens no window of its own. Only addresses
// that pass IsWebAddress reach the shell, and they arrive unchanged.
TEST_F(ComTest, NewWindowIsAlwaysCancelledAndOnlyWebAddressesGoToTheShell) {
    CBrowserView view(nullptr);
    const struct {
        const wchar_t* url;
        bool opened;
    } cases[] = {
        {L"https://example.com/terms", true}, {L"HTTP://example.com/", true},
        {L"file:///C:/Windows/notepad.exe", false}, {L"C:\\Windows\\notepad.exe", false},
        {L"javascript:void(0)", false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        g_opened.clear();
        NewWindowArgs a(c.url);
        EXPECT_EQ(a.InvokeOn(&view), S_OK);
        EXPECT_EQ(a.cancel, VARIANT_TRUE);
        // ASSERT, so g_opened[0] is never read from an empty list.
        ASSERT_EQ(g_opened.size(), c.opened ? 1u : 0u) << (c.url ? c.url : L"(null)");
        if (c.opened) {
            EXPECT_EQ(g_opened[0], c.url);
        }
    }
    // The address may come inside a by-reference variant; the flags signed.
    g_opened.clear();
    // Built with a null address; its args[0] is then replaced by a reference to inner, which this
    // test owns and clears.
    NewWindowArgs a(nullptr);
    VARIANT inner;
    ::VariantInit(&inner);
    V_VT(&inner) = VT_BSTR;
    V_BSTR(&inner) = ::SysAllocString(L"https://example.com/");
    V_VT(&a.args[0]) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&a.args[0]) = &inner;
    V_VT(&a.args[2]) = VT_I4;
    EXPECT_EQ(a.InvokeOn(&view), S_OK);
    EXPECT_EQ(g_opened.size(), 1u);
    ::VariantClear(&inner);
}

// Refused arguments never open a window: the control would open its own,
// with the installer's rights, unless the cancel flag is set. It is set
// whenever the flag itself is usable, whatever else is wrong.
TEST_F(ComTest, SinkRefusesArgumentsOfTheWrongCountOrTypeButStillCancels) {
    CBrowserView view(nullptr);
    struct Case {
        const char* what;
        // Changes one argument of an otherwise valid set.
        void (*spoil)(NewWindowArgs&);
        HRESULT hr;
        // The expected argErr; 99 means the sink left it as it was.
        UINT argErr;
        VARIANT_BOOL cancel;
    };
    const Case cases[] = {
        {"cancel flag by value",
         [](NewWindowArgs& a) {
             // Passed by value, the cancel flag cannot be written back, so cancel stays false and
             // index 3 is reported.
             V_VT(&a.args[3]) = VT_BOOL;
             V_BOOL(&a.args[3]) = VARIANT_FALSE;
         },
         DISP_E_TYPEMISMATCH, 3, VARIANT_FALSE},
        {"null cancel flag", [](NewWindowArgs& a) { V_BOOLREF(&a.args[3]) = nullptr; },
         DISP_E_TYPEMISMATCH, 3, VARIANT_FALSE},
        {"address as a number",
         [](NewWindowArgs& a) {
             // A wrong type elsewhere is reported at its own index, but cancel is still set
             // because the flag itself is usable.
             V_VT(&a.args[0]) = VT_I4;
             V_I4(&a.args[0]) = 1;
         },
         DISP_E_TYPEMISMATCH, 0, VARIANT_TRUE},
        {"flags as a string",
         [](NewWindowArgs& a) {
             V_VT(&a.args[2]) = VT_BSTR;
             // Points at the context BSTR, so no second allocation needs freeing.
             V_BSTR(&a.args[2]) = a.context;
         },
         DISP_E_TYPEMISMATCH, 2, VARIANT_TRUE},
        {"new window by value",
         [](NewWindowArgs& a) {
             V_VT(&a.args[4]) = VT_DISPATCH;
             V_DISPATCH(&a.args[4]) = nullptr;
         },
         DISP_E_TYPEMISMATCH, 4, VARIANT_TRUE},
        {"one argument short", [](NewWindowArgs& a) { a.params.cArgs = 4; },
         DISP_E_BADPARAMCOUNT, 99, VARIANT_FALSE},
        {"declaration order instead of last first",
         [](NewWindowArgs& a) {
             // Swaps slot 0 with 4 and slot 1 with 3, leaving the flags in place. Slot 3 then
             // holds a string, so the flag is unusable and cancel stays false, while index 4 is
             // the one reported.
             for (int i = 0; i < 2; ++i) std::swap(a.args[i], a.args[4 - i]);
         },
         DISP_E_TYPEMISMATCH, 4, VARIANT_FALSE},
    };
    for (const Case& c : cases) {
        g_opened.clear();
        NewWindowArgs a(L"https://example.com/");
        c.spoil(a);
        // 99 marks "not written"; the short-argument case expects it to survive because
        // DISP_E_BADPARAMCOUNT names no argument.
        UINT argErr = 99;
        EXPECT_EQ(a.InvokeOn(&view, &argErr), c.hr) << c.what;
        EXPECT_EQ(argErr, c.argErr) << c.what;
        EXPECT_EQ(a.cancel, c.cancel) << c.what;
        // No refused call reaches the shell, even though every address here is a web address.
        EXPECT_TRUE(g_opened.empty()) << c.what;
    }
}

// The arguments of BeforeNavigate2 as the control passes them: last first,
// every one but the frame's window inside a by-reference variant.
struct BeforeNavigateArgs {
    // Written by the sink through args[0].
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // The by-reference targets for args[5] down to args[1]; only url holds an allocation.
    VARIANT url, flags, frame, post, headers;
    VARIANT args[7];
    DISPPARAMS params = {args, nullptr, 7, 0};

    explicit BeforeNavigateArgs(const wchar_t* address) {
        for (VARIANT* v : {&url, &flags, &frame, &post, &headers}) ::VariantInit(v);
        V_VT(&url) = VT_BSTR;
        V_BSTR(&url) = ::SysAllocString(address);
        V_VT(&flags) = VT_I4;
        V_I4(&flags) = 0;
        // args[6] is the frame's window, the only argument passed by value.
        V_VT(&args[6]) = VT_DISPATCH;
        V_DISPATCH(&args[6]) = nullptr;
        // inner[i] goes to args[5 - i], so url lands in args[5] and headers in args[1], keeping
        // last-first order.
        VARIANT* inner[] = {&url, &flags, &frame, &post, &headers};
        for (int i = 0; i < 5; ++i) {
            V_VT(&args[5 - i]) = VT_BYREF | VT_VARIANT;
            V_VARIANTREF(&args[5 - i]) = inner[i];
        }
        V_VT(&args[0]) = VT_BYREF | VT_BOOL;
        V_BOOLREF(&args[0]) = &cancel;
    }
    // Only url needs clearing; the others are empty or an integer.
    ~BeforeNavigateArgs() { ::VariantClear(&url); }
    HRESULT InvokeOn(IDispatch* sink) {
        return sink->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                            nullptr, nullptr);
    }
};

// The viewer shows the page it was given and nothing else: the first
// navigation goes ahead, every later one is cancelled, and none of them is
// handed to the shell, web address or not.
TEST_F(ComTest, OnlyTheFirstNavigationGoesAhead) {
    CBrowserView view(nullptr);
    // Captures trace output while it lives, for the checks after the loop.
    zm_test::trace_lines lines;
    const struct {
        const wchar_t* url;
        VARIANT_BOOL cancel;
    } cases[] = {
        {L"file:///C:/Users/u/AppData/Local/Temp/license.html", VARIANT_FALSE},
        {L"https://example.com/terms", VARIANT_TRUE},
        {L"file:///C:/Windows/notepad.exe", VARIANT_TRUE},
        {L"file:///C:/Users/u/AppData/Local/Temp/license.html", VARIANT_TRUE},  // again
    };
    for (const auto& c : cases) {
        BeforeNavigateArgs a(c.url);
        EXPECT_EQ(a.InvokeOn(&view), S_OK) << c.url;
        EXPECT_EQ(a.cancel, c.cancel) << c.url;
    }
    EXPECT_TRUE(g_opened.empty());
    // Each cancelled one is traced with its address.
    const std::vector<std::string> traced = lines.get();
    // One line per cancelled navigation, the repeated first address included, and nothing for the
    // one let through.
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_NE(traced[0].find("https://example.com/terms"), std::string::npos) << traced[0];
}

// An event whose arguments are refused is cancelled whenever its flag is
// usable, the first one too, and it uses up the one navigation let through.
TEST_F(ComTest, RefusedNavigationIsCancelledAndCountsAsTheFirst) {
    CBrowserView view(nullptr);
    BeforeNavigateArgs spoiled(L"https://example.com/");
    V_VT(&spoiled.args[6]) = VT_I4;  // the frame's window as a number
    // A refused first event still gets cancel set, because its cancel flag in args[0] is usable.
    EXPECT_EQ(spoiled.InvokeOn(&view), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(spoiled.cancel, VARIANT_TRUE);
    BeforeNavigateArgs next(L"file:///C:/license.html");
    // The next, valid event is cancelled: the refused one already used up the single navigation
    // let through.
    EXPECT_EQ(next.InvokeOn(&view), S_OK);
    EXPECT_EQ(next.cancel, VARIANT_TRUE);
    EXPECT_TRUE(g_opened.empty());
}

// Events with no handling answer S_OK, unknown ids included. DocumentComplete with no browser and
// no page also answers S_OK.
TEST_F(ComTest, EventsWithoutHandlingAndDocumentCompleteWithoutAPage) {
    CBrowserView view(nullptr);
    VARIANT title;
    V_VT(&title) = VT_BSTR;
    V_BSTR(&title) = ::SysAllocString(L"Title");
    DISPPARAMS one = {&title, nullptr, 1, 0};
    for (DISPID id : {DISPID_TITLECHANGE, DISPID_STATUSTEXTCHANGE, 4711})
        EXPECT_EQ(view.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
                  S_OK);
    ::VariantClear(&title);

    VARIANT url;
    V_VT(&url) = VT_BSTR;
    V_BSTR(&url) = ::SysAllocString(L"about:blank");
    VARIANT args[2];
    // args[0] is the URL by reference and args[1] the frame's window, again last first.
    V_VT(&args[0]) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&args[0]) = &url;
    V_VT(&args[1]) = VT_DISPATCH;
    V_DISPATCH(&args[1]) = nullptr;
    DISPPARAMS two = {args, nullptr, 2, 0};
    EXPECT_EQ(view.Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, &two, nullptr,
                          nullptr, nullptr),
              S_OK);
    ::VariantClear(&url);
}

// A plain host window, created and destroyed around each test.
class HostTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Must succeed before a window of the kAxHostClassName class is created below.
        ASSERT_TRUE(winkit::AxWinInit());
        // A hidden popup parent, so the frame information reported by the site can be checked
        // against it.
        top = ::CreateWindowExW(0, L"STATIC", L"top", WS_POPUP, 0, 0, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_TRUE(top);
        // A 120 by 80 child; the site's position rectangle must come out at that size.
        host = ::CreateWindowExW(0, winkit::kAxHostClassName, nullptr, WS_CHILD | WS_VISIBLE, 10,
                                 10, 120, 80, top, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(host);
    }
    void TearDown() override {
        // top is null once a test has destroyed it. Destroying top also destroys its child, host.
        if (top) ::DestroyWindow(top);
        ComTest::TearDown();
    }
    HWND top = nullptr;
    HWND host = nullptr;
};

// The in-place site reports the host window and the top-level popup as its frame, with no document
// window and no accelerators. A reference held past the window fails instead of using it.
TEST_F(HostTest, SitesAnswerWithTheHostWindow) {
    IOleInPlaceSite* site = nullptr;
    ASSERT_EQ(winkit::AxGetHost(host, IID_IOleInPlaceSite, reinterpret_cast<void**>(&site)),
              S_OK);
    HWND w = nullptr;
    EXPECT_EQ(site->GetWindow(&w), S_OK);
    EXPECT_EQ(w, host);
    EXPECT_EQ(site->CanInPlaceActivate(), S_OK);

    IOleInPlaceFrame* frame = nullptr;
    // Set to a non-null marker so the test can see the site clear it; the same holds for
    // container, control and external below.
    IOleInPlaceUIWindow* doc = reinterpret_cast<IOleInPlaceUIWindow*>(1);
    RECT pos = {}, clip = {};
    OLEINPLACEFRAMEINFO info = {};
    info.cb = sizeof(info);
    ASSERT_EQ(site->GetWindowContext(&frame, &doc, &pos, &clip, &info), S_OK);
    ASSERT_TRUE(frame);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(pos.right - pos.left, 120);
    EXPECT_EQ(pos.bottom - pos.top, 80);
    // The clip rectangle equals the position rectangle.
    EXPECT_TRUE(::EqualRect(&pos, &clip));
    EXPECT_EQ(info.hwndFrame, top);
    EXPECT_FALSE(info.fMDIApp);
    EXPECT_EQ(info.cAccelEntries, 0u);
    MSG msg = {};
    // With no accelerators, the frame declines every message with S_FALSE.
    EXPECT_EQ(frame->TranslateAccelerator(&msg, 0), S_FALSE);
    frame->Release();

    IOleClientSite* client = nullptr;
    ASSERT_EQ(site->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(&client)), S_OK);
    IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
    EXPECT_EQ(client->GetContainer(&container), E_NOINTERFACE);
    EXPECT_EQ(container, nullptr);
    EXPECT_EQ(client->ShowObject(), S_OK);
    client->Release();

    // without a control the host has nothing to give
    winkit::IAxWinHostWindow* ax = nullptr;
    ASSERT_EQ(site->QueryInterface(winkit::IID_IAxWinHostWindow, reinterpret_cast<void**>(&ax)),
              S_OK);
    IUnknown* control = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(ax->QueryControl(IID_IUnknown, reinterpret_cast<void**>(&control)), E_FAIL);
    EXPECT_EQ(control, nullptr);
    // An unknown control name fails, and an empty name is refused as an invalid argument.
    EXPECT_TRUE(FAILED(ax->CreateControl(L"No.Such.Control.1", nullptr, nullptr)));
    EXPECT_EQ(ax->CreateControl(L"", nullptr, nullptr), E_INVALIDARG);
    ax->Release();

    // a reference kept past the window answers without it
    ::DestroyWindow(top);
    top = nullptr;
    // w only serves as an output slot: the lookup fails because host went down with top.
    EXPECT_EQ(winkit::AxGetHost(host, IID_IOleInPlaceSite, reinterpret_cast<void**>(&w)), E_FAIL);
    EXPECT_EQ(site->GetWindow(&w), E_FAIL);
    // S_FALSE: once its window is gone, the site no longer allows in-place activation.
    EXPECT_EQ(site->CanInPlaceActivate(), S_FALSE);
    site->Release();
}

// ShowContextMenu returns S_FALSE to let the control show its own menu, and S_OK to suppress it
// once the ambient disallows menus. GetHostInfo reports the ambient flags and refuses a structure
// that is too small.
TEST_F(HostTest, DocumentHostFlagsAndContextMenu) {
    IDocHostUIHandler* ui = nullptr;
    ASSERT_EQ(winkit::AxGetHost(host, IID_IDocHostUIHandler, reinterpret_cast<void**>(&ui)), S_OK);
    winkit::IAxWinAmbient* ambient = nullptr;
    ASSERT_EQ(ui->QueryInterface(winkit::IID_IAxWinAmbient, reinterpret_cast<void**>(&ambient)),
              S_OK);
    POINT pt = {0, 0};
    EXPECT_EQ(ui->ShowContextMenu(0, &pt, nullptr, nullptr), S_FALSE);  // the control's own
    ambient->put_AllowContextMenu(VARIANT_FALSE);
    EXPECT_EQ(ui->ShowContextMenu(0, &pt, nullptr, nullptr), S_OK);  // none at all

    DOCHOSTUIINFO info = {};
    info.cbSize = sizeof(info);
    ASSERT_EQ(ui->GetHostInfo(&info), S_OK);
    // The flags before any value is put.
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER));
    // A value put through the ambient interface comes back unchanged from GetHostInfo.
    ambient->put_DocHostFlags(0x40004);
    ASSERT_EQ(ui->GetHostInfo(&info), S_OK);
    EXPECT_EQ(info.dwFlags, 0x40004u);
    EXPECT_EQ(info.dwDoubleClick, static_cast<DWORD>(DOCHOSTUIDBLCLK_DEFAULT));
    // A size smaller than the structure is refused.
    info.cbSize = 4;
    EXPECT_EQ(ui->GetHostInfo(&info), E_INVALIDARG);
    IDispatch* external = reinterpret_cast<IDispatch*>(1);
    // S_FALSE with a null pointer: no external object is offered to the page.
    EXPECT_EQ(ui->GetExternal(&external), S_FALSE);
    EXPECT_EQ(external, nullptr);
    ambient->Release();
    ui->Release();
}

// A document control asks its client site's dispatch interface what it may
// fetch and run. The host allows images only: no scripts, Java, ActiveX
// controls, behaviors, frames or client pull. Any other ambient property is
// left to the control's default.
TEST_F(HostTest, AmbientDownloadControlAllowsImagesOnly) {
    IOleClientSite* site = nullptr;
    ASSERT_EQ(winkit::AxGetHost(host, IID_IOleClientSite, reinterpret_cast<void**>(&site)), S_OK);
    IDispatch* ambient = nullptr;
    ASSERT_EQ(site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient)), S_OK);
    // The site can be released once its dispatch interface is held.
    site->Release();
    ASSERT_TRUE(ambient);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT answer;
    ::VariantInit(&answer);
    // The download flags are read as a property get with no arguments.
    ASSERT_EQ(ambient->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                              &answer, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(V_VT(&answer), VT_I4);
    const unsigned long flags = static_cast<unsigned long>(V_I4(&answer));
    for (unsigned long off : {DLCTL_NO_SCRIPTS, DLCTL_NO_JAVA, DLCTL_NO_RUNACTIVEXCTLS,
                              DLCTL_NO_DLACTIVEXCTLS, DLCTL_NO_BEHAVIORS, DLCTL_NO_FRAMEDOWNLOAD,
                              DLCTL_NO_CLIENTPULL, DLCTL_DLIMAGES})
        EXPECT_EQ(flags & off, off) << std::hex << off;
    // Nothing is fetched or played that the page does not need to look right,
    // and nothing is only downloaded instead of shown.
    for (unsigned long on : {DLCTL_VIDEOS, DLCTL_BGSOUNDS, DLCTL_DOWNLOADONLY})
        EXPECT_EQ(flags & on, 0u) << std::hex << on;

    // Only a property get with a result pointer is answered. A put, a method call or a missing
    // result is refused, and other ambient ids return DISP_E_MEMBERNOTFOUND so the control keeps
    // its default.
    const struct {
        DISPID id;
        WORD kind;
        bool result;
        HRESULT hr;
    } refused[] = {
        {DISPID_AMBIENT_DLCONTROL, DISPATCH_PROPERTYPUT, true, DISP_E_MEMBERNOTFOUND},
        {DISPID_AMBIENT_DLCONTROL, DISPATCH_METHOD, true, DISP_E_MEMBERNOTFOUND},
        {DISPID_AMBIENT_DLCONTROL, DISPATCH_PROPERTYGET, false, E_POINTER},
        {DISPID_AMBIENT_USERMODE, DISPATCH_PROPERTYGET, true, DISP_E_MEMBERNOTFOUND},
        {DISPID_AMBIENT_USERAGENT, DISPATCH_PROPERTYGET, true, DISP_E_MEMBERNOTFOUND},
    };
    for (const auto& c : refused) {
        VARIANT out;
        ::VariantInit(&out);
        EXPECT_EQ(ambient->Invoke(c.id, IID_NULL, 0, c.kind, &none, c.result ? &out : nullptr,
                                  nullptr, nullptr),
                  c.hr)
            << c.id << " " << c.kind;
        // A refused call leaves the output variant empty.
        EXPECT_EQ(V_VT(&out), VT_EMPTY) << c.id << " " << c.kind;
    }
    ambient->Release();
}

// A bare popup with no message handling, used only as the view's parent.
class Parent : public winkit::CWindowImpl<Parent, winkit::CWinTraits<WS_POPUP, 0>> {
public:
    WINKIT_BEGIN_MSG_MAP(Parent)
    WINKIT_END_MSG_MAP()
};

// Create connects the sink to a live browser control and sets up its host. DestroyWindow
// disconnects the sink and clears the window.
TEST_F(ComTest, ViewConnectsItsSinkFromCreateToDestroy) {
    Parent parent;
    RECT prc = {0, 0, 400, 300};
    ASSERT_TRUE(parent.Create(nullptr, &prc, L"owner"));
    CBrowserView view(nullptr);
    RECT rc = {10, 20, 310, 220};
    ASSERT_TRUE(view.Create(parent.m_hWnd, &rc));
    EXPECT_EQ(view.GetStyle() & 0x56000000, 0x56000000);

    // the host answers as the view set it up
    IDocHostUIHandler* ui = nullptr;
    ASSERT_EQ(view.QueryHost(IID_IDocHostUIHandler, reinterpret_cast<void**>(&ui)), S_OK);
    DOCHOSTUIINFO info = {};
    info.cbSize = sizeof(info);
    ASSERT_EQ(ui->GetHostInfo(&info), S_OK);
    // The host flags as the view set them.
    EXPECT_EQ(info.dwFlags, 0x40004u);
    // The view suppresses the context menu; a null point is accepted here.
    EXPECT_EQ(ui->ShowContextMenu(0, nullptr, nullptr, nullptr), S_OK);
    ui->Release();

    IWebBrowser2* browser = view.GetBrowser();
    ASSERT_TRUE(browser) << "the platform's browser control is not there";
    EXPECT_NE(view.GetEventCookie(), winkit::kNoEventCookie);
    VARIANT_BOOL silent = VARIANT_FALSE;
    EXPECT_EQ(browser->get_Silent(&silent), S_OK);
    // The view puts the control in silent mode.
    EXPECT_EQ(silent, VARIANT_TRUE);
    // a second connection is refused and keeps the first
    const DWORD cookie = view.GetEventCookie();
    EXPECT_EQ(view.DispEventAdvise(browser), E_FAIL);
    EXPECT_EQ(view.GetEventCookie(), cookie);

    // Navigate works once the view is created.
    EXPECT_TRUE(view.Navigate(L"about:blank"));
    // no page yet: the keyboard stays with the view (or the control in it)
    view.SetFocus();
    const HWND focus = ::GetFocus();
    EXPECT_TRUE(focus == view.m_hWnd || ::IsChild(view.m_hWnd, focus));

    view.DestroyWindow();
    // Destroying the window clears m_hWnd and the cookie, and Navigate fails again.
    EXPECT_EQ(view.m_hWnd, nullptr);
    EXPECT_EQ(view.GetEventCookie(), winkit::kNoEventCookie);
    EXPECT_FALSE(view.Navigate(L"about:blank"));
    parent.DestroyWindow();
}

}  // namespace
