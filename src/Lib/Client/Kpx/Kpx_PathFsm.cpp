// The gateway path-selection machine: one instance for the process, a handler per state and event, and the
// direct-path rule applied before each handler.
#include "Lib/Client/Kpx/Kpx_PathFsm.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Pal/Win32/Pal_Win32_Timing.h"
#include "runtime/Format.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr std::uint64_t kNanosPerMs = 1'000'000;
constexpr std::size_t kCandidateLineChars = 512;
// Checked before an item is added, so a line may grow past 480; the append itself then cuts it at
// 511 characters.
constexpr std::size_t kCandidateLineFull = 480;  // no further candidate is added past this length
constexpr std::size_t kSeededNamesMax = 1284;

// Indexed by the state's number, as the rows of kHandlers are. A new state needs its entry at the
// same position in both, and events likewise.
constexpr std::array<const char*, kPathStateCount> kStateNames = {"INITIAL",   "READY",   "CONNECTING",
                                                                  "CONNECTED", "STOPPED", "SUSPENDED"};
constexpr std::array<const char*, kPathEventCount> kEventNames = {
    "INIT",         "NEW_LIST",          "SWITCH_CANDIDATE", "CONNECT_SUCCESS", "CONNECT_FAIL",
    "SESSION_FAIL", "SESSION_RECOVERED", "SHUTDOWN",         "SEED_QUARANTINE"};

// The one instance. Its lock is set up once and then lives on, while the rest can be reset and
// used again.
PathFsmCore g_fsm;
INIT_ONCE g_fsmOnce = INIT_ONCE_STATIC_INIT;

const char* ReasonText(std::uint32_t reason) {
    switch (reason) {
        case kPathReasonInitial: return "initial";
        case kPathReasonLatency: return "latency";
        default: return "unknown";
    }
}

const char* QuarantineReasonText(std::uint32_t reason) {
    switch (reason) {
        case PATH_QUARANTINE_LATENCY_SWITCH: return "latency-switch";
        case PATH_QUARANTINE_SESSION_FAIL: return "session-fail";
        case PATH_QUARANTINE_ACR_SEED: return "acr-seed";
        default: return "";
    }
}

std::uint64_t Now() { return Pal_Time_GetNanoseconds(); }

// A deadline of 0 means no quarantine. The signed difference keeps the comparison right even if
// the clock value wraps: at 900 with a deadline of 1000 it is -100, still quarantined; at 1000 it
// is 0, and the quarantine is over.
bool IsQuarantined(const PathFsmCore* fsm, std::int32_t index) {
    const std::uint64_t until = fsm->quarantineUntil[index];
    return until != 0 && static_cast<std::int64_t>(Now() - until) < 0;
}

bool InList(const PathFsmCore* fsm, std::int32_t index) { return index >= 0 && index < fsm->candidates.count; }

// Only the host changes from candidate to candidate. The port is the session gateway's each time,
// even where a candidate carries one of its own.
void PointRelayAt(const PathFsmCore* fsm, const char* host) {
    SslASock_SetRelayHost(host, fsm->sessionGateway.port, 1);
}

// Old indexes stay in the plan array, but a count of 0 keeps them from being read. Callers that
// still need `attemptIndex` or `planCount`, for adopting a candidate or for a message, must use
// them before this.
void ResetPlan(PathFsmCore* fsm) {
    fsm->attemptIndex = -1;
    fsm->planCount = 0;
    fsm->dialOrderIndex = -1;
}

// An empty active name means that the session runs through the original session gateway; the
// handlers test for exactly that.
void ClearActive(PathFsmCore* fsm) { fsm->active = {}; }

void MoveTo(PathFsmCore* fsm, PathFsmState state) { fsm->state = state; }

// The next plan entry; -1 when there is none.
std::int32_t NextPlanEntry(PathFsmCore* fsm) {
    // The position starts at -1, so the first call yields plan[0]. For a plan of {2, 0} the calls
    // give 2, then 0, then -1, and the last one leaves the position where it was.
    if (fsm->planCount <= 0 || fsm->dialOrderIndex + 1 >= fsm->planCount) return -1;
    ++fsm->dialOrderIndex;
    return fsm->plan[fsm->dialOrderIndex];
}

// Used for session failures, which go round the plan for as long as they keep coming: {2, 0} gives
// 2, 0, 2 and so on. It is -1 only for an empty plan.
std::int32_t NextPlanEntryWrapping(PathFsmCore* fsm) {
    if (fsm->planCount <= 0) return -1;
    fsm->dialOrderIndex = fsm->dialOrderIndex + 1 >= fsm->planCount ? 0 : fsm->dialOrderIndex + 1;
    return fsm->plan[fsm->dialOrderIndex];
}

void StartCooldown(PathFsmCore* fsm) { fsm->cooldownUntil = Now() + kPathCooldownMs * kNanosPerMs; }

// Gives an empty text for an address family other than IPv4 and IPv6.
std::string PeerAddressText(const PathSessionGateway& gateway) {
    char text[INET6_ADDRSTRLEN] = {};
    if (gateway.peerFamily == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&gateway.peerAddress)->sin_addr, text, sizeof(text));
    } else if (gateway.peerFamily == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&gateway.peerAddress)->sin6_addr, text,
                    sizeof(text));
    }
    return text;
}

// Compares the address alone, not the port. A candidate whose family is 0 never matches, nor does
// an IPv4 address against the same one written as IPv6, because the families must be equal first.
bool SameAddress(const PathCandidate& candidate, const PathSessionGateway& gateway) {
    if (candidate.ipFamily == 0 || candidate.ipFamily != gateway.peerFamily) return false;
    if (candidate.ipFamily == AF_INET) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&candidate.ipAddress)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(&gateway.peerAddress)->sin_addr, 4) == 0;
    }
    if (candidate.ipFamily == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&candidate.ipAddress)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&gateway.peerAddress)->sin6_addr, 16) == 0;
    }
    return false;
}

// Switch notices (level, text) for whoever wants them; nothing in this system listens, so it stays empty.
void PathFsm_NotifyHook(const char*, const char*) {}

// ---- Handlers -------------------------------------------------------------------------------------------------------

void on_noop(PathFsmCore* fsm, const PathFsmEvent* event) {
    // This is also where a late result lands after a shutdown: the state is STOPPED by then, and
    // the socket of a connect that still succeeded is closed here.
    NET_TRACE(kTraceModule, "[PATH FSM] on_noop: state=%s event=%s", PathFsm_StateName(fsm->state),
              PathFsm_EventName(event->type));
    // A connect that lands where nobody takes it still owns its socket.
    if (event->type == PATH_EVENT_CONNECT_SUCCESS) PathFsm_CloseSocket(event->payload.socket);
}

void on_initialize(PathFsmCore* fsm, const PathFsmEvent* event) {
    fsm->sessionGateway = event->payload.init;
    // The name comes from the event as it is, so a terminator is forced before it is used as a
    // string.
    fsm->sessionGateway.fqdn[kPathFqdnSize - 1] = '\0';
    MoveTo(fsm, PATH_STATE_READY);
    NET_TRACE(kTraceModule, "[PATH FSM] INIT: Gateway %s:%d -> READY", fsm->sessionGateway.fqdn,
              fsm->sessionGateway.port);
}

void LogCandidateList(const PathFsmCore* fsm) {
    char items[kCandidateLineChars] = {};
    // A negative port is left out and a starred candidate gets a trailing mark: a first item `a`
    // with port 443 and a star, then a plain `b`, read "a:443:*,b".
    for (std::int32_t i = 0; i < fsm->candidates.count && std::strlen(items) <= kCandidateLineFull; ++i) {
        const PathCandidate& c = fsm->candidates.items[i];
        const char* separator = i == 0 ? "" : ",";
        char item[260];
        if (c.port >= 0 && c.starred != 0) {
            FormatBounded(item, "%s%s:%d:*", separator, c.fqdn, c.port);
        } else if (c.port >= 0) {
            FormatBounded(item, "%s%s:%d", separator, c.fqdn, c.port);
        } else if (c.starred != 0) {
            FormatBounded(item, "%s%s:*", separator, c.fqdn);
        } else {
            FormatBounded(item, "%s%s", separator, c.fqdn);
        }
        std::strncat(items, item, sizeof(items) - std::strlen(items) - 1);
    }
    PathFsm_LogInfo("candidate list count=%d items=%s", fsm->candidates.count, items);
}

// Replaces the candidates and carries running quarantines over by name. Plans, `attemptIndex` and
// quarantines are all indexes into this list, which is why the handler table ignores NEW_LIST
// while CONNECTING: a list swapped during a dial would make the attempt stand for another
// candidate. An empty list or an unchanged hash leaves everything as it is.
void on_any_new_list(PathFsmCore* fsm, const PathFsmEvent* event) {
    const PathCandidateList& list = event->payload.list;
    if (list.count == 0) return;
    if (list.hash == fsm->listHash) {
        NET_TRACE(kTraceModule, "[PATH FSM] NEW_LIST: unchanged (hash=0x%llx)",
                  static_cast<unsigned long long>(list.hash));
        return;
    }
    // Copies are needed because the list and the quarantine arrays are overwritten before the old
    // entries have been matched.
    const PathCandidateList old = fsm->candidates;
    std::uint64_t oldUntil[kPathMaxCandidates];
    std::uint32_t oldSeed[kPathMaxCandidates];
    std::memcpy(oldUntil, fsm->quarantineUntil, sizeof(oldUntil));
    std::memcpy(oldSeed, fsm->quarantineAcrSeed, sizeof(oldSeed));

    fsm->candidates = list;
    // The count comes from the event; clamping it here lets the other loops and InList trust it as
    // a bound for the arrays.
    if (fsm->candidates.count > kPathMaxCandidates) fsm->candidates.count = kPathMaxCandidates;
    fsm->listHash = list.hash;
    for (std::int32_t i = 0; i < kPathMaxCandidates; ++i) {
        fsm->quarantineUntil[i] = 0;
        fsm->quarantineAcrSeed[i] = 0;
    }
    for (std::int32_t i = 0; i < fsm->candidates.count; ++i) {
        for (std::int32_t j = 0; j < old.count && j < kPathMaxCandidates; ++j) {
            // Only quarantines still running move along, with their deadline unchanged. If a name
            // held index 2 in the old list and has index 0 now, its deadline moves from slot 2 to
            // slot 0; names that are new start without one.
            const bool running = oldUntil[j] != 0 && static_cast<std::int64_t>(Now() - oldUntil[j]) < 0;
            if (running && _stricmp(old.items[j].fqdn, fsm->candidates.items[i].fqdn) == 0) {
                fsm->quarantineUntil[i] = oldUntil[j];
                fsm->quarantineAcrSeed[i] = oldSeed[j];
                break;
            }
        }
    }
    NET_TRACE(kTraceModule, "[PATH FSM] NEW_LIST: updated (count=%d)", fsm->candidates.count);
    LogCandidateList(fsm);
}

// Puts the names that failed earlier into quarantine for the time each has left. Names not in the
// current list are skipped and not remembered, so the candidates have to be there before the seed
// arrives.
void on_any_seed_quarantine(PathFsmCore* fsm, const PathFsmEvent* event) {
    const PathSeedPayload& seed = event->payload.seed;
    std::string names;
    for (std::int32_t i = 0; i < seed.list.count && i < kPathMaxCandidates; ++i) {
        const std::int32_t index = PathFsm_FindCandidate(fsm, seed.list.items[i].fqdn);
        if (index < 0) continue;
        PathFsm_QuarantineFor(fsm, index, seed.durationMs[i], PATH_QUARANTINE_ACR_SEED);
        if (!names.empty()) names += ",";
        names += seed.list.items[i].fqdn;
        // Keeps the log text bounded; it has no influence on which candidates are quarantined.
        if (names.size() > kSeededNamesMax) names.resize(kSeededNamesMax);
    }
    if (!names.empty()) {
        NET_TRACE(kTraceModule, "[PATH FSM] Excluding quarantined PoP(s): %s", names.c_str());
        PathFsm_LogInfo("Excluding quarantined PoP(s): %s", names.c_str());
    } else {
        NET_TRACE(kTraceModule, "[PATH FSM] SEED_QUARANTINE: none of %d seeded PoP(s) matched current candidates",
                  seed.list.count);
    }
}

// Chooses the first path for a session that still runs through its original gateway. Either that
// gateway proves to be one of the top candidates and is adopted without a dial, or a plan is built
// and its first entry dialed. Each early return leaves the state at READY, so a later event can
// try again.
void on_ready_switch_candidate(PathFsmCore* fsm, const PathFsmEvent* event) {
    fsm->switchReason = event->payload.switchCandidate.reason;
    fsm->switchLatencyMs = event->payload.switchCandidate.latencyMs;
    NET_TRACE(kTraceModule, "[PATH FSM] READY: SWITCH_CANDIDATE reason=%d latencyMs=%u topN=%d", fsm->switchReason,
              fsm->switchLatencyMs, fsm->topN);
    if (fsm->candidates.count < 1) {
        NET_TRACE(kTraceModule, "[PATH FSM] READY: SWITCH_CANDIDATE aborted (no candidates)");
        return;
    }
    const std::int32_t n = std::min(fsm->candidates.count, fsm->topN);
    if (n < 1) {
        NET_TRACE(kTraceModule, "[PATH FSM] READY: topN reduced to zero");
        return;
    }
    bool anyStarred = false;
    std::int32_t matched = -1;
    // Looks at the top `n` only. The first candidate with the gateway's address is kept, while the
    // star check has to see all of them.
    for (std::int32_t i = 0; i < n; ++i) {
        const PathCandidate& c = fsm->candidates.items[i];
        anyStarred = anyStarred || c.starred != 0;
        if (matched < 0 && SameAddress(c, fsm->sessionGateway)) matched = i;
    }
    // If any top candidate is starred, the current gateway is adopted only when its own entry is.
    // With A, B starred and C, a session on B is adopted at once; a session on A is not, and a
    // plan is dialed instead. A latency request never adopts, since staying put would not answer
    // it.
    if (fsm->switchReason != kPathReasonLatency && matched >= 0 &&
        (!anyStarred || fsm->candidates.items[matched].starred != 0)) {
        const PathCandidate& adopted = fsm->candidates.items[matched];
        PointRelayAt(fsm, adopted.fqdn);
        fsm->active = adopted;
        ResetPlan(fsm);
        MoveTo(fsm, PATH_STATE_CONNECTED);
        NET_TRACE(kTraceModule, "[PATH FSM] READY: adopted matched candidate[%d]=%s", matched, adopted.fqdn);
        char text[512];
        FormatBounded(text, "switch adopted reason=%s from=%s ip=%s to=%s", ReasonText(fsm->switchReason),
                      fsm->sessionGateway.fqdn, PeerAddressText(fsm->sessionGateway).c_str(), adopted.fqdn);
        PathFsm_LogInfo("%s", text);
        PathFsm_NotifyHook("info", text);
        return;
    }
    // For latency the current gateway is left out of the plan. For other reasons it stays in, even
    // when the star rule refused to adopt it, so it can still be dialed in its turn.
    const std::int32_t exclude = fsm->switchReason == kPathReasonLatency ? matched : -1;
    if (PathFsm_BuildTopNDialPlan(fsm, exclude) == 0) {
        NET_TRACE(kTraceModule, "[PATH FSM] READY: no eligible candidates in topN (excludeIdx=%d)", exclude);
        return;
    }
    const std::int32_t next = NextPlanEntry(fsm);
    if (next < 0) {
        fsm->planCount = 0;
        NET_TRACE(kTraceModule, "[PATH FSM] READY: failed to get first plan index");
        return;
    }
    PointRelayAt(fsm, fsm->candidates.items[next].fqdn);
    fsm->attemptIndex = next;
    // The state changes before the dial starts, so however soon the result comes, it meets the
    // CONNECTING handlers. In READY it would go to on_noop, which closes the socket.
    MoveTo(fsm, PATH_STATE_CONNECTING);
    NET_TRACE(kTraceModule, "[PATH FSM] READY: dialing candidate[%d]=%s (planCount=%d)", next,
              fsm->candidates.items[next].fqdn, fsm->planCount);
    PathFsm_StartAsyncConnect(fsm, &fsm->candidates.items[next]);
}

// Moves a working session to another candidate because of latency. The active candidate is kept
// during the dial, so that on_connecting_connect_fail can go back to it when the whole plan fails.
void on_connected_switch_candidate(PathFsmCore* fsm, const PathFsmEvent* event) {
    const PathSwitchPayload& payload = event->payload.switchCandidate;
    NET_TRACE(kTraceModule, "[PATH FSM] CONNECTED: SWITCH_CANDIDATE reason=%d latencyMs=%u", payload.reason,
              payload.latencyMs);
    if (fsm->candidates.count < 1) {
        NET_TRACE(kTraceModule, "[PATH FSM] CONNECTED: no candidates");
        return;
    }
    if (payload.reason != kPathReasonLatency) {
        NET_TRACE(kTraceModule, "[PATH FSM] CONNECTED: ignoring switch (unsupported reason=%d)", payload.reason);
        return;
    }
    // During the cooldown requests are dropped, not queued. With 1,500,000,000 ns to go the trace
    // shows 1500 ms. The first request after the end clears the deadline and goes on.
    if (fsm->cooldownUntil != 0) {
        const std::uint64_t now = Now();
        if (static_cast<std::int64_t>(now - fsm->cooldownUntil) < 0) {
            NET_TRACE(kTraceModule, "[PATH FSM] CONNECTED: latency switch ignored (cooldown %llu ms remaining)",
                      static_cast<unsigned long long>((fsm->cooldownUntil - now) / kNanosPerMs));
            return;
        }
        fsm->cooldownUntil = 0;
    }
    // This is -1 when the session is on the original gateway or its candidate is no longer listed;
    // then nothing is quarantined and nothing is excluded.
    const std::int32_t current = fsm->active.fqdn[0] != '\0' ? PathFsm_FindCandidate(fsm, fsm->active.fqdn) : -1;
    if (current >= 0) PathFsm_QuarantineFor(fsm, current, kPathQuarantineMaxMs, PATH_QUARANTINE_LATENCY_SWITCH);
    fsm->pendingCooldown = 0;
    // The first plan covers all candidates that are not quarantined. If there are none, the
    // quarantines are dropped and the top candidates are tried, still without the current one.
    // With two candidates, 0 active and 1 quarantined, the first plan is empty and the second is
    // {1}.
    if (PathFsm_BuildDialPlan(fsm, current) == 0) {
        NET_TRACE(kTraceModule, "[PATH FSM] CONNECTED: all alternatives quarantined -> clear all & try topN");
        PathFsm_ClearAllQuarantine(fsm);
        if (PathFsm_BuildTopNDialPlan(fsm, current) == 0) {
            NET_TRACE(kTraceModule, "[PATH FSM] CONNECTED: still no alternative after clear -> stay on current");
            return;
        }
        // Candidates that were just ruled out are being used again, so a pause is due once the
        // switch settles. Without it, further latency requests could send the session back and
        // forth between them.
        fsm->pendingCooldown = 1;
    }
    const std::int32_t next = NextPlanEntry(fsm);
    if (next < 0) {
        NET_TRACE(kTraceModule, "[PATH FSM] CONNECTED: plan build failure");
        fsm->pendingCooldown = 0;
        return;
    }
    fsm->attemptIndex = next;
    MoveTo(fsm, PATH_STATE_CONNECTING);
    PointRelayAt(fsm, fsm->candidates.items[next].fqdn);
    fsm->switchReason = kPathReasonLatency;
    fsm->switchLatencyMs = payload.latencyMs;
    NET_TRACE(kTraceModule, "[PATH FSM] CONNECTED: switching to candidate[%d]=%s (planCount=%d, pendingCooldown=%d)",
              next, fsm->candidates.items[next].fqdn, fsm->planCount, fsm->pendingCooldown);
    PathFsm_StartAsyncConnect(fsm, &fsm->candidates.items[next]);
}

// Picks the next gateway after the session broke. It starts no connect of its own: it points the
// relay at the candidate and stays in CONNECTING until SESSION_RECOVERED adopts it or another
// failure moves on to the next one.
void on_any_session_fail(PathFsmCore* fsm, const PathFsmEvent*) {
    // A dial under way cannot be stopped here, only marked. The CONNECTING handlers see the mark
    // when its result arrives, and close the socket or skip the retry.
    if (fsm->asyncActive == 1 && fsm->asyncCancelled == 0) {
        fsm->asyncCancelled = 1;
        NET_TRACE(kTraceModule, "[PATH FSM] SESSION_FAIL: cancelling in-flight async connect attempt");
    }
    if (fsm->candidates.count < 1) {
        NET_TRACE(kTraceModule, "[PATH FSM] SESSION_FAIL: no candidates -> READY");
        PointRelayAt(fsm, fsm->sessionGateway.fqdn);
        ClearActive(fsm);
        ResetPlan(fsm);
        MoveTo(fsm, PATH_STATE_READY);
        return;
    }
    const std::int32_t current = fsm->active.fqdn[0] != '\0' ? PathFsm_FindCandidate(fsm, fsm->active.fqdn) : -1;
    // Only the first failure finds an active candidate, as it is cleared here. Failures that
    // follow quarantine nothing and just advance through the plan.
    if (current >= 0) {
        PathFsm_QuarantineFor(fsm, current, kPathQuarantineMaxMs, PATH_QUARANTINE_SESSION_FAIL);
        ClearActive(fsm);
    }
    // An existing plan is kept, and that is what makes the failures go round. From a plan of {1,
    // 2} the first failure selects 1, the second 2 and the third 1 again; building it anew each
    // time would restart at its first entry.
    if (fsm->planCount == 0 && PathFsm_BuildDialPlan(fsm, current) == 0) {
        NET_TRACE(kTraceModule,
                  "[PATH FSM] SESSION_FAIL: all alternatives quarantined -> clearing quarantine & rebuilding topN");
        PathFsm_ClearAllQuarantine(fsm);
        if (PathFsm_BuildTopNDialPlan(fsm, current) == 0) {
            NET_TRACE(kTraceModule,
                      "[PATH FSM] SESSION_FAIL: still no alternatives after clear (staying on current gateway)");
            MoveTo(fsm, PATH_STATE_CONNECTING);
            return;
        }
        fsm->pendingCooldown = 1;
    }
    const std::int32_t next = NextPlanEntryWrapping(fsm);
    if (next < 0) {
        NET_TRACE(kTraceModule, "[PATH FSM] SESSION_FAIL: plan iteration failure (resetting plan)");
        ResetPlan(fsm);
        MoveTo(fsm, PATH_STATE_CONNECTING);
        return;
    }
    fsm->attemptIndex = next;
    MoveTo(fsm, PATH_STATE_CONNECTING);
    PointRelayAt(fsm, fsm->candidates.items[next].fqdn);
    NET_TRACE(kTraceModule, "[PATH FSM] SESSION_FAIL: next candidate[%d]=%s (planSize=%d dialOrderIndex=%d)", next,
              fsm->candidates.items[next].fqdn, fsm->planCount, fsm->dialOrderIndex);
    PathFsm_LogInfo("session fail dialing fqdn=%s planSize=%d  dialOrderIndex=%d", fsm->candidates.items[next].fqdn,
                    fsm->planCount, fsm->dialOrderIndex);
}

// Completes a switch: the new socket goes to the session's record and the attempted candidate
// becomes the active one. From here on the record owns the socket, or it is closed when there is
// no record.
void on_connecting_connect_success(PathFsmCore* fsm, const PathFsmEvent* event) {
    const SOCKET socket = event->payload.socket;
    // The result belongs to a dial that was given up, so its socket must be closed here; no one
    // else has it.
    if (fsm->asyncActive == 0 || fsm->asyncCancelled == 1) {
        PathFsm_CloseSocket(socket);
        NET_TRACE(kTraceModule, "[PATH FSM] CONNECT_SUCCESS: ignored (cancelled=%d active=%d)", fsm->asyncCancelled,
                  fsm->asyncActive);
        fsm->asyncActive = 0;
        return;
    }
    if (KpxSock* record = fsm->sessionGateway.pKpxSock; record != nullptr) {
        // The socket goes into the field for the session's protocol and the other field is
        // emptied. The pending flag is set after both, when the fields already describe the new
        // connection.
        if (fsm->sessionGateway.protocol == IPPROTO_TCP) {
            record->raceTcpSock = socket;
            record->raceUdtSock = INVALID_SOCKET;
        } else {
            record->raceUdtSock = socket;
            record->raceTcpSock = INVALID_SOCKET;
        }
        record->fSwitchPending = 1;
    } else {
        PathFsm_CloseSocket(socket);  // nobody to hand it to
    }
    const bool fromGateway = fsm->active.fqdn[0] == '\0';
    // Taken as a copy, because the next line overwrites the active name that the message below
    // still has to show as the origin.
    const std::string origin = fromGateway ? fsm->sessionGateway.fqdn : fsm->active.fqdn;
    // The index is checked since it may be -1; then the old active entry stays. ResetPlan has to
    // come after this, because it clears the index.
    if (InList(fsm, fsm->attemptIndex)) fsm->active = fsm->candidates.items[fsm->attemptIndex];
    ResetPlan(fsm);
    MoveTo(fsm, PATH_STATE_CONNECTED);

    char text[512];
    FormatBounded(text, "switch completed reason=%s from=%s%s%s to=%s", ReasonText(fsm->switchReason), origin.c_str(),
                  fromGateway ? " ip=" : "", fromGateway ? PeerAddressText(fsm->sessionGateway).c_str() : "",
                  fsm->active.fqdn);
    char tail[64];
    if (fsm->switchReason == kPathReasonLatency) {
        FormatBounded(tail, " latencyMs=%u proto=%d", fsm->switchLatencyMs, fsm->sessionGateway.protocol);
    } else {
        FormatBounded(tail, " proto=%d", fsm->sessionGateway.protocol);
    }
    std::strncat(text, tail, sizeof(text) - std::strlen(text) - 1);
    NET_TRACE(kTraceModule, "[PATH FSM] CONNECT_SUCCESS: %s", text);
    PathFsm_LogInfo("%s", text);
    PathFsm_NotifyHook("info", text);
    // The pause begins when the switch is done and not when it was requested, so the time spent
    // dialing does not shorten it.
    if (fsm->pendingCooldown == 1) {
        StartCooldown(fsm);
        NET_TRACE(kTraceModule, "[PATH FSM] CONNECT_SUCCESS: cooldown started (%llu ms)",
                  static_cast<unsigned long long>(kPathCooldownMs));
        fsm->pendingCooldown = 0;
    }
    fsm->asyncActive = 0;
    fsm->asyncCancelled = 0;
}

// Tries the rest of the plan, one dial after another, and when it runs out returns to where the
// session was: the active candidate if there is one, the original gateway otherwise. A failure
// reported for a cancelled dial does neither.
void on_connecting_connect_fail(PathFsmCore* fsm, const PathFsmEvent*) {
    if (fsm->asyncActive == 0 || fsm->asyncCancelled == 1) {
        NET_TRACE(kTraceModule, "[PATH FSM] CONNECT_FAIL: ignored (cancelled=%d active=%d)", fsm->asyncCancelled,
                  fsm->asyncActive);
        fsm->asyncActive = 0;
        return;
    }
    const std::int32_t next = NextPlanEntry(fsm);
    if (next >= 0) {
        fsm->attemptIndex = next;
        PointRelayAt(fsm, fsm->candidates.items[next].fqdn);
        NET_TRACE(kTraceModule, "[PATH FSM] CONNECT_FAIL: trying candidate[%d]=%s", next,
                  fsm->candidates.items[next].fqdn);
        PathFsm_StartAsyncConnect(fsm, &fsm->candidates.items[next]);
        return;
    }
    // The session still runs on the active candidate, but the relay was pointed at the ones that
    // failed. It has to be set back, or later connections would go to the last of those.
    if (fsm->active.fqdn[0] != '\0') {
        if (fsm->pendingCooldown == 1) {
            StartCooldown(fsm);
            NET_TRACE(kTraceModule,
                      "[PATH FSM] CONNECT_FAIL: exhausted -> staying on active=%s cooldown started (%llu ms)",
                      fsm->active.fqdn, static_cast<unsigned long long>(kPathCooldownMs));
            fsm->pendingCooldown = 0;
        } else {
            NET_TRACE(kTraceModule, "[PATH FSM] CONNECT_FAIL: all plan candidates failed -> remain on active=%s",
                      fsm->active.fqdn);
        }
        PointRelayAt(fsm, fsm->active.fqdn);
        ResetPlan(fsm);
        MoveTo(fsm, PATH_STATE_CONNECTED);
    } else {
        NET_TRACE(kTraceModule,
                  "[PATH FSM] CONNECT_FAIL: exhausted %d attempts with no active candidate -> READY (restore original)",
                  fsm->planCount);
        char text[512];
        // The text is built before ResetPlan, which would turn the number of candidates tried into
        // 0.
        FormatBounded(text, "switch failed: all %d candidate(s) unreachable, reverting to gateway %s", fsm->planCount,
                      fsm->sessionGateway.fqdn);
        PathFsm_LogError("%s", text);
        PathFsm_NotifyHook("error", text);
        PointRelayAt(fsm, fsm->sessionGateway.fqdn);
        ClearActive(fsm);
        ResetPlan(fsm);
        MoveTo(fsm, PATH_STATE_READY);
    }
    fsm->asyncActive = 0;
    fsm->asyncCancelled = 0;
}

// The session came back by itself while the relay pointed at the attempted candidate, so that
// candidate is taken as the active one. Without a valid attempt the previous active entry stands,
// possibly empty, and the state still becomes CONNECTED.
void on_connecting_session_recovered(PathFsmCore* fsm, const PathFsmEvent*) {
    if (InList(fsm, fsm->attemptIndex)) {
        fsm->active = fsm->candidates.items[fsm->attemptIndex];
        NET_TRACE(kTraceModule, "[PATH FSM] SESSION_RECOVERED: adopted candidate[%d]=%s", fsm->attemptIndex,
                  fsm->active.fqdn);
        char text[512];
        FormatBounded(text, "session recovered fqdn=%s", fsm->active.fqdn);
        PathFsm_LogInfo("%s", text);
        PathFsm_NotifyHook("info", text);
    } else {
        NET_TRACE(kTraceModule, "[PATH FSM] SESSION_RECOVERED: attemptIndex invalid (%d) - keeping previous active=%s",
                  fsm->attemptIndex, fsm->active.fqdn[0] != '\0' ? fsm->active.fqdn : "<none>");
    }
    ResetPlan(fsm);
    MoveTo(fsm, PATH_STATE_CONNECTED);
    if (fsm->pendingCooldown == 1) {
        StartCooldown(fsm);
        NET_TRACE(kTraceModule, "[PATH FSM] SESSION_RECOVERED: cooldown started (%llu ms)",
                  static_cast<unsigned long long>(kPathCooldownMs));
        fsm->pendingCooldown = 0;
    }
}

// Ends the machine's work for this session. STOPPED answers every event with on_noop, and the way
// out is the reset in PathFsm_GetInstance after the last reference is released.
void on_any_shutdown(PathFsmCore* fsm, const PathFsmEvent*) {
    if (fsm->state == PATH_STATE_CONNECTING || fsm->state == PATH_STATE_CONNECTED) {
        PointRelayAt(fsm, fsm->sessionGateway.fqdn);
    }
    ClearActive(fsm);
    ResetPlan(fsm);
    // Seeded quarantines go as well, unlike in PathFsm_ClearAllQuarantine.
    for (std::int32_t i = 0; i < kPathMaxCandidates; ++i) {
        fsm->quarantineUntil[i] = 0;
        fsm->quarantineAcrSeed[i] = 0;
    }
    fsm->cooldownUntil = 0;
    fsm->suspendReasons = 0;
    MoveTo(fsm, PATH_STATE_STOPPED);
}

void on_suspended_switch_candidate(PathFsmCore* fsm, const PathFsmEvent*) {
    NET_TRACE(kTraceModule, "[PATH FSM] SUSPENDED: SWITCH_CANDIDATE ignored (reasons=0x%x)", fsm->suspendReasons);
}

// The dial began before the suspension. Its socket is closed rather than handed over, and clearing
// `asyncActive` is what lets PathFsm_ResumeReason go ahead at a later event.
void on_suspended_connect_success(PathFsmCore* fsm, const PathFsmEvent* event) {
    PathFsm_CloseSocket(event->payload.socket);
    ResetPlan(fsm);
    fsm->pendingCooldown = fsm->asyncActive = fsm->asyncCancelled = 0;
    NET_TRACE(kTraceModule, "[PATH FSM] SUSPENDED: CONNECT_SUCCESS discarded -- socket closed, no switchover");
}

// Ends the plan instead of trying its next entry, and clears `asyncActive` so that the resume is
// no longer held back.
void on_suspended_connect_fail(PathFsmCore* fsm, const PathFsmEvent*) {
    ResetPlan(fsm);
    fsm->pendingCooldown = fsm->asyncActive = fsm->asyncCancelled = 0;
    NET_TRACE(kTraceModule, "[PATH FSM] SUSPENDED: CONNECT_FAIL -- no further dialing (suspended)");
}

void on_suspended_session_fail(PathFsmCore* fsm, const PathFsmEvent*) {
    if (fsm->asyncActive == 1 && fsm->asyncCancelled == 0) {
        fsm->asyncCancelled = 1;
        NET_TRACE(kTraceModule, "[PATH FSM] SUSPENDED: SESSION_FAIL cancelling in-flight async connect");
    }
    // The session that the active candidate served has failed, so returning to CONNECTED would
    // claim a path that is gone. Resuming in READY also clears the active candidate.
    fsm->resumeState = PATH_STATE_READY;
    NET_TRACE(kTraceModule, "[PATH FSM] SUSPENDED: SESSION_FAIL -- no PoP cycling (suspended)");
}

// Drops the plan without adopting its candidate. `resumeState` is not touched: after a session
// failure it remains READY.
void on_suspended_session_recovered(PathFsmCore* fsm, const PathFsmEvent*) {
    ResetPlan(fsm);
    fsm->pendingCooldown = 0;
    NET_TRACE(kTraceModule, "[PATH FSM] SUSPENDED: SESSION_RECOVERED -- not adopting PoP candidate (suspended)");
}

using Row = std::array<PathFsmHandler, kPathEventCount>;
// Columns: INIT, NEW_LIST, SWITCH_CANDIDATE, CONNECT_SUCCESS, CONNECT_FAIL, SESSION_FAIL, SESSION_RECOVERED,
// SHUTDOWN, SEED_QUARANTINE.
constexpr std::array<Row, kPathStateCount> kHandlers = {{
    // INITIAL
    {on_initialize, on_noop, on_noop, on_noop, on_noop, on_noop, on_noop, on_any_shutdown, on_noop},
    // READY
    {on_noop, on_any_new_list, on_ready_switch_candidate, on_noop, on_noop, on_noop, on_noop, on_any_shutdown,
     on_any_seed_quarantine},
    // CONNECTING
    {on_noop, on_noop, on_noop, on_connecting_connect_success, on_connecting_connect_fail, on_any_session_fail,
     on_connecting_session_recovered, on_any_shutdown, on_any_seed_quarantine},
    // CONNECTED
    {on_noop, on_any_new_list, on_connected_switch_candidate, on_noop, on_noop, on_any_session_fail, on_noop,
     on_any_shutdown, on_any_seed_quarantine},
    // STOPPED
    {on_noop, on_noop, on_noop, on_noop, on_noop, on_noop, on_noop, on_noop, on_noop},
    // SUSPENDED
    {on_noop, on_any_new_list, on_suspended_switch_candidate, on_suspended_connect_success, on_suspended_connect_fail,
     on_suspended_session_fail, on_suspended_session_recovered, on_any_shutdown, on_noop},
}};

// Reads the record's own fields at each dispatch, so a change in them takes effect with the next
// event, not by itself. Without a record the answer is false.
bool DirectPathHoldsSession(const PathFsmCore* fsm) {
    const KpxSock* record = fsm->sessionGateway.pKpxSock;
    return record != nullptr &&
           (record->zntDirectPhase == 1 || record->zntDirectPhase == 2 || record->zntDirectVersion != 0);
}

void PathFsm_SuspendReason(PathFsmCore* fsm) {
    // The reason is noted even when the machine is already suspended; only the first call saves
    // the state to go back to. A second one would find SUSPENDED there and store READY in place of
    // a saved CONNECTED.
    fsm->suspendReasons |= kPathSuspendZntDirect;
    if (fsm->state == PATH_STATE_SUSPENDED) return;
    // CONNECTING is not resumed as such: its plan is dropped on resume, so the machine goes back
    // to READY and needs a new switch request.
    fsm->resumeState = fsm->state == PATH_STATE_CONNECTED ? PATH_STATE_CONNECTED : PATH_STATE_READY;
    MoveTo(fsm, PATH_STATE_SUSPENDED);
    NET_TRACE(kTraceModule, "[PATH FSM] SUSPEND: PoP switch yielding to ZNT Direct (reasons=0x%x, resumeState=%s)",
              fsm->suspendReasons, PathFsm_StateName(static_cast<std::int32_t>(fsm->resumeState)));
    PathFsm_LogInfo("PoP switch suspended: session yielding to ZNT Direct (reasons=0x%x)", fsm->suspendReasons);
}

void PathFsm_ResumeReason(PathFsmCore* fsm) {
    // The suspended result handlers clear `asyncActive`, and on_noop, which would get the result
    // after a resume, does not. The reason bit stays set meanwhile, so the next dispatch tries to
    // resume again.
    if (fsm->state == PATH_STATE_SUSPENDED && fsm->asyncActive == 1) return;  // the pending result comes first
    fsm->suspendReasons &= ~kPathSuspendZntDirect;
    // Another reason still set keeps the machine suspended.
    if (fsm->suspendReasons != 0 || fsm->state != PATH_STATE_SUSPENDED) return;
    ResetPlan(fsm);
    fsm->pendingCooldown = 0;
    if (fsm->resumeState == PATH_STATE_CONNECTED) {
        MoveTo(fsm, PATH_STATE_CONNECTED);
    } else {
        ClearActive(fsm);
        MoveTo(fsm, PATH_STATE_READY);
    }
    NET_TRACE(kTraceModule, "[PATH FSM] RESUME: ZNT Direct cleared, PoP switch resumed -> %s",
              PathFsm_StateName(fsm->state));
    PathFsm_LogInfo("PoP switch resumed after ZNT Direct cleared -> %s", PathFsm_StateName(fsm->state));
}

// Runs before the handler is looked up, so an event can already be answered by the SUSPENDED row,
// or by the resumed state's row. INITIAL and STOPPED are left alone, having no path to hold back.
void ApplyDirectPathRule(PathFsmCore* fsm) {
    const std::int32_t state = fsm->state;
    if (state != PATH_STATE_READY && state != PATH_STATE_CONNECTING && state != PATH_STATE_CONNECTED &&
        state != PATH_STATE_SUSPENDED) {
        return;
    }
    if (DirectPathHoldsSession(fsm)) {
        PathFsm_SuspendReason(fsm);
    } else if ((fsm->suspendReasons & kPathSuspendZntDirect) != 0) {
        PathFsm_ResumeReason(fsm);
    }
}

void ResetInstance(PathFsmCore* fsm) {
    // Clears everything after the lock, which must stay intact because callers may hold it during
    // the reset. This depends on `lock` being the first member of the structure.
    std::memset(reinterpret_cast<std::uint8_t*>(fsm) + sizeof(fsm->lock), 0, sizeof(*fsm) - sizeof(fsm->lock));
    fsm->state = PATH_STATE_INITIAL;
    fsm->topN = 3;
    fsm->refCount = 1;
}

BOOL CALLBACK PathFsm_InitOnce(INIT_ONCE*, void*, void**) {
    // The whole structure is zeroed before the critical section is set up; done afterwards, it
    // would wipe the lock.
    std::memset(static_cast<void*>(&g_fsm), 0, sizeof(g_fsm));
    ::InitializeCriticalSection(&g_fsm.lock);
    ResetInstance(&g_fsm);
    return TRUE;
}

}  // namespace

const char* PathFsm_StateName(std::int32_t state) {
    return state >= 0 && state < kPathStateCount ? kStateNames[state] : "";
}

const char* PathFsm_EventName(std::int32_t event) {
    return event >= 0 && event < kPathEventCount ? kEventNames[event] : "";
}

// Does not add a reference: a reset sets the count to 1 and PathFsm_Release takes it down. When it
// has dropped below 1, the next call here clears the instance for a new session, back to INITIAL
// and with the lock kept.
PathFsmCore* PathFsm_GetInstance() {
    ::InitOnceExecuteOnce(&g_fsmOnce, PathFsm_InitOnce, nullptr, nullptr);
    if (g_fsm.refCount < 1) {
        ::EnterCriticalSection(&g_fsm.lock);
        ResetInstance(&g_fsm);
        ::LeaveCriticalSection(&g_fsm.lock);
    }
    return &g_fsm;
}

// The single entry for events. The direct-path rule and the handler run under one hold of the
// lock, so no other thread's event can come between the state check and the change it leads to.
void PathFsmCore_Dispatch(PathFsmCore* fsm, PathFsmEvent* event) {
    if (event == nullptr || fsm == nullptr || fsm->refCount < 1) return;
    ::EnterCriticalSection(&fsm->lock);
    ApplyDirectPathRule(fsm);
    // Checked after the rule above, which may have changed the state. Both numbers index the
    // handler table, so a value outside it is dropped without a trace.
    if (fsm->state >= 0 && fsm->state < kPathStateCount && event->type >= 0 && event->type < kPathEventCount) {
        NET_TRACE(kTraceModule, "[PATH FSM] Dispatch: state=%s event=%s", PathFsm_StateName(fsm->state),
                  PathFsm_EventName(event->type));
        kHandlers[fsm->state][event->type](fsm, event);
    }
    ::LeaveCriticalSection(&fsm->lock);
    // Such an event must come from malloc, and the sender must not touch it after the call.
    if (event->freeAfterDispatch != 0) std::free(event);
}

// Only counts down; nothing is torn down here. Below 1, dispatches and name queries are ignored
// until PathFsm_GetInstance resets the instance.
void PathFsm_Release(PathFsmCore* fsm) {
    if (fsm != nullptr) ::InterlockedDecrement(&fsm->refCount);
}

// The result is terminated whenever there is room for a single byte, and cut to fit: "abcdef" into
// 4 bytes gives "abc". It is empty while the session is on its original gateway.
void PathFsm_GetActiveFqdn(PathFsmCore* fsm, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    if (fsm == nullptr || fsm->refCount < 1) return;
    ::EnterCriticalSection(&fsm->lock);
    const std::size_t length = std::min(strnlen(fsm->active.fqdn, kPathFqdnSize), size - 1);
    std::memcpy(buffer, fsm->active.fqdn, length);
    buffer[length] = '\0';
    ::LeaveCriticalSection(&fsm->lock);
}

// Called with the lock held. A duration of 0 or above the maximum becomes the maximum, so 0 is no
// way to lift a quarantine. The seed mark follows the latest reason: a seeded candidate
// quarantined again for latency loses it and can then be cleared with the others.
void PathFsm_QuarantineFor(PathFsmCore* fsm, std::int32_t index, std::uint64_t durationMs, std::uint32_t reason) {
    if (!InList(fsm, index)) return;
    if (durationMs == 0 || durationMs > kPathQuarantineMaxMs) durationMs = kPathQuarantineMaxMs;
    fsm->quarantineUntil[index] = Now() + durationMs * kNanosPerMs;
    fsm->quarantineAcrSeed[index] = reason == PATH_QUARANTINE_ACR_SEED ? 1 : 0;
    NET_TRACE(kTraceModule, "[PATH FSM] QUARANTINE: idx=%d fqdn=%s for %llu ms (%s)", index,
              fsm->candidates.items[index].fqdn, static_cast<unsigned long long>(durationMs),
              QuarantineReasonText(reason));
}

void PathFsm_ClearAllQuarantine(PathFsmCore* fsm) {
    for (std::int32_t i = 0; i < kPathMaxCandidates; ++i) {
        // Seeded entries keep their deadlines, so the plan built after this avoids them as long as
        // another top candidate is left.
        if (fsm->quarantineAcrSeed[i] == 0) fsm->quarantineUntil[i] = 0;
    }
    NET_TRACE(kTraceModule, "[PATH FSM] QUARANTINE: cleared all (acr-seed preserved)");
}

namespace {

// Appends the eligible indexes among the first `limit`; with `ignoreQuarantine` every index but the excluded one.
void AppendEligible(PathFsmCore* fsm, std::int32_t limit, std::int32_t excludeIndex, bool ignoreQuarantine) {
    // Called with `planCount` at 0, or still at 0 after a first pass that found nothing. Entries
    // are added in list order, which makes that the order of dialing.
    for (std::int32_t i = 0; i < limit && fsm->planCount < kPathMaxCandidates; ++i) {
        if (i == excludeIndex) continue;
        if (!ignoreQuarantine) {
            if (IsQuarantined(fsm, i)) continue;
            // A deadline that has passed is cleared here together with its seed mark, so the slot
            // counts as unused again.
            if (fsm->quarantineUntil[i] != 0) {  // its time has passed
                fsm->quarantineUntil[i] = 0;
                fsm->quarantineAcrSeed[i] = 0;
            }
        }
        fsm->plan[fsm->planCount++] = i;
    }
}

}  // namespace

// Looks at the whole list and respects quarantines, so it may well return 0. With four candidates,
// 1 excluded and 2 quarantined, the plan is {0, 3}.
std::int32_t PathFsm_BuildDialPlan(PathFsmCore* fsm, std::int32_t excludeIndex) {
    fsm->planCount = 0;
    fsm->dialOrderIndex = -1;
    AppendEligible(fsm, std::min(fsm->candidates.count, kPathMaxCandidates), excludeIndex, false);
    return fsm->planCount;
}

// Looks at the first `topN` candidates only and falls back to quarantined ones. With topN 3, five
// candidates, 0 excluded and 1 and 2 quarantined, the first pass finds none and the second gives
// {1, 2}. It returns 0 only if the excluded candidate was the only one in range or there was none
// at all.
std::int32_t PathFsm_BuildTopNDialPlan(PathFsmCore* fsm, std::int32_t excludeIndex) {
    fsm->planCount = 0;
    fsm->dialOrderIndex = -1;
    const std::int32_t limit = std::min({fsm->candidates.count, fsm->topN, kPathMaxCandidates});
    AppendEligible(fsm, limit, excludeIndex, false);
    if (fsm->planCount == 0) AppendEligible(fsm, limit, excludeIndex, true);
    return fsm->planCount;
}

namespace {

constexpr std::size_t kSwitchLineChars = 512;

// The path switch's trace line; information and errors read alike.
void WriteSwitchLine(const char* format, va_list args) {
    char text[kSwitchLineChars];
    FormatBoundedV(text, format, args);
    NET_TRACE(kTraceModule, "(Transaction: %s) %s%s %s", "", "PQX-POSTLAUNCH::", "JHV SWITCH:", text);
}

}  // namespace

// Compares without regard to case and returns the first match, so of two entries with the same
// name the later one is never found. Null gives -1, which callers pass on as "exclude nothing".
std::int32_t PathFsm_FindCandidate(const PathFsmCore* fsm, const char* fqdn) {
    if (fqdn == nullptr) return -1;
    for (std::int32_t i = 0; i < fsm->candidates.count && i < kPathMaxCandidates; ++i) {
        if (_stricmp(fsm->candidates.items[i].fqdn, fqdn) == 0) return i;
    }
    return -1;
}

// Takes a printf format. Callers that have already built their text pass it through "%s", so that
// a percent sign in a host name is not read as a conversion.
void PathFsm_LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteSwitchLine(format, args);
    va_end(args);
}

// Writes the same line as PathFsm_LogInfo; nothing in the output marks it as an error, so the text
// has to say so.
void PathFsm_LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteSwitchLine(format, args);
    va_end(args);
}
