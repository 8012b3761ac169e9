// The crypto kit: client-side TLS for the socket stack.
//
// The TLS layer drives one kit context per socket. The kit never touches a socket: the caller feeds it the bytes
// that arrived and sends the bytes it hands out. The kit takes every input byte it is given, keeps what it cannot use
// yet (a partial record, plaintext beyond the caller's buffer, handshake output beyond the output buffer) and serves
// it on the next call, also when that call brings no new input.
//
// A handshake reports complete only after the kit has checked the server's certificate itself: chain to a trusted
// root (the system's, or the one extra CA given to JSDKProvideSingleCA), validity period, the policy's common name,
// the policy's certificate-policy OID and revocation as the policy asks.
//
// Threads: the start calls and the policy setters are made while configuring, before sockets connect; a context is
// used by one thread at a time (one receiving, one sending). The tracing callback and the client-certificate selector
// run on the thread that called into the kit.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>

#if defined(JCK_BUILDING_KIT)
#define JCK_API extern "C" __declspec(dllexport)
#else
#define JCK_API extern "C" __declspec(dllimport)
#endif

using JckStatus = std::uint32_t;

struct JckContextObject;
struct JckPolicyObject;
struct JckKeystoreEntry;

using JckContext = JckContextObject*;
using JckPolicy = JckPolicyObject*;
// A candidate client certificate of the kit's keystore, as the selector sees it.
using JckKeystoreHandle = JckKeystoreEntry*;

// Receives one line of the kit's trace, without a line break.
using JckTracingFunction = void (*)(const char* text);

// Chooses the client certificate when a server asks for one. `kitValue` is the context that runs the handshake;
// `candidates` are the keystore's usable certificates, valid during the call. Returns one of them, or null to send
// none.
using JckCertificateSelector = JckKeystoreHandle (*)(void* kitValue, JckKeystoreHandle* candidates, std::uint64_t count,
                                                     void* context);

namespace JckCode {
inline constexpr JckStatus kOk = 0;
inline constexpr JckStatus kBadArgument = 1;
inline constexpr JckStatus kNoMemory = 2;
inline constexpr JckStatus kNotStarted = 3;
inline constexpr JckStatus kBufferTooSmall = 4;
inline constexpr JckStatus kHandshakeComplete = 7;  // doClientHandshake: the session is up and verified
inline constexpr JckStatus kWantMore = 16;          // nothing more for now (decrypt); everything taken (encrypt)
inline constexpr JckStatus kPeerClosed = 33;        // the peer's close alert; no plaintext is left
inline constexpr JckStatus kPolicyReplaced = 91;    // setSslPolicyForContext: an earlier policy was replaced
// Refusals of the server's certificate.
inline constexpr JckStatus kNoPeerCertificate = 40;
inline constexpr JckStatus kUnknownIssuer = 41;
inline constexpr JckStatus kCertificateExpired = 42;
inline constexpr JckStatus kCertificateRevoked = 43;
inline constexpr JckStatus kRevocationUnknown = 44;
inline constexpr JckStatus kNameMismatch = 45;
inline constexpr JckStatus kPolicyOidMissing = 46;
inline constexpr JckStatus kBadCertificate = 47;
inline constexpr JckStatus kNoNameToCheck = 48;
inline constexpr JckStatus kCipherRefused = 49;
// Failures of the session itself.
inline constexpr JckStatus kHandshakeFailed = 50;      // the TLS exchange failed or the server sent an alert
inline constexpr JckStatus kProtocolUnavailable = 51;  // no asked protocol version can run (DTLS included)
inline constexpr JckStatus kRecordCorrupt = 52;
inline constexpr JckStatus kWrongState = 53;  // record calls before the handshake completed, or after a failure
inline constexpr JckStatus kCredentialsFailed = 54;
inline constexpr JckStatus kBadCaText = 55;
inline constexpr JckStatus kUnknownFeature = 56;
inline constexpr JckStatus kUnknownCipherPolicy = 57;
inline constexpr JckStatus kUnknownComplianceMode = 58;
}  // namespace JckCode

// Protocol version bits of SSLPSetSslProtocolVersion; 0 asks for the kit's default (TLS 1.2 and 1.3).
namespace JckProtocol {
inline constexpr std::uint32_t kTls12 = 4;
inline constexpr std::uint32_t kTls13 = 8;
inline constexpr std::uint32_t kDtls10 = 16;
inline constexpr std::uint32_t kDtls12 = 32;
}  // namespace JckProtocol

// Revocation policies of SSLPSetRevocationPolicy.
namespace JckRevocation {
inline constexpr std::uint32_t kNoCheck = 0;
inline constexpr std::uint32_t kCacheOnly = 1;         // no network; an unknown status passes
inline constexpr std::uint32_t kFull = 2;              // fetch lists; an unknown status passes
inline constexpr std::uint32_t kFullLeafRequired = 3;  // fetch lists; the server's own status must be known
inline constexpr std::uint32_t kFullAllRequired = 4;   // fetch lists; every certificate's status must be known
}  // namespace JckRevocation

// Compliance modes of SealkitInitialize.
namespace JckCompliance {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kFips = 1;  // only the "GOV" cipher suites are accepted, whatever the policy says
}  // namespace JckCompliance

// Features of JCKFeatureCtrl.
namespace JckFeature {
inline constexpr std::uint32_t kDiagnostics = 1;  // value 1 collects the lines that JCKDiagnosticInfo returns
}  // namespace JckFeature

// Sizes the layer's buffers are made for.
namespace JckSize {
inline constexpr std::uint64_t kHandshakeOutput = 4096;
inline constexpr std::uint64_t kRecordOutput = 4096;
inline constexpr std::uint64_t kCloseOutput = 1500;
}  // namespace JckSize

// Start. Each returns 0 on success.
JCK_API JckStatus SealkitInitialize(std::uint32_t complianceMode);
JCK_API JckStatus JCKFeatureCtrl(std::uint32_t feature, std::uint32_t value);
JCK_API JckStatus setTracingFunction(JckTracingFunction function);
JCK_API JckStatus setTracingLevel(std::uint32_t level);  // 0 silent ... 3 every step
// Trusts one more CA, given as one PEM certificate, beside the system's roots; `flags` must be 0.
JCK_API JckStatus JSDKProvideSingleCA(const char* pem, std::uint32_t flags);

// Policy: the rules a handshake is checked against. Contexts take a copy when it is bound to them.
JCK_API JckPolicy SSLPCreate(void);
JCK_API void SSLPDestroy(JckPolicy policy);
JCK_API JckStatus SSLPSetCommonName(JckPolicy policy, const char* name);
JCK_API JckStatus SSLPSetCipherSuites(JckPolicy policy, const char* suites);  // "COM", "GOV" or "ALL"
JCK_API JckStatus SSLPSetPolicyOID(JckPolicy policy, const char* oid);        // "2.5.29.32.0" or empty: any
JCK_API JckStatus SSLPSetSslProtocolVersion(JckPolicy policy, std::uint32_t mask);
JCK_API JckStatus SSLPSetRevocationPolicy(JckPolicy policy, std::uint32_t revocation);
JCK_API JckStatus SSLPSetClientCertificateSelector(JckPolicy policy, JckCertificateSelector selector, void* context);

// Contexts.
JCK_API JckStatus initializeContext(JckContext* context);
JCK_API JckStatus destroyContext(JckContext* context);  // nulls the handle
JCK_API JckStatus setSslPolicyForContext(JckContext context, JckPolicy policy);
JCK_API JckStatus setRemotePeerForContext(JckContext context, std::uint32_t ipv4HostOrder, std::uint16_t port);
JCK_API JckStatus setRemotePeerForContextV6(JckContext context, const std::uint32_t words[4], std::uint16_t port);

// Handshake. Takes all `input`; `outputLength` holds the output capacity in and the bytes to send out. Returns 7 once
// the session is up and verified and nothing is left to send, 0 to be called again (with more input, or none), or a
// failure.
JCK_API JckStatus doClientHandshake(JckContext context, const std::uint8_t* input, std::uint64_t inputLength,
                                    std::uint8_t* output, std::uint64_t* outputLength);

// Records. Decrypt takes all `input` (`consumed` says so) and writes up to `*outputLength` plaintext bytes: 0 with
// bytes, 16 with none for now, 33 once the peer's close alert is reached. Encrypt takes as much of `input` as fits in
// one output of `*outputLength` bytes: 0 when some input is left for the next call, 16 when all was taken.
JCK_API JckStatus doDecryptData(JckContext context, const std::uint8_t* input, std::uint64_t inputLength,
                                std::uint64_t* consumed, std::uint8_t* output, std::uint64_t* outputLength);
JCK_API JckStatus doEncryptData(JckContext context, const std::uint8_t* input, std::uint64_t inputLength,
                                std::uint64_t* consumed, std::uint8_t* output, std::uint64_t* outputLength);
JCK_API JckStatus doGenerateClose(JckContext context, std::uint8_t* output, std::uint64_t* outputLength);

// Session facts of an established context; 0 or null before.
JCK_API std::uint16_t getSessionBitStrength(JckContext context);
JCK_API std::uint16_t getSessionByteOverhead(JckContext context);  // record header and trailer, in bytes
JCK_API const char* getConnectionInfoProtocolVersion(JckContext context);
JCK_API const char* getConnectionInfoCipherSuite(JckContext context);
JCK_API const char* getJCKComplianceModeString(void);
JCK_API std::uint32_t getPeerCertificateCount(JckContext context);
// DER bytes of certificate `index` as the server sent it (0: the server's own), owned by the context.
JCK_API const std::uint8_t* getPeerCertificateByIndex(JckContext context, std::uint32_t index, std::uint64_t* length);

// Diagnostics. jckExplainMore gives a constant text. JCKDiagnosticInfo gives a null-terminated array of texts about
// the context's last failure; the caller frees each text and the array with the C run-time's free.
JCK_API const char* jckExplainMore(JckStatus status);
JCK_API char** JCKDiagnosticInfo(JckContext context);

// Keystore: the Windows certificate behind a candidate handle, released with keystoreFreeUnderlyingCertificate.
JCK_API PCCERT_CONTEXT keystoreGetUnderlyingCertificate(JckKeystoreHandle handle);
JCK_API void keystoreFreeUnderlyingCertificate(PCCERT_CONTEXT certificate);
