// The KPX engine KpxCore.dll: runs the KPX session protocol for the client, which owns the transport. The client
// loads it once (KpxCoreLoad), drives it through the engine table and its TCP proxy service (TcpXSvc.dll, see
// TcpXSvc.h), and is called back through the session and connection callback tables that it hands over.
//
// The engine owns no socket and no thread. Everything it has to send goes out through the write callback, in
// buffers that it asks the client for; everything the client reads from the transport comes in through
// KPXDataArrived, and every acceptance, resumption, ticket and session datum is reported from inside that call (or
// from an engine timer). Statuses are 32-bit and negative for failure; callbacks answer 2 for success. Every engine
// call and callback takes the session handle first, except session creation; the first pointer-sized word of the
// block that a session handle designates belongs to the client.
//
// Threads: the engine keeps no lock of its own; the client serialises the calls for one session under its record
// lock. Separate sessions may be driven from separate threads.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(KPXCORE_BUILDING)
#define KPXCORE_API extern "C" __declspec(dllexport)
#else
#define KPXCORE_API extern "C" __declspec(dllimport)
#endif

inline constexpr std::uint32_t kKpxBufferData = 1500;

// Buffer descriptor: a header in front of its data area, laid out as the engine expects. While a buffer waits on a
// free list, `kind` and `refCount` are that list's forward and backward links.
struct KpxBuffer {
    union {
        std::uint64_t kind;
        KpxBuffer* listNext;
    };
    union {
        std::uint64_t refCount;  // only the low 16 bits count
        KpxBuffer* listPrev;
    };
    KpxBuffer* next;  // next buffer of a chain
    std::uint32_t usage;
    std::uint32_t transportType;  // 0 reliable, 1 and 2 the other transport classes
    std::uint8_t* bufStart;
    std::uint8_t* bufEnd;
    std::uint8_t* dataStart;
    std::uint8_t* dataEnd;
    std::uint8_t engineWords[24];
    std::uint64_t tag;
};
static_assert(offsetof(KpxBuffer, refCount) == 8);
static_assert(offsetof(KpxBuffer, next) == 16);
static_assert(offsetof(KpxBuffer, usage) == 24);
static_assert(offsetof(KpxBuffer, transportType) == 28);
static_assert(offsetof(KpxBuffer, bufStart) == 32);
static_assert(offsetof(KpxBuffer, dataEnd) == 56);
static_assert(offsetof(KpxBuffer, engineWords) == 64);
static_assert(offsetof(KpxBuffer, tag) == 88);
static_assert(sizeof(KpxBuffer) == 96);

// Security ticket record: the stored ticket and the records that callers and the engine pass in.
struct KpxSecurityTicket {
    std::uint32_t type;
    std::uint16_t length;  // bytes in `data`; in a check-out, first the capacity of `data`
    std::uint8_t* data;
};
static_assert(offsetof(KpxSecurityTicket, data) == 8);

using KpxStatusCode = std::int32_t;
inline constexpr std::uint16_t kKpxEngineLoadVersion = 3;
inline constexpr std::uint16_t kKpxEngineTableMinSize = 192;
inline constexpr std::uint32_t kKpxSessionRole = 2;

// The parameter block of a new session.
struct KpxCreateSessionBlock {
    std::uint16_t size;       // 16
    std::uint16_t reserved;   // 0
    std::uint32_t timeoutMs;  // 180000
    std::uint8_t zero[8];
};
static_assert(sizeof(KpxCreateSessionBlock) == 16);

// Engine operations, by slot of the engine table; each type bears the name of its operation.
using KPXCreateSession = KpxStatusCode (*)(std::uint32_t role, const KpxCreateSessionBlock* block, void** session);
using KPXCloseSession = KpxStatusCode (*)(void* session, std::uintptr_t, std::uintptr_t);
using KPXDataArrived = KpxStatusCode (*)(void* session, KpxBuffer* buffer);
using KPXDestroySession = KpxStatusCode (*)(void* session, std::uint32_t flags);
using pfnTcpProxyServiceEntryPointForUP = KpxStatusCode (*)(const void* connectionCallbacks, const void** proxyTable);
using pfnKPXLoadService = KpxStatusCode (*)(void* serviceLoad, void** service,
                                            pfnTcpProxyServiceEntryPointForUP* entryPoint);
using KPXOpenSessionEx = KpxStatusCode (*)(void* session, std::uintptr_t, const void* reliabilityParams, std::uintptr_t,
                                           std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                           std::uint32_t mode);
using KpxResumeSessionEx = KpxStatusCode (*)(void* session, std::uintptr_t, const void* reliabilityParams,
                                             std::uint32_t mode);
using KPXSuspendSession = KpxStatusCode (*)(void* session, const char* tag);
using KPXOpenSession = KpxStatusCode (*)(void* session, const void* launchParameters);
using KPXResumeSession = KpxStatusCode (*)(void* session, const void* parameters);

// The engine table: a size, then slot k at byte 8k.
namespace KpxEngineSlot {
inline constexpr std::size_t kCreateSession = 6;
inline constexpr std::size_t kCloseSession = 7;
inline constexpr std::size_t kDataArrived = 8;
inline constexpr std::size_t kDestroySession = 10;
inline constexpr std::size_t kLoadService = 12;
inline constexpr std::size_t kOpenSessionEx = 14;
inline constexpr std::size_t kResumeSessionEx = 16;
inline constexpr std::size_t kSuspendSession = 17;
inline constexpr std::size_t kOpenSession = 19;
inline constexpr std::size_t kResumeSession = 21;
inline constexpr std::size_t kCount = 24;
}  // namespace KpxEngineSlot

union KpxEngineTable {
    std::uint16_t size;
    void* slots[KpxEngineSlot::kCount];
};
static_assert(sizeof(KpxEngineTable) == 192);

// The TCP proxy table, by slot; each takes the session handle first.
using PfnTcpProxyCloseConnection = KpxStatusCode (*)(void* session, void* connection, std::uint32_t reason);
using pfnTcpProxyOpenConnection = KpxStatusCode (*)(void* session, const char* target, std::uint32_t kind,
                                                    void** connection, std::uint16_t* id);
using TcpProxySendDataV2 = KpxStatusCode (*)(void* session, void* connection, KpxBuffer* buffer, std::uint32_t flags);
using PfnTcpProxyChannelClose = KpxStatusCode (*)(void* session, void* connection, std::uint32_t kind,
                                                  std::uint32_t status);
namespace KpxProxySlot {
inline constexpr std::size_t kCloseConnection = 1;
inline constexpr std::size_t kOpenConnection = 3;
inline constexpr std::size_t kSendDataV2 = 5;
inline constexpr std::size_t kChannelClose = 6;
inline constexpr std::size_t kCount = 7;
}  // namespace KpxProxySlot

struct KpxProxyTable {
    void* slots[KpxProxySlot::kCount];
};

// The session callback table that the client hands to the engine: a size of 200, then 24 slots (null for empty).
struct KpxSessionCallbacks {
    std::uint64_t size;
    void* cancelTimer;
    void* forwardedSessionOpened;
    void* forwardedSessionOpenRequest;
    void* getBuffer;
    void* bufferAddRef;
    void* bufferRelease;
    void* sessionClosed;
    void* sessionClosing;
    void* sessionAccepted;
    void* sessionOpenRequest;
    void* sessionResumed;
    void* sessionResumeRequest;
    void* startTimer;
    void* trace;
    void* writeData;
    void* empty15;
    void* securityTicket;
    void* sessionAccepted2;
    void* empty18[6];
};
static_assert(sizeof(KpxSessionCallbacks) == 200);
static_assert(offsetof(KpxSessionCallbacks, securityTicket) == 8 + 16 * 8);

// The connection callback table handed to the TCP proxy service: a size of 40, then four slots.
struct KpxConnectionCallbacks {
    std::uint64_t size;
    void* connectionClosed;
    void* connectionRequest;
    void* connectionResponse;
    void* dataArrived;
};
static_assert(sizeof(KpxConnectionCallbacks) == 40);

// KpxCoreLoad's request.
struct KpxCoreLoadRequest {
    std::uint16_t version;  // kKpxEngineLoadVersion
    const KpxSessionCallbacks* callbacks;
};
static_assert(sizeof(KpxCoreLoadRequest) == 16);

// The engine's and the proxy service's exports.
using PfnKpxCoreLoad = KpxStatusCode (*)(const KpxCoreLoadRequest* request, const KpxEngineTable** engine);
inline constexpr const char* kKpxCoreModule = "KpxCore.dll";
inline constexpr const char* kKpxCoreLoadExport = "KpxCoreLoad";
inline constexpr const char* kKpxProxyServiceModule = "TcpXSvc.dll";
inline constexpr const char* kKpxProxyServiceLoadExport = "TcpProxyServiceLoad";

// Session callbacks of the client, by the slots of KpxSessionCallbacks.
using KpxTimerCallback = void (*)(void* argument);
struct KpxTimerContext;
using KpxUpGetBuffer = std::uint32_t (*)(void* session, std::uint32_t usage, std::uint16_t size, KpxBuffer** buffer);
using KpxUpBufferAddRef = std::uint32_t (*)(void* session, KpxBuffer* buffer);
using KpxUpBufferRelease = std::uint32_t (*)(void* session, KpxBuffer* buffer);
using KpxUpStartTimer = std::uint32_t (*)(void* session, std::uint32_t dueMs, KpxTimerCallback callback, void* argument,
                                          KpxTimerContext** context);
using KpxUpCancelTimer = std::uint32_t (*)(void* session, KpxTimerContext* context);
using KpxUpSessionClosed = std::uint32_t (*)(void* session, std::uintptr_t, std::uintptr_t, std::uintptr_t);
using KpxUpSessionClosing = std::uint32_t (*)(void* session, std::uintptr_t, std::uint32_t* out,
                                              std::uint32_t closeReason);
using KpxUpSessionAccepted = std::uint32_t (*)(void* session, const KpxSecurityTicket* ticket, const void* params,
                                               const std::uint32_t* warnPair, const std::uint32_t* flags,
                                               std::uintptr_t, std::uintptr_t, std::int32_t mode);
using KpxUpSessionResumed = std::uint32_t (*)(void* session, const KpxSecurityTicket* ticket, const void* params,
                                              std::int32_t mode);
using KpxUpTrace = std::uint32_t (*)(void* session, char* text);
using KpxUpWriteData = std::uint32_t (*)(void* session, KpxBuffer* chain);
using KpxUpSecurityTicket = std::uint32_t (*)(void* session, const KpxSecurityTicket* ticket, const void* params);
using KpxUpNotUsed = std::uint32_t (*)(void* session);

// What the engine tells _Kpx_UPSessionAccepted2 about an accepted session.
struct KpxCorrelationId {
    std::uint32_t length;
    const char* text;
};
struct KpxAcceptedSessionInfo {
    const KpxSecurityTicket* ticket;
    const void* params;             // session-reliability parameters, 280 bytes
    const std::uint32_t* warnPair;  // second word: warning delay in ms
    std::uintptr_t unused24;
    const std::uint32_t* flags;  // bit 0 of the third word: the session may take the direct path
    std::uintptr_t word40;
    std::uintptr_t word48;
    std::int32_t mode;  // 2: reliable basic-FEC exit
    std::uintptr_t unused64;
    std::uintptr_t unused72;
    const KpxCorrelationId* correlationId;  // null none
    std::uint8_t unused88[16];
    std::uint16_t zntDirectCapable;  // read when the mode is 0
};
using KpxUpSessionAccepted2 = std::uint32_t (*)(void* session, const KpxAcceptedSessionInfo* info);
static_assert(offsetof(KpxAcceptedSessionInfo, mode) == 56);
static_assert(offsetof(KpxAcceptedSessionInfo, correlationId) == 80);
static_assert(offsetof(KpxAcceptedSessionInfo, zntDirectCapable) == 104);

// Connection callbacks of the client, by the slots of KpxConnectionCallbacks.
using KpxUpConnectionClosed = std::uint32_t (*)(void* session);
using KpxUpConnectionResponse = std::uint32_t (*)(void* session, void* connection, std::uint32_t status);
using KpxUpDataArrived = std::uint32_t (*)(void* session, void* connection, KpxBuffer* chain);

// A length and the bytes it counts.
struct KpxBlob16 {
    std::uint16_t length;
    const std::uint8_t* bytes;
};
static_assert(sizeof(KpxBlob16) == 16 && offsetof(KpxBlob16, bytes) == 8);

// The launch parameters of a new session (KPXOpenSession). The engine admits the session with the security
// ticket, else with the gateway connection ticket, else with none.
struct KpxSessionParams {
    const KpxSecurityTicket* securityTicket;  // 0
    void* reliabilityParams;                  // 8: the record's 280 bytes
    const std::uint32_t* pair;                // 16: {3000, 3000}
    const KpxSecurityTicket* ticketKind;      // 24: {3, 0, null} or null
    const void* msqInfo;                      // 32
    std::uint16_t version;                    // 40: 1
    void* tcpProxyService;                    // 48
    std::uintptr_t zero56;
    std::uintptr_t zero64;
    const KpxBlob16* sessionHostTicket;    // 72
    const KpxBlob16* correlationId;        // 80
    const KpxBlob16* gatewayTicket;        // 88
    const KpxBlob16* endpointPublicKey;    // 96
    std::uint16_t usZntDirectEnabled;      // 104
    const void* primaryConnectionBlock;    // 112
    const void* sessionHostCaCertificate;  // 120
};
static_assert(offsetof(KpxSessionParams, version) == 40);
static_assert(offsetof(KpxSessionParams, sessionHostTicket) == 72);
static_assert(offsetof(KpxSessionParams, usZntDirectEnabled) == 104);
static_assert(sizeof(KpxSessionParams) == 128);

// The parameters of a resumption (KPXResumeSession): the security ticket, else the gateway connection ticket.
struct KpxResumeParams {
    const KpxSecurityTicket* pSecurityTicket;  // 0
    void* pReliabilityParams;                  // 8
    std::uintptr_t reserved16;
    const KpxBlob16* pCorrelationId;            // 24
    const KpxBlob16* pGatewayConnectionTicket;  // 32
    const KpxBlob16* pEndpointPublicKey;        // 40
    std::uintptr_t reserved48;
};
static_assert(sizeof(KpxResumeParams) == 56);

// Loads the engine: copies the request and its callback table, and points *engine at the engine table.
KPXCORE_API KpxStatusCode KpxCoreLoad(const KpxCoreLoadRequest* request, const KpxEngineTable** engine);
