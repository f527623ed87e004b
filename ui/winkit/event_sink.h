// Window kit: a sink for a control's dispatch events, living inside its owner
// object T. T lists the events it handles in a sink map: the dispatch id, the
// parameter types in declaration order and the member that takes them. Invoke
// checks the count and the type of every argument before it calls the member;
// events without an entry are accepted and ignored.
#pragma once
#include <windows.h>
#include <ole2.h>

namespace winkit {

// The cookie of a sink that is not connected.
constexpr DWORD kNoEventCookie = 0xFEFEFEFE;

constexpr int kMaxEventArgs = 8;

namespace detail {
// Puts the arguments in declaration order into args (the dispatch caller
// passes them last first), after checking their count and types. A 32-bit
// integer may come signed or unsigned; a by-reference variant holding the
// expected type is looked through; a null by-reference pointer is refused.
// With the right count, every argument of its type is put in place even when
// another is refused (null there); the result and argErr name the first
// refused in declaration order.
HRESULT TakeEventArgs(const DISPPARAMS* params, int count, const VARTYPE* types,
                      VARIANT** args, UINT* argErr);
// Writes the exception being handled to the trace; throws nothing.
void TraceSinkException() noexcept;
}  // namespace detail

template <class T>
struct CEventEntry {
    DISPID id;
    int count;
    VARTYPE types[kMaxEventArgs];
    void (T::*handler)(VARIANT* const* args);  // null: ends the map
    // Called instead of the handler when an argument has the wrong type, with
    // those that have theirs (null for the others), for an event whose
    // refusal must still be answered safely; null: none.
    void (T::*refused)(VARIANT* const* args) = nullptr;
};

// T derives from CDispEventSink<T, iid> and provides
//   static const CEventEntry<T>* GetSinkMap();
// Its AddRef and Release do not count: the sink lives as long as T.
template <class T, const IID* piid>
class CDispEventSink : public IDispatch {
public:
    DWORD GetEventCookie() const { return m_dwEventCookie; }

    // Connects the sink to the source's events. A sink that is already
    // connected stays so and gets E_FAIL.
    HRESULT DispEventAdvise(IUnknown* source);
    HRESULT DispEventUnadvise(IUnknown* source);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // __uuidof rather than the library's IID_ constants (see axhost.cpp).
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == *piid) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                     VARIANT*, EXCEPINFO*, UINT* argErr) override {
        for (const CEventEntry<T>* e = T::GetSinkMap(); e && e->handler; ++e) {
            if (e->id != id) continue;
            VARIANT* args[kMaxEventArgs] = {};
            const HRESULT hr = detail::TakeEventArgs(params, e->count, e->types, args, argErr);
            if (hr == DISP_E_TYPEMISMATCH && e->refused) {
                const HRESULT answered = Call(e->refused, args);
                return FAILED(answered) ? answered : hr;
            }
            return FAILED(hr) ? hr : Call(e->handler, args);
        }
        return S_OK;
    }
    // Type information of one event by dispatch id; the map carries its own.
    virtual HRESULT GetFuncInfoFromId(REFIID, DISPID, LCID, void**) { return E_NOTIMPL; }

protected:
    CDispEventSink() = default;
    ~CDispEventSink() = default;

    DWORD m_dwEventCookie = kNoEventCookie;

private:
    // No exception leaves the sink: the caller is the control.
    HRESULT Call(void (T::*member)(VARIANT* const* args), VARIANT* const* args) {
        try {
            (static_cast<T*>(this)->*member)(args);
        } catch (...) {
            detail::TraceSinkException();
            return DISP_E_EXCEPTION;
        }
        return S_OK;
    }
};

}  // namespace winkit

#include "ui/winkit/axhost.h"

namespace winkit {

template <class T, const IID* piid>
HRESULT CDispEventSink<T, piid>::DispEventAdvise(IUnknown* source) {
    if (m_dwEventCookie != kNoEventCookie) return E_FAIL;
    DWORD cookie = kNoEventCookie;
    const HRESULT hr = AxAdvise(source, static_cast<IDispatch*>(this), *piid, &cookie);
    if (SUCCEEDED(hr)) m_dwEventCookie = cookie;
    return hr;
}

template <class T, const IID* piid>
HRESULT CDispEventSink<T, piid>::DispEventUnadvise(IUnknown* source) {
    if (m_dwEventCookie == kNoEventCookie) return S_FALSE;
    const HRESULT hr = AxUnadvise(source, *piid, m_dwEventCookie);
    m_dwEventCookie = kNoEventCookie;
    return hr;
}

}  // namespace winkit
