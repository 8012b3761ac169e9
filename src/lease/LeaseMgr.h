// The lease manager: the record of every connection that runs a connection-lease exchange, the secrets such an
// exchange returns, the TLV messages for the peer, the key files, the signed-document checks, and the callback
// table that the outside connection-lease engine calls. Several connections run at once, each on its own engine
// thread: one lock inside covers the maps of records and secrets and the correlation ids. What a look-up hands out
// belongs to the connection that asked; all calls for one connection come from that connection's engine thread,
// which alone registers and removes its record. A correlation id stays valid until its connection's record is
// registered again or removed. Results are Windows error codes (0, 8 and 1001 no memory, 87 invalid parameter,
// 1168 not found) unless stated otherwise.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "lease/SecretKeeper.h"

struct KpxSock;

namespace lease {

inline constexpr std::uint32_t kLeaseOk = 0;
inline constexpr std::uint32_t kLeaseNoMemoryAlt = 8;
inline constexpr std::uint32_t kLeaseInvalidParameter = 87;
inline constexpr std::uint32_t kLeaseNotFound = 1168;
inline constexpr std::uint32_t kLeaseExpired = 0xE000000B;
inline constexpr std::uint32_t kLeaseRejected = 0xE0000004;
inline constexpr std::uint32_t kLeaseUnsupported = 0xC0000001;

inline constexpr char kEndpointKeyName[] = "EndpointDevice_VlmEndpointKey";

// The texts one connection's exchange needs; every text is a malloc'd pointer and a length, 0 meaning absent.
struct LeaseConnectionRecord {
    char* leaseDocument;
    std::uint32_t leaseDocumentLength;
    char* document257;
    std::uint32_t document257Length;
    char* document258;
    std::uint32_t document258Length;
    char* document259;
    std::uint32_t document259Length;
    char* correlationId;
    std::uint32_t correlationIdLength;
    char* endpointKeyDocument;
    std::uint32_t endpointKeyDocumentLength;
    char* rootKeyText;
    std::uint32_t rootKeyLength;
    char* keyFolder;
    std::uint32_t keyFolderLength;
    char* signedNonce;
    std::uint32_t signedNonceLength;  // counts a terminating zero
    char* publicKeyText;
    std::uint32_t publicKeyLength;
    char* wrappedLeaseKey256;
    std::uint32_t wrappedLeaseKey256Length;
    char* wrappedLeaseKey258;
    std::uint32_t wrappedLeaseKey258Length;
    char* wrappedLeaseKey259;
    std::uint32_t wrappedLeaseKey259Length;
    char* extraText1;
    std::uint32_t extraText1Length;
    char* extraText2;
    std::uint32_t extraText2Length;
    LockedBlob extraSecret;
    std::uint32_t variant;  // below 2: the messages carry their optional elements
};

// What the peer returns at the end of an exchange.
struct SessionResultText {
    const char* data;
    std::uint32_t length;
};
struct SessionResult {
    SessionResultText validateSessionResult;
    SessionResultText gatewayConnectionTicket;
    SessionResultText resourceConnectionTicket;
    SessionResultText qvdCaPublicKey;
    SessionResultText qvdAuthInfo;
};

struct SessionSecrets {
    LockedBlob validateSessionResult;     // "VSR"
    LockedBlob gatewayConnectionTicket;   // "GCT"
    LockedBlob resourceConnectionTicket;  // "Resource Connection Ticket"
    LockedBlob qvdCaPublicKey;            // "QVD CA Public Key"
    LockedBlob qvdAuthInfo;               // "QVD Auth Info"
};
static_assert(sizeof(SessionSecrets) == 80);

struct SessionSecretsEntry {
    SessionSecrets* secrets;  // may be null
    std::uint32_t engineValue;
};

// TLV: a big-endian u16 tag, a length of 1, 3 or 5 bytes, the value.
inline constexpr std::uint16_t kTagLeaseDocument = 256;
inline constexpr std::uint16_t kTagDocument257 = 257;
inline constexpr std::uint16_t kTagDocument258 = 258;
inline constexpr std::uint16_t kTagDocument259 = 259;
void TlvWriteHeader(std::uint16_t tag, std::uint64_t length, std::vector<std::uint8_t>& out);
std::uint32_t TlvElementSize(std::uint64_t length);

// Records and secrets by connection context. Out of memory is a status (1001) or a null result, never an exception.
std::uint32_t LeaseMgr_RegisterConnectionRecord(const void* context, LeaseConnectionRecord* record);
LeaseConnectionRecord* LeaseMgr_GetConnectionRecord(const void* context);
void LeaseMgr_RemoveConnectionRecord(const void* context);
// Wipes and frees one of a record's texts and leaves its field and length empty.
void LeaseMgr_ClearField(char*& field, std::uint32_t& length);
std::uint8_t* BuildConnectionInfoMessage(const void* context, std::uint32_t* length);
std::uint8_t* BuildLeaseKeyMessage(const void* context, std::uint32_t* length);
std::uint32_t LockSessionSecrets(SessionSecrets** out, const SessionResult* result);
std::uint32_t LeaseMgr_StoreSessionSecrets(const void* context, const SessionResult* result, std::uint32_t value);
SessionSecretsEntry* LeaseMgr_GetSessionSecrets(const void* context);
void LeaseMgr_RemoveSessionSecrets(const void* context);

// Readers of the documents.
void GetValidateSessionStatus(const LockedBlob* blob, char* buffer, std::uint32_t size);
std::uint32_t CheckValidateSessionReason(const LockedBlob* blob);
const char* LeaseMgr_GetCorrelationId(const void* context);
std::uint32_t GetOwningEntityAndKid(const char* text, std::uint32_t length, char** owner, char** kid);
void CreateEndpointStatementText(const char* text, std::uint32_t length, std::string& out);
void LeaseMgr_AgeBucketText(std::int64_t leaseTime, std::uint32_t mode, char** out);
void LeaseMgr_TraceException(const std::exception& error);
void TextToBytes(const std::string& text, std::vector<std::uint8_t>& bytes);

// Key files below the caller's folder, in its "Keys" folder. The data buffer is malloc'd; the caller frees it.
std::uint32_t LeaseMgr_LoadKeys(char** data, std::uint32_t* length, const char* folder, std::uint32_t folderLength,
                                const char* keyName, std::uint32_t keyNameLength);
std::uint32_t LeaseMgr_LoadRootOfTrustKey(char** data, std::uint32_t* length, const char* folder,
                                          std::uint32_t folderLength, const char* document,
                                          std::uint32_t documentLength);

// Checks of signed documents; 0 or the failing status.
std::uint32_t LeaseMgr_AcceptSignedPublicKey(const void* context, const char* document, std::uint32_t length);
std::uint32_t LeaseMgr_VerifySessionResult(const void* context, const SessionSecrets* secrets);

// The engine's connection context: a pointer whose first member is the connection's KPX record.
struct OrnvexConnectionContext {
    KpxSock* kpx;
};

struct OrnvexBuffer {
    std::uint64_t reserved;
    std::uint32_t length;
    std::uint8_t* data;
};
static_assert(sizeof(OrnvexBuffer) == 24);

struct OrnvexConnectionInfoSlot {
    std::uint8_t* data;
    std::uint32_t length;
};
struct OrnvexConnectionInfo {
    OrnvexConnectionInfoSlot slots[8];
};
static_assert(sizeof(OrnvexConnectionInfo) == 128);

using OrnvexTimerFunction = void (*)(void* argument);

// The table that the connection-lease engine calls. Callbacks that use the key library run while their caller
// holds the key container (KCInitialize before the exchange, KCRelease after it).
struct OrnvexPlatformCallbacks {
    OrnvexBuffer* (*AllocBuffer)(void* context, std::uint32_t size);
    std::uint32_t (*SendBuffer)(void* context, OrnvexBuffer* buffer);
    void (*FreeBuffer)(void* context, OrnvexBuffer* buffer);
    OrnvexConnectionInfo* (*GetConnectionInfo)(void* context);
    void (*FreeConnectionInfo)(void* context, OrnvexConnectionInfo* info);
    std::uint32_t (*PlaceholderA)(void* context);
    void* slot6;
    std::uint32_t (*GetNonceSize)(void* context);
    bool (*GetNonce)(void* context, std::uint8_t* buffer, std::uint32_t size);
    std::uint32_t (*GetPublicKeySize)(void* context);
    bool (*GetPublicKey)(void* context, std::uint8_t* buffer, std::uint32_t size);
    std::uint32_t (*AcceptSignedPublicKey)(const void* context, const char* document, std::uint32_t length);
    std::uint32_t (*GetSignedNonceSize)(void* context, const std::uint8_t* nonce, std::uint32_t length);
    bool (*GetSignedNonce)(void* context, std::uint32_t unused1, std::uint32_t unused2, std::uint8_t* buffer,
                           std::uint32_t size);
    std::uint32_t (*VerifyPeerSignedNonce)(void* context, const std::uint8_t* data, std::uint32_t length,
                                           const char* signature, std::uint32_t signatureLength,
                                           const char* keyDocument, std::uint32_t keyLength);
    std::uint32_t (*GetConnectionLeaseKeySize)(void* context);
    bool (*GetConnectionLeaseKey)(void* context, std::uint8_t* buffer, std::uint32_t size);
    std::uint32_t (*GetAuthenticationTokenKeySize)(void* context);
    bool (*GetAuthenticationTokenKey)(void* context, std::uint8_t* buffer, std::uint32_t size);
    std::uint32_t (*DeliverSessionSecrets)(void* context, std::uint32_t value, const SessionResult* result);
    bool (*StartTimer)(void* context, OrnvexTimerFunction function, void* argument, std::uint32_t milliseconds);
    bool (*CancelTimer)(void* context);
    std::uint32_t (*NotSupported)(void* context);
    void* slot23;
    void (*PlaceholderB)(void* context);
    void* slot25;
    void* slot26;
    void (*PlaceholderC)(void* context);
    void (*DebugPrint)(void* context, const char* format, va_list arguments);
};
static_assert(sizeof(OrnvexPlatformCallbacks) == 29 * sizeof(void*));

void LeaseMgr_FillOrnvexCallbacks(OrnvexPlatformCallbacks* table);

// The KPX record's last release calls this before it waits out its timers: a lease timer still pending is disarmed,
// destroyed and its context freed, so that it cannot fire into the freed record. Takes the record's `lock`.
void LeaseMgr_DisposeLeaseTimer(KpxSock* record);

}  // namespace lease
