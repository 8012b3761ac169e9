// Gateway path selection: which point of presence (PoP) the session uses. One process-wide machine with six
// states and nine events; every event goes through PathFsmCore_Dispatch under the machine's lock, which also
// applies the rule that a direct path to the session host suspends PoP switching. The machine steers traffic by
// pointing the TLS layer's relay host at the chosen PoP; a proactive switch dials it on a thread of its own.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>

struct KpxSock;

inline constexpr int kPathMaxCandidates = 5;
inline constexpr std::size_t kPathFqdnSize = 256;
inline constexpr std::uint64_t kPathQuarantineMaxMs = 1'800'000;
inline constexpr std::uint64_t kPathCooldownMs = 1'800'000;

enum PathFsmState : std::int32_t {
    PATH_STATE_INITIAL = 0,
    PATH_STATE_READY = 1,
    PATH_STATE_CONNECTING = 2,
    PATH_STATE_CONNECTED = 3,
    PATH_STATE_STOPPED = 4,
    PATH_STATE_SUSPENDED = 5,
};
inline constexpr int kPathStateCount = 6;

enum PathFsmEventType : std::int32_t {
    PATH_EVENT_INIT = 0,
    PATH_EVENT_NEW_LIST = 1,
    PATH_EVENT_SWITCH_CANDIDATE = 2,
    PATH_EVENT_CONNECT_SUCCESS = 3,
    PATH_EVENT_CONNECT_FAIL = 4,
    PATH_EVENT_SESSION_FAIL = 5,
    PATH_EVENT_SESSION_RECOVERED = 6,
    PATH_EVENT_SHUTDOWN = 7,
    PATH_EVENT_SEED_QUARANTINE = 8,
};
inline constexpr int kPathEventCount = 9;

// Switch reasons and quarantine reasons.
inline constexpr std::uint32_t kPathReasonInitial = 1;
inline constexpr std::uint32_t kPathReasonLatency = 2;
enum PathQuarantineReason : std::uint32_t {
    PATH_QUARANTINE_LATENCY_SWITCH = 0,
    PATH_QUARANTINE_SESSION_FAIL = 1,
    PATH_QUARANTINE_ACR_SEED = 2,
};

// Suspension reasons.
inline constexpr std::uint32_t kPathSuspendZntDirect = 0x1;

// One PoP of a candidate list; matched by host name, case-insensitively.
struct PathCandidate {
    char fqdn[kPathFqdnSize];
    std::int32_t ipFamily;  // AF_INET or AF_INET6 when an address was given, else 0
    sockaddr_storage ipAddress;
    std::int32_t port;  // -1 none
    std::int32_t starred;
};
static_assert(sizeof(sockaddr_storage) == 128);

struct PathCandidateList {
    PathCandidate items[kPathMaxCandidates];
    std::int32_t count;
    std::uint64_t hash;
};

// The gateway the session was started on.
struct PathSessionGateway {
    char fqdn[kPathFqdnSize];
    std::uint16_t port;
    std::int32_t protocol;  // IPPROTO_TCP or IPPROTO_UDP
    std::int32_t peerFamily;
    sockaddr_storage peerAddress;
    KpxSock* pKpxSock;
};

struct PathSwitchPayload {
    std::uint32_t reason;
    std::uint16_t latencyMs;
};

struct PathSeedPayload {
    PathCandidateList list;
    std::uint64_t durationMs[kPathMaxCandidates];
};

struct PathFsmEvent {
    std::int32_t type;  // PathFsmEventType
    std::uint32_t freeAfterDispatch;
    union {
        PathSessionGateway init;
        PathCandidateList list;
        PathSwitchPayload switchCandidate;
        SOCKET socket;
        PathSeedPayload seed;
    } payload;
};

struct PathFsmCore;
using PathFsmHandler = void (*)(PathFsmCore* fsm, const PathFsmEvent* event);

struct PathFsmCore {
    CRITICAL_SECTION lock;
    std::int32_t state;
    PathSessionGateway sessionGateway;
    PathCandidateList candidates;
    std::uint64_t listHash;
    PathCandidate active;  // an empty fqdn: the original gateway
    std::int32_t topN;
    std::int32_t attemptIndex;
    std::int32_t plan[kPathMaxCandidates];
    std::int32_t planCount;
    std::int32_t dialOrderIndex;
    std::uint64_t quarantineUntil[kPathMaxCandidates];  // nanosecond clock; 0 none
    std::uint32_t quarantineAcrSeed[kPathMaxCandidates];
    std::uint64_t cooldownUntil;
    std::uint32_t pendingCooldown;
    std::uint32_t asyncActive;
    std::uint32_t asyncCancelled;
    std::uint32_t suspendReasons;
    std::uint32_t resumeState;
    std::uint32_t switchReason;
    std::uint16_t switchLatencyMs;
    volatile long refCount;  // the instance is live while this is at least 1
};

PathFsmCore* PathFsm_GetInstance();
void PathFsmCore_Dispatch(PathFsmCore* fsm, PathFsmEvent* event);
void PathFsm_Release(PathFsmCore* fsm);
void PathFsm_GetActiveFqdn(PathFsmCore* fsm, char* buffer, std::size_t size);

const char* PathFsm_StateName(std::int32_t state);
const char* PathFsm_EventName(std::int32_t event);

// Routines of the handlers; called with the lock held.
void PathFsm_QuarantineFor(PathFsmCore* fsm, std::int32_t index, std::uint64_t durationMs, std::uint32_t reason);
void PathFsm_ClearAllQuarantine(PathFsmCore* fsm);
std::int32_t PathFsm_BuildDialPlan(PathFsmCore* fsm, std::int32_t excludeIndex);
std::int32_t PathFsm_BuildTopNDialPlan(PathFsmCore* fsm, std::int32_t excludeIndex);
std::int32_t PathFsm_FindCandidate(const PathFsmCore* fsm, const char* fqdn);
// C names, so that a test can replace them at link time (-Wl,--wrap=PathFsm_StartAsyncConnect).
extern "C" {
void PathFsm_StartAsyncConnect(PathFsmCore* fsm, const PathCandidate* candidate);
// Closes the TLS socket of a connect result that nobody takes; INVALID_SOCKET is ignored.
void PathFsm_CloseSocket(SOCKET socket);
}
void PathFsm_LogInfo(const char* format, ...);
void PathFsm_LogError(const char* format, ...);

// Candidate-list text: "host|address|port[*]|*" entries separated by ";".
std::int32_t PathFsm_ParseCandidateList(const char* gateway, const char* text, PathCandidateList* out);
std::uint64_t PathFsm_HashCandidateList(const PathCandidateList* list);

// A survey of the gateway's PoPs: 1043 for a null host or list, 0 handled (or an unknown reason), 1000 dropped.
std::uint32_t _Kpx_NotifyGatewaySurveyResults(std::uint32_t reason, const char* host, const char* text,
                                              std::uint16_t latencyMs);
