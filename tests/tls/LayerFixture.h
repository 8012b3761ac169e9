// What the TLS layer's tests share: the run script's settings, its files and the body its body server sends.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/NetSettingsRecords.h"

namespace layer_fixture {

inline std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

inline std::uint16_t Port(const char* name) { return static_cast<std::uint16_t>(std::atoi(Setting(name).c_str())); }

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

inline sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The layer's settings in every test: TLS 1.2 with any cipher, to any relay host, under any policy, without a
// client certificate.
inline SslSettings TestTlsSettings(std::uint32_t revocation = SslRevocation::kNoCheck) {
    SslSettings settings{};
    settings.enabled = 1;
    std::strcpy(settings.relayHost, "*");
    settings.cipherPolicy = SslCipherPolicy::kAll;
    settings.protocolVersions = TlsVersion::kTls12;
    std::strcpy(settings.policyOid, "2.5.29.32.0");
    std::strcpy(settings.clientAuthentication, "Off");
    settings.revocationPolicy = revocation;
    return settings;
}

// Sets the test settings, has the kit trust the run script's CA, and makes the folder that the layer writes the
// server certificate files to (it does not make it itself).
inline void ConfigureLayerForTests() {
    SslSettings settings = TestTlsSettings();
    ASSERT_EQ(SslASock_SetConfig(&settings, nullptr, 0), 0U);
    const std::string ca = ReadKitFile("ca.pem");
    ASSERT_FALSE(ca.empty());
    ASSERT_EQ(JSDKProvideSingleCA(ca.c_str(), 0), JckCode::kOk);
    wchar_t folder[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    ::CreateDirectoryW((std::wstring(folder) + L"\\Velmora").c_str(), nullptr);
}

// The server certificate files of the last handshake hold the run script's server certificate, as DER and as a
// certificate store; they are removed afterwards.
inline void ExpectServerCertificateFiles() {
    const std::string server = ReadKitFile("server.der");
    ASSERT_FALSE(server.empty());
    const std::wstring path = SslASock_GetCertificateFilePath();
    ASSERT_GT(path.size(), 5U);
    EXPECT_EQ(path.substr(path.size() - 5), L".cert");
    EXPECT_EQ(SslASock_GetCertificateFileSize(), server.size());
    EXPECT_EQ(ReadFile(path), server);

    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_FILENAME_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                       CERT_STORE_READONLY_FLAG, SslASock_GetCertificateStoreFilePath());
    ASSERT_NE(store, nullptr) << ::GetLastError();
    PCCERT_CONTEXT stored = ::CertEnumCertificatesInStore(store, nullptr);
    EXPECT_NE(stored, nullptr);
    if (stored != nullptr) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored->pbCertEncoded), stored->cbCertEncoded), server);
        ::CertFreeCertificateContext(stored);
    }
    ::CertCloseStore(store, 0);
    ::DeleteFileW(path.c_str());
    ::DeleteFileW(SslASock_GetCertificateStoreFilePath());
}

}  // namespace layer_fixture
