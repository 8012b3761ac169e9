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

// The head of the session context of a connection-lease launch (the argument of Kpx_SetCLSessionContext). The
// variable fields follow it back to back, in the order of their length words.
struct KpxCLSessionContext {
    std::uint32_t totalSize;  // of the whole context, head included
    std::uint32_t unused4;
    std::uint32_t hostType;    // 0 "QVD", 1 "Gateway", 2 "Connector"
    std::uint32_t launchMode;  // 0-6
    std::uint32_t launchWords[5];
    std::uint32_t unused36;
    std::uint64_t launchValue;
    std::uint32_t firstTextLength;
    std::uint32_t unused52;
    std::uint32_t secondTextLength;
    std::uint32_t leaseFolderLength;
    std::uint32_t gctLength;  // gateway connection ticket blob
    std::uint32_t rctLength;  // session host ticket blob
    std::uint32_t skippedLengths[2];
    std::uint32_t unused80;
    std::uint32_t corrIdLength;
    std::uint32_t furtherTextLengths[3];
    std::uint32_t telemetryDataLength;
    std::uint32_t oneMoreTextLength;
    std::uint32_t finalBlobLength;
    std::uint8_t unused112[8];
};
static_assert(offsetof(KpxCLSessionContext, launchValue) == 40);
static_assert(offsetof(KpxCLSessionContext, firstTextLength) == 48);
static_assert(offsetof(KpxCLSessionContext, secondTextLength) == 56);
static_assert(offsetof(KpxCLSessionContext, gctLength) == 64);
static_assert(offsetof(KpxCLSessionContext, skippedLengths) == 72);
static_assert(offsetof(KpxCLSessionContext, corrIdLength) == 84);
static_assert(offsetof(KpxCLSessionContext, telemetryDataLength) == 100);
static_assert(offsetof(KpxCLSessionContext, finalBlobLength) == 108);
static_assert(sizeof(KpxCLSessionContext) == 120);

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
    ProtectedBlob* gctHandle;  // gateway connection ticket
    std::uint32_t gctLength;   // its clear length
    ProtectedBlob* rctHandle;  // session host's ticket
    std::uint32_t rctLength;
    KpxLaunchText corrId;  // correlation id
    KpxLaunchText furtherTexts[3];
    KpxLaunchText telemetryData;
    KpxLaunchText oneMoreText;
    KpxLaunchSecret finalBlob;
    KpxLaunchText kpxTransactionId;
};
extern KpxLaunchState g_kpxLaunchState;

// A clear copy of one of the launch's protected tickets that is the caller's own, for one engine call: every session
// of the process opens and resumes with the same block, which stays locked, and the copy is wiped when it goes.
class KpxClearTicket {
public:
    // Nothing (`bytes()` null) for a null handle, a zero length or a block that does not unlock.
    KpxClearTicket(const ProtectedBlob* shared, std::uint32_t length);
    KpxClearTicket(const KpxClearTicket&) = delete;
    KpxClearTicket& operator=(const KpxClearTicket&) = delete;
    ~KpxClearTicket();

    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(clear_); }
    std::uint16_t length() const { return length_; }

private:
    ProtectedBlob* own_ = nullptr;
    void* clear_ = nullptr;
    std::uint16_t length_ = 0;
};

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
// 1 for the launch modes that go through the gateway with the connection lease (4 and 5).
std::uint32_t Kpx_IsLeaseGatewayLaunch();
