// What the TLS layer's tests share besides the kit's: loopback addresses, the layer's settings, its start over a
// direct connection and its certificate files.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/tls/TestTlsSettings.h"
#include "tls/KitFixture.h"

namespace layer_fixture {

using namespace kit_fixture;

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

// Starts Winsock, has the proxy layer connect directly and sets the layer up as ConfigureLayerForTests does; the
// kit's run script gives the certificate folder.
inline void StartDirectLayer() {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    ASSERT_FALSE(Setting("QDQEL_TLS_DIR").empty()) << "run through run-kit-tests.sh";
    ProxyCfgData direct{};
    ProxyCfgData_Reset(&direct, 1);
    Proxy_SetConfig(&direct);
    ProxyCfgData_Free(&direct);
    ConfigureLayerForTests();
}

// A TLS socket to a loopback port, the destination itself being the TLS peer.
struct LayerConnection {
    TransportConnection transport{};
    SOCKET socket = INVALID_SOCKET;
    int result = SOCKET_ERROR;
    int error = 0;

    explicit LayerConnection(std::uint16_t port) {
        SslASock_SetRelayHost("!", 0, 1);
        socket = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &transport, 1);
        if (socket == INVALID_SOCKET) return;
        sockaddr_in address = Loopback(port);
        result = SslASock_Connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address), 0);
        error = ::WSAGetLastError();
    }
    ~LayerConnection() {
        if (socket != INVALID_SOCKET) SslASock_CloseSocket(socket);
    }
    LayerConnection(const LayerConnection&) = delete;
    LayerConnection& operator=(const LayerConnection&) = delete;

    // One receive that waits on the real socket while the kit has nothing; -1 on a failure other than would-block.
    int Receive(char* buffer, std::uint32_t length) {
        for (;;) {
            int got = SslASock_Recv(socket, buffer, length, 0, nullptr);
            if (got >= 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return got;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(SslASock_GetRealSocket(socket), &readable);
            timeval wait{5, 0};
            if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return -1;
        }
    }
};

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
