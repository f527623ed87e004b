/*
 * Checks and reorders the arguments of an incoming dispatch event for CDispEventSink::Invoke, and
 * traces exceptions that escape event handlers.
 */
#include "ui/winkit/event_sink.h"

#include "util/trace.h"

namespace winkit {
namespace detail {

namespace {

// The signed and unsigned 32-bit integer variant types count as one type.
bool IsInt32(VARTYPE vt) { return vt == VT_I4 || vt == VT_UI4 || vt == VT_INT || vt == VT_UINT; }

bool TypeMatches(VARTYPE got, VARTYPE want) {
    return got == want || (IsInt32(got) && IsInt32(want));
}

}  // namespace

HRESULT TakeEventArgs(const DISPPARAMS* params, int count, const VARTYPE* types,
                      VARIANT** args, UINT* argErr) {
    // Checked first so that args, sized kMaxEventArgs, can never be overrun.
    if (count < 0 || count > kMaxEventArgs) return E_UNEXPECTED;
    const UINT given = params ? params->cArgs : 0;
    if (given != static_cast<UINT>(count)) return DISP_E_BADPARAMCOUNT;
    if (params && params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (count > 0 && !params->rgvarg) return E_POINTER;
    HRESULT result = S_OK;
    for (int i = 0; i < count; ++i) {
        // The caller stores arguments last first: with count 3, declaration index 0 reads
        // rgvarg[2].
        VARIANT* v = &params->rgvarg[count - 1 - i];
        if (V_VT(v) == (VT_BYREF | VT_VARIANT) && types[i] != (VT_BYREF | VT_VARIANT) &&
            V_VARIANTREF(v))
            v = V_VARIANTREF(v);
        const bool byRefNull = (V_VT(v) & VT_BYREF) && !V_BYREF(v);
        if (TypeMatches(V_VT(v), types[i]) && !byRefNull) {
            args[i] = v;
        } else if (result == S_OK) {
            // argErr uses the caller's reverse numbering, that is, the rgvarg index.
            if (argErr) *argErr = static_cast<UINT>(count - 1 - i);
            result = DISP_E_TYPEMISMATCH;
        }
    }
    return result;
}

void TraceSinkException() noexcept { util::trace_failure("event sink"); }

}  // namespace detail
}  // namespace winkit
