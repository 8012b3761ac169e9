// Connecting a KPX socket to the gateway and opening its session: the transport connection (directly, by the
// transport race, or by the fall-back to the caller's own port), then the launch parameter block for the engine,
// built from the launch state that the connection-lease setup leaves process-wide.
//
// `Kpx_Connect` runs on the caller's thread. The launch state is written by `Kpx_SetCLSessionContext` before a
// connect and read by `Kpx_SendKpxParams` and the reconnect without a lock; clear ticket bytes exist only between
// unlock and lock around the engine call.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>

#include "Lib/Client/Kpx/Kpx_Engine.h"

struct KpxSock;
struct ProtectedBlob;

// The launch parameter block (KpxSessionParams) and its descriptors (KpxBlob16) are the engine's contract.

// The block of a primary connection.
struct KpxPrimaryConnectionBlock {
    std::uint8_t one;  // 1
    std::uint8_t zero;
    std::uint16_t fifteen;  // 15
    std::uint8_t reserved[12];
    std::uint32_t values[3];  // 3000, 3000, 60000
};
static_assert(offsetof(KpxPrimaryConnectionBlock, values) == 16);
static_assert(sizeof(KpxPrimaryConnectionBlock) == 28);

// The session context of a connection-lease launch: a fixed head of 120 bytes, then the variable fields back to
// back in the order of the length words.
namespace KpxClContext {
inline constexpr std::size_t kHeadSize = 120;
inline constexpr std::size_t kTotalSize = 0;
inline constexpr std::size_t kHostType = 8;
inline constexpr std::size_t kLaunchMode = 12;
inline constexpr std::size_t kLaunchWords = 16;  // five u32
inline constexpr std::size_t kLaunchValue = 40;  // u64
inline constexpr std::size_t kFirstTextLength = 48;
inline constexpr std::size_t kSecondTextLength = 56;
inline constexpr std::size_t kLeaseFolderLength = 60;
inline constexpr std::size_t kGatewayTicketLength = 64;
inline constexpr std::size_t kSessionHostTicketLength = 68;
inline constexpr std::size_t kSkippedLengths = 72;  // two u32
inline constexpr std::size_t kCorrelationIdLength = 84;
inline constexpr std::size_t kFurtherTextLengths = 88;  // three u32
inline constexpr std::size_t kTelemetryDataLength = 100;
inline constexpr std::size_t kOneMoreTextLength = 104;
inline constexpr std::size_t kFinalBlobLength = 108;
}  // namespace KpxClContext

// A text or byte string of the launch state: a zero-terminated heap copy (malloc) and its length.
struct KpxLaunchText {
    char* text;
    std::uint32_t length;
};

// A secret of the launch state, kept in the protected memory store.
struct KpxLaunchSecret {
    ProtectedBlob* handle;
    std::uint32_t length;  // clear length
    std::uint32_t totalLength;
};

// The process-wide launch state.
struct KpxLaunchState {
    std::uint8_t* clSessionContext;  // copy of the last session context
    std::uint32_t clSessionContextSize;
    std::uint32_t hostType;    // 0 "QVD", 1 "Gateway", 2 "Connector"
    std::uint32_t launchMode;  // 0-6
    std::uint32_t launchWords[5];
    std::uint64_t launchValue;
    KpxLaunchText firstText;
    KpxLaunchText secondText;
    KpxLaunchText endpointPublicKey;
    KpxLaunchSecret gatewayTicket;      // gateway connection ticket
    KpxLaunchSecret sessionHostTicket;  // session host's ticket
    KpxLaunchText correlationId;
    KpxLaunchText furtherTexts[3];
    KpxLaunchText telemetryData;
    KpxLaunchText oneMoreText;
    KpxLaunchSecret finalBlob;
    KpxLaunchText transactionId;
};
extern KpxLaunchState g_kpxLaunchState;

// Kinds of Kpx_QDEInfo blocks and its answers beyond 0.
namespace KpxInfoKind {
inline constexpr std::uint32_t kSurveyResults = 1;
inline constexpr std::uint32_t kCapabilities = 2;
}  // namespace KpxInfoKind
inline constexpr std::uint32_t kKpxInfoUnknownKind = 1027;
inline constexpr std::uint32_t kKpxInfoBadBlock = 1043;

// A sub-channel of Kpx_OpenSubchannel.
struct KpxSubchannelDescriptor {
    std::int32_t kind;  // 1 nothing to do, 2 a reliable sub-channel
    std::uint32_t words[2];
    std::uint32_t resume;
};

// C names, so that a test can replace one at link time (-Wl,--wrap=Kpx_SendKpxParams).
extern "C" {
// 0 connected and the session opening; else the failed connect's result or -1, with the Winsock error set.
int Kpx_Connect(KpxSock* record, const sockaddr* address, int length);
// The engine's answer to the launch parameters (negative: refused); 0 for a null record.
std::int32_t Kpx_SendKpxParams(KpxSock* record);
void Kpx_SetCLSessionContext(const void* context);
void Kpx_SetMSQCapability(KpxSock* record, std::uint16_t flags, std::uint16_t port);
std::uint32_t Kpx_QDEInfo(void* block, std::uint32_t size);
std::uint32_t Kpx_OpenSubchannel(KpxSock* record, const KpxSubchannelDescriptor* descriptor);
void Kpx_ReportConnectionInfo();
void Kpx_SetTransactionId(const char* text, std::uint32_t length);
// The joined event-hub token (free), or null; `length` may be null.
char* Kpx_ReadEventHubToken(std::uint32_t* length);
char* Kpx_ReadEventHubTokenDecoded();
}

// The launch transaction id for breadcrumbs and traces; "" when none is set.
const char* Kpx_GetTransactionId();
// Leaves a breadcrumb of the launch transaction and mirrors it as a trace line with the two prefixes.
void Kpx_BreadCrumb(const char* firstPrefix, const char* secondPrefix, const char* text);
// The port a connection dials: the MSQ port, else the override port, else the configured KPX port.
std::uint16_t Kpx_ChoosePort(const KpxSock* record);
