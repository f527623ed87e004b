// One owner type for every kind of Windows handle (ntfile::unique_handle):
// the kinds of handle the rest of the system holds. New kinds add a traits
// struct.
#pragma once
#include <windows.h>

#include "ntfile/unique_handle.h"

namespace util {

// The owner itself, with the kinds the native file layer needs, is that
// layer's; util names the same template and adds the other kinds.
using ntfile::unique_handle;

namespace handle_traits {

using ntfile::handle_traits::kernel;
using ntfile::handle_traits::file;

struct registry_key {
    using pointer = HKEY;
    static pointer none() noexcept { return nullptr; }
    static bool valid(pointer h) noexcept { return h != nullptr; }
    static void close(pointer h) noexcept { ::RegCloseKey(h); }
};

// Memory the system allocated with LocalAlloc (security descriptors, access
// lists, SID strings), typed as T*.
template <class T>
struct local_memory {
    using pointer = T*;
    static pointer none() noexcept { return nullptr; }
    static bool valid(pointer p) noexcept { return p != nullptr; }
    static void close(pointer p) noexcept { ::LocalFree(p); }
};

// SIDs from AllocateAndInitializeSid.
struct allocated_sid {
    using pointer = PSID;
    static pointer none() noexcept { return nullptr; }
    static bool valid(pointer p) noexcept { return p != nullptr; }
    static void close(pointer p) noexcept { ::FreeSid(p); }
};

// Searches from FindFirstFile, whose "none" is INVALID_HANDLE_VALUE.
struct find_search {
    using pointer = HANDLE;
    static pointer none() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(pointer h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(pointer h) noexcept { ::FindClose(h); }
};

}  // namespace handle_traits

using ntfile::kernel_handle;
using ntfile::file_handle;
using registry_key_handle = unique_handle<handle_traits::registry_key>;
template <class T>
using local_ptr = unique_handle<handle_traits::local_memory<T>>;
using sid_handle = unique_handle<handle_traits::allocated_sid>;
using find_handle = unique_handle<handle_traits::find_search>;

}  // namespace util
