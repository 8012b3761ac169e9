// The instance's address and session objects: the engine sessions of a control, which one is current, their
// states and the routing of their events. Session id 0 names the current session; when there is none, an entry
// that needs a session answers 129.
//
// Used on the host's apartment thread and, under the launch lock, by the SDK's callback threads; no lock here.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "qco/platform/ClientNet.h"
#include "runtime/Status.h"

class CQCOPlatSess;

// The platform side of the address object: the local machine's host name and resolved addresses.
class CQCOPlatAddr {
public:
    explicit CQCOPlatAddr(QcoInstance owner) : instance(owner) {}
    virtual ~CQCOPlatAddr();
    CQCOPlatAddr(const CQCOPlatAddr&) = delete;
    CQCOPlatAddr& operator=(const CQCOPlatAddr&) = delete;

    QcoInstance instance;
    ClientNetRecord net{};
};
static_assert(sizeof(CQCOPlatAddr) == 288);

// The address object: what the control asks about this machine's network name and addresses.
class CQCOAddr {
public:
    explicit CQCOAddr(QcoInstance owner) : instance(owner) {}
    virtual ~CQCOAddr();
    CQCOAddr(const CQCOAddr&) = delete;
    CQCOAddr& operator=(const CQCOAddr&) = delete;

    QcoInstance instance;
    CQCOPlatAddr* plat = nullptr;
};
static_assert(sizeof(CQCOAddr) == 24);

class CQCOSess {
public:
    explicit CQCOSess(QcoInstance owner) : instance(owner) {}
    virtual ~CQCOSess();
    CQCOSess(const CQCOSess&) = delete;
    CQCOSess& operator=(const CQCOSess&) = delete;

    std::uint64_t Current() const { return current; }
    std::uint32_t TakeSessionNumber() { return nextSession++; }
    std::uint32_t TakeCommandNumber() { return nextCommand++; }
    void ResetCounters() {
        current = 0;
        nextSession = 1;
        nextCommand = 1;
    }
    // The removal and the switch of the current session (QcoSess_RemoveSession, QcoSess_SwitchTo).
    QcoStatus RemoveSession(std::uint64_t session);
    QcoStatus SwitchTo(std::uint64_t session);

    // One member per operation of the platform session object, each answering 11 without one.
    QcoStatus QueueEvent(std::uint64_t session, std::uint32_t code, const void* data, std::uint32_t size);
    QcoStatus AddSession(std::uint64_t session, std::uint32_t engineId, std::uint32_t kind);
    QcoStatus ReattachById(const char* id);
    QcoStatus CacheSession(const char* id);
    QcoStatus DisconnectSessions(const char* group, std::uint64_t command);
    QcoStatus LogoffSessions(const char* group, std::uint64_t command);
    QcoStatus OnSessionEvent(std::uint32_t code, const void* data, std::uint32_t size);
    QcoStatus GetSessionGuid(std::uint64_t session, GUID* guid);
    QcoStatus GetEngineSessionId(std::uint64_t session, std::uint32_t* id);
    QcoStatus SetEngineSessionId(std::uint64_t session, std::uint32_t id);
    QcoStatus GetLaunchTag(std::uint64_t session, std::uint32_t* id);
    QcoStatus SetLaunchTag(std::uint64_t session, std::uint32_t id);
    QcoStatus GetCachedSessionCount(std::uint32_t* count);
    QcoStatus GetPrimaryState(std::uint64_t session, std::uint32_t* state);
    QcoStatus SetPrimaryState(std::uint64_t session, std::uint32_t state);
    QcoStatus GetSecondaryState(std::uint64_t session, std::uint32_t* state);
    QcoStatus SetSecondaryState(std::uint64_t session, std::uint32_t state);
    QcoStatus GetSessionGroupCount(const char* group, std::uint32_t* count);
    QcoStatus GetSerializedSize(std::uint32_t* size);
    QcoStatus GetHeadlessSecurityFlags(std::uint32_t* flags);
    QcoStatus SetHeadlessSecurityFlags(std::uint32_t flags);
    QcoStatus GetHeadlessInterface(void** object);
    QcoStatus GetSessionCount(std::uint32_t* count);
    QcoStatus FindByEngineSessionId(std::uint32_t id, std::uint64_t* session);
    QcoStatus FindByLaunchTag(std::uint32_t id, std::uint64_t* session);
    QcoStatus GetSessionHandleByIndex(std::uint32_t index, std::uint64_t* session);
    QcoStatus GetEngineWindow(std::uint64_t session, std::uint64_t* window);
    QcoStatus SetSessionWindow(std::uint64_t session, std::uint64_t window);
    QcoStatus IsSessionAttached(const char* id, BOOL* answer);
    QcoStatus IsSessionDetached(const char* id, BOOL* answer);
    QcoStatus IsSessionRunning(const char* id, BOOL* answer);
    // 11 without a platform object, else 0 with `present` telling whether the session is listed.
    QcoStatus HasSession(std::uint64_t session, bool* present);
    QcoStatus Serialize(void* buffer, std::uint32_t size);
    QcoStatus Deserialize(const void* buffer, std::uint32_t size);
    QcoStatus SetSessionId(const char* id);
    QcoStatus SetSessionGroupId(const char* group);
    QcoStatus CacheOnRelease();
    QcoStatus ReattachOnLoad();

    QcoInstance instance;
    CQCOPlatSess* plat = nullptr;
    std::uint64_t current = 0;
    std::uint32_t nextSession = 1;
    std::uint32_t nextCommand = 1;
};

namespace QcoCode {
inline constexpr QcoStatus kAlreadyCurrent = 132;
}  // namespace QcoCode

// Kinds of session record.
inline constexpr std::uint32_t kSessionEmbedded = 1;
inline constexpr std::uint32_t kSessionStandAlone = 2;

CQCOSess* QcoSess_Create(QcoInstance instance);
std::uint32_t QcoSess_Destroy(QcoInstance instance);
CQCOAddr* QcoAddr_Create(QcoInstance instance);
std::uint32_t QcoAddr_Destroy(QcoInstance instance);

// The new session id, or 0 when no record was made (the number is spent all the same).
std::uint64_t QcoSess_NewSessionRecord(QcoInstance instance, std::uint32_t engineSessionId, std::uint32_t kind);
QcoStatus QcoSess_SwitchTo(QcoInstance instance, std::uint64_t session);
// The platform session object of an instance's session object; null when either is missing.
CQCOPlatSess* QcoSess_GetPlat(QcoInstance instance);
// The texts (of `texts`, a record copy) and the launch data that a restore on another thread took from a kept
// session: they are held, under the session lock, for the instance's own thread, which takes them into the instance
// at its next connect, at its first write of them, or at once by a posted hand-over; the newest restore wins, and a
// write after it wins over it. Takes both blocks, also on failure.
QcoStatus QcoSess_HandOverRestore(QcoInstance instance, QcoInstanceRecord* texts, char* data, std::uint32_t size,
                                  std::uint32_t inMemory);
// On the instance's own thread: takes a handed-over restore into the instance, if one waits.
void QcoSess_TakeRestore(QcoInstance instance);
// The texts of a restore that waits for the instance's own thread, or null; the caller holds the session lock.
QcoInstanceRecord* QcoSess_WaitingTexts(QcoInstance instance);
// Launch data written while a restore waits replaces the restore's: the waiting restore gets a copy of `data`
// (nothing for null), so that the newer write wins when the own thread takes it. True when nothing waits or the copy
// was made; false, changing nothing, when there is no memory for it. The caller holds the session lock.
bool QcoSess_ReplaceWaitingLaunchData(QcoInstance instance, const char* data, std::uint32_t size);
QcoStatus QcoSwitchSession(QcoInstance instance, std::uint64_t session);
QcoStatus QcoGetSessionCount(QcoInstance instance, std::uint32_t* count);
QcoStatus QcoGetSessionHandle(QcoInstance instance, std::uint64_t* session);
QcoStatus QcoGetSessionHandleByIndex(QcoInstance instance, std::uint32_t index, std::uint64_t* session);

QcoStatus QcoSess_GetRunning(QcoInstance instance, std::uint64_t session, std::uint32_t* value);
QcoStatus QcoSess_SetRunning(QcoInstance instance, std::uint64_t session, std::uint32_t value);
QcoStatus QcoSess_GetConnected(QcoInstance instance, std::uint64_t session, std::uint32_t* value);
QcoStatus QcoSess_SetConnected(QcoInstance instance, std::uint64_t session, std::uint32_t value);
std::uint64_t QcoSess_GetCurrentId(QcoInstance instance);
std::uint32_t QcoSess_GetEngineHandle(QcoInstance instance, std::uint64_t session);
std::uint32_t QcoSess_GetLeaseId(QcoInstance instance, std::uint64_t session);
QcoStatus QcoSess_SetEngineId(QcoInstance instance, std::uint64_t session, std::uint32_t id);
QcoStatus QcoSess_SetLeaseId(QcoInstance instance, std::uint64_t session, std::uint32_t id);
std::uint64_t QcoSess_FindByEngineId(QcoInstance instance, std::uint32_t id);
std::uint64_t QcoSess_FindByLeaseId(QcoInstance instance, std::uint32_t id);
QcoStatus QcoSess_GetEngineWindow(QcoInstance instance, std::uint64_t session, std::uint64_t* window);
QcoStatus QcoSess_SetEngineWindow(QcoInstance instance, std::uint64_t session, std::uint64_t window);
void* QcoSess_GetConfigManager(QcoInstance instance);
QcoStatus QcoSess_SetConfigManager(QcoInstance instance, void* manager);
void* QcoSess_GetLaunchFileHandle(QcoInstance instance);
QcoStatus QcoSess_SetLaunchFileHandle(QcoInstance instance, void* handle);

// Fans the event out at once for the current session; for another one fires event 34 and keeps the event in
// that session's queue until it becomes current.
QcoStatus QcoSess_RouteEvent(QcoInstance instance, std::uint64_t session, std::uint32_t code, const void* data,
                             std::uint32_t size);
QcoStatus QcoSess_OnEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size);
void QcoSess_FireIdEvent(QcoInstance instance, std::uint32_t code, std::uint64_t value);
QcoStatus QcoSess_FireLeaseEvent(QcoInstance instance, std::uint32_t code, std::uint32_t leaseId, std::int32_t status);
QcoStatus QcoSess_RemoveSession(QcoInstance instance, std::uint64_t session);
QcoStatus QcoSess_CacheOnRelease(QcoInstance instance);
QcoStatus QcoSess_ReattachOnLoad(QcoInstance instance);
QcoStatus QcoSess_GetSnapshotSize(QcoInstance instance, std::uint32_t* size);
QcoStatus QcoSess_WriteSnapshot(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written);
QcoStatus QcoSess_RestoreSnapshot(QcoInstance instance, const void* buffer, std::uint32_t size);
// Whether the session part of an image would be taken whole, before anything is restored.
QcoStatus QcoSess_CheckSnapshot(const void* buffer, std::uint32_t size);

// The machine's network name and addresses: 0; 41 when the buffer is too small (the length needed is given); 11
// without address object.
QcoStatus QcoGetClientNetworkName(QcoInstance instance, char* buffer, std::uint32_t size, std::uint32_t* length);
QcoStatus QcoGetClientAddressCount(QcoInstance instance, std::uint32_t* count);
QcoStatus QcoGetClientAddress(QcoInstance instance, std::uint32_t index, char* buffer, std::uint32_t size,
                              std::uint32_t* length);

// Group commands: the command number is spent and written out whatever happens; a failure fires event 30 or 32.
QcoStatus QcoDisconnectSessions(QcoInstance instance, const char* group, std::uint64_t* command);
QcoStatus QcoLogoffSessions(QcoInstance instance, const char* group, std::uint64_t* command);
QcoStatus QcoGetSessionGroupCount(QcoInstance instance, const char* group, std::uint32_t* count);
// The connection-lease launch: 11 without instance, 10 without text.
QcoStatus QcoLaunchLease(QcoInstance instance, const char* leaseJson);
