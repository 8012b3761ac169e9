/*
 * Looks for a direct connection to the session host to replace the path through the gateway, on a
 * thread of its own. Kpx_ZntDirect_Connect stores the address data in the record and starts the
 * thread, which tries the private addresses, the public ones, or one after the other, as the mode
 * says. Public attempts go out through the socket used for STUN. Success leaves flags in the
 * record that a switch is pending, and the gateway is told the result by a channel close.
 * fZntDirectAbort, guarded by zntDirectLock, tells the attempt to give way to a session reconnect.
 */
#include "Lib/Client/Kpx/Kpx_Direct.h"

#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_EngineCalls.h"
#include "Lib/Client/Kpx/Kpx_Race.h"
#include "Lib/Client/Kpx/Kpx_RaceCommon.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "runtime/Format.h"
#include "runtime/net/NetStub.h"
#include "runtime/settings/Settings.h"

using namespace kpx_race;

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
// Upper bound for the wait on the dummy receive thread; the attempt goes on even if the thread has
// not ended by then.
constexpr DWORD kDummyReceiveStopMs = 2000;

void DirectBreadCrumb(const char* text) { Kpx_BreadCrumb("PQX-POSTLAUNCH::", "ZNT DIRECT:", text); }

// The format must take exactly one argument, a string.
void DirectBreadCrumbAddress(const char* format, const char* address) {
    char line[512];
    FormatBounded(line, format, address);
    DirectBreadCrumb(line);
}

bool Aborted(KpxSock* record) {
    ::EnterCriticalSection(&record->zntDirectLock);
    const bool aborted = record->fZntDirectAbort != 0;
    ::LeaveCriticalSection(&record->zntDirectLock);
    return aborted;
}

// Points the TLS layer at the session host for one address, unless a reconnect has begun meanwhile.
bool AimAtSessionHost(KpxSock* record, const ZntDirectIpEntry& entry) {
    ::EnterCriticalSection(&record->zntDirectLock);
    const bool aborted = record->fZntDirectAbort != 0;
    // The abort test and the change of relay host share one hold of the lock, so an abort raised
    // under that lock comes either before the test or after the host is set, not in between.
    if (!aborted) SslASock_SetDirectPathRelayHost(record->pKpxZntDirectData->hostName, entry.port);
    ::LeaveCriticalSection(&record->zntDirectLock);
    if (aborted) NET_TRACE(kTraceModule, "Aborting ZNT Direct due to Session Reliablity Reconnect Attempt");
    return !aborted;
}

// Builds the attempt's peer address from an entry; 0 for a family other than IPv4 and IPv6.
int BuildPeerAddress(KpxSock* record, const ZntDirectIpEntry& entry) {
    KpxZntDirectInfo& info = record->zntDirectInfo;
    // The structure is reused for each address, so it is cleared to keep bytes of a longer IPv6
    // address from surviving behind an IPv4 one.
    std::memset(&info.peerAddr, 0, sizeof(info.peerAddr));
    if (entry.family == AF_INET) {
        auto* address = reinterpret_cast<sockaddr_in*>(&info.peerAddr);
        address->sin_family = AF_INET;
        // The entry holds the port in host order and the socket address needs network order: 443,
        // or 0x01BB, is stored as the bytes 01 BB.
        address->sin_port = ::htons(entry.port);
        ::inet_pton(AF_INET, entry.ipAddress, &address->sin_addr);
    } else if (entry.family == AF_INET6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&info.peerAddr);
        address->sin6_family = AF_INET6;
        address->sin6_port = ::htons(entry.port);
        ::inet_pton(AF_INET6, entry.ipAddress, &address->sin6_addr);
    } else {
        NET_TRACE(kTraceModule, "ERROR: Invalid IP type");
        // Both callers take 0 as the end of the whole attempt, so later addresses in the list are
        // not tried.
        return 0;
    }
    info.addressFamily = entry.family;
    // The length goes with the address to the connect call and has to match the family: 16 bytes
    // for IPv4, 28 for IPv6.
    return entry.family == AF_INET ? static_cast<int>(sizeof(sockaddr_in)) : static_cast<int>(sizeof(sockaddr_in6));
}

const sockaddr* PeerAddress(KpxSock* record) {
    return reinterpret_cast<const sockaddr*>(&record->zntDirectInfo.peerAddr);
}

// Connects one private address by the transport preference; true when the session host answered.
bool ConnectPrivate(KpxSock* record, int length) {
    KpxZntDirectInfo& info = record->zntDirectInfo;
    // The setting text picks the transport: "On" tries UDT alone, "Off" tries TCP alone, and other
    // text goes to the parallel attempt. The sockets must already have been made by
    // Kpx_Allocate_ZntDirect_Socket, which reads the same text.
    if (std::strcmp(record->zntOverUdpText, "On") == 0) {
        NET_TRACE(kTraceModule, "UDT is Preferred , attempting Direct UDT connection");
        if (Kpx_ConnectDirectSessionHost(record, info.tempUdtSock, length) != 0) return false;
        // The kind is read from the connected socket, not assumed: it is recorded as kUdt or kUdp,
        // while the protocol is IPPROTO_UDP in both cases.
        info.transportKind = TransportInterface_IsUdtSocket(SslASock_GetTransportSocket(info.tempUdtSock)) != 0
                                 ? KpxTransport::kUdt
                                 : KpxTransport::kUdp;
        info.protocol = IPPROTO_UDP;
        info.chosenSock = info.tempUdtSock;
        return true;
    }
    if (std::strcmp(record->zntOverUdpText, "Off") == 0) {
        NET_TRACE(kTraceModule, "TCP is Preferred , attempting Direct TCP connection");
        if (Kpx_ConnectDirectSessionHost(record, info.tempTcpSock, length) != 0) return false;
        info.transportKind = KpxTransport::kTcp;
        info.protocol = IPPROTO_TCP;
        info.chosenSock = info.tempTcpSock;
        return true;
    }
    NET_TRACE(kTraceModule, "Attempting parallel direct connection");
    return TryConnectZntDirect(record, static_cast<std::uint64_t>(length)) == 0;
}

// Records the winning address and flags the pending switch. The version is 1 when a private
// address connected and 2 when a public one did.
void MarkConnected(KpxSock* record, const ZntDirectIpEntry& entry, std::uint32_t version) {
    record->fSwitchToZntDirect = 1;
    std::atomic_ref<std::uint32_t>(record->fSwitchPending).store(1);
    record->zntDirectPhase = ZntDirectPhase::kConnected;
    record->zntDirectVersion = version;
    record->zntDirectInfo.port = entry.port;
    Proxy_SetZntDirectAddress(1, entry.ipAddress, entry.port, entry.family);
}

// True for a session that runs over TCP although UDP is enabled. The connect thread stops the UDT
// retry thread of such a session before its attempt and starts it again if the attempt fails.
bool UdpOnTcpSession(const KpxSock* record) {
    return TransportInterface_IsUdpEnabled() != 0 && record->pConnContext != nullptr &&
           record->pConnContext->transportMode == KpxTransport::kTcp;
}

void GiveUp(KpxSock* record) {
    // Without an abort, the failure is reported unless a result has already gone out, and the
    // direct state is cleared. With an abort, nothing is reported and only a phase still at
    // kAttempting is reset; other state stays as it is.
    if (record->fZntDirectAbort == 0) {
        if (record->zntDirectInfo.fReported == 0) {
            sendChannelCloseToTqsForZntDirect(record, ZntDirectStatus::kNotConnected);
        }
        clearZntDirectStates(record);
    } else if (record->zntDirectPhase == ZntDirectPhase::kAttempting) {
        record->zntDirectPhase = ZntDirectPhase::kNone;
    }
}

// Starts the dummy traffic of a public attempt; false when the attempt has to end at once.
bool StartDummyTraffic(KpxSock* record, bool& threadsStarted) {
    // There are two results: the return value says whether the attempt may go on, threadsStarted
    // whether StopDummyTraffic has to run later. After a STUN failure the function returns true
    // with no threads, so private addresses are still tried.
    threadsStarted = false;
    if (NetStub_StartDummyTraffic(record) == 0) {
        DirectBreadCrumb("Failed to start dummy packet send/receive on the client due to connection disruption.");
        return false;
    }
    if (record->fStunFailed == 0) {
        // Despite the array's name, only slots 0 and 1 hold threads, the sender and the receiver.
        // Slots 2 and 3 hold the events that stop them.
        record->dummyThreads[0] = Kpx_StartModuleThread(NetStub_Nop1, record);
        record->dummyThreads[1] = Kpx_StartModuleThread(NetStub_Nop2, record);
        threadsStarted = true;
    } else {
        NET_TRACE(kTraceModule, "STUN Discovery Failed!! DONT SPAWN THREADS TO SEND/RECEIVE DUMMY DATA");
    }
    return true;
}

// Stops the dummy threads; false when the wait for the dummy reader failed and the attempt has to end.
bool StopDummyTraffic(KpxSock* record, bool privateConnected) {
    // The wait for the reader matters only if the public addresses are still to be tried, so a
    // private connection skips it.
    if (!privateConnected && NetStub_WaitDummyDataReader(record) == 0) {
        NET_TRACE(kTraceModule,
                  "Failed to wait for wait for thread to receive dummy data to exit due to connection disruption");
        return false;
    }
    // A missing event or a failed signal is traced and does not end the attempt.
    if (record->dummyThreads[2] == nullptr || ::SetEvent(record->dummyThreads[2]) == FALSE) {
        NET_TRACE(kTraceModule, "Failed to set the dummy send kill event, error %u",
                  static_cast<unsigned>(::GetLastError()));
    }
    if (record->dummyThreads[3] != nullptr && ::SetEvent(record->dummyThreads[3]) != FALSE) {
        NET_TRACE(kTraceModule, "Waiting for dummy receive thread to stop...");
        // Only the receive thread is waited for, and only after its stop event was set.
        if (record->dummyThreads[1] != nullptr) ::WaitForSingleObject(record->dummyThreads[1], kDummyReceiveStopMs);
    } else {
        NET_TRACE(kTraceModule, "Failed to set the dummy receive kill event, error %u",
                  static_cast<unsigned>(::GetLastError()));
    }
    return true;
}

}  // namespace

// Connects to the address last built by BuildPeerAddress, whose return value is the length to
// pass. The host name is set on the socket before the connect. Callers read 0 as success.
int Kpx_ConnectDirectSessionHost(KpxSock* record, SOCKET socket, int length) {
    if (record->pKpxZntDirectData != nullptr) SslASock_SetSessionHost(socket, record->pKpxZntDirectData->hostName);
    return SslASock_Connect(socket, PeerAddress(record), length, 1);
}

// Returns 0 whether or not the attempt could be started, so the outcome has to be read from the
// record.
int Kpx_ZntDirect_Connect(KpxSock* record, const ZntDirectData* data) {
    NET_TRACE(kTraceModule, "Attempting ZNT Direct Connection in line of sight...");
    auto* copy = static_cast<ZntDirectData*>(std::calloc(1, sizeof(ZntDirectData)));
    if (copy == nullptr) {
        NET_TRACE(kTraceModule, "Failed to allocate memory to store ZNT Direct Data");
        return 0;
    }
    // This copies the structure but not the address lists: the copy points to the same entries,
    // which must stay alive while an attempt, or a later retrigger, walks them. Null data leaves
    // the zeroed structure.
    if (data != nullptr) *copy = *data;
    // The last byte is forced to zero so that a name filling the whole array is still terminated.
    copy->hostName[sizeof(copy->hostName) - 1] = '\0';
    record->pKpxZntDirectData = copy;
    const HANDLE thread = Kpx_StartRecordThread(Kpx_ZntDirect_ConnectThread, record);
    // The thread may already be running when its handle is stored. The handle is kept so that
    // Kpx_Retrigger_ZntDirect can wait for the thread to end.
    std::atomic_ref<HANDLE>(record->hZntDirectThread).store(thread);
    return 0;
}

DWORD WINAPI Kpx_ZntDirect_ConnectThread(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    if (record == nullptr) {
        NET_TRACE(kTraceModule, "Invalid KPX Socket");
        return 0;
    }
    ZntDirectData* data = record->pKpxZntDirectData;
    if (data == nullptr) {
        NET_TRACE(kTraceModule, "ERROR!! Trying to trigger ZNT Direct wihout any data..Aborting ZNT Direct");
        return 0;
    }
    // Only kNone becomes kAttempting; a phase that is already set is kept.
    if (record->zntDirectPhase == ZntDirectPhase::kNone) record->zntDirectPhase = ZntDirectPhase::kAttempting;
    if (UdpOnTcpSession(record)) StopUdtRetryThread(record);
    // This has to come before the address loops, which point the TLS layer at the session host.
    SslASock_CacheOriginalSSLGatewayInfo();

    bool dummyThreads = false;
    if (data->mode == ZntDirectMode::kPrivateThenPublic || data->mode == ZntDirectMode::kPublicOnly) {
        if (data->pPublicIpList == nullptr) {
            NET_TRACE(kTraceModule, "QVD's public IP is NULL, try ZNT DIrect Internal Only mode");
            // The mode is changed in the record's copy, so every later test in this thread takes
            // the private-only path, and no dummy traffic is started.
            data->mode = ZntDirectMode::kPrivateOnly;
        } else if (!StartDummyTraffic(record, dummyThreads)) {
            return 0;
        }
    }

    std::uint32_t connected = 0;
    if (data->mode == ZntDirectMode::kPrivateOnly || data->mode == ZntDirectMode::kPrivateThenPublic) {
        connected = ZntDirectPrivateIpConnect(record);
    }
    // Dummy traffic runs during the private attempt and is stopped before the public one begins.
    if (dummyThreads && !StopDummyTraffic(record, connected != 0)) return 0;

    // A private success ends the attempt here. A private failure gives up in kPrivateOnly mode but
    // goes on to the public addresses in kPrivateThenPublic mode; kPublicOnly always takes the
    // last branch. fAttemptDone is set in each case, and before GiveUp where that is called.
    if (data->mode != ZntDirectMode::kPublicOnly && connected != 0) {
        record->zntDirectInfo.fAttemptDone = 1;
    } else if (data->mode != ZntDirectMode::kPublicOnly && data->mode != ZntDirectMode::kPrivateThenPublic) {
        record->zntDirectInfo.fAttemptDone = 1;
        GiveUp(record);
    } else {
        connected = ZntDirectPublicIpConnect(record);
        record->zntDirectInfo.fAttemptDone = 1;
        if (connected == 0) GiveUp(record);
    }

    if (connected == 0 && UdpOnTcpSession(record)) {
        NET_TRACE(kTraceModule, "Failed to connect via ZNT Direct, restarting UDT retry thread..");
        StartUdtRetryThread(record, 1);
    }
    ::EnterCriticalSection(&record->zntDirectLock);
    // Cleared only after GiveUp has read it: clearing it earlier would make an aborted attempt
    // report a failure to the gateway. The next attempt then starts without an old abort.
    record->fZntDirectAbort = 0;
    ::LeaveCriticalSection(&record->zntDirectLock);
    return 0;
}

std::uint32_t ZntDirectPrivateIpConnect(KpxSock* record) {
    DirectBreadCrumb("Attempting Direct Connection Via Private IP/IP's");
    // The preference is read again on each attempt and defaults to "Off", which is TCP alone. It
    // must be in the record before sockets are allocated.
    Settings_GetString("QDClient", "ZNToverUDP", "Off", record->zntOverUdpText, sizeof(record->zntOverUdpText));
    const ZntDirectIpEntry* entry = record->pKpxZntDirectData->pPrivateIpList;
    if (entry == nullptr) return 0;

    for (; entry != nullptr; entry = entry->pNext) {
        const int length = BuildPeerAddress(record, *entry);
        if (length == 0) return 0;
        if (!AimAtSessionHost(record, *entry)) return 0;
        NET_TRACE(kTraceModule, "Attempting to reconnect via ZNT DIRECT to IP: %s", entry->ipAddress);
        if (Kpx_Allocate_ZntDirect_Socket(record, entry->family) != 0) {
            NET_TRACE(kTraceModule, "Failed to allocated TCP/UDT Socket");
            return 0;
        }
        // Leaving the loop early keeps entry at the address that answered, so a null entry after
        // the loop means that none did.
        if (ConnectPrivate(record, length)) break;
        DirectBreadCrumbAddress("Failed to connect to %s via ZNT Direct", entry->ipAddress);
    }
    if (entry == nullptr) return 0;
    // A connect can take long enough for a reconnect to begin meanwhile, so the abort flag is
    // tested again before anything is reported or marked as connected.
    if (Aborted(record)) {
        NET_TRACE(kTraceModule, "Aborting ZNT Direct due to Session Reliablity Reconnect Attempt");
        return 0;
    }
    DirectBreadCrumbAddress("Found direct line of sight and connected to %s", entry->ipAddress);
    if (record->zntDirectInfo.fReported == 0) sendChannelCloseToTqsForZntDirect(record, ZntDirectStatus::kConnected);
    MarkConnected(record, *entry, 1);
    return 1;
}

std::uint32_t ZntDirectPublicIpConnect(KpxSock* record) {
    DirectBreadCrumb("Attempting Direct Connection Via Public IP/IP's");
    // The public path depends on the socket that STUN used, so it does not start when discovery
    // failed.
    if (record->fStunFailed == 1) {
        NET_TRACE(kTraceModule,
                  "(Transaction: %s) %s%s STUN Discovery failed. An ZNT Direct connection will not occur.",
                  Kpx_GetTransactionId(), "PQX-POSTLAUNCH::", "ZNT DIRECT:");
        return 0;
    }
    const ZntDirectIpEntry* entry = record->pKpxZntDirectData->pPublicIpList;
    if (entry == nullptr) return 0;

    KpxZntDirectInfo& info = record->zntDirectInfo;
    for (; entry != nullptr; entry = entry->pNext) {
        const int length = BuildPeerAddress(record, *entry);
        if (length == 0) return 0;
        if (!AimAtSessionHost(record, *entry)) return 0;
        DirectBreadCrumbAddress("Attempting to reconnect via ZNT DIRECT to IP: %s", entry->ipAddress);
        // The socket of the address before is replaced: close it rather than leave it open.
        CloseTaken(info.tempUdtSock);
        const SOCKET udt =
            SslASock_Socket(entry->family, record->socketType, IPPROTO_UDP, Kpx_TransportConnection(), 1);
        std::atomic_ref<SOCKET>(info.tempUdtSock).store(udt);
        if (!IsValidSocket(udt)) {
            NET_TRACE(kTraceModule, "Failed to create temporary UDT socket for Znt Direct connection");
            return 0;
        }
        // A handle of -1 means that there is no UDT socket behind the TLS one. Otherwise the UDT
        // socket is put on top of the STUN socket, because the address mapping that STUN
        // discovered in a NAT belongs to that local port; a fresh socket would use another.
        const std::uintptr_t handle = TransportInterface_GetUdtSocket(SslASock_GetTransportSocket(udt));
        if (handle != static_cast<std::uintptr_t>(-1)) Udt_Configure(handle, kUdtOptionBoundSocket);
        if (handle == static_cast<std::uintptr_t>(-1) || Udt_ConnectTo(handle, record->stunSock) != 0) {
            NET_TRACE(kTraceModule,
                      "Failed to assign UDP socket created for STUN to UDT socket for Znt Direct connection");
            return 0;
        }
        if (Kpx_ConnectDirectSessionHost(record, udt, length) == 0) break;
        DirectBreadCrumbAddress("Failed to connect to %s via ZNT Direct", entry->ipAddress);
    }
    if (entry == nullptr) return 0;
    if (Aborted(record)) {
        NET_TRACE(kTraceModule, "Aborting ZNT Direct due to Session Reliablity Reconnect Attempt");
        return 0;
    }
    NET_TRACE(kTraceModule, "Found connection via Public IP address %s", entry->ipAddress);
    DirectBreadCrumbAddress("ZNT Direct connected via public IP %s", entry->ipAddress);
    if (info.fReported == 0) sendChannelCloseToTqsForZntDirect(record, ZntDirectStatus::kConnected);
    // The selection is filled in before MarkConnected sets the pending switch flag, so whoever
    // acts on the flag finds the socket and transport in place.
    info.chosenSock = info.tempUdtSock;
    info.transportKind = KpxTransport::kUdp;
    info.protocol = IPPROTO_UDP;
    MarkConnected(record, *entry, 2);
    return 1;
}

// "Preferred" opens a TCP and a UDT socket, "Off" only TCP and "On" only UDT; other text opens
// neither and still returns 0. If the UDT socket fails after the TCP one was made, the TCP socket
// stays in the record, where a later allocation or retrigger closes it.
int Kpx_Allocate_ZntDirect_Socket(KpxSock* record, int family) {
    KpxZntDirectInfo& info = record->zntDirectInfo;
    const bool preferred = std::strcmp(record->zntOverUdpText, "Preferred") == 0;
    // The sockets of the address before are replaced: close them rather than leave them open.
    if (preferred || std::strcmp(record->zntOverUdpText, "Off") == 0) {
        CloseTaken(info.tempTcpSock);
        const SOCKET tcp = SslASock_Socket(family, record->socketType, IPPROTO_TCP, Kpx_TransportConnection(), 1);
        std::atomic_ref<SOCKET>(info.tempTcpSock).store(tcp);
        if (!IsValidSocket(tcp)) {
            NET_TRACE(kTraceModule, "Failed to create temporary TCP socket for Znt Direct connection");
            return -1;
        }
    }
    if (preferred || std::strcmp(record->zntOverUdpText, "On") == 0) {
        CloseTaken(info.tempUdtSock);
        const SOCKET udt = SslASock_Socket(family, record->socketType, IPPROTO_UDP, Kpx_TransportConnection(), 1);
        std::atomic_ref<SOCKET>(info.tempUdtSock).store(udt);
        if (!IsValidSocket(udt)) {
            NET_TRACE(kTraceModule, "Failed to create temporary UDT socket for Znt Direct connection");
            return -1;
        }
    }
    return 0;
}

// Repeats the attempt with the data stored by the first one, private addresses only. It blocks
// without a time limit until the earlier thread has ended, so it needs a thread of its own.
DWORD WINAPI Kpx_Retrigger_ZntDirect(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    if (record == nullptr) {
        NET_TRACE(kTraceModule, "Invalid KPX Socket");
        return 0;
    }
    const HANDLE previous = std::atomic_ref<HANDLE>(record->hZntDirectThread).load();
    // The earlier attempt must be over before its sockets are closed and its state is reused, or
    // two threads would work on the same record fields. With no earlier handle there is nothing to
    // repeat.
    if (previous == nullptr || ::WaitForSingleObject(previous, INFINITE) == WAIT_FAILED) {
        NET_TRACE(kTraceModule, "Wait Failed with error %d", static_cast<int>(::GetLastError()));
        return 0;
    }
    ::CloseHandle(std::atomic_ref<HANDLE>(record->hZntDirectThread).exchange(nullptr));
    if (record->pKpxZntDirectData != nullptr) record->pKpxZntDirectData->mode = ZntDirectMode::kPrivateOnly;
    // Sockets left by the earlier attempt are closed before the new thread starts, so it cannot
    // lose one that it has just made.
    CloseTaken(record->zntDirectInfo.tempTcpSock);
    CloseTaken(record->zntDirectInfo.tempUdtSock);
    const HANDLE thread = Kpx_StartRecordThread(Kpx_ZntDirect_ConnectThread, record);
    std::atomic_ref<HANDLE>(record->hZntDirectThread).store(thread);
    return 0;
}

void sendChannelCloseToTqsForZntDirect(KpxSock* record, std::uint32_t status) {
    DirectBreadCrumb("Inform Gateway about the result of ZNT Direct Attempt.");
    // Without the capability or an open proxy channel, nothing is sent and fReported stays 0.
    if (record->zntDirectCapable == 0 || record->fTcpProxyConnOpen == 0) return;
    // Set before the send, so a failed send also counts as reported and is not tried again by the
    // callers that test the flag.
    record->zntDirectInfo.fReported = 1;
    // The record's lock keeps this close from overlapping other engine sends on the session; it is
    // released before the result is traced.
    NetStub_LockAcquire(&record->lock,
                        "sendChannelCloseToTqsForZntDirect: Sync Channel close for ZNT Direct with other KPX sends");
    const KpxStatusCode result = KpxEngine_ChannelClose(record->hSession, record->hTcpProxyConn, status);
    NetStub_LockRelease(&record->lock);
    if (result < 0) {
        NET_TRACE(kTraceModule, "Failed to send KPX_CHANNEL_CLOSE to inform TQS of ZNT Direct status %d",
                  static_cast<int>(status));
        DirectBreadCrumb("Failed to inform Gateway about the result of ZNT Direct Attempt.");
    } else {
        NET_TRACE(kTraceModule, "Successfully sent KPX_CHANNEL_CLOSE to inform TQS of ZNT Direct status %d",
                  static_cast<int>(status));
        DirectBreadCrumb("Successfully Informed Gateway about the result of ZNT Direct Attempt.");
    }
}
