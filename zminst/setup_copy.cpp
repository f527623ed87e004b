#include "zminst/setup_copy.h"

#include <memory>

#include "util/file.h"
#include "util/path.h"
#include "util/process.h"

namespace zminst {
namespace {

// A setup of hundreds of megabytes is copied a slice at a time.
const DWORD kChunk = 1u << 20;

bool copy_bytes(HANDLE from, HANDLE to) {
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    unsigned long long offset = 0;
    for (;;) {
        // Read at an explicit offset: the check may have moved the file's
        // position.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!::ReadFile(from, buffer.get(), kChunk, &got, &at)) {
            return ::GetLastError() == ERROR_HANDLE_EOF;
        }
        if (got == 0) return true;
        DWORD put = 0;
        if (!::WriteFile(to, buffer.get(), got, &put, nullptr) || put != got)
            return false;
        offset += got;
    }
}

}  // namespace

std::shared_ptr<setup_copy> setup_copy::make(const util::verified_file& source,
                                             const std::wstring& expected_publisher, std::wstring& failure) {
    util::ferror err;
    util::private_folder folder = util::private_folder::make(err);
    const std::wstring path = util::path_combine(folder.path(), util::file_name(source.path()));
    {
        util::file_handle target = folder.create_file(util::file_name(path), GENERIC_WRITE, 0, err);
        // No folder of our own, or no file in it.
        if (!target || !source.ok() || !copy_bytes(source.handle(), target.get())) {
            failure = L"the setup program cannot be copied";
            return nullptr;
        }
    }
    // Nobody but the elevated run can reach the private folder, yet the copy
    // is checked as the download was, through the handle that then holds it
    // until the setup has ended.
    util::verified_file copy = util::verify_signed_file(path, expected_publisher);
    if (!copy.ok()) {
        failure = copy.result().text;
        return nullptr;
    }
    failure.clear();
    return std::make_shared<setup_copy>(std::move(folder), std::move(copy));
}

bool setup_copy::start(const std::wstring& parameters, HANDLE* process) const {
    // Its TEMP and TMP too: a silent setup unpacks its helpers there and
    // starts them, and the account's own (HKCU\Environment, the unelevated
    // side's to set) must never be it.
    return util::start_hidden(path(), parameters, folder_.path(), folder_.path(), process);
}

}  // namespace zminst
