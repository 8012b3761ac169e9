// The outside KPX engine (KpxCore.dll, with its TCP proxy service in TcpXSvc.dll): the tables that the client
// receives from it and the tables that it hands over. Engine statuses are 32-bit and negative for failure;
// callbacks answer 2 for success. Every engine call and callback takes the session handle first, except session
// creation.
#pragma once

#include <cstddef>
#include <cstdint>

struct KpxBuffer;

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

// The engine operation in `slot`, as the type that its slot holds.
template <class Function>
Function KpxEngineCall(const KpxEngineTable* table, std::size_t slot) {
    return reinterpret_cast<Function>(table->slots[slot]);
}
