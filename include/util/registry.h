// Reading and writing registry strings, optionally in the 64-bit view.
#pragma once
#include <windows.h>

#include <string>

namespace util {

// A small object for one or a few calls. Every failure leaves the system's
// error in last_status() and gives the failure result (empty text, false).
class registry {
public:
    // view64: open every key with KEY_WOW64_64KEY, so that a 32-bit process
    // sees the 64-bit registry.
    explicit registry(bool view64 = false) : view_(view64 ? KEY_WOW64_64KEY : 0) {}
    // Every key opened in the given view (KEY_WOW64_32KEY, KEY_WOW64_64KEY
    // or 0 for the process's own).
    static registry in_view(REGSAM view) {
        registry r;
        r.view_ = view;
        return r;
    }

    // The value's text, up to 4096 bytes and up to its first NUL; empty when
    // the key or the value is missing or longer. The type is not tested.
    std::wstring get_string(const std::wstring& subkey, const std::wstring& name,
                            HKEY root = HKEY_LOCAL_MACHINE);
    // ANSI names and result, through the wide form.
    std::string get_string(const std::string& subkey, const std::string& name,
                           HKEY root = HKEY_LOCAL_MACHINE);
    bool value_exists(const std::wstring& name, const std::wstring& subkey,
                      HKEY root = HKEY_LOCAL_MACHINE);
    // True also when the key or the value did not exist.
    bool delete_value(const std::wstring& name, const std::wstring& subkey,
                      HKEY root = HKEY_LOCAL_MACHINE);
    // Writes REG_SZ with its terminating NUL; the key must exist already.
    bool set_string(const std::wstring& subkey, const std::wstring& name, const std::wstring& text,
                    HKEY root = HKEY_LOCAL_MACHINE);
    // Deletes a key without subkeys, always in the default view. The last
    // status becomes 0 on success and 1 on failure.
    bool delete_key(const std::string& subkey, HKEY root = HKEY_LOCAL_MACHINE);

    LONG last_status() const { return status_; }
    bool view64() const { return view_ == KEY_WOW64_64KEY; }

private:
    // Opens subkey with access (plus the view); null on failure.
    HKEY open(HKEY root, const std::wstring& subkey, REGSAM access);

    REGSAM view_;
    LONG status_ = 0;
};

}  // namespace util
