// The hooks answer at once; see NetStub.h for why each result is what it is.
#include "runtime/net/NetStub.h"

std::uint32_t g_netTraceLevel = 0;

namespace {

BOOL CALLBACK InitializeLock(INIT_ONCE* /*once*/, void* lock, void** /*context*/) {
    // Critical sections are recursive: the KPX callbacks take the record lock again on the same thread.
    ::InitializeCriticalSection(&static_cast<NetLock*>(lock)->section);
    return TRUE;
}

CRITICAL_SECTION* Ready(NetLock* lock) {
    ::InitOnceExecuteOnce(&lock->once, InitializeLock, lock, nullptr);
    return &lock->section;
}

constexpr const char* kUnknown = "Unknown";

}  // namespace

extern "C" {

void NetStub_LockCreate(NetLock* lock, const char* /*name*/, std::uint32_t /*kind*/) {
    if (lock != nullptr) Ready(lock);
}

std::uint32_t NetStub_LockAcquire(NetLock* lock, const char* /*tag*/) {
    if (lock != nullptr) ::EnterCriticalSection(Ready(lock));
    return 0;
}

std::uint32_t NetStub_LockRelease(NetLock* lock) {
    if (lock != nullptr) ::LeaveCriticalSection(Ready(lock));
    return 0;
}

void NetStub_LockDelete(NetLock* lock) {
    if (lock == nullptr) return;
    BOOL pending = FALSE;
    // Only a lock that was made has a section to delete.
    if (::InitOnceBeginInitialize(&lock->once, INIT_ONCE_CHECK_ONLY, &pending, nullptr) && !pending) {
        ::DeleteCriticalSection(&lock->section);
    }
    ::InitOnceInitialize(&lock->once);
}

std::uint32_t NetStub_TraceCheck(const char* /*module*/, std::uint32_t /*flags*/) { return 0; }
std::uint32_t NetStub_TraceRegister(const char* /*module*/) { return 0; }
std::uint32_t NetStub_TraceParseFormat(const char* /*format*/, ...) { return 0; }
void NetStub_TraceWrite(const char* /*module*/, const char* /*file*/, int /*line*/, const char* /*function*/,
                        const char* /*format*/, ...) {}

void NetStub_EventLog3(std::uint32_t /*eventId*/, std::uint32_t /*value*/, std::uint32_t /*word*/,
                       const char* /*text*/) {}
void NetStub_EventLog4(std::uint32_t /*eventId*/, std::uint32_t /*value*/, std::uint32_t /*word1*/,
                       std::uint32_t /*word2*/, const char* /*text*/) {}

void NetStub_PostEngineMessage(std::uint32_t /*message*/, std::uintptr_t /*value*/) {}
void NetStub_PostEngineMessageEx(std::uint32_t /*message*/, std::uintptr_t /*value*/, std::uintptr_t /*extra*/) {}
std::uint32_t NetStub_ReportActivity(std::uint32_t /*kind*/, std::uint32_t /*flags*/, std::uint32_t /*status*/,
                                     std::uint16_t /*connection*/) {
    return 0;
}
std::uint32_t NetStub_NotifyChannel(std::uint16_t /*notifyValue*/, std::uint32_t /*detail*/) { return 0; }
std::uint32_t NetStub_PollWakeup(std::uint32_t /*value*/) { return 0; }

void* NetStub_HpcQueueAlloc() { return nullptr; }
void* NetStub_HpcQueueFirst(void* /*queue*/) { return nullptr; }
std::uint32_t NetStub_HpcQueueSignal(void* /*queue*/) { return 0; }
std::uint32_t NetStub_HpcQueueRemove(void* /*queue*/, void* /*entry*/, std::uint32_t* /*becameNotFull*/) { return 0; }

std::uint32_t NetStub_IsSecureTransportForced() { return 0; }
std::uint32_t NetStub_LookupReconnectAddress(std::uint16_t /*connection*/, const void* /*driverSettings*/,
                                             std::uint16_t /*port*/, void** addressList) {
    if (addressList != nullptr) *addressList = nullptr;
    return 0;
}

std::uint32_t NetStub_StartDummyTraffic(void* /*kpxSocket*/) { return 1; }
std::uint32_t NetStub_WaitDummyDataReader(void* /*kpxSocket*/) { return 1; }
DWORD WINAPI NetStub_DummySendThread(void* /*kpxSocket*/) { return 0; }
DWORD WINAPI NetStub_DummyReceiveThread(void* /*kpxSocket*/) { return 0; }
DWORD WINAPI NetStub_Nop1(void* /*kpxSocket*/) { return 0; }
DWORD WINAPI NetStub_Nop2(void* /*kpxSocket*/) { return 0; }

void Udt_SetCommonName(const char* /*commonName*/) {}
void Udt_SetProtocolVersion(std::uint32_t /*versionMask*/) {}
void Udt_Configure(std::uintptr_t /*udt*/, std::uint32_t /*option*/) {}
const char* Udt_GetCipherSuiteName(std::uintptr_t /*udt*/) { return kUnknown; }
const char* Udt_GetProtocolVersionName(std::uintptr_t /*udt*/) { return kUnknown; }
std::int32_t Udt_GetPeerName(std::uintptr_t /*udt*/, void* /*address*/, std::int32_t* /*length*/) { return 0; }
std::uint32_t Udt_GetSessionBitStrength(std::uintptr_t /*udt*/) { return 0; }
std::int32_t Udt_GetLingerOption(std::uintptr_t /*udt*/, std::uint16_t* /*on*/, std::uint16_t* /*seconds*/) {
    return 0;
}
std::int32_t Udt_SetLingerOption(std::uintptr_t /*udt*/, std::uint16_t /*on*/, std::uint16_t /*seconds*/) { return 0; }
std::int32_t Udt_GetSockName(std::uintptr_t /*udt*/, void* /*address*/, std::int32_t* /*length*/) { return 0; }
std::uintptr_t Udt_GetDescriptor(std::uintptr_t /*udt*/) { return 0; }
std::int32_t Udt_ConnectTo(std::uintptr_t /*udt*/, std::uintptr_t /*socket*/) { return 0; }

}  // extern "C"
