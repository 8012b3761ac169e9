#include "Lib/Client/Kpx/Kpx_RaceCommon.h"

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Pal/Win32/Pal_Win32_Thread.h"
#include "runtime/Format.h"

namespace kpx_race {

bool CloseTaken(SOCKET& field) {
    const SOCKET socket = TakeSocket(field);
    if (!IsValidSocket(socket)) return false;
    SslASock_CloseSocket(socket);
    return true;
}

std::uint16_t ConnectionNumber(const KpxSock* record) {
    return record->pConnContext != nullptr ? record->pConnContext->connection : 0;
}

ParallelConnectInfo* SlotOf(KpxSock* record) {
    const std::uint16_t number = ConnectionNumber(record);
    return number < kKpxRaceSlots ? &record->raceSlot : nullptr;
}

void CloseThreadField(HANDLE& field) {
    const HANDLE handle = std::atomic_ref<HANDLE>(field).exchange(nullptr);
    if (handle != nullptr) ::CloseHandle(handle);
}

bool StartDetached(LPTHREAD_START_ROUTINE procedure, KpxSock* record) {
    const HANDLE thread = Kpx_StartRecordThread(procedure, record);
    if (thread == nullptr) return false;
    ::CloseHandle(thread);
    return true;
}

bool TcpLegRunning(ParallelConnectInfo& slot) {
    const HANDLE tcp = LoadHandle(slot.hTcpThread);
    if (tcp == nullptr) return false;
    return ::WaitForSingleObject(tcp, 0) == WAIT_TIMEOUT;
}

void RaceBreadCrumb(const char* text) { Kpx_BreadCrumb("PQX-POSTLAUNCH::", "SessionLaunch:", text); }

void AddLegFailure(const LegFailureTexts& texts, std::uint32_t error) {
    if (error == WSAEINVAL) {
        RaceBreadCrumb(texts.invalidArgument);
    } else if (error == WSAEWOULDBLOCK) {
        RaceBreadCrumb(texts.wouldBlock);
    } else {
        char* systemText = GetSystemErrorText(error);
        char line[512];
        FormatBounded(line, texts.otherFormat, systemText != nullptr ? systemText : "");
        if (systemText != nullptr) ::LocalFree(systemText);
        RaceBreadCrumb(line);
    }
}

void CloseLostRace(ParallelConnectInfo& slot, SOCKET& tcpSocket, SOCKET& udtSocket, const LostRaceTexts& texts) {
    RaceBreadCrumb(texts.bothFailed);
    CloseThreadField(slot.hUdtThread);
    CloseThreadField(slot.hTcpThread);
    if (CloseTaken(tcpSocket)) RaceBreadCrumb(texts.tcpSocketClosed);
    if (CloseTaken(udtSocket)) RaceBreadCrumb(texts.udtSocketClosed);
}

void AwaitTcpLegAndClose(KpxSock* record, SOCKET& tcpSocket) {
    ParallelConnectInfo* slot = SlotOf(record);
    if (slot == nullptr) return;
    const HANDLE tcp = LoadHandle(slot->hTcpThread);
    if (tcp == nullptr) return;
    ::WaitForSingleObject(tcp, INFINITE);
    CloseThreadField(slot->hTcpThread);
    CloseTaken(tcpSocket);
}

namespace {

// A leg reads its record until it ends, which can be long after the race decided: it holds a reference on it.
HANDLE StartSuspended(LPTHREAD_START_ROUTINE procedure, ParallelConnectInfo& slot, KpxSock* record) {
    return Kpx_StartRecordThread(procedure, record, CREATE_SUSPENDED, nullptr, &slot);
}

bool Connected(const std::int32_t& result) { return LoadResult(result) == 0; }

}  // namespace

RaceDecision RunRace(ParallelConnectInfo& slot, KpxSock* record, std::uint64_t addressLength,
                     LPTHREAD_START_ROUTINE udtLeg, LPTHREAD_START_ROUTINE tcpLeg) {
    slot.pKpxSock = record;
    slot.addrLen = addressLength;
    StoreResult(slot.udtResult, -1);
    StoreResult(slot.tcpResult, -1);
    StoreHandle(slot.hUdtThread, nullptr);
    StoreHandle(slot.hTcpThread, nullptr);
    slot.udtLastError = 0;
    slot.tcpLastError = 0;

    // Both legs are made before either runs: a UDT leg whose first attempt fails must already see the TCP leg.
    const HANDLE udt = StartSuspended(udtLeg, slot, record);
    const HANDLE tcp = StartSuspended(tcpLeg, slot, record);
    StoreHandle(slot.hUdtThread, udt);
    StoreHandle(slot.hTcpThread, tcp);
    if (udt != nullptr) ::ResumeThread(udt);
    if (tcp != nullptr) ::ResumeThread(tcp);

    RaceDecision decision;
    if (udt == nullptr && tcp == nullptr) return decision;
    if (udt != nullptr && tcp != nullptr) {
        const HANDLE legs[2] = {udt, tcp};
        ::WaitForMultipleObjects(2, legs, FALSE, INFINITE);
    } else {
        ::WaitForSingleObject(udt != nullptr ? udt : tcp, INFINITE);
    }

    // First look.
    if (udt != nullptr && tcp != nullptr && Connected(slot.udtResult) && Connected(slot.tcpResult)) {
        decision.kept = Kept::kUdt;
        decision.outcome = Outcome::kBoth;
        return decision;
    }
    if (tcp == nullptr || udt == nullptr) return decision;
    if (Connected(slot.udtResult)) {
        decision.kept = Kept::kUdt;
        decision.outcome = Outcome::kUdtOnly;
        return decision;
    }
    if (Connected(slot.tcpResult)) {
        decision.kept = Kept::kTcp;
        decision.outcome = Outcome::kTcpOnly;
        return decision;
    }

    // Second look: the UDT leg ends only connected or after the TCP leg, so a TCP leg that has not connected means
    // the UDT leg is the one to wait for.
    decision.errorChosen = true;
    if (!Connected(slot.tcpResult)) {
        ::WaitForSingleObject(udt, INFINITE);
        if (Connected(slot.udtResult)) {
            decision.kept = Kept::kUdt;
            decision.outcome = Outcome::kUdtDelayed;
        }
        decision.error = slot.udtLastError;
    } else {
        ::WaitForSingleObject(tcp, INFINITE);
        if (Connected(slot.tcpResult)) {
            decision.kept = Kept::kTcp;
            decision.outcome = Outcome::kTcpDelayed;
        }
        decision.error = slot.tcpLastError;
    }
    return decision;
}

}  // namespace kpx_race
