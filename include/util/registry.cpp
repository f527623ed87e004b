/*
 * Implements the registry class: each public method opens its key through the private open, which
 * adds the view flags and records the system's code in status_, then reads, writes or deletes and
 * stores that call's code too. last_status therefore reports the latest step, and each key is held
 * only for the length of one call.
 */
#include "util/registry.h"

#include <algorithm>

#include "util/string_conv.h"
#include "util/unique_handle.h"

namespace util {
namespace {

// Sets the buffer at 2048 UTF-16 units; get_string adds one more that is never filled.
constexpr DWORD kMaxStringBytes = 4096;

}  // namespace

HKEY registry::open(HKEY root, const std::wstring& subkey, REGSAM access) {
    // The view flags travel with every requested access, so one registry object always opens keys
    // in the same view.
    access |= view_;
    HKEY key = nullptr;
    status_ = RegOpenKeyExW(root, subkey.c_str(), 0, access, &key);
    return status_ == ERROR_SUCCESS ? key : nullptr;
}

std::wstring registry::get_string(const std::wstring& subkey, const std::wstring& name, HKEY root) {
    registry_key_handle key{open(root, subkey, KEY_READ)};
    if (!key) return std::wstring();
    // One zeroed unit more than the query may fill: a value stored without
    // its NUL still ends inside the buffer.
    wchar_t buffer[kMaxStringBytes / sizeof(wchar_t) + 1] = {};
    // Capacity on entry, length on return; a longer value fails with ERROR_MORE_DATA and yields
    // empty text.
    DWORD bytes = kMaxStringBytes;
    status_ = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr,
                               reinterpret_cast<BYTE*>(buffer), &bytes);
    if (status_ != ERROR_SUCCESS) return std::wstring();
    // Only whole units of what was returned; an odd last byte is dropped.
    const std::size_t units = bytes / sizeof(wchar_t);
    // 10 bytes holding "ab", NUL, "cd" give 5 units and the text "ab"; 7 bytes give 3 units.
    return std::wstring(buffer, std::find(buffer, buffer + units, L'\0'));
}

std::string registry::get_string(const std::string& subkey, const std::string& name, HKEY root) {
    return wide_to_ansi(get_string(ansi_to_wide(subkey), ansi_to_wide(name), root));
}

bool registry::value_exists(const std::wstring& name, const std::wstring& subkey, HKEY root) {
    registry_key_handle key{open(root, subkey, KEY_READ)};
    if (!key) return false;
    status_ = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
    return status_ == ERROR_SUCCESS;
}

bool registry::delete_value(const std::wstring& name, const std::wstring& subkey, HKEY root) {
    registry_key_handle key{open(root, subkey, KEY_ALL_ACCESS)};
    // A missing key leaves nothing to delete, so it counts as success.
    if (!key) return status_ == ERROR_FILE_NOT_FOUND;
    status_ = RegDeleteValueW(key.get(), name.c_str());
    return status_ == ERROR_SUCCESS || status_ == ERROR_FILE_NOT_FOUND;
}

bool registry::set_string(const std::wstring& subkey, const std::wstring& name,
                          const std::wstring& text, HKEY root) {
    registry_key_handle key{open(root, subkey, KEY_SET_VALUE)};
    if (!key) return false;
    // "abc" gives 8 bytes: three units and the NUL.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    status_ = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    return status_ == ERROR_SUCCESS;
}

bool registry::delete_key(const std::string& subkey, HKEY root) {
    // Stores 1 rather than the system's code, so last_status cannot tell why this failed.
    status_ = RegDeleteKeyA(root, subkey.c_str()) == ERROR_SUCCESS ? 0 : 1;
    return status_ == 0;
}

}  // namespace util
