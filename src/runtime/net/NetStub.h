// Hooks of the network stack for services of the session engine that this system does not have: its queues,
// trace, event log, dummy traffic and the reliable UDP transport. Each answers at once with a fixed result, and the
// callers in the proxy, TLS and KPX code are written for exactly these results. The engine lock hooks are real:
// the race, timer and reconnect threads share the lists that they guard.
//
// The hooks sit in an object file of their own and have C names, so that a test can replace one at link time
// (-Wl,--wrap=NetStub_HpcQueueFirst). Any thread may call them.
#pragma once

#include <windows.h>

#include <cstdint>

// An engine lock: recursive, made on first use, so a zero-filled lock is ready to be created or taken.
// It lives inside the record that it guards; NetStub_LockDelete ends it with that record.
struct NetLock {
    INIT_ONCE once;
    CRITICAL_SECTION section;
};

// The network stack writes its readable trace lines only while this is nonzero; nothing in this system sets it.
extern std::uint32_t g_netTraceLevel;

extern "C" {
// Engine locks (kind 2 for the KPX connection records). Acquire and release answer 0.
void NetStub_LockCreate(NetLock* lock, const char* name, std::uint32_t kind);
std::uint32_t NetStub_LockAcquire(NetLock* lock, const char* tag);
std::uint32_t NetStub_LockRelease(NetLock* lock);
void NetStub_LockDelete(NetLock* lock);

// Readable trace: module name ("QEL_ENG", "VLMPROXY"), source file, line, function, format and values.
std::uint32_t NetStub_TraceCheck(const char* module, std::uint32_t flags);
std::uint32_t NetStub_TraceRegister(const char* module);
std::uint32_t NetStub_TraceParseFormat(const char* format, ...);
void NetStub_TraceWrite(const char* module, const char* file, int line, const char* function, const char* format, ...);

// Event log of the engine.
void NetStub_EventLog3(std::uint32_t eventId, std::uint32_t value, std::uint32_t word, const char* text);
void NetStub_EventLog4(std::uint32_t eventId, std::uint32_t value, std::uint32_t word1, std::uint32_t word2,
                       const char* text);

// Messages to the engine above.
void NetStub_PostEngineMessage(std::uint32_t message, std::uintptr_t value);
void NetStub_PostEngineMessageEx(std::uint32_t message, std::uintptr_t value, std::uintptr_t extra);
std::uint32_t NetStub_ReportActivity(std::uint32_t kind, std::uint32_t flags, std::uint32_t status,
                                     std::uint16_t connection);
std::uint32_t NetStub_NotifyChannel(std::uint16_t notifyValue, std::uint32_t detail);
std::uint32_t NetStub_PollWakeup(std::uint32_t value);

// Transport queues of the engine: the pool has no entry and every queue reads empty.
void* NetStub_HpcQueueAlloc();
void* NetStub_HpcQueueFirst(void* queue);
std::uint32_t NetStub_HpcQueueSignal(void* queue);
std::uint32_t NetStub_HpcQueueRemove(void* queue, void* entry, std::uint32_t* becameNotFull);

std::uint32_t NetStub_IsSecureTransportForced();
// Answers 0 and leaves the list null: no reconnect address is known.
std::uint32_t NetStub_LookupReconnectAddress(std::uint16_t connection, const void* driverSettings, std::uint16_t port,
                                             void** addressList);

// Dummy traffic of a direct-path attempt (argument: the KPX connection record); answers 1.
std::uint32_t NetStub_StartDummyTraffic(void* kpxSocket);
std::uint32_t NetStub_WaitDummyDataReader(void* kpxSocket);
// The thread procedures of the dummy traffic (argument the KPX connection record); they return at once.
DWORD WINAPI NetStub_DummySendThread(void* kpxSocket);
DWORD WINAPI NetStub_DummyReceiveThread(void* kpxSocket);
// The dummy send and receive threads: thread procedures that return 0 at once.
DWORD WINAPI NetStub_Nop1(void* kpxSocket);
DWORD WINAPI NetStub_Nop2(void* kpxSocket);

// The reliable UDP transport, which this system does not have.
void Udt_SetCommonName(const char* commonName);
void Udt_SetProtocolVersion(std::uint32_t versionMask);
void Udt_Configure(std::uintptr_t udt, std::uint32_t option);
const char* Udt_GetCipherSuiteName(std::uintptr_t udt);
const char* Udt_GetProtocolVersionName(std::uintptr_t udt);
std::int32_t Udt_GetPeerName(std::uintptr_t udt, void* address, std::int32_t* length);
std::uint32_t Udt_GetSessionBitStrength(std::uintptr_t udt);
std::int32_t Udt_GetLingerOption(std::uintptr_t udt, std::uint16_t* on, std::uint16_t* seconds);
std::int32_t Udt_SetLingerOption(std::uintptr_t udt, std::uint16_t on, std::uint16_t seconds);
std::int32_t Udt_GetSockName(std::uintptr_t udt, void* address, std::int32_t* length);
std::uintptr_t Udt_GetDescriptor(std::uintptr_t udt);
std::int32_t Udt_ConnectTo(std::uintptr_t udt, std::uintptr_t socket);
}

// Writes one readable trace line of the network stack through the hook, only while the trace level is set.
#define NET_TRACE(module, ...)                                                                             \
    do {                                                                                                   \
        if (g_netTraceLevel != 0) NetStub_TraceWrite((module), __FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (false)
