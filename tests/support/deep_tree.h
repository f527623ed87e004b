// A folder tree deeper than any path reaches, and a small stack to remove
// it on: a removal whose stack grows with the depth overflows there, which
// ends its thread (under Wine) or the test program, and the test fails.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "ntfile/ntfile.h"

namespace zm_test {

// Makes depth folders named "d", each in the one above, below top, each
// made relative to the handle of its parent (no path is ever that long),
// and a file "f" in the deepest. False when one cannot be made.
inline bool make_deep_tree(const std::wstring& top, int depth) {
    const ACCESS_MASK access = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
    const ULONG kFileCreate = 2, kDirectoryFile = 1;
    ntfile::file_handle at(CreateFileW(top.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!at.valid()) return false;
    for (int i = 0; i < depth; ++i) {
        ntfile::file_handle next;
        if (ntfile::open_or_make_in(at.get(), L"d", access, FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate,
                                        kDirectoryFile, next))
            return false;
        at = std::move(next);
    }
    ntfile::file_handle file;
    return !ntfile::open_or_make_in(at.get(), L"f", GENERIC_WRITE, FILE_SHARE_READ, kFileCreate, 0, file);
}

// Runs f with no more than stack_bytes of stack left below it (16 KiB
// stands in for the shipped program's 2 MiB): on a thread of its own, whose
// stack (Wine makes none smaller than 1 MiB) is taken up first down to that
// size. True when f returned; a stack overflow ends the thread (under Wine)
// or the program.
inline bool run_on_small_stack(const std::function<void()>& f, SIZE_T stack_bytes = 16 * 1024) {
    struct call {
        const std::function<void()>& f;
        SIZE_T bytes;
        bool returned;
        static DWORD WINAPI run(void* p) {
            call& c = *static_cast<call*>(p);
            volatile char marker = 0;
            MEMORY_BASIC_INFORMATION here;
            if (!VirtualQuery(const_cast<char*>(&marker), &here, sizeof here)) return 1;
            // Above the reservation's base: the pages the system keeps for
            // an overflow, then what is taken here, then what f gets.
            const SIZE_T left = static_cast<SIZE_T>(const_cast<char*>(&marker) -
                                                    static_cast<char*>(here.AllocationBase));
            const SIZE_T kept = c.bytes + 16 * 1024;
            volatile char* taken = static_cast<char*>(__builtin_alloca(left > kept ? left - kept : 1));
            taken[0] = 0;
            c.f();
            c.returned = true;
            return taken[0];
        }
    } c{f, stack_bytes, false};
    const HANDLE thread =
        CreateThread(nullptr, stack_bytes, &call::run, &c, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return c.returned;
}

}  // namespace zm_test
