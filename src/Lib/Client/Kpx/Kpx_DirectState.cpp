// What the direct path keeps process-wide and per record: the reconnect settings that a direct connection leaves,
// and the clean-up of the record's direct-path data.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "runtime/net/NetStub.h"

// Zero-filled until setReconnectSettings first runs. There is one copy for the process, so a later
// direct connection replaces what an earlier one left.
KpxReconnectSettings g_kpxReconnectSettings = {};
std::uint32_t g_kpxZntDirectPolicyValue = 0;

namespace {

constexpr const char* kTraceModule = "QEL_ENG";

void FreeList(ZntDirectIpEntry* entry) {
    while (entry != nullptr) {
        // Read before the free, since the link lives inside the block being released.
        ZntDirectIpEntry* next = entry->pNext;
        std::free(entry);
        entry = next;
    }
}

// The exchange hands the handle to one caller only, so a repeated or concurrent call finds null
// and closes nothing twice.
void CloseHandleField(HANDLE& field) {
    const HANDLE handle = std::atomic_ref<HANDLE>(field).exchange(nullptr);
    if (handle != nullptr) ::CloseHandle(handle);
}

}  // namespace

// Resetting the phase also sends isParallelConnectEnabled back to the process-wide UDP settings.
// The record's address lists and thread are left alone; cleanupZntDirectData releases those.
void clearZntDirectStates(KpxSock* record) {
    record->zntDirectPhase = ZntDirectPhase::kNone;
    Proxy_SetZntDirectAddress(0, nullptr, 0, 0);
    setCachedGatewayInfo();
}

void setCachedGatewayInfo() {
    // In one step: another session's direct path may set or restore the relay at the same moment.
    if (SslASock_RestoreCachedSSLGatewayInfo() == 0) {
        NET_TRACE(kTraceModule, "setCachedGatewayInfo : Failed to get original Gateway Info");
    }
}

// May be called again, since the fields are nulled as they are released. It must not run on the
// attempt thread itself, which would then wait for its own end.
void cleanupZntDirectData(KpxSock* record) {
    if (record == nullptr) return;
    // The attempt thread reads the data that this frees: stop it and wait for it first.
    if (const HANDLE thread = std::atomic_ref<HANDLE>(record->hZntDirectThread).load(); thread != nullptr) {
        ::EnterCriticalSection(&record->zntDirectLock);
        // Set under the lock that the attempt holds when reading it. The lock is released before
        // the wait, or the attempt could block on it and never finish.
        record->fZntDirectAbort = 1;
        ::LeaveCriticalSection(&record->zntDirectLock);
        ::WaitForSingleObject(thread, INFINITE);
    }
    if (ZntDirectData* data = std::atomic_ref<ZntDirectData*>(record->pKpxZntDirectData).exchange(nullptr)) {
        FreeList(data->pPrivateIpList);
        FreeList(data->pPublicIpList);
        std::free(data);
    }
    for (HANDLE& handle : record->dummyThreads) CloseHandleField(handle);
    CloseHandleField(record->hZntDirectThread);
}

// Call it while the record still has its direct-path data; after the clean-up the host name would
// be left empty.
std::uint32_t setReconnectSettings(KpxSock* record) {
    KpxReconnectSettings& settings = g_kpxReconnectSettings;
    std::memcpy(&settings.address, &record->zntDirectInfo.peerAddr, sizeof(settings.address));
    settings.hostName[0] = '\0';
    if (const ZntDirectData* data = record->pKpxZntDirectData; data != nullptr) {
        const std::size_t length = ::strnlen(data->hostName, sizeof(data->hostName));
        // Leaves room for the terminator: a 259-character name is kept whole, while 260 bytes
        // without a terminator are cut to 259.
        const std::size_t kept = length < sizeof(settings.hostName) - 1 ? length : sizeof(settings.hostName) - 1;
        std::memcpy(settings.hostName, data->hostName, kept);
        settings.hostName[kept] = '\0';
    }
    settings.port = record->zntDirectInfo.port;
    settings.portCopy = record->zntDirectInfo.port;
    g_kpxZntDirectVersion = record->zntDirectVersion;
    NET_TRACE(kTraceModule, "FQDN of QVD connected via ZNT Direct is %s", settings.hostName);
    return NetStub_ReportActivity(2, 0, 0, 0);
}

// Until the direct path is connected the process-wide UDP settings decide; afterwards the record's
// own version and text do. The match is exact, so "preferred" in lower case gives 0.
std::uint32_t isParallelConnectEnabled(KpxSock* record) {
    if (Kpx_IsActive() == 0) return 0;
    if (record->zntDirectPhase != ZntDirectPhase::kConnected) {
        return TransportInterface_IsUdpEnabled() != 0 && TransportInterface_GetUdpFlag() != 0 ? 1 : 0;
    }
    return record->zntDirectVersion == 1 && std::strcmp(record->zntOverUdpText, "Preferred") == 0 ? 1 : 0;
}
