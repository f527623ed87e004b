// The signature check of a program we are about to run elevated: its
// Authenticode signature, the signer's certificate chain, the code-signing
// usage and the publisher's key, all checked through one handle that stays
// open (sharing reads only) so the file cannot be swapped before it starts.
#pragma once
#include <windows.h>

#include <string>

#include "util/unique_handle.h"

namespace util {

// Why a file was refused: a Windows or trust-provider code (0 when the file
// passed) and an English text for the user's message.
struct signature_result {
    unsigned long code = 0;
    std::wstring text;
    std::wstring signer;  // the signing certificate's subject, when one was read
    explicit operator bool() const { return code == 0; }
};

// A checked file, held open for reading (and deletion) with read sharing
// only: nobody can write, rename or delete it until the holder closes it,
// yet a passed file can still be started. A refused file stays held too, so
// that discard can delete that very file.
class verified_file {
public:
    verified_file() = default;
    verified_file(verified_file&& other) noexcept;
    verified_file& operator=(verified_file&& other) noexcept;
    verified_file(const verified_file&) = delete;
    verified_file& operator=(const verified_file&) = delete;
    ~verified_file();

    bool ok() const { return handle_ != INVALID_HANDLE_VALUE && !result_.code; }
    // The held file when it passed; INVALID_HANDLE_VALUE otherwise.
    HANDLE handle() const { return ok() ? handle_ : INVALID_HANDLE_VALUE; }
    const std::wstring& path() const { return path_; }
    const signature_result& result() const { return result_; }

    void close();
    // Deletes the held file through its handle, then closes it: for a file
    // that failed, so that it is not offered again. The name is not looked
    // up again, so whatever stands there now is left alone. True when the
    // file was deleted; false when nothing is held or the deletion failed.
    bool discard();

private:
    friend verified_file verify_signed_file(file_handle&&, const std::wstring&, const std::wstring&);
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
    signature_result result_;
};

// Checks the file at path against the expected publisher: one or more
// SHA-256 values (64 hex digits each, separated by ';', ',' or blanks) of the
// DER SubjectPublicKeyInfo of the publisher's signing key. Passes only when
// the trust provider accepts the signature, the signer's chain ends in a
// trusted root without any error, the signing certificate names code signing
// in its extended key usage, its key is one of the expected ones, and nothing
// follows the signature in the file. Revocation is not checked.
verified_file verify_signed_file(const std::wstring& path, const std::wstring& expected_publisher);
// The same for a file opened already (GENERIC_READ | DELETE, read sharing
// only), which the result then holds; path only names it.
verified_file verify_signed_file(file_handle&& file, const std::wstring& path, const std::wstring& expected_publisher);

}  // namespace util
