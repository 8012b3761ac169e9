// The direct-path race: one session host address over TCP and UDT at once, as the gateway race does, except that the
// winner is recorded as the direct connection's chosen socket instead of becoming the record's main socket.
#include <atomic>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "Lib/Client/Kpx/Kpx_Race.h"
#include "Lib/Client/Kpx/Kpx_RaceCommon.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "Pal/Win32/Pal_Win32_Timing.h"

using namespace kpx_race;

namespace {

constexpr const char* kBoth =
    "Keplane Protocol (KPX) Connection Update: Direct connection capability identified for ZNT Direct using both ZQT "
    "and TCP connections.";
constexpr const char* kUdtOnly =
    "Keplane Protocol (KPX) Connection Update: Direct connection capability identified for ZNT Direct via only ZQT "
    "connection.";
constexpr const char* kTcpOnly =
    "Keplane Protocol (KPX) Connection Update: Direct connection capability identified for ZNT Direct via only TCP "
    "connection.";
constexpr const char* kUdtDelayed =
    "Keplane Protocol (KPX) Connection Update: Direct connection capability identified for ZNT Direct via UDT "
    "connection following a delay.";
constexpr const char* kTcpDelayed =
    "Keplane Protocol (KPX) Connection Update: Direct connection capability identified for ZNT Direct via TCP "
    "connection following a delay.";
constexpr const char* kTcpClosed =
    "Keplane Protocol (KPX) Connection Update: ZNT Direct TCP connection terminated following successful ZNT Direct "
    "ZQT connection establishment.";
constexpr const char* kBothFailed =
    "Keplane Protocol (KPX) Connection Update: Failed to establish both ZQT and TCP ZNT Direct connections.";
constexpr const char* kTcpSocketClosed =
    "Keplane Protocol (KPX) Connection Update: Failed to establish direct TCP connection for ZNT Direct - Socket "
    "Closed.";
constexpr const char* kUdtSocketClosed =
    "Keplane Protocol (KPX) Connection Update: Failed to establish direct ZQT connection for ZNT Direct - Socket "
    "Closed.";
// The entries are positional: both legs failed, TCP socket closed, UDT socket closed. They are
// handed to CloseLostRace only when both legs started and neither was kept.
constexpr LostRaceTexts kLostRace = {kBothFailed, kTcpSocketClosed, kUdtSocketClosed};

// The order of the three texts matters, because only the last is a format with one %s. A reworded
// text must keep that placeholder in the third entry and add none to the other two.
constexpr LegFailureTexts kTcpFailure = {
    "The TCP connection for ZNT Direct has failed. This is likely due to due to network congestion, firewall "
    "blocking, or incorrect network settings.",
    "The TCP connection for ZNT Direct has failed. This is likely due to due to network congestion, firewall "
    "blocking, or incorrect network settings, or system resource limitations. The system will retry the connection "
    "automatically.",
    "The TCP connection for ZNT Direct has failed. %s",
};
// Goes with the first UDT connect only. Later tries in the same leg use kUdtRetryFailure, so a log
// shows whether the first try or a retry failed.
constexpr LegFailureTexts kUdtFirstFailure = {
    "The ZQT connection for ZNT Direct has failed (in first attempt), but TCP connection might succeed. This is "
    "likely due to firewalls blocking or dropping DTLS/ZQT packets.",
    "The ZQT connection for ZNT Direct has failed (in first attempt), but TCP connection might succeed. This is "
    "likely due to firewalls blocking or dropping DTLS/ZQT packets, or system resource limitations. The system will "
    "retry the connection automatically.",
    "The ZQT connection for ZNT Direct has failed (in first attempt), but TCP connection might succeed. %s",
};
constexpr LegFailureTexts kUdtRetryFailure = {
    "The ZQT connection for ZNT Direct has failed (in retry mode), but TCP connection might succeed. This is likely "
    "due to firewalls blocking or dropping DTLS/ZQT packets.",
    "The ZQT connection for ZNT Direct has failed (in retry mode), but TCP connection might succeed. This is likely "
    "due to firewalls blocking or dropping DTLS/ZQT packets, or system resource limitations. The system will retry "
    "the connection automatically.",
    "The ZQT connection for ZNT Direct has failed (in retry mode), but TCP connection might succeed. %s",
};

// Gives null for Outcome::kNone and for a value that the switch does not list. TryConnectZntDirect
// asks for the text only after a leg was kept, so a new winning outcome needs a case here or the
// breadcrumb gets a null text.
const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::kBoth: return kBoth;
        case Outcome::kUdtOnly: return kUdtOnly;
        case Outcome::kTcpOnly: return kTcpOnly;
        case Outcome::kUdtDelayed: return kUdtDelayed;
        case Outcome::kTcpDelayed: return kTcpDelayed;
        case Outcome::kNone: break;
    }
    return nullptr;
}

// Another path already reached the host: the legs skip their connects.
bool DirectAlreadyConnected(const KpxSock* record) {
    // Loaded atomically because the legs run on their own threads while the phase can change
    // elsewhere. The legs ask just before a connect, so a connect already under way is not cut
    // short by a later change.
    return std::atomic_ref<const std::uint32_t>(record->zntDirectPhase).load() == ZntDirectPhase::kConnected;
}

}  // namespace

// The TCP leg of the race. It sleeps for the configured delay before it looks at the phase or the
// socket, which gives the UDT leg a head start and lets a connection made meanwhile cancel this
// one.
DWORD WINAPI TcpZntDirectConnectThread(void* argument) {
    auto& slot = *static_cast<ParallelConnectInfo*>(argument);
    KpxSock* record = slot.pKpxSock;
    Pal_Time_Sleep(TransportInterface_GetTcpConnectDelay());
    std::int32_t result = -1;
    const SOCKET socket = record->zntDirectInfo.tempTcpSock;
    if (!DirectAlreadyConnected(record) && IsValidSocket(socket)) {
        result = AttemptLeg(slot.tcpLastError, kTcpFailure, [&] {
            return Kpx_ConnectDirectSessionHost(record, socket, static_cast<int>(slot.addrLen));
        });
    }
    // Stored on the skipped path too, where it is still -1, so the slot gets an answer from this
    // leg whether or not a connect was tried. A skipped leg therefore reads the same as a failed
    // one.
    StoreResult(slot.tcpResult, result);
    return 0;
}

// The UDT leg tries once on the socket it was given, then keeps retrying on fresh sockets for as
// long as the TCP leg is running. It has no retry limit of its own.
DWORD WINAPI UdtZntDirectConnectThread(void* argument) {
    auto& slot = *static_cast<ParallelConnectInfo*>(argument);
    KpxSock* record = slot.pKpxSock;
    KpxZntDirectInfo& info = record->zntDirectInfo;
    std::int32_t result = -1;
    if (const SOCKET socket = info.tempUdtSock; !DirectAlreadyConnected(record) && IsValidSocket(socket)) {
        result = AttemptLeg(slot.udtLastError, kUdtFirstFailure, [&] {
            return Kpx_ConnectDirectSessionHost(record, socket, static_cast<int>(slot.addrLen));
        });
    }
    // For example, if the first connect gives -1 while TCP is still running, the leg pauses,
    // replaces the socket and tries again. If TCP has ended by the next check, the loop stops and
    // -1 is stored. A first result of 0 never enters the loop.
    while (result != 0 && TcpLegRunning(slot)) {
        Pal_Time_Sleep(g_kpxRaceTimings.udtRetryPauseMs);
        // The failed socket is closed before the field is overwritten, otherwise its handle would
        // be lost. The retry needs a new socket of the same family and type.
        CloseTaken(info.tempUdtSock);
        const SOCKET fresh = SslASock_Socket(static_cast<int>(info.addressFamily), record->socketType, IPPROTO_UDP,
                                             Kpx_TransportConnection(), 1);
        // The store is atomic because TryConnectZntDirect uses the same field from another thread.
        // It comes before the validity check, so the field shows the outcome of the latest
        // creation even when that failed.
        std::atomic_ref<SOCKET>(info.tempUdtSock).store(fresh);
        // The result is still nonzero here, so this returns to the loop condition: a socket that
        // could not be made costs one more pause and does not end the leg.
        if (DirectAlreadyConnected(record) || !IsValidSocket(fresh)) continue;
        result = AttemptLeg(slot.udtLastError, kUdtRetryFailure, [&] {
            return Kpx_ConnectDirectSessionHost(record, fresh, static_cast<int>(slot.addrLen));
        });
    }
    StoreResult(slot.udtResult, result);
    return 0;
}

// Started detached after a UDT win. It takes the record, not the race slot, and waits for the TCP
// leg before closing the socket, since that leg may still be connecting on it.
DWORD WINAPI TcpZntDirectCleanupThread(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    AwaitTcpLegAndClose(record, record->zntDirectInfo.tempTcpSock);
    return 0;
}

// Returns 0 when a leg was kept and -1 otherwise, with the thread's last error set either way. The
// temporary sockets must already be in the record, because the first connects use them as they
// are. On success the transport kind, protocol and chosen socket are filled in.
int TryConnectZntDirect(KpxSock* record, std::uint64_t addressLength) {
    ParallelConnectInfo* slot = SlotOf(record);
    if (slot == nullptr) {
        ::WSASetLastError(WSAEINVAL);
        return -1;
    }
    KpxZntDirectInfo& info = record->zntDirectInfo;
    const RaceDecision decision =
        RunRace(*slot, record, addressLength, UdtZntDirectConnectThread, TcpZntDirectConnectThread);
    // A null thread handle after the race means that the leg never started. Both flags are needed
    // below to tell a race that both legs lost from one that was only half started.
    const bool udtStarted = slot->hUdtThread != nullptr;
    const bool tcpStarted = slot->hTcpThread != nullptr;

    int result = -1;
    // Published only at the end, because the clean-up calls in between could overwrite the
    // thread's last error.
    std::uint32_t error = decision.errorChosen ? decision.error : 0;
    if (decision.kept != Kept::kNone) {
        result = 0;
        // A win by the UDT leg does not settle the kind: the underlying transport socket is asked
        // whether it is UDT, and anything else counts as plain UDP.
        if (decision.kept == Kept::kUdt) {
            info.transportKind = TransportInterface_IsUdtSocket(SslASock_GetTransportSocket(info.tempUdtSock)) != 0
                                     ? KpxTransport::kUdt
                                     : KpxTransport::kUdp;
        } else {
            info.transportKind = KpxTransport::kTcp;
        }
        Kpx_BreadCrumb("PQX-POSTLAUNCH::", "ZNT DIRECT:", OutcomeText(decision.outcome));
        // Both kUdt and kUdp take the second branch, so either one records IPPROTO_UDP and the UDT
        // leg's socket. The temporary field keeps its value, so it and chosenSock then hold the
        // same handle.
        if (info.transportKind == KpxTransport::kTcp) {
            info.protocol = IPPROTO_TCP;
            info.chosenSock = info.tempTcpSock;
        } else {
            info.protocol = IPPROTO_UDP;
            info.chosenSock = info.tempUdtSock;
        }
    }

    // Clean up by the leg that was kept: a UDT leg that connects late must not close a TCP socket that was kept.
    if (decision.kept == Kept::kUdt) {
        // Only the UDT thread's handle is given up here. The TCP leg may still be running, and the
        // detached thread waits for it so that this call can return at once.
        CloseThreadField(slot->hUdtThread);
        RaceBreadCrumb(kTcpClosed);
        StartDetached(TcpZntDirectCleanupThread, record);
        error = slot->tcpLastError;
    } else if (decision.kept == Kept::kNone && udtStarted && tcpStarted) {
        CloseLostRace(*slot, info.tempTcpSock, info.tempUdtSock, kLostRace);
        error = slot->tcpLastError;
    } else if (decision.kept == Kept::kNone) {
        // A leg that could not start: the other ends by itself, and its handle goes with this race.
        CloseThreadField(slot->hUdtThread);
        CloseThreadField(slot->hTcpThread);
    }
    ::WSASetLastError(static_cast<int>(error));
    return result;
}
