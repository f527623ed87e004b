// The signed test setup programs of zm_sign_test_setup, as a test sees them:
// their folder beside the test program, the expected publisher, and the test
// authority trusted in the machine's root store (the prefix is thrown away
// after the run; Wine runs every program elevated).
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zm_test {

inline std::wstring signed_folder() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring p = self;
    return p.substr(0, p.find_last_of(L"\\/") + 1) + L"signed\\";
}

inline std::string read_bytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The expected-publisher setting that accepts signed.exe.
inline std::wstring expected_publisher() {
    std::string text = read_bytes(signed_folder() + L"publisher.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return std::wstring(text.begin(), text.end());
}

// Adds the test authority to LocalMachine\Root; true when it is there.
inline bool trust_test_authority() {
    std::string der = read_bytes(signed_folder() + L"ca.der");
    if (der.empty()) return false;
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root) return false;
    BOOL ok = CertAddEncodedCertificateToStore(
        root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    return ok != FALSE;
}

}  // namespace zm_test
