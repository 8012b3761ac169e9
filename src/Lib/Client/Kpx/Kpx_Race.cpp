/*
 * Connects a record over TCP and UDT in parallel, keeps one of the two sockets and, when TCP was
 * kept, goes on trying UDT in the background. AllocateTempSocket has to fill the race sockets
 * before TryConnect starts the two legs. The legs report results and errors through the record's
 * ParallelConnectInfo slot, and TryConnect installs the kept socket and leaves the other leg to a
 * cleanup or retry thread. A background retry that connects leaves its socket in udtRetrySock and
 * raises fSwitchPending. Several threads share the record's socket and handle fields, which is why
 * many accesses to them are atomic.
 */
#include "Lib/Client/Kpx/Kpx_Race.h"

#include <cstring>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Fallback.h"
#include "Lib/Client/Kpx/Kpx_RaceCommon.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "Pal/Win32/Pal_Win32_Thread.h"
#include "Pal/Win32/Pal_Win32_Timing.h"
#include "env/flags/FeatureFlag.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/net/NetStub.h"

using namespace kpx_race;

// The pause separates UDT attempts while the race still runs, the stop wait bounds
// StopUdtRetryThread, and the default replaces a configured background interval of 0.
KpxRaceTimings g_kpxRaceTimings = {.udtRetryPauseMs = 100, .retryStopWaitMs = 25000, .defaultUdtRetryMs = 30000};

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr const char* kEngineKey = "Software\\Velmora\\QEL Client\\Engine";

constexpr const char* kBothConnected =
    "Keplane Protocol (KPX) Connection Update: Both TCP and ZQT connections have been established successfully";
constexpr const char* kUdtOnly =
    "Keplane Protocol (KPX) Connection Update: Successfully established the ZQT connection only.";
constexpr const char* kTcpOnly =
    "Keplane Protocol (KPX) Connection Update:  Successfully established the TCP connection only.";
constexpr const char* kUdtDelayed =
    "Keplane Protocol (KPX) Connection Update: Successfully established the ZQT connection following a delay.";
constexpr const char* kTcpDelayed =
    "Keplane Protocol (KPX) Connection Update: Successfully established the TCP connection following a delay.";
constexpr const char* kTcpClosed =
    "Keplane Protocol (KPX) Connection Update: TCP connection terminated following successful ZQT connection "
    "establishment.";
constexpr const char* kRetryStarted =
    "Keplane Protocol (KPX) Connection Update: Initiating ZQT connection retry process following successful TCP "
    "connection.";
constexpr const char* kBothFailed =
    "Keplane Protocol (KPX) Connection Update: Failed to establish both ZQT and TCP connections.";
constexpr const char* kTcpSocketClosed =
    "Keplane Protocol (KPX) Connection Update: Failed to establish TCP connection - Socket Closed.";
constexpr const char* kUdtSocketClosed =
    "Keplane Protocol (KPX) Connection Update: Failed to ZQT connection - Socket Closed.";
// Positional: the text for the whole race first, then the one for the TCP socket, then the one for
// the UDT socket.
constexpr LostRaceTexts kLostRace = {kBothFailed, kTcpSocketClosed, kUdtSocketClosed};
constexpr const char* kRetrySucceeded =
    "Keplane Protocol (KPX) Connection Update: ZQT connection successfully established on retry attempt.";

// The third text of each set is a format with one %s, so an edit must keep exactly that one
// placeholder.
constexpr LegFailureTexts kTcpFailure = {
    "The TCP connection for ZNT has failed. This is likely due to due to network congestion, firewall blocking, or "
    "incorrect network settings.",
    "The TCP connection for ZNT has failed. This is likely due to due to network congestion, firewall blocking, or "
    "incorrect network settings, or system resource limitations. The system will retry the connection "
    "automatically.",
    "The TCP connection for ZNT has failed. %s",
};
// Used for the UDT leg's first attempt only; its further attempts during the same race use
// kUdtRetryFailure.
constexpr LegFailureTexts kUdtFirstFailure = {
    "The ZQT connection for ZNT has failed (in first attempt), but TCP connection might succeed. This is likely due "
    "to firewalls blocking or dropping DTLS/ZQT packets.",
    "The ZQT connection for ZNT has failed (in first attempt), but TCP connection might succeed. This is likely due "
    "to firewalls blocking or dropping DTLS/ZQT packets, or system resource limitations. The system will retry the "
    "connection automatically.",
    "The ZQT connection for ZNT has failed (in first attempt), but TCP connection might succeed. %s",
};
constexpr LegFailureTexts kUdtRetryFailure = {
    "The ZQT connection for ZNT has failed (in retry mode), but TCP connection might succeed. This is likely due to "
    "firewalls blocking or dropping DTLS/ZQT packets.",
    "The ZQT connection for ZNT has failed (in retry mode), but TCP connection might succeed. This is likely due to "
    "firewalls blocking or dropping DTLS/ZQT packets, or system resource limitations. The system will retry the "
    "connection automatically.",
    "The ZQT connection for ZNT has failed (in retry mode), but TCP connection might succeed. %s",
};

// Reconnect delays, read at the first reconnect race of the process and kept.
std::atomic<std::uint32_t> g_tcpReconnectDelayMs{0};
// The units differ: the TCP delay is kept in milliseconds, this one in seconds. In both, 0 means
// that nothing is kept yet, so a missing or zero registry value is read again at the next
// reconnect.
std::atomic<std::uint32_t> g_udtReconnectDelaySeconds{0};

std::uint32_t DirectFlag(const KpxSock* record) { return record->zntDirectVersion != 0 ? 1 : 0; }

// Both legs share the record's address family and socket type and differ only in the protocol;
// IPPROTO_UDP stands for the UDT leg.
SOCKET NewRaceSocket(KpxSock* record, int protocol) {
    return SslASock_Socket(record->addressFamily, record->socketType, protocol, Kpx_TransportConnection(),
                           DirectFlag(record));
}

void SetTransactionId(SOCKET socket) {
    if (IsValidSocket(socket)) Proxy_SetSocketTransactionId(socket, Kpx_GetTransactionId());
}

int ConnectTo(SOCKET socket, const sockaddr_storage& address, int length, std::uint32_t direct) {
    return SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&address), length, direct);
}

// A REG_DWORD under the engine key: the value, 0 when missing, and `wrongType` when it is of another type.
std::uint32_t ReadEngineDword(const char* name, bool& wrongType) {
    // Cleared first, so that a missing key or value is reported as plain 0 and only a value of
    // another type sets it.
    wrongType = false;
    HKEY raw = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEngineKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return 0;
    const UniqueKey key(raw);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (::RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) {
        // A value too long for a DWORD is still a value of the wrong type.
        wrongType =
            ::RegQueryValueExA(key.Get(), name, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS && type != REG_DWORD;
        return 0;
    }
    if (type != REG_DWORD) {
        wrongType = true;
        return 0;
    }
    return value;
}

// The registry counts only while UDP is enabled, with one value for a first connect and another
// for a reconnect. A value of 2 gives 2000 ms; in any other status, or without a usable value, the
// transport's own delay applies.
std::uint32_t TcpLegDelayMs(const KpxSock* record) {
    std::uint32_t delayMs = 0;
    if (TransportInterface_IsUdpEnabled() != 0) {
        bool wrongType = false;
        if (record->nStatus == KPX_STAT_INITIALIZED) {
            delayMs = ReadEngineDword("ParallelConnectTCPDelaySeconds", wrongType) * 1000;
            if (wrongType) {
                NET_TRACE(kTraceModule,
                          "TcpConnectThread: Incorrect Registry Type used to set delay. Ignoring "
                          "registry setting 'ParallelConnectTCPDelaySeconds'");
            }
        } else if (record->nStatus == KPX_STAT_DISCON) {
            // Once a non-zero delay is kept, later registry changes have no effect in this
            // process.
            delayMs = g_tcpReconnectDelayMs.load();
            if (delayMs == 0) {
                const std::uint32_t seconds = ReadEngineDword("ParallelReconnectTCPDelaySeconds", wrongType);
                if (wrongType) {
                    NET_TRACE(kTraceModule,
                              "TcpConnectThread: Incorrect Registry Type used to set delay. Ignoring "
                              "registry setting 'ParallelReconnectTCPDelaySeconds'");
                } else if (seconds != 0) {
                    delayMs = seconds * 1000;
                    g_tcpReconnectDelayMs.store(delayMs);
                    char line[500];
                    FormatBounded(line,
                                  "TcpConnectThread: ParallelReconnectTCPDelaySeconds : Delay set for initial "
                                  "connection in client registry. Sleep Time = %d seconds\n",
                                  static_cast<int>(seconds));
                    // Writing debug output can change the thread's last error, so it is saved and
                    // put back around the call.
                    const DWORD saved = ::GetLastError();
                    ::OutputDebugStringA(line);
                    ::SetLastError(saved);
                }
            }
        }
    }
    // A registry value of 0 means "not set" and cannot switch the transport's delay off.
    return delayMs != 0 ? delayMs : TransportInterface_GetTcpConnectDelay();
}

// Unlike the TCP leg there is no fallback delay: 0 lets the UDT leg start at once.
std::uint32_t UdtLegDelaySeconds(const KpxSock* record) {
    if (TransportInterface_IsUdpEnabled() == 0) return 0;
    bool wrongType = false;
    if (record->nStatus == KPX_STAT_INITIALIZED) {
        const std::uint32_t seconds = ReadEngineDword("ParallelConnectUDPDelaySeconds", wrongType);
        if (wrongType) {
            NET_TRACE(kTraceModule,
                      "UdtConnectThread: Incorrect Registry Type used to set delay. Ignoring registry "
                      "setting 'ParallelConnectUDPDelaySeconds'");
        }
        return seconds;
    }
    if (record->nStatus != KPX_STAT_DISCON) return 0;
    std::uint32_t seconds = g_udtReconnectDelaySeconds.load();
    if (seconds != 0) return seconds;
    seconds = ReadEngineDword("ParallelReconnectUDPDelaySeconds", wrongType);
    if (wrongType) {
        NET_TRACE(kTraceModule,
                  "UdtConnectThread: Incorrect Registry Type used to set delay. Ignoring registry "
                  "setting 'ParallelReconnectUDPDelaySeconds'");
    } else if (seconds != 0) {
        g_udtReconnectDelaySeconds.store(seconds);
    }
    return seconds;
}

// Asks the transport socket beneath the record's socket for its kind; one that is neither UDP nor
// UDT counts as TCP. Without an installed socket or a context the earlier mode stays.
void SetTransportModeFromSocket(KpxSock* record) {
    if (!IsValidSocket(record->sock) || record->pConnContext == nullptr) return;
    const SOCKET transport = SslASock_GetTransportSocket(record->sock);
    std::uint32_t mode = KpxTransport::kTcp;
    if (TransportInterface_IsUdpSocket(transport) != 0) {
        mode = KpxTransport::kUdp;
    } else if (TransportInterface_IsUdtSocket(transport) != 0) {
        mode = KpxTransport::kUdt;
    }
    record->pConnContext->transportMode = mode;
}

const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::kBoth: return kBothConnected;
        case Outcome::kUdtOnly: return kUdtOnly;
        case Outcome::kTcpOnly: return kTcpOnly;
        case Outcome::kUdtDelayed: return kUdtDelayed;
        case Outcome::kTcpDelayed: return kTcpDelayed;
        // No outcome gives a null text; TryConnect asks for a text only when a socket was kept.
        case Outcome::kNone: break;
    }
    return nullptr;
}

// Looks without waiting. On the manual-reset events made here it does not use up the signal, so a
// later wait still sees it.
bool WaitSignalled(HANDLE event) { return event != nullptr && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Makes the named manual-reset event of a retry field, or resets the one there.
bool PrepareEvent(HANDLE& field, const char* name, const char* failure) {
    // StopUdtRetryThread leaves both events set if the thread ended without waiting on them.
    // Without the reset the next retry thread would stop at its first wait.
    if (field != nullptr) {
        ::ResetEvent(field);
        return true;
    }
    field = ::CreateEventA(nullptr, TRUE, FALSE, name);
    // Another process of the session may have left the named event signalled.
    if (field != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) ::ResetEvent(field);
    if (field != nullptr) return true;
    NET_TRACE(kTraceModule, failure, static_cast<unsigned>(::GetLastError()));
    return false;
}

void RetryExit(KpxSock* record) {
    record->udtRetryMode = 0;
    NET_TRACE(kTraceModule, "UdtRetryThread: UDT retry thread exit");
}

}  // namespace

// IPv6 gives 28 bytes; every other family is given the 16 bytes of an IPv4 address.
int Kpx_AddressLength(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                                         : static_cast<int>(sizeof(sockaddr_in));
}

// The caller frees the text with LocalFree. The system message is allocated that way, and the
// fallback, an empty string, comes from LocalAlloc so that the same rule fits. Null comes back
// only when that allocation fails too.
char* GetSystemErrorText(DWORD code) {
    char* text = nullptr;
    // Inserts are ignored because no arguments are passed for placeholders such as %1, and the
    // width mask keeps the message's own soft line breaks out of the text.
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                          nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                          reinterpret_cast<char*>(&text), 0, nullptr);
    if (length != 0 && text != nullptr) return text;
    text = static_cast<char*>(::LocalAlloc(LPTR, 1));
    return text;
}

// Returns 0 even when a socket could not be made. The legs check their socket themselves, and one
// without a valid socket counts as failed.
std::uint32_t AllocateTempSocket(KpxSock* record) {
    record->raceTcpSock = kNoSocket;
    record->raceTcpSock = NewRaceSocket(record, IPPROTO_TCP);
    record->raceUdtSock = kNoSocket;
    record->raceUdtSock = NewRaceSocket(record, IPPROTO_UDP);
    SetTransactionId(record->raceTcpSock);
    SetTransactionId(record->raceUdtSock);
    // Nothing is installed until the race is decided. If no leg is kept,
    // SetTransportModeFromSocket finds no socket here and leaves the mode alone.
    record->sock = kNoSocket;
    return 0;
}

DWORD WINAPI TcpConnectThread(void* argument) {
    auto& slot = *static_cast<ParallelConnectInfo*>(argument);
    KpxSock* record = slot.pKpxSock;
    const std::uint32_t direct = DirectFlag(record);
    // The delay gives the UDT leg a head start. It comes before the socket is read, so the connect
    // uses what the field holds afterwards.
    Pal_Time_Sleep(TcpLegDelayMs(record));

    std::int32_t result = -1;
    if (const SOCKET socket = record->raceTcpSock; IsValidSocket(socket)) {
        result = AttemptLeg(slot.tcpLastError, kTcpFailure, [&] {
            return ConnectTo(socket, record->destAddr, static_cast<int>(slot.addrLen), direct);
        });
    }
    // Stored on every path, with -1 for a leg that had no valid socket, so a result is there for
    // the race in each case.
    StoreResult(slot.tcpResult, result);
    return 0;
}

// Makes one attempt on the socket from AllocateTempSocket, then repeats on new sockets for as long
// as the TCP leg is running. The result is stored once, after the last attempt, so a failed first
// try is not yet reported as the leg's failure.
DWORD WINAPI UdtConnectThread(void* argument) {
    auto& slot = *static_cast<ParallelConnectInfo*>(argument);
    KpxSock* record = slot.pKpxSock;
    const std::uint32_t direct = DirectFlag(record);
    if (const std::uint32_t seconds = UdtLegDelaySeconds(record); seconds != 0) Pal_Time_Sleep(seconds * 1000);

    std::int32_t result = -1;
    if (const SOCKET socket = record->raceUdtSock; IsValidSocket(socket)) {
        result = AttemptLeg(slot.udtLastError, kUdtFirstFailure, [&] {
            return ConnectTo(socket, record->destAddr, static_cast<int>(slot.addrLen), direct);
        });
    }

    // While the TCP leg runs, try again on fresh sockets: this leg ends connected or after the TCP leg.
    const int retryLength = Kpx_AddressLength(record->destAddr);
    while (result != 0 && TcpLegRunning(slot)) {
        Pal_Time_Sleep(g_kpxRaceTimings.udtRetryPauseMs);
        // The failed socket is closed before the field gets its successor, so a replaced socket
        // does not leak.
        CloseTaken(record->raceUdtSock);
        const SOCKET fresh = NewRaceSocket(record, IPPROTO_UDP);
        std::atomic_ref<SOCKET>(record->raceUdtSock).store(fresh);
        // Without a new socket the result stays non-zero, so the loop pauses and tries again until
        // the TCP leg has ended.
        if (!IsValidSocket(fresh)) continue;
        SetTransactionId(fresh);
        result = AttemptLeg(slot.udtLastError, kUdtRetryFailure,
                            [&] { return ConnectTo(fresh, record->destAddr, retryLength, direct); });
    }
    StoreResult(slot.udtResult, result);
    return 0;
}

// Runs detached after UDT was kept, because the TCP leg may still be inside its connect and
// TryConnect should not wait for it.
DWORD WINAPI TcpCleanupThread(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    AwaitTcpLegAndClose(record, record->raceTcpSock);
    return 0;
}

// Returns 0 once a socket is installed and -1 otherwise, with the error left in WSAGetLastError. A
// record without a slot fails with WSAEINVAL before any leg starts.
int TryConnect(KpxSock* record, std::uint64_t addressLength) {
    ParallelConnectInfo* slot = SlotOf(record);
    if (slot == nullptr) {
        ::WSASetLastError(WSAEINVAL);
        return -1;
    }
    const RaceDecision decision = RunRace(*slot, record, addressLength, UdtConnectThread, TcpConnectThread);

    int result = -1;
    bool closed = false;
    if (decision.kept != Kept::kNone) {
        // A record closed during the race has its kept socket closed by the install: the connect has failed.
        closed = !Kpx_InstallSocket(record, decision.kept == Kept::kUdt ? record->raceUdtSock : record->raceTcpSock);
        result = closed ? -1 : 0;
        RaceBreadCrumb(OutcomeText(decision.outcome));
    }
    // Must follow the install, which sets the socket that is asked, and precede the retry start
    // below: the retry thread leaves its loop unless the mode is kTcp.
    SetTransportModeFromSocket(record);

    // Clean up by the leg that was kept: a UDT leg that connects late must not close a TCP socket that was kept.
    bool cleanedUp = true;
    // Read before the branches below, which close these handle fields.
    const bool bothStarted = slot->hUdtThread != nullptr && slot->hTcpThread != nullptr;
    // Only the kept leg's handle is closed here. The TCP leg's handle stays for the cleanup
    // thread.
    if (decision.kept == Kept::kUdt) {
        CloseThreadField(slot->hUdtThread);
        RaceBreadCrumb(kTcpClosed);
        StartDetached(TcpCleanupThread, record);
    } else if (decision.kept == Kept::kTcp) {
        CloseThreadField(slot->hTcpThread);
        RaceBreadCrumb(kRetryStarted);
        // Mode 0 makes the background thread wait one full interval before its first attempt. The
        // UDT leg's handle is left in the slot, because that thread waits on it and then closes
        // the leg's socket.
        StartUdtRetryThread(record, 0);
    } else if (bothStarted) {
        CloseLostRace(*slot, record->raceTcpSock, record->raceUdtSock, kLostRace);
    } else {
        cleanedUp = false;
        // A leg that could not start leaves the other to end by itself; its handle goes with this race.
        CloseThreadField(slot->hUdtThread);
        CloseThreadField(slot->hTcpThread);
    }

    // Set last, since the clean-up calls can change the thread's error. A record closed during the
    // race gives WSAENOTSOCK; when both legs ran and failed, the TCP leg's error is reported, not
    // UDT's; when a leg could not start, the error chosen by the race is used, or 0 if there is
    // none.
    std::uint32_t error = 0;
    if (closed) {
        error = WSAENOTSOCK;
    } else if (cleanedUp) {
        error = slot->tcpLastError;
    } else if (decision.errorChosen) {
        error = decision.error;
    }
    ::WSASetLastError(static_cast<int>(error));
    return result;
}

// Returns 1 when a thread was started or its handle is still held, and 0 on failure. Mode 1 asks
// for an attempt at once; with any other mode the thread waits first.
std::uint32_t StartUdtRetryThread(KpxSock* record, std::uint32_t mode) {
    if (record == nullptr) return 0;
    // The thread does not clear this field when it ends. Only StopUdtRetryThread does, and until
    // then a further start returns 1 without making a thread.
    if (record->hUdtRetryThread != nullptr) {
        NET_TRACE(kTraceModule, "UDT Retry: start requested but already running");
        return 1;
    }
    // Both events must exist before the thread starts, as its loop waits on the two together.
    if (!PrepareEvent(record->hUdtRetryStopEvent, "UdtRetryThreadStopEvent",
                      "UDT Retry: failed creating stop event (err=%u)")) {
        return 0;
    }
    if (!PrepareEvent(record->hUdtBackgroundEvent, "udtBackgroundThrdEvent",
                      "UDT Retry: failed creating background event (err=%u)")) {
        return 0;
    }
    // Set before the thread is made, because the thread reads it to decide on its first attempt.
    record->udtRetryMode = mode;
    DWORD threadId = 0;
    const HANDLE thread = Kpx_StartRecordThread(UdtRetryThread, record, 0, &threadId);
    if (thread == nullptr) {
        NET_TRACE(kTraceModule, "UDT Retry: failed to create thread");
        return 0;
    }
    std::atomic_ref<HANDLE>(record->hUdtRetryThread).store(thread);
    NET_TRACE(kTraceModule, "UDT Retry: thread started (tid=%u)", static_cast<unsigned>(threadId));
    return 1;
}

void StopUdtRetryThread(KpxSock* record) {
    if (record == nullptr) return;
    // The exchange gives the handle to one caller only, so two stops at the same time cannot both
    // close it. It also frees the field for a later start.
    const HANDLE thread = std::atomic_ref<HANDLE>(record->hUdtRetryThread).exchange(nullptr);
    if (thread == nullptr) return;
    // Either event ends the thread's wait, and the stop event is also looked at right after a
    // connect attempt. The wait that follows is bounded, so a return from here does not prove that
    // a thread still busy in a connect has ended.
    if (record->hUdtRetryStopEvent != nullptr) ::SetEvent(record->hUdtRetryStopEvent);
    if (record->hUdtBackgroundEvent != nullptr) ::SetEvent(record->hUdtBackgroundEvent);
    ::WaitForSingleObject(thread, g_kpxRaceTimings.retryStopWaitMs);
    ::CloseHandle(thread);
}

// First finishes what the race left of the UDT leg, then makes one attempt per interval while the
// session is connected over TCP. It ends on a stop, on a successful connect, or when the status or
// the transport mode changes.
DWORD WINAPI UdtRetryThread(void* argument) {
    auto* record = static_cast<KpxSock*>(argument);
    FeatureFlag_Load();
    const bool enabled = FeatureFlag_IsUdtRetryThreadEnabled() != 0;

    // The UDT leg of the race that TCP won: wait for it and close its socket.
    if (ParallelConnectInfo* slot = SlotOf(record); slot != nullptr) {
        // Done even when the retry is disabled by the flag, since TryConnect leaves this handle
        // and the leg's socket to this thread. The wait comes first because the leg may still be
        // connecting on that socket.
        if (const HANDLE udt = LoadHandle(slot->hUdtThread); udt != nullptr) {
            ::WaitForSingleObject(udt, INFINITE);
            CloseThreadField(slot->hUdtThread);
            CloseTaken(record->raceUdtSock);
        }
    }
    if (!enabled) {
        NET_TRACE(kTraceModule, "UdtRetryThread: disabled by feature flag");
        return 0;
    }

    bool attemptNow = record->udtRetryMode == 1;
    const int length = Kpx_AddressLength(record->destAddr);
    std::uint32_t waitMs = TransportInterface_GetUdtRetryTimeout();
    // A wait of 0 would turn the loop into a busy loop for as long as the session stays on TCP.
    if (waitMs == 0) waitMs = g_kpxRaceTimings.defaultUdtRetryMs;
    const std::uint32_t direct = DirectFlag(record);
    // Carried from pass to pass. When no new socket can be made, the old value is tested again; it
    // can only be a failure, as 0 leaves the loop.
    int result = -1;

    // The status is loaded anew on each pass, because other threads change it while this one waits
    // or connects.
    while (std::atomic_ref<std::uint32_t>(record->nStatus).load() == KPX_STAT_CONNECTED) {
        if (record->pConnContext == nullptr || record->pConnContext->transportMode != KpxTransport::kTcp) break;
        const DWORD saved = ::GetLastError();
        ::OutputDebugStringA("UdtRetryThread: Keep retrying for UDT connection\n");
        ::SetLastError(saved);

        if (attemptNow) {
            CloseTaken(record->udtRetrySock);
            const SOCKET fresh = NewRaceSocket(record, IPPROTO_UDP);
            std::atomic_ref<SOCKET>(record->udtRetrySock).store(fresh);
            if (IsValidSocket(fresh)) {
                SetTransactionId(fresh);
                result = ConnectTo(fresh, record->destAddr, length, direct);
            }
            // Tested before the result, so a stop that arrives during the connect wins even over a
            // success: the new socket is closed and no switch is announced.
            if (WaitSignalled(record->hUdtRetryStopEvent)) {
                CloseTaken(record->udtRetrySock);
                NET_TRACE(kTraceModule, "UdtRetryThread: stop event signalled (immediate exit)");
                break;
            }
            if (result == 0) {
                // The socket stays open in udtRetrySock for the switch. The flag is raised only
                // after the socket is stored, so whoever sees 1 also finds the socket.
                std::atomic_ref<std::uint32_t>(record->fSwitchPending).store(1);
                RaceBreadCrumb(kRetrySucceeded);
                break;
            }
            NET_TRACE(kTraceModule, "UdtRetryThread: connection attempt failed err=%d", ::WSAGetLastError());
        }

        const HANDLE events[2] = {record->hUdtBackgroundEvent, record->hUdtRetryStopEvent};
        // With an interval of 30000 ms, mode 0 makes its first attempt after 30 seconds, and each
        // further one comes 30 seconds after the last failure.
        const DWORD waited = ::WaitForMultipleObjects(2, events, FALSE, waitMs);
        // Anything but a time-out ends the thread, a failed wait included, so an unusable event
        // handle cannot make the loop spin.
        if (waited != WAIT_TIMEOUT) {
            ::ResetEvent(record->hUdtBackgroundEvent);
            ::ResetEvent(record->hUdtRetryStopEvent);
            NET_TRACE(kTraceModule, "UdtRetryThread: Aborted");
            break;
        }
        // Reached only after a full interval has passed, so every pass after the first makes an
        // attempt.
        attemptNow = true;
    }
    RetryExit(record);
    return 0;
}
