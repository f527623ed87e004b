#include "util/folder.h"

#include <atomic>

#include "util/file.h"
#include "util/path.h"
#include "util/seams.h"

namespace util {
namespace {

const wchar_t* const kOpenFailed = L"Can't open file";

}  // namespace

const wchar_t detail::kWritableProbeName[] = L"FD54EB5F-991C-403B-A57F-176448913B81";

namespace {
std::atomic<seams::writable_probe_fn> g_writable_probe_made{nullptr};
}  // namespace

bool is_writable(const std::wstring& folder, ferror& err) {
    err.clear();
    const std::wstring root = root_path(folder);
    // "Z:foo" or a bare name has no root to stop the walk below.
    if (root.empty()) {
        err = ferror(ERROR_PATH_NOT_FOUND, kOpenFailed);
        return false;
    }
    if (!exists(root, err)) return false;
    std::wstring at = folder;
    ferror ignored;
    while (!exists(at, ignored)) {
        const std::wstring up = parent_path(at);
        if (up == at) {  // the root went away meanwhile
            err = ferror(ERROR_PATH_NOT_FOUND, kOpenFailed);
            return false;
        }
        at = up;
    }
    // Made new relative to the held folder and deleted when its handle
    // closes, so that neither the making nor the removal looks the name up
    // again: a folder swapped for a link meanwhile redirects neither. An
    // existing file is opened unchanged, never truncated, and stays.
    const file_handle held = hold_folder(at, err);
    file_handle probe;
    if (held) {
        probe = open_file_in(held.get(), detail::kWritableProbeName, GENERIC_WRITE, in_folder::create_new, err);
        if (err.code() == static_cast<std::int32_t>(ERROR_FILE_EXISTS))
            probe = open_file_in(held.get(), detail::kWritableProbeName, GENERIC_WRITE, in_folder::open_existing,
                                 err);
    }
    if (!probe) {
        if (err.code() == static_cast<std::int32_t>(ERROR_ACCESS_DENIED)) err.clear();
        return false;
    }
    if (const seams::writable_probe_fn made = g_writable_probe_made.load()) made(at);
    return true;
}

seams::writable_probe_fn seams::set_writable_probe(writable_probe_fn hook) {
    return g_writable_probe_made.exchange(hook);
}

}  // namespace util
