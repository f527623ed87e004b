/*
 * Hosts one ActiveX control per window: each window of the registered host class, or any window
 * passed to AxCreateControl, gets a reference-counted host object stored as a window property.
 * That object serves as the control's client site, in-place site, frame, document-host UI handler
 * and ambient-property dispatch. The window procedure attaches the host on creation, forwards size
 * and focus changes to it, and detaches it on destruction, which closes the control. CreateControl
 * builds the control from a CLSID or ProgID, loads or starts it, and activates it in place over
 * the client rectangle. The in-place object cached on activation is what later resizes and
 * deactivates the control, and the advise helpers connect event sinks through connection points.
 */
#include "ui/winkit/axhost.h"

#include <mshtmdid.h>
#include <mshtmhst.h>

#include <new>

#include "ui/winkit/module.h"
#include "util/cs_mutex.h"

namespace winkit {

// The basic COM and OLE interfaces are named with __uuidof: the system
// library's IID_ constants for them sit in one object with some seven
// hundred other GUIDs, which the first such name would link in whole.

const wchar_t kAxHostClassName[] = L"AtlAxWin100";

// {362df78b-85e9-49db-a7b9-1854eff5fc3e}
const IID IID_IAxWinHostWindow = {0x362df78b, 0x85e9, 0x49db,
                                  {0xa7, 0xb9, 0x18, 0x54, 0xef, 0xf5, 0xfc, 0x3e}};
// {a971dc7d-6ec2-43d0-af91-9cf0151da5dd}
const IID IID_IAxWinAmbient = {0xa971dc7d, 0x6ec2, 0x43d0,
                               {0xaf, 0x91, 0x9c, 0xf0, 0x15, 0x1d, 0xa5, 0xdd}};

// Handed to a control only through Invoke, as the value of the ambient download-control property.
const unsigned long kAxDownloadControl =
    DLCTL_DLIMAGES | DLCTL_NO_SCRIPTS | DLCTL_NO_JAVA | DLCTL_NO_RUNACTIVEXCTLS |
    DLCTL_NO_DLACTIVEXCTLS | DLCTL_NO_FRAMEDOWNLOAD | DLCTL_NO_BEHAVIORS | DLCTL_NO_CLIENTPULL |
    DLCTL_SILENT;

namespace {

// Window property under which a window keeps its host; the stored pointer carries the one
// reference the window owns.
const wchar_t kHostProp[] = L"winkit.axhost";

// Pixels to HIMETRIC (0.01 mm) on the screen.
SIZEL PixelsToHimetric(int cx, int cy) {
    // Falls back to 96 dpi when no screen DC is available or it reports zero, so the division
    // never uses zero; at 96 dpi, 100 px gives MulDiv(100, 2540, 96) = 2646 after rounding.
    HDC screen = ::GetDC(nullptr);
    const int dpiX = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
    const int dpiY = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    return {::MulDiv(cx, 2540, dpiX ? dpiX : 96), ::MulDiv(cy, 2540, dpiY ? dpiY : 96)};
}

// The pointer is cleared before Release, so anything reached during that Release already finds it
// empty and cannot release it a second time.
template <class I>
void SafeRelease(I*& p) {
    if (p) {
        I* q = p;
        p = nullptr;
        q->Release();
    }
}

// The host object of one window. Its sites give the window and its client
// rectangle; its frame has no menus, tools or accelerators of its own; its
// dispatch interface answers the ambient download control.
class CAxHost : public IOleClientSite,
                public IOleInPlaceSite,
                public IOleInPlaceFrame,
                public IDocHostUIHandler,
                public IAxWinHostWindow,
                public IAxWinAmbient,
                public IDispatch {
public:
    // The reference count starts at 1; that reference belongs to the window property set in
    // AttachHost.
    explicit CAxHost(HWND hwnd) : m_hwnd(hwnd) {}
    CAxHost(const CAxHost&) = delete;
    CAxHost& operator=(const CAxHost&) = delete;

    // The window is going away: the control is closed and let go.
    void Detach() {
        // Once m_hwnd is null, GetWindow and CreateControl fail and CanInPlaceActivate answers
        // S_FALSE, so the object can outlive its window harmlessly.
        ReleaseControl();
        m_hwnd = nullptr;
    }

    // Does nothing until the control has been activated in place and m_inPlace is set; both
    // rectangles are the client area, so the control fills the window.
    void OnSize() {
        if (!m_inPlace || !m_hwnd) return;
        RECT rc;
        ::GetClientRect(m_hwnd, &rc);
        m_inPlace->SetObjectRects(&rc, &rc);
    }

    // Gaining focus UI-activates the control, unless OnUIActivate has already set m_uiActive.
    void OnSetFocus() {
        if (m_object && m_hwnd && !m_uiActive) {
            RECT rc;
            ::GetClientRect(m_hwnd, &rc);
            m_object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, static_cast<IOleClientSite*>(this),
                             0, m_hwnd, &rc);
        }
    }

    bool HasControl() const { return m_object != nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // IUnknown is always answered with the IOleClientSite pointer, so every query for it
        // yields the same identity. IOleWindow and IOleInPlaceUIWindow are answered by the
        // interfaces that derive from them.
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IOleClientSite))
            *out = static_cast<IOleClientSite*>(this);
        else if (iid == __uuidof(IOleWindow) || iid == __uuidof(IOleInPlaceSite))
            *out = static_cast<IOleInPlaceSite*>(this);
        else if (iid == __uuidof(IOleInPlaceUIWindow) || iid == __uuidof(IOleInPlaceFrame))
            *out = static_cast<IOleInPlaceFrame*>(this);
        else if (iid == IID_IDocHostUIHandler)
            *out = static_cast<IDocHostUIHandler*>(this);
        else if (iid == IID_IAxWinHostWindow)
            *out = static_cast<IAxWinHostWindow*>(this);
        else if (iid == IID_IAxWinAmbient)
            *out = static_cast<IAxWinAmbient*>(this);
        else if (iid == __uuidof(IDispatch))
            *out = static_cast<IDispatch*>(this);
        else
            return E_NOINTERFACE;
        // Every successful query returns a new reference, which the caller releases.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        // Interlocked, so references taken and dropped on other threads keep the count exact.
        return static_cast<ULONG>(::InterlockedIncrement(&m_refs));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = ::InterlockedDecrement(&m_refs);
        // The object deletes itself at zero; n is returned from the local, not from the member of
        // the deleted object.
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** mk) override {
        // Out pointers are cleared before failing, so callers never release an uninitialized
        // value.
        if (mk) *mk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
        if (container) *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (the site and the frame both answer with the host window)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) override {
        if (!hwnd) return E_POINTER;
        *hwnd = m_hwnd;
        // Fails after Detach, when there is no window left to report.
        return m_hwnd ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return m_hwnd ? S_OK : S_FALSE; }
    // Caches the control's in-place object for OnSize, OnPosRectChange and ReleaseControl; any
    // older one is released first, so a second activation does not leak. When the query fails the
    // pointer stays null and those calls skip it.
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
        SafeRelease(m_inPlace);
        if (m_object)
            m_object->QueryInterface(__uuidof(IOleInPlaceObject),
                                     reinterpret_cast<void**>(&m_inPlace));
        return S_OK;
    }
    // Read by OnSetFocus to avoid asking for UI activation again.
    HRESULT STDMETHODCALLTYPE OnUIActivate() override {
        m_uiActive = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                               LPRECT pos, LPRECT clip,
                                               LPOLEINPLACEFRAMEINFO info) override {
        // Both outputs are cleared before the argument check, so even a failed call leaves them
        // null.
        if (frame) *frame = nullptr;
        if (doc) *doc = nullptr;
        if (!frame || !doc || !pos || !clip || !info) return E_POINTER;
        if (!m_hwnd) return E_FAIL;
        *frame = static_cast<IOleInPlaceFrame*>(this);
        AddRef();
        ::GetClientRect(m_hwnd, pos);
        *clip = *pos;
        info->cb = sizeof(OLEINPLACEFRAMEINFO);
        info->fMDIApp = FALSE;
        // The frame window reported is the host window's top-level ancestor; no accelerator table
        // is offered.
        info->hwndFrame = CWindow(m_hwnd).GetTopLevelWindow();
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override {
        // Cleared so the next WM_SETFOCUS UI-activates the control again.
        m_uiActive = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
        // Dropping the cached object here makes OnSize and OnPosRectChange no-ops until the next
        // activation.
        SafeRelease(m_inPlace);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT rc) override {
        // Whatever rectangle the control asks for is granted as is, as both its position and its
        // clip.
        if (m_inPlace && rc) m_inPlace->SetObjectRects(rc, rc);
        return S_OK;
    }

    // IOleInPlaceUIWindow, IOleInPlaceFrame
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    // The frame offers no room for toolbars, so a control cannot claim border space.
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
        return INPLACE_E_NOTOOLSPACE;
    }
    // Border, active-object, menu and status-text requests are accepted and ignored.
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    // Also the document host's EnableModeless: nothing to enable.
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE: the host translates no keys, so the message goes on its normal way.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDocHostUIHandler
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
        // S_OK: the host has shown the menu (none at all); S_FALSE: the
        // control shows its own.
        return m_allowContextMenu ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
        if (!info) return E_POINTER;
        // A structure older than the one this code fills is refused instead of overwritten past
        // its end.
        if (info->cbSize < sizeof(DOCHOSTUIINFO)) return E_INVALIDARG;
        // Whatever put_DocHostFlags last stored; DOCHOSTUIFLAG_NO3DBORDER when it was never
        // called.
        info->dwFlags = m_docHostFlags;
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        info->pchHostCss = nullptr;
        info->pchHostNS = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                     IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
        // S_FALSE: the host has shown no menus or toolbars of its own.
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override {
        return S_FALSE;
    }
    // The null outputs with S_FALSE below mean: no option key, no external object, URLs left
    // unchanged and data objects left unfiltered.
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
        if (key) *key = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override {
        // E_NOTIMPL leaves the control with its own drop target.
        if (target) *target = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override {
        if (external) *external = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
        if (out) *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
        if (out) *out = nullptr;
        return S_FALSE;
    }

    // IAxWinHostWindow
    HRESULT STDMETHODCALLTYPE CreateControl(LPCOLESTR name, IStream* stream,
                                            IUnknown** control) override {
        if (control) *control = nullptr;
        // An empty name is refused before the current control is touched.
        if (!name || !name[0]) return E_INVALIDARG;
        if (!m_hwnd) return E_FAIL;
        // The current control is closed before the name is resolved, so a name that fails to
        // resolve or create leaves the host with no control.
        ReleaseControl();
        CLSID clsid;
        // A name beginning with '{' is parsed as a braced CLSID string; anything else is looked up
        // as a ProgID.
        HRESULT hr = (name[0] == L'{') ? ::CLSIDFromString(const_cast<LPOLESTR>(name), &clsid)
                                       : ::CLSIDFromProgID(name, &clsid);
        if (FAILED(hr)) return hr;
        IOleObject* object = nullptr;
        hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IOleObject),
                                reinterpret_cast<void**>(&object));
        if (FAILED(hr)) return hr;
        // m_object takes over the reference returned by CoCreateInstance.
        m_object = object;

        DWORD misc = 0;
        // If GetMiscStatus fails, misc stays 0 and the site is set after loading.
        m_object->GetMiscStatus(DVASPECT_CONTENT, &misc);
        IOleClientSite* site = static_cast<IOleClientSite*>(this);
        // A control that sets OLEMISC_SETCLIENTSITEFIRST gets its site before loading, so it can
        // read ambient properties while it loads; every other control gets it only after loading,
        // at 413.
        if (misc & OLEMISC_SETCLIENTSITEFIRST) m_object->SetClientSite(site);
        IPersistStreamInit* persist = nullptr;
        if (SUCCEEDED(m_object->QueryInterface(IID_IPersistStreamInit,
                                               reinterpret_cast<void**>(&persist)))) {
            // With no stream the control starts new; a control without IPersistStreamInit skips
            // this step, and the stream goes unused.
            hr = stream ? persist->Load(stream) : persist->InitNew();
            persist->Release();
            // A control that fails to load or start is closed again and its error returned.
            if (FAILED(hr)) {
                ReleaseControl();
                return hr;
            }
        }
        if (!(misc & OLEMISC_SETCLIENTSITEFIRST)) m_object->SetClientSite(site);

        RECT rc;
        ::GetClientRect(m_hwnd, &rc);
        // SetExtent takes HIMETRIC, so the client size in pixels is converted first.
        SIZEL extent = PixelsToHimetric(rc.right - rc.left, rc.bottom - rc.top);
        m_object->SetExtent(DVASPECT_CONTENT, &extent);
        // In-place activation calls back into OnInPlaceActivate, which caches m_inPlace.
        hr = m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, m_hwnd, &rc);
        if (FAILED(hr)) {
            ReleaseControl();
            return hr;
        }
        ::InvalidateRect(m_hwnd, nullptr, TRUE);
        if (control) {
            *control = m_object;
            m_object->AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryControl(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // E_FAIL when no control has been created yet, or after it was closed.
        if (!m_object) return E_FAIL;
        return m_object->QueryInterface(iid, out);
    }

    // IAxWinAmbient
    HRESULT STDMETHODCALLTYPE put_AllowContextMenu(VARIANT_BOOL allow) override {
        // Any value other than VARIANT_FALSE counts as allowing the menu.
        m_allowContextMenu = allow != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowContextMenu(VARIANT_BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = m_allowContextMenu ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DocHostFlags(DWORD flags) override {
        // Takes effect whenever the control next calls GetHostInfo.
        m_docHostFlags = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DocHostFlags(DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = m_docHostFlags;
        return S_OK;
    }

    // IDispatch: the ambient properties a control reads from its site. Only
    // the download control is answered; for every other one the control
    // keeps its own default.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (!n) return E_POINTER;
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        // Only a property get of DISPID_AMBIENT_DLCONTROL is answered; DISP_E_MEMBERNOTFOUND for
        // any other property makes the control keep its own default.
        if (id != DISPID_AMBIENT_DLCONTROL || !(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (!result) return E_POINTER;
        ::VariantInit(result);
        V_VT(result) = VT_I4;
        // The DLCTL_* bits travel as a VT_I4, hence the cast to LONG.
        V_I4(result) = static_cast<LONG>(kAxDownloadControl);
        return S_OK;
    }

private:
    // The control holds the site while it is open, so it has been closed
    // (ReleaseControl) before the last reference goes.
    virtual ~CAxHost() {
        // Only leftovers are released here, without Close.
        SafeRelease(m_inPlace);
        SafeRelease(m_object);
    }

    // Callers hold a reference of their own across the close.
    void ReleaseControl() {
        if (!m_object) return;
        // In-place deactivation comes before Close, while the cached in-place object is still
        // held.
        if (m_inPlace) m_inPlace->InPlaceDeactivate();
        SafeRelease(m_inPlace);
        IOleObject* object = m_object;
        // m_object is cleared before Close, so calls made back into the host during the close see
        // no control.
        m_object = nullptr;
        object->Close(OLECLOSE_NOSAVE);
        // Unhooking the site drops the control's reference to this host, breaking the cycle
        // between the two.
        object->SetClientSite(nullptr);
        object->Release();
        // The control is gone, so the next focus needs a fresh UI activation.
        m_uiActive = false;
    }

    // Starts at the window's reference; see the constructor.
    LONG m_refs = 1;
    // Null after Detach.
    HWND m_hwnd;
    IOleObject* m_object = nullptr;
    IOleInPlaceObject* m_inPlace = nullptr;
    // Set and cleared only by the control, through OnUIActivate and OnUIDeactivate.
    bool m_uiActive = false;
    // The control shows its own context menu unless put_AllowContextMenu turned it off.
    bool m_allowContextMenu = true;
    DWORD m_docHostFlags = DOCHOSTUIFLAG_NO3DBORDER;
};

CAxHost* HostOf(HWND hwnd) {
    // Null for a null window or for one with no host property.
    return hwnd ? static_cast<CAxHost*>(::GetPropW(hwnd, kHostProp)) : nullptr;
}

// Gives the window a host object; false when memory runs out.
bool AttachHost(HWND hwnd) {
    // A second attach for the same window is a no-op, so WM_CREATE and AxCreateControl can both
    // call this.
    if (HostOf(hwnd)) return true;
    CAxHost* host = new (std::nothrow) CAxHost(hwnd);
    if (!host) return false;
    // When the property cannot be stored, dropping the initial reference deletes the new host.
    if (!::SetPropW(hwnd, kHostProp, host)) {
        host->Detach();
        host->Release();
        return false;
    }
    return true;
}

void DetachHost(HWND hwnd) {
    CAxHost* host = HostOf(hwnd);
    if (!host) return;
    ::RemovePropW(hwnd, kHostProp);
    host->Detach();
    // Drops the window's reference; the object lives on while others still hold theirs. Both
    // WM_DESTROY and WM_NCDESTROY land here, and the second finds no host.
    host->Release();
}

LRESULT CALLBACK HostWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        // Returning -1 from WM_CREATE makes window creation fail when no host can be attached.
        if (!AttachHost(hwnd)) return -1;
        break;
    case WM_SIZE:
        if (CAxHost* host = HostOf(hwnd)) host->OnSize();
        break;
    case WM_SETFOCUS:
        if (CAxHost* host = HostOf(hwnd)) host->OnSetFocus();
        // Focus is handled here and not passed on to DefWindowProcW.
        return 0;
    case WM_ERASEBKGND:
        // The control paints the whole client area.
        if (CAxHost* host = HostOf(hwnd); host && host->HasControl()) return 1;
        break;
    case WM_DESTROY:
    case WM_NCDESTROY:
        DetachHost(hwnd);
        break;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

util::cs_mutex& InitLock() {
    // A function-local static is built on first use; C++ makes that first construction
    // thread-safe.
    static util::cs_mutex lock;
    return lock;
}

}  // namespace

bool AxWinInit() {
    // The lock makes the check and the registration one step across threads.
    util::cs_guard guard(&InitLock());
    HINSTANCE inst = AppModule().GetModuleInstance();
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    if (::GetClassInfoExW(inst, kAxHostClassName, &wc)) return true;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &HostWindowProc;
    wc.hInstance = inst;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // System color brushes are given as the color index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kAxHostClassName;
    // A class registered by someone else in the meantime also counts as success.
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HRESULT AxGetHost(HWND hwnd, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    CAxHost* host = HostOf(hwnd);
    if (!host) return E_FAIL;
    // A successful query hands the caller a new reference to release.
    return host->QueryInterface(iid, object);
}

HRESULT AxCreateControl(LPCOLESTR name, HWND hwnd, IStream* stream, IUnknown** control) {
    if (control) *control = nullptr;
    // Any live window is accepted, not only one of the host class.
    if (!hwnd || !::IsWindow(hwnd)) return E_INVALIDARG;
    if (!AttachHost(hwnd)) return E_OUTOFMEMORY;
    // AttachHost succeeded, so HostOf cannot return null here.
    return HostOf(hwnd)->CreateControl(name, stream, control);
}

namespace {
// The container is released here; the connection point comes back with a reference the caller
// releases.
HRESULT FindConnectionPoint(IUnknown* source, REFIID iid, IConnectionPoint** point) {
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    hr = container->FindConnectionPoint(iid, point);
    container->Release();
    return hr;
}
}  // namespace

HRESULT AxAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie) {
    if (!source || !sink || !cookie) return E_POINTER;
    IConnectionPoint* point = nullptr;
    HRESULT hr = FindConnectionPoint(source, iid, &point);
    if (FAILED(hr)) return hr;
    // The cookie written by Advise is what AxUnadvise needs later, together with the same iid.
    hr = point->Advise(sink, cookie);
    point->Release();
    return hr;
}

HRESULT AxUnadvise(IUnknown* source, REFIID iid, DWORD cookie) {
    if (!source) return E_POINTER;
    IConnectionPoint* point = nullptr;
    HRESULT hr = FindConnectionPoint(source, iid, &point);
    if (FAILED(hr)) return hr;
    // The cookie must be one that AxAdvise returned for this source and iid.
    hr = point->Unadvise(cookie);
    point->Release();
    return hr;
}

}  // namespace winkit
