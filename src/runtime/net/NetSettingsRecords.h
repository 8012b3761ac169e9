// The settings records of the socket stack: SOCKS, TLS and KPX settings, and the connection context that a
// socket of the proxy or KPX layer is made with.
//
// The launch code fills the SOCKS and TLS records from the launch settings and hands them, inside the request
// block of the name module, to code outside this DLL: every size and offset below is part of that interface.
// The records are owned by their callers; each password is a blob of the protected memory store (plain size 261).
#pragma once

#include <cstddef>
#include <cstdint>

struct ProtectedBlob;  // a blob of the protected memory store

inline constexpr std::size_t kNetSettingText = 261;  // 260 characters and the terminator
inline constexpr std::uint32_t kSecretPasswordSize = 261;

struct SocksSettings {
    std::uint32_t protocolVersion;    // "QELSOCKSProtocolVersion"; kSocksVersionNotSet when absent
    char proxyHost[kNetSettingText];  // "QELSOCKSProxyHost"
    std::uint32_t port;               // "QELSOCKSProxyPortNumber", default 1080
    char userName[kNetSettingText];   // "QELSOCKSRFC1929Username"
    ProtectedBlob* password;          // "QELSOCKSRFC1929Password", protected blob
    std::uint32_t timeoutMs;          // "QELSOCKSTimeout", default 5000
};
inline constexpr std::uint32_t kSocksVersionNotSet = 0xFFFFFFFF;
static_assert(offsetof(SocksSettings, port) == 268);
static_assert(offsetof(SocksSettings, password) == 536);
static_assert(sizeof(SocksSettings) == 552);

// Bits of SslSettings::protocolVersions.
namespace TlsVersion {
inline constexpr std::uint32_t kTls12 = 4;
inline constexpr std::uint32_t kTls13 = 8;
inline constexpr std::uint32_t kBoth = kTls12 | kTls13;
}  // namespace TlsVersion

// Cipher policies of SslSettings::cipherPolicy.
namespace SslCipherPolicy {
inline constexpr std::uint32_t kCommercial = 0;  // "COM"
inline constexpr std::uint32_t kGovernment = 1;  // "GOV"
inline constexpr std::uint32_t kAll = 2;         // anything else
}  // namespace SslCipherPolicy

// Revocation policies of SslSettings::revocationPolicy.
namespace SslRevocation {
inline constexpr std::uint32_t kNoCheck = 0;
inline constexpr std::uint32_t kNoNetworkAccess = 1;
inline constexpr std::uint32_t kFullAccess = 2;
inline constexpr std::uint32_t kFullAccessCrlRequired = 3;
inline constexpr std::uint32_t kFullAccessCrlRequiredAll = 4;
}  // namespace SslRevocation

struct SslSettings {
    std::uint32_t enabled;            // "SSLEnable"
    char relayHost[kNetSettingText];  // "SSLProxyHost" before ":", default "*"
    std::uint32_t relayPort;          // the number after ":", else 443
    // Room for the TLS layer: a second relay for SOCKS5 over TLS, left empty by the settings reader.
    char socks5RelayHost[kNetSettingText];
    std::uint16_t socks5RelayPort;
    std::uint8_t reservedForTls[8];
    char commonName[kNetSettingText];            // "SSLCommonName"
    std::uint32_t cipherPolicy;                  // SslCipherPolicy, from "SSLCiphers"
    std::uint32_t protocolVersions;              // TlsVersion bits
    std::uint16_t caCertificateCount;            // "SSLNoCACerts", names kept
    char** caCertificateNames;                   // "SSLCACert0", "SSLCACert1" ...; null when none
    char policyOid[kNetSettingText];             // "SSLPolicyExtensionOID", default "2.5.29.32.0"
    char clientAuthentication[kNetSettingText];  // "SSLClientAuthentication", default "AlwaysPrompt"
    char clientCertificate[kNetSettingText];     // "SSLClientCertificate"
    char userName[kNetSettingText];              // "AUTHUsername"
    ProtectedBlob* password;                     // "AUTHPassword", protected blob
    std::uint32_t revocationPolicy;              // SslRevocation, from "SSLCertificateRevocationCheckPolicy"
    std::uint32_t complianceMode;                // handed to the TLS layer's start with the keystore
};
static_assert(offsetof(SslSettings, relayPort) == 268);
static_assert(offsetof(SslSettings, socks5RelayHost) == 272);
static_assert(offsetof(SslSettings, commonName) == 544);
static_assert(offsetof(SslSettings, cipherPolicy) == 808);
static_assert(offsetof(SslSettings, protocolVersions) == 812);
static_assert(offsetof(SslSettings, caCertificateCount) == 816);
static_assert(offsetof(SslSettings, caCertificateNames) == 824);
static_assert(offsetof(SslSettings, policyOid) == 832);
static_assert(offsetof(SslSettings, clientAuthentication) == 1093);
static_assert(offsetof(SslSettings, clientCertificate) == 1354);
static_assert(offsetof(SslSettings, userName) == 1615);
static_assert(offsetof(SslSettings, password) == 1880);
static_assert(offsetof(SslSettings, revocationPolicy) == 1888);
static_assert(offsetof(SslSettings, complianceMode) == 1892);
static_assert(sizeof(SslSettings) == 1896);

inline constexpr std::size_t kKpxTicketText = 261;

// The KPX settings, in the layout of the KPX layer's own configuration block: what Kpx_Configure takes.
struct KpxSettings {
    std::uint32_t kpxPort;       // nonzero: the KPX layer is on; 0xFFFFFFFF: configures nothing
    std::uint16_t overridePort;  // replaces kpxPort when nonzero; 0xFFFF: do not configure
    std::uint32_t mtu;
    std::int32_t reliabilityTimeout;  // seconds; below 1 means 180
    std::int32_t warnTime;            // seconds; 0 or less: no warning timer
    std::uint16_t hasSecurityTicket;  // with a nonempty ticket: the TLS handshake follows the connect directly
    char securityTicket[kKpxTicketText];
    std::uint16_t reliabilityVersion;
    std::uint16_t reliabilityUiFlags;
    std::uint32_t dimmingPercent;  // 0..100
    std::uint32_t useSocks5OverTls;
};
static_assert(offsetof(KpxSettings, overridePort) == 4);
static_assert(offsetof(KpxSettings, mtu) == 8);
static_assert(offsetof(KpxSettings, securityTicket) == 22);
static_assert(offsetof(KpxSettings, reliabilityVersion) == 284);
static_assert(offsetof(KpxSettings, dimmingPercent) == 288);
static_assert(sizeof(KpxSettings) == 296);

// Transport types of a connection context.
namespace TransportMode {
inline constexpr std::uint32_t kTcp = 1;
inline constexpr std::uint32_t kUdp = 2;
inline constexpr std::uint32_t kUdt = 3;
}  // namespace TransportMode

// What the transport driver keeps of one of a connection's queues: the entries waiting and the first of them.
struct ConnectionQueueState {
    std::uint32_t pendingEntries;
    std::uint64_t head;  // 0 when none waits
};

// What a socket of the proxy, TLS or KPX layer is made with: the transport driver's record of one connection.
// A caller without a connection of its own passes a zero-filled record, never null (a receive needs one).
// The transport socket reads the queue fields; the KPX layer reads the connection number and the transport mode.
struct ConnectionContext {
    std::uint16_t connection;      // number of the connection; 0 is the primary one
    std::uint16_t notifyValue;     // handed to the engine's channel notification
    std::uint32_t transportMode;   // TransportMode
    std::uint32_t queueActive;     // send and receive go through the engine queues below
    std::uint32_t statusDeferred;  // a connection-lease pump deferred its status report
    void* receiveQueue;            // engine queues, opaque here
    void* sendQueue;
    std::uint64_t lastDeliveredId;   // id of the last receive entry delivered
    std::uint32_t* ownerFlags[2];    // cleared when the connection fails
    void* kpxSocket;                 // the connection's KPX record, when it has one
    std::uint32_t switchedOver;      // the connection was moved onto a new transport; the driver takes it up
    ConnectionQueueState queues[2];  // the driver's receive and send queues: what still waits in each
};
static_assert(sizeof(ConnectionContext) == 104);
static_assert(offsetof(ConnectionContext, kpxSocket) == 56);
