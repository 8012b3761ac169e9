// A gateway survey from the engine, turned into events of the path machine of the primary connection.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_PathFsm.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
// Answer for a survey that is refused: KPX inactive, no primary record, no name to compare with,
// another gateway's name, or no machine instance. A reason outside 1 to 3 and a LATENCY survey
// without a latency return 0 instead.
constexpr std::uint32_t kSurveyDropped = 1000;
constexpr std::uint32_t kSurveyBadArgument = 1043;

// Null both when the connection table is not there and when its first slot holds no KPX socket, so
// the caller needs only one null check.
KpxSock* PrimaryRecord() {
    if (g_connectionTable == nullptr) return nullptr;
    return static_cast<KpxSock*>(g_connectionTable[0].kpxSocket);
}

// Copies at most kPathFqdnSize - 1 characters into a zero-filled host name.
void CopyHost(char (&out)[kPathFqdnSize], const char* text) {
    // The terminator is not copied, so the text ends correctly only because callers pass a zeroed
    // buffer: an initialised local array or a field of a new event.
    std::memcpy(out, text, strnlen(text, kPathFqdnSize - 1));
}

std::unique_ptr<PathFsmEvent> NewEvent(PathFsmEventType type) {
    auto event = std::make_unique<PathFsmEvent>();  // zero-filled
    event->type = type;
    return event;
}

// Reads the record's connection context unchecked, so the caller must have ruled out a null one. A
// failed peer lookup does not stop the event: it goes out with the peer fields still zero.
void SendInit(PathFsmCore* fsm, KpxSock* record, const char* expected, std::uint16_t port) {
    auto event = NewEvent(PATH_EVENT_INIT);
    PathSessionGateway& gateway = event->payload.init;
    CopyHost(gateway.fqdn, expected);
    gateway.port = port;
    // Every mode except kTcp is reported as UDP, so a UDT connection counts as UDP here.
    gateway.protocol = record->pConnContext->transportMode == KpxTransport::kTcp ? IPPROTO_TCP : IPPROTO_UDP;
    gateway.pKpxSock = record;

    sockaddr_storage peer{};
    int length = sizeof(peer);
    const TransportHandle transport = SslASock_GetTransportSocket(record->sock);
    if (TransportInterface_GetPeerName(transport, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        NET_TRACE(kTraceModule, "[PATH] INITIAL: peer IP family=%d", peer.ss_family);
        gateway.peerFamily = peer.ss_family;
        gateway.peerAddress = peer;
    } else {
        NET_TRACE(kTraceModule, "[PATH] INITIAL: peer IP unavailable");
    }
    // The event is freed when this function returns; the dispatch gets a borrowed pointer.
    PathFsmCore_Dispatch(fsm, event.get());
}

void SeedQuarantineOnce(PathFsmCore* fsm) {
    auto event = NewEvent(PATH_EVENT_SEED_QUARANTINE);
    char names[kPathMaxCandidates][256];
    const std::int32_t taken = Kpx_TakeFailedPopSeed(names, event->payload.seed.durationMs, kPathMaxCandidates);
    if (taken <= 0) return;
    for (std::int32_t i = 0; i < taken; ++i) {
        // Copies the full field width whatever the length of the name, so kPathFqdnSize must not
        // exceed the 256-byte row. The next line ends a name that fills the field.
        std::memcpy(event->payload.seed.list.items[i].fqdn, names[i], kPathFqdnSize);
        event->payload.seed.list.items[i].fqdn[kPathFqdnSize - 1] = '\0';
    }
    event->payload.seed.list.count = taken;
    PathFsmCore_Dispatch(fsm, event.get());
}

}  // namespace

std::uint32_t _Kpx_NotifyGatewaySurveyResults(std::uint32_t reason, const char* host, const char* text,
                                              std::uint16_t latencyMs) {
    if (host == nullptr || text == nullptr) return kSurveyBadArgument;
    // An unknown reason is ignored with a success answer, before any state is looked at.
    if (reason < 1 || reason > 3) return 0;
    if (Kpx_IsActive() == 0) {
        NET_TRACE(kTraceModule, "[PATH] KPX disabled");
        return kSurveyDropped;
    }
    KpxSock* record = PrimaryRecord();
    if (record == nullptr || record->pConnContext == nullptr) {
        NET_TRACE(kTraceModule, "[PATH] no primary KPX socket");
        return kSurveyDropped;
    }

    // A later survey also starts the machine when the record has none yet. The expected host then
    // comes from the relay address instead of the stored session.
    const bool needInit = reason == kPathReasonInitial || record->pPathFsm == nullptr;
    char expected[kPathFqdnSize] = {};
    std::uint16_t port = 0;
    if (!needInit) {
        CopyHost(expected, record->pPathFsm->sessionGateway.fqdn);
        if (expected[0] == '\0') {
            NET_TRACE(kTraceModule, "[PATH] NON-INITIAL: stored session fqdn empty");
            return kSurveyDropped;
        }
    } else {
        const char* relayHost = nullptr;
        SslASock_GetRelayAddress(&relayHost, &port);
        if (relayHost != nullptr) CopyHost(expected, relayHost);
        if (expected[0] == '\0') {
            NET_TRACE(kTraceModule, "[PATH] empty gateway host (reason=%d needInit=%d)", reason,
                      record->pPathFsm == nullptr ? 1 : 0);
            return kSurveyDropped;
        }
    }
    // The survey must name the gateway this session uses, compared without regard to case. The
    // check comes before anything is changed, so a mismatch leaves the record and its machine as
    // they were.
    if (_stricmp(expected, host) != 0) {
        NET_TRACE(kTraceModule, "[PATH] Gateway FQDN mismatch (expected=%s recv=%s reason=%d)", expected, host, reason);
        return kSurveyDropped;
    }

    auto list = std::make_unique<PathCandidateList>();
    PathFsm_ParseCandidateList(host, text, list.get());

    if (needInit) {
        record->pPathFsm = PathFsm_GetInstance();
        if (record->pPathFsm == nullptr) {
            NET_TRACE(kTraceModule, "[PATH] INITIAL: failed to init FSM");
            return kSurveyDropped;
        }
        StopUdtRetryThread(record);
        SendInit(record->pPathFsm, record, expected, port);
    }
    PathFsmCore* fsm = record->pPathFsm;
    // The order matters to the machine: INIT, then the new list, then the quarantine seed, then
    // the switch request. An empty list skips the last three, but a needed INIT has already gone
    // out.
    if (list->count > 0) {
        auto event = NewEvent(PATH_EVENT_NEW_LIST);
        event->payload.list = *list;
        PathFsmCore_Dispatch(fsm, event.get());
        SeedQuarantineOnce(fsm);
    }
    // Checked only here, so the list of such a survey has already been delivered; just the switch
    // request is left out.
    if (reason == kPathReasonLatency && latencyMs == 0) {
        NET_TRACE(kTraceModule, "[PATH] dropping LATENCY survey with zero latency (malformed signal)");
        return 0;
    }
    if (list->count > 0 && (reason == kPathReasonInitial || reason == kPathReasonLatency)) {
        auto event = NewEvent(PATH_EVENT_SWITCH_CANDIDATE);
        event->payload.switchCandidate = {reason, latencyMs};
        PathFsmCore_Dispatch(fsm, event.get());
    }
    return 0;
}
