// What the tests of the crypto kit and of the layers above it share: the run script's settings and files, the body
// its body server sends, and its client certificate in the user's store.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/RunSettings.h"

namespace kit_fixture {

using namespace run_settings;

inline std::string ReadFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string ReadKitFile(const char* name) {
    std::ifstream file(Setting("QDQEL_TLS_DIR") + "\\" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The body the body server sends: the same generator as the run script's.
inline std::vector<std::uint8_t> ExpectedBody(std::size_t size) {
    std::vector<std::uint8_t> body(size);
    std::uint32_t state = 1;
    for (std::uint8_t& byte : body) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return body;
}

// The body server's body, read through `receive(buffer, size)` in pieces of changing size (down to one byte, up to a
// whole record) until all of it is there; a receive that ends early fails the test.
template <typename Receive>
void ExpectWholeBodyInPieces(Receive receive) {
    const std::size_t size = static_cast<std::size_t>(std::atoll(Setting("QDQEL_TLS_BODY_SIZE").c_str()));
    ASSERT_GT(size, 16384U * 4);
    std::vector<std::uint8_t> body;
    static constexpr std::uint32_t kPieces[] = {1, 700, 4096, 333, 16384, 5};
    char buffer[16384];
    for (std::size_t turn = 0; body.size() < size; ++turn) {
        const int got = receive(buffer, kPieces[turn % std::size(kPieces)]);
        ASSERT_GT(got, 0) << "after " << body.size() << " bytes: " << ::WSAGetLastError();
        body.insert(body.end(), buffer, buffer + got);
    }
    EXPECT_EQ(body, ExpectedBody(size));
}

// The run script's client certificate in the current user's personal store while the object lives.
class KitClientCertificate {
public:
    KitClientCertificate() = default;
    ~KitClientCertificate() {
        if (added_ != nullptr) ::CertDeleteCertificateFromStore(added_);  // frees the context too
        if (my_ != nullptr) {
            ::CertControlStore(my_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
            ::CertCloseStore(my_, 0);
        }
        if (imported_ != nullptr) ::CertCloseStore(imported_, 0);
    }
    KitClientCertificate(const KitClientCertificate&) = delete;
    KitClientCertificate& operator=(const KitClientCertificate&) = delete;

    // Fails the test when the certificate does not reach the store.
    void Install() {
        const std::string pfx = ReadKitFile("client.p12");
        ASSERT_FALSE(pfx.empty());
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), reinterpret_cast<BYTE*>(const_cast<char*>(pfx.data()))};
        imported_ = ::PFXImportCertStore(&blob, L"kit", CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
        ASSERT_NE(imported_, nullptr) << ::GetLastError();
        my_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
        ASSERT_NE(my_, nullptr);
        PCCERT_CONTEXT certificate = ::CertEnumCertificatesInStore(imported_, nullptr);
        ASSERT_NE(certificate, nullptr);
        const BOOL added =
            ::CertAddCertificateContextToStore(my_, certificate, CERT_STORE_ADD_REPLACE_EXISTING, &added_);
        ::CertFreeCertificateContext(certificate);
        ASSERT_TRUE(added);
        ASSERT_TRUE(::CertControlStore(my_, 0, CERT_STORE_CTRL_COMMIT, nullptr));  // seen by the kit's own opening
    }

    // The certificate as added to the store; null before Install.
    PCCERT_CONTEXT Added() const { return added_; }

private:
    HCERTSTORE imported_ = nullptr;
    HCERTSTORE my_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

}  // namespace kit_fixture
