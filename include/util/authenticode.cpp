#include "util/authenticode.h"

#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "util/folder.h"
#include "util/format.h"
#include "util/sha256.h"
#include "util/trace.h"
#include "util/string_conv.h"

namespace util {
namespace {

// The trust provider's generic verification action (Authenticode).
const GUID kGenericVerifyV2 = {
    0xaac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};

signature_result fail(unsigned long code, const std::wstring& text,
                      const std::wstring& signer = std::wstring()) {
    signature_result r;
    r.code = code ? code : static_cast<unsigned long>(TRUST_E_FAIL);
    r.text = util::format(L"%s (0x%08lX)", text.c_str(), r.code);
    r.signer = signer;
    return r;
}

std::wstring provider_text(LONG code) {
    switch (code) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN: return L"the file is not signed";
    case TRUST_E_BAD_DIGEST: return L"the file was changed after it was signed";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT: return L"the signature's certificate is not trusted";
    case CERT_E_EXPIRED: return L"the signing certificate has expired";
    case CERT_E_WRONG_USAGE: return L"the signing certificate is not for code signing";
    default: return L"the signature is not valid";
    }
}

// The expected keys of the setting; empty when it holds none or anything
// that is not a 64-digit hex value, so that a broken setting trusts nobody.
std::set<std::string> expected_keys(const std::wstring& setting) {
    std::set<std::string> keys;
    std::string cur;
    auto flush = [&]() {
        if (cur.empty()) return true;
        if (cur.size() != 64) return false;
        keys.insert(cur);
        cur.clear();
        return true;
    };
    for (wchar_t c : setting) {
        if (c == L';' || c == L',' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            if (!flush()) return {};
        } else if ((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f')) {
            cur += static_cast<char>(c);
        } else if (c >= L'A' && c <= L'F') {
            cur += static_cast<char>(c - L'A' + L'a');
        } else {
            return {};
        }
    }
    if (!flush()) return {};
    return keys;
}

std::wstring subject_of(PCCERT_CONTEXT cert) {
    wchar_t name[512] = L"";
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
    return name;
}

bool has_code_signing_usage(PCCERT_CONTEXT cert) {
    // Only an extension that names code signing counts: a certificate
    // without one would be good for every usage.
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) ||
        size < sizeof(CERT_ENHKEY_USAGE))
        return false;
    std::vector<unsigned char> buf(size);
    auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buf.data());
    if (!CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size))
        return false;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0)
            return true;
    return false;
}

// SHA-256 of the DER SubjectPublicKeyInfo; empty when it cannot be encoded.
std::string key_hash(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    PCERT_PUBLIC_KEY_INFO info = &cert->pCertInfo->SubjectPublicKeyInfo;
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, nullptr, &size) || !size)
        return std::string();
    std::vector<unsigned char> der(size);
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, der.data(), &size))
        return std::string();
    return sha256_hex(der.data(), size);
}

bool read_at(HANDLE file, unsigned long long offset, void* out, DWORD size) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return ReadFile(file, out, size, &got, &at) && got == size;
}

// The signature is the last thing in a signed program: bytes after it, or
// padding grown inside its table, are outside the signed digest and would
// ride along unchecked.
bool signature_ends_file(HANDLE file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return false;
    DWORD pe = 0;
    if (!read_at(file, 0x3C, &pe, 4)) return false;
    unsigned char head[24 + 2];
    if (!read_at(file, pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return false;
    unsigned magic = head[24] | head[25] << 8;
    unsigned long long opt = pe + 24ull;
    unsigned long long count_at, dirs_at;
    if (magic == 0x10b) {
        count_at = opt + 92; dirs_at = opt + 96;
    } else if (magic == 0x20b) {
        count_at = opt + 108; dirs_at = opt + 112;
    } else {
        return false;
    }
    DWORD count = 0, dir[2] = {0, 0};
    const int kSecurity = 4;
    if (!read_at(file, count_at, &count, 4) || count <= kSecurity) return false;
    if (!read_at(file, dirs_at + 8 * kSecurity, dir, 8)) return false;
    // The security entry holds a file offset, not a virtual address. It must
    // reach the end of the file and hold one certificate entry whose own
    // length, rounded up to 8, fills it: no room for unsigned bytes.
    if (!dir[0] || !dir[1] ||
        static_cast<unsigned long long>(dir[0]) + dir[1] !=
            static_cast<unsigned long long>(size.QuadPart))
        return false;
    DWORD entry = 0;
    if (!read_at(file, dir[0], &entry, 4)) return false;
    return entry >= 8 && ((static_cast<unsigned long long>(entry) + 7) & ~7ull) == dir[1];
}

// Everything but the open: the provider's answer, then our own checks on
// the signer it found.
signature_result check(HANDLE file, const std::wstring& path, const std::wstring& expected) {
    std::set<std::string> keys = expected_keys(expected);
    if (keys.empty())
        return fail(static_cast<unsigned long>(TRUST_E_SUBJECT_NOT_TRUSTED),
                    L"no expected publisher is set");

    WINTRUST_FILE_INFO info = {};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = path.c_str();
    info.hFile = file;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // The file arrived over plain HTTP and is pinned to the publisher's key;
    // a revocation check would need the network and adds nothing the pin
    // does not already give.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = kGenericVerifyV2;
    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    signature_result result;
    if (status != ERROR_SUCCESS) {
        result = fail(static_cast<unsigned long>(status), provider_text(status));
    } else {
        // A zero answer is not enough: some providers accept a chain that
        // reaches no trusted root. Look at the signer ourselves.
        CRYPT_PROVIDER_DATA* prov = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            prov ? WTHelperGetProvSignerFromChain(prov, 0, FALSE, 0) : nullptr;
        PCCERT_CHAIN_CONTEXT chain = signer ? signer->pChainContext : nullptr;
        PCCERT_CONTEXT cert = nullptr;
        if (chain && chain->cChain && chain->rgpChain[0]->cElement)
            cert = chain->rgpChain[0]->rgpElement[0]->pCertContext;
        if (!cert) {
            result = fail(static_cast<unsigned long>(TRUST_E_NO_SIGNER_CERT),
                          L"the signer's certificate was not found");
        } else {
            std::wstring name = subject_of(cert);
            if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
                DWORD bits = chain->TrustStatus.dwErrorStatus;
                unsigned long code = (bits & CERT_TRUST_IS_UNTRUSTED_ROOT)
                                         ? static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT)
                                         : static_cast<unsigned long>(CERT_E_CHAINING);
                result = fail(code,
                              util::format(L"the certificate of \"%s\" is not trusted (status 0x%lX)",
                                           name.c_str(), bits),
                              name);
            } else if (!has_code_signing_usage(cert)) {
                result = fail(static_cast<unsigned long>(CERT_E_WRONG_USAGE),
                              util::format(L"the certificate of \"%s\" is not for code signing",
                                           name.c_str()),
                              name);
            } else if (!keys.count(key_hash(cert))) {
                result = fail(static_cast<unsigned long>(TRUST_E_SUBJECT_NOT_TRUSTED),
                              util::format(L"the file is signed by \"%s\", not by the expected publisher",
                                           name.c_str()),
                              name);
            } else if (!signature_ends_file(file)) {
                result = fail(static_cast<unsigned long>(TRUST_E_BAD_DIGEST),
                              L"the file holds data that its signature does not cover", name);
            } else {
                result.signer = name;
            }
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

}  // namespace

verified_file::verified_file(verified_file&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), result_(std::move(other.result_)) {
    other.handle_ = INVALID_HANDLE_VALUE;
}

verified_file& verified_file::operator=(verified_file&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = INVALID_HANDLE_VALUE;
        path_ = std::move(other.path_);
        result_ = std::move(other.result_);
    }
    return *this;
}

verified_file::~verified_file() { close(); }

void verified_file::close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

bool verified_file::discard() {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    ferror err;
    delete_through_handle(handle_, err);
    close();
    return !err;
}

verified_file verify_signed_file(const std::wstring& path, const std::wstring& expected_publisher) {
    // Read sharing only: the file can be read and started, not written,
    // renamed or deleted while we hold it. DELETE lets a refused file be
    // deleted through this handle.
    file_handle file(CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    return verify_signed_file(std::move(file), path, expected_publisher);
}

verified_file verify_signed_file(file_handle&& file, const std::wstring& path, const std::wstring& expected_publisher) {
    const DWORD open_error = file ? 0 : GetLastError();
    verified_file out;
    out.path_ = path;
    if (!file) {
        out.result_ = fail(open_error ? open_error : ERROR_INVALID_HANDLE, L"the file cannot be opened for reading");
    } else {
        out.result_ = check(file.get(), path, expected_publisher);
        out.handle_ = file.release();
    }
    trace("signature check of %s: %s", wide_to_ansi(path).c_str(),
          out.result_ ? wide_to_ansi(L"passed, signed by \"" + out.result_.signer + L"\"").c_str()
                      : wide_to_ansi(out.result_.text).c_str());
    return out;
}

}  // namespace util
