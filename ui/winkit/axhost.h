// Window kit: a host for ActiveX controls. A window of the host class carries
// one host object: the control's client site, in-place site and frame, and
// its document-host UI handler (context menu and host flags), reached through
// the kit's own interfaces below, and its answers to the control's ambient
// properties.
#pragma once
#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include "ui/winkit/window.h"

namespace winkit {

// What a host lets a document control fetch and run, answered as the ambient
// download control (DLCTL_* bits): images only. No scripts, Java, ActiveX
// controls (neither run nor downloaded), behaviors, frames or client pull
// (a page reloading itself or going elsewhere); no dialogs while loading.
// The controls hosted here run with the program's rights, elevated.
extern const unsigned long kAxDownloadControl;

// Name of the host window class (registered by AxWinInit).
extern const wchar_t kAxHostClassName[];

// Registers the host window class in the application's module; true when it
// is (or already was) registered.
bool AxWinInit();

// Creating and reaching the control of a host window.
struct IAxWinHostWindow : public IUnknown {
    // Creates the control named by a ProgID or a braced CLSID, loads it from
    // the stream (or starts it new without one) and activates it in place;
    // a control the host already had is closed first. The control's IUnknown
    // goes to *control when that is not null.
    virtual HRESULT STDMETHODCALLTYPE CreateControl(LPCOLESTR name, IStream* stream,
                                                    IUnknown** control) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryControl(REFIID iid, void** object) = 0;
};

// The host's answers to a document control about its user interface.
struct IAxWinAmbient : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE put_AllowContextMenu(VARIANT_BOOL allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowContextMenu(VARIANT_BOOL* allow) = 0;
    // DOCHOSTUIFLAG_* bits given in the host information.
    virtual HRESULT STDMETHODCALLTYPE put_DocHostFlags(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocHostFlags(DWORD* flags) = 0;
};

extern const IID IID_IAxWinHostWindow;
extern const IID IID_IAxWinAmbient;

// The host object of a host window (a new reference), or E_FAIL without one.
HRESULT AxGetHost(HWND hwnd, REFIID iid, void** object);
// Gives the window a host when it has none, then creates the control in it.
HRESULT AxCreateControl(LPCOLESTR name, HWND hwnd, IStream* stream, IUnknown** control);

// Connection-point advice: connects sink to the source's outgoing interface.
HRESULT AxAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie);
HRESULT AxUnadvise(IUnknown* source, REFIID iid, DWORD cookie);

// Requests of a host window for a window object T (a CWindow).
template <class T>
class CAxWindowOps {
public:
    HRESULT QueryHost(REFIID iid, void** object) {
        return AxGetHost(static_cast<T*>(this)->m_hWnd, iid, object);
    }
    // Asks the window's control for an interface.
    HRESULT QueryControl(REFIID iid, void** object) {
        if (!object) return E_POINTER;
        *object = nullptr;
        IAxWinHostWindow* host = nullptr;
        HRESULT hr = QueryHost(IID_IAxWinHostWindow, reinterpret_cast<void**>(&host));
        if (FAILED(hr)) return hr;
        hr = host->QueryControl(iid, object);
        host->Release();
        return hr;
    }
};

}  // namespace winkit
