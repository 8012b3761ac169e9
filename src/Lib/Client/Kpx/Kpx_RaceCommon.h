// What the gateway race and the direct-path race share: the slot of a record, the decision after the legs' ends,
// socket fields taken by atomic exchange, and the legs' failure breadcrumbs. Internal to the KPX client.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "Lib/Client/Kpx/Kpx_Race.h"

struct KpxSock;

namespace kpx_race {

inline constexpr SOCKET kNoSocket = INVALID_SOCKET;

inline bool IsValidSocket(SOCKET socket) { return socket != 0 && socket != INVALID_SOCKET; }

// Takes a socket field that another thread may close too: the field reads -1 afterwards.
inline SOCKET TakeSocket(SOCKET& field) { return std::atomic_ref<SOCKET>(field).exchange(kNoSocket); }

// Takes the field and closes the socket that it held (the TLS close); true when there was one.
bool CloseTaken(SOCKET& field);

inline std::int32_t LoadResult(const std::int32_t& result) {
    return std::atomic_ref<const std::int32_t>(result).load();
}
inline void StoreResult(std::int32_t& result, std::int32_t value) {
    std::atomic_ref<std::int32_t>(result).store(value);
}
inline HANDLE LoadHandle(HANDLE& handle) { return std::atomic_ref<HANDLE>(handle).load(); }
inline void StoreHandle(HANDLE& handle, HANDLE value) { std::atomic_ref<HANDLE>(handle).store(value); }

// The slot of a record's connection number; null when the record has no valid number.
ParallelConnectInfo* SlotOf(KpxSock* record);
std::uint16_t ConnectionNumber(const KpxSock* record);

// Which leg a race keeps, decided after the first leg ended (and, when neither had connected, after the one that
// could still connect ended too).
enum class Kept { kNone, kUdt, kTcp };
enum class Outcome { kNone, kBoth, kUdtOnly, kTcpOnly, kUdtDelayed, kTcpDelayed };
struct RaceDecision {
    Kept kept = Kept::kNone;
    Outcome outcome = Outcome::kNone;
    bool errorChosen = false;
    std::uint32_t error = 0;
};

// Fills the slot, starts both legs (suspended, so that each sees the other's handle), waits and decides. A leg
// that cannot start leaves its handle 0.
RaceDecision RunRace(ParallelConnectInfo& slot, KpxSock* record, std::uint64_t addressLength,
                     LPTHREAD_START_ROUTINE udtLeg, LPTHREAD_START_ROUTINE tcpLeg);

// Closes a thread handle field of the slot and zeroes it.
void CloseThreadField(HANDLE& field);

// Starts a detached thread on the record, which holds a reference on it until it ends; false when it could not
// start.
bool StartDetached(LPTHREAD_START_ROUTINE procedure, KpxSock* record);

// Failure breadcrumbs of a leg attempt, chosen by the Winsock error: the two fixed texts and the "%s" form.
struct LegFailureTexts {
    const char* invalidArgument;  // 10022
    const char* wouldBlock;       // 10035
    const char* otherFormat;      // "%s": the system's text of the error
};
void AddLegFailure(const LegFailureTexts& texts, std::uint32_t error);

// One connect attempt of a leg through `connect`(): a failure (-1) keeps the socket error in `lastError` and leaves
// the leg's breadcrumb.
template <typename Connect>
std::int32_t AttemptLeg(std::uint32_t& lastError, const LegFailureTexts& texts, Connect&& connect) {
    const std::int32_t result = connect();
    if (result == -1) {
        lastError = static_cast<std::uint32_t>(::WSAGetLastError());
        AddLegFailure(texts, lastError);
    }
    return result;
}

// The end of a race in which both legs started and neither connected: both thread handles and both sockets go.
struct LostRaceTexts {
    const char* bothFailed;
    const char* tcpSocketClosed;
    const char* udtSocketClosed;
};
void CloseLostRace(ParallelConnectInfo& slot, SOCKET& tcpSocket, SOCKET& udtSocket, const LostRaceTexts& texts);

// The detached end of a TCP leg that lost to UDT: waits for the leg's thread, then closes its handle and `tcpSocket`.
void AwaitTcpLegAndClose(KpxSock* record, SOCKET& tcpSocket);

// Whether the TCP leg of the slot still runs, for the UDT leg's retry loop.
bool TcpLegRunning(ParallelConnectInfo& slot);

// Breadcrumb of the race, with the race's trace prefixes.
void RaceBreadCrumb(const char* text);

}  // namespace kpx_race
