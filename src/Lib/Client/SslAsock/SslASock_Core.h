// Inside the TLS socket layer: the socket record, the socket list, the I/O callbacks and the process-wide state that
// the layer's files share. Nothing outside this folder includes it, apart from the layer's tests.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>

#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "imports/JCK.h"
#include "runtime/Owners.h"
#include "runtime/net/NetStub.h"

// Out of memory anywhere under a C entry of the layer (the proxy layer's evaluation below it builds texts of its own)
// answers the entry's failure, with WSAENOBUFS as the last error, rather than leaving the entry.
template <typename Result, typename Body>
Result SslGuardEntry(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ::WSASetLastError(WSAENOBUFS);
        return failure;
    }
}

template <typename Body>
void SslGuardVoidEntry(Body&& body) noexcept {
    try {
        body();
    } catch (const std::bad_alloc&) {
        ::WSASetLastError(WSAENOBUFS);
    }
}

inline constexpr std::uint64_t kSslNoSocket = ~static_cast<std::uint64_t>(0);
inline constexpr std::size_t kSslReceiveBuffer = 4096;
inline constexpr std::size_t kSslSettingText = 261;
inline constexpr std::uint16_t kSslDefaultRelayPort = 443;
inline constexpr std::uint32_t kSslMinimumTimeoutMs = 30000;  // a shorter time-out is raised to this

// Statuses of the layer, beside the kit's own.
namespace SslStatus {
inline constexpr JckStatus kOk = 0;
inline constexpr JckStatus kBadArgument = 3;
inline constexpr JckStatus kBufferFull = 5;
inline constexpr JckStatus kCallbackFailed = 8;  // the Winsock error stays the last error
}  // namespace SslStatus

// How far a socket's traffic has come, as the I/O callbacks see it.
namespace SslStage {
inline constexpr std::uint32_t kCreated = 0;
inline constexpr std::uint32_t kHelloSent = 1;
inline constexpr std::uint32_t kHandshakeRead = 2;
inline constexpr std::uint32_t kDataSent = 3;
inline constexpr std::uint32_t kDataRead = 4;
}  // namespace SslStage

// The client-authentication settings that the certificate selector reads.
struct SslClientAuthSettings {
    char clientAuthentication[kSslSettingText];
    char clientCertificate[kSslSettingText];
};

// What the certificate selector of one context reads: the settings as they were when its connect bound the policy,
// and the relay that this connect goes to, whose zone decides whether the prompt may be skipped.
struct SslCertificateChoice {
    SslClientAuthSettings settings;
    char relayHost[kSslRelayHostText];
};

// One TLS socket.
struct SslSocketRecord {
    std::uint64_t proxiedSocket;  // the proxy layer's socket under the TLS bytes; kSslNoSocket when none
    std::uint64_t realSocket;     // the Winsock handle, once connect has run
    std::uint32_t family;
    std::uint32_t protocol;  // IPPROTO_TCP: the kit is used; IPPROTO_UDP: data passes in plain
    std::uint32_t socketType;
    TransportConnection* connection;
    std::uint32_t transportKind;
    std::uint32_t connected;
    const sockaddr* peerAddress;
    std::uint64_t peerAddressLength;
    JckContext context;
    std::uint8_t receiveBuffer[kSslReceiveBuffer];
    std::uint64_t readPosition;
    std::uint64_t unconsumed;
    std::uint32_t handshakeDone;
    std::uint32_t closeSeen;
    std::uint32_t established;
    std::uint32_t peerClosed;
    std::uint32_t stage;
    std::uint32_t waitPolls;
    std::uint32_t protocolVersions;
    char protocolVersionName[kSslFactText];
    char cipherSuiteName[kSslFactText];
    std::uint16_t bitStrength;
    std::uint16_t byteOverhead;
    char lastErrorText[kSslErrorText];
    addrinfo* resolved;            // the record's own copy of the resolved relay or destination list, freed at close
    sockaddr_storage peerStorage;  // the address that connected, with the chosen port
    std::uint64_t firstSocket;     // the caller's handle while a later address carries the session; else none
    std::uint8_t* surplus;         // plaintext that came behind a relay's SOCKS5 reply, served first
    std::uint64_t surplusOffset;
    std::uint64_t surplusCount;
    // Made for SOCKS5 over TLS: the TLS peer is the proxy, whose driver row in the proxy layer runs the handshake
    // and every record; the layer's own calls on the socket hand their work to the proxy layer. The connect clears
    // it when the destination is reached through no such proxy: the session is then the layer's own.
    std::uint32_t proxyIsPeer;
    // The selector's context, bound with the policy to this record's kit context.
    SslCertificateChoice certificateChoice;
    // The direct path's session host for this socket's connect (SslASock_SetSessionHost); empty when none.
    char sessionHost[kSslRelayHostText];
};

// How a record's ciphertext reaches its peer: through the proxy layer, or straight to the transport socket when the
// TLS peer is the SOCKS5 proxy itself. Both answer as a socket receive and send do.
struct SslIo {
    int (*read)(SslSocketRecord* record, char* buffer, int length);
    int (*write)(SslSocketRecord* record, const char* buffer, int length);
};

// Record input and output over `io`. Put: 0 when every byte went out. Get: 0 with the count read (0: nothing yet,
// the wait allowed), all ones on failure or when the wait ran out.
std::uint32_t SslPutData(const SslIo& io, const std::uint8_t* bytes, std::uint64_t length, SslSocketRecord* record);
std::uint32_t SslGetData(const SslIo& io, std::uint64_t* count, SslSocketRecord* record);
JckStatus SslEncryptAndSend(const SslIo& io, const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* taken,
                            SslSocketRecord* record);
int SslReceive(const SslIo& io, SslSocketRecord* record, char* buffer, std::uint32_t length);
int SslSendRecord(const SslIo& io, SslSocketRecord* record, const char* buffer, std::uint32_t length, const char* tag);
JckStatus SslClientHandshake(const SslIo& io, SslSocketRecord* record);
// One decrypt from the ciphertext held into `output`; the read position moves by what the kit took.
JckStatus SslDecryptHeld(SslSocketRecord* record, std::uint8_t* output, std::uint64_t capacity,
                         std::uint64_t* produced);
// The engine lock around the encryption of a send ("SslSdkLock"); its hooks lock nothing in this system.
NetLock* SslSdkLock();

// The layer's own I/O callbacks and handshakes over the proxy layer.
std::uint32_t SslASock_GetDataFn(std::uint64_t* count, SslSocketRecord* record);
std::uint32_t SslASock_PutDataFn(const std::uint8_t* bytes, std::uint64_t length, SslSocketRecord* record);
JckStatus encrypt_and_send_stun_message(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* taken,
                                        SslSocketRecord* record);
JckStatus performClientHandshake(SslSocketRecord* record);
JckStatus _performSocks5ClientHandshake(SslSocketRecord* record, const char* targetHost, std::uint16_t targetPort);
SOCKET _SslASock_CreateSocket(int family, int type, int protocol, TransportConnection* connection,
                              std::uint32_t skipRelay, std::uint32_t proxyIsPeer);
// Whether the proxy layer reaches the destination through a SOCKS5 proxy spoken over TLS, whose session then is
// the socket's own; an evaluation that fails answers true, so that the proxy layer's connect reports it.
bool SslProxyIsTlsPeer(std::uint64_t proxiedSocket, const sockaddr* destination);
// Whether the proxy layer's connect went through a SOCKS5 proxy spoken over TLS (and not past it to a later entry).
bool SslProxyCarriesTls(std::uint64_t proxiedSocket);

using SslReleaseCallback = void (*)(SslSocketRecord* record);

struct SslSocketListEntry {
    SslSocketListEntry* next;
    std::uint64_t key;
    SslSocketRecord* record;
    SslReleaseCallback release;
};

struct SslSocketList {
    SslSocketListEntry* head;
    std::uint64_t count;
    CRITICAL_SECTION lock;
};

// Process-wide state. Every session's configuring, reconnect and direct-path threads write it, and every connect
// reads it: `lock` guards each field that is not atomic and every call on the kit policy, and a reader copies what
// it needs under it. A leaf lock: nothing under it waits on the network or on another thread.
struct SslLayerState {
    CriticalSection lock;
    std::atomic<std::uint32_t> enabled;
    char relayHost[kSslRelayHostText];
    std::uint16_t relayPort = kSslDefaultRelayPort;
    std::uint32_t forced;
    std::uint32_t directHandshake;
    // The relay is a session host that a direct-path attempt set; the saved copy keeps the relay that it replaced.
    std::uint32_t directPathRelay;
    char commonName[kSslRelayHostText];
    JckPolicy policy;
    std::uint32_t started;
    std::atomic<std::uint32_t> timeoutMs = kSslMinimumTimeoutMs;
    std::uint32_t cipherPolicy = 2;
    const char* cipherText = "ALL";
    SslClientAuthSettings clientAuth;
    char cachedRelayHost[kSslRelayHostText];
    std::uint16_t cachedRelayPort = kSslDefaultRelayPort;
    std::uint32_t cachedForced;
    std::uint16_t lastBitStrength;
    std::uint16_t lastOverhead;
    char lastComplianceMode[kSslFactText];
    char lastProtocolVersion[kSslFactText];
    char lastCipherSuite[kSslFactText];
    wchar_t certificatePath[kSslCertificatePath];
    std::uint32_t certificateSize;
    wchar_t certificateStorePath[kSslCertificatePath];
    char lastErrorText[kSslErrorText];
};

SslLayerState& SslState();

// List primitives. Create answers null when there is no memory; the others treat a null list as empty. Remove runs
// the entry's release callback on its record. The layer's own close does not use it: it unlinks the entry of exactly
// its record (SslSockList_Unlink), since a socket made meanwhile may carry the closed handle's value, and then
// releases the record itself.
SslSocketList* SslSockList_Create();
std::uint32_t SslSockList_Add(SslSocketList* list, std::uint64_t key, SslSocketRecord* record,
                              SslReleaseCallback release);
std::uint32_t SslSockList_Find(SslSocketList* list, std::uint64_t key, SslSocketRecord** record);
std::uint32_t SslSockList_Remove(SslSocketList* list, std::uint64_t key);
// Takes the entry of exactly this record out of the list without releasing the record, which the caller then owns;
// false when the record is not there (another thread's close took it first).
bool SslSockList_Unlink(SslSocketList* list, std::uint64_t key, const SslSocketRecord* record);

// The process's list, made at its first use and never destroyed; and the record of a handle, null when none.
SslSocketList* SslSocketListOf();
SslSocketRecord* SslFindRecord(std::uint64_t socket);

// A fresh record (protocol 6 with its kit context and protocol versions), null on failure; and its release.
SslSocketRecord* _SslASock_NewRecord(std::uint32_t protocol);
void SslDeleteRecord(SslSocketRecord* record);
// The protocol-version mask of a TCP record: TLS 1.2 alone when the machine or the configuration service turns
// TLS 1.3 off, else TLS 1.2 and 1.3.
std::uint32_t SslTls13Mask();

// Fills the socket's and the layer's error texts for a kit status, keeping the Winsock last error.
void _SslASock_handleError(SslSocketRecord* record, JckStatus status);
void _SslASock_LogJCKDiagnosticInfo(char** lines, JckStatus status);

// The kit's certificate selector; `context` is the connect's SslCertificateChoice.
JckKeystoreHandle _SslASock_SelectClientCertificate(void* kitValue, JckKeystoreHandle* candidates, std::uint64_t count,
                                                    void* context);
// The zone policy of the client-certificate prompt for `relayHost`; 1 when it was read.
std::uint32_t _SslASock_GetZoneCertPromptPolicy(const char* relayHost, std::uint32_t* noPrompt);

// Starts the kit once; always refreshes the time-out.
JckStatus _SslASock_EnsureStarted(std::uint32_t timeoutMs, std::uint32_t complianceMode);
void Ssl_TracingFunction(const char* text);

// The relay that a socket's making or a connect goes by, copied whole under the settings lock.
struct SslRelayView {
    char host[kSslRelayHostText];  // "*" when none is set
    std::uint16_t port;
    std::uint32_t directHandshake;
};
SslRelayView SslRelaySnapshot();
// True when `text` is a non-empty host name whose part from its first '.' on equals that of `relayHost` (case
// ignored), the relay host's '.' not being its last character.
bool SslSameDomain(const char* relayHost, const char* text);

// The kit policy steps before a handshake: protocol versions, the certificate selector, the policy on the context.
// A `peerName` is the name this context's server must carry, in place of the configured common name; `relayHost` is
// the relay this connect goes to (null: the configured one), whose zone the certificate prompt asks.
JckStatus SslApplyPolicy(SslSocketRecord* record, const char* peerName, const char* relayHost = nullptr);
// Shows the certificate dialog over the session's window, or takes a single candidate when the relay's zone lets the
// prompt be skipped; 1 with `chosen` set when a candidate was chosen.
std::uint32_t _SslASock_PromptForClientCertificate(HMODULE crypt32, HCERTSTORE store, JckKeystoreHandle* candidates,
                                                   std::uint64_t count, JckKeystoreHandle* chosen,
                                                   const char* clientAuthentication, const char* relayHost);
