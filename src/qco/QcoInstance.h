// The client-object instance: one per control, for the control's whole life.
//
// The instance holds the control's identity and paths, the state flags that decide whether a launch may start, the
// last error codes, the callback block into the control and the sub-objects (two property stores, the display
// record, the notification list, the timer list, the enumeration list, the address and session objects). It is
// used on the host's apartment thread and, under the launch lock, by the engine's callback threads. The process-wide
// connect mutex is taken before the launch lock; the busy lock guards only the busy count.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

namespace qco {

// Connect blockers: while a bit is set, QcoInst_TryConnect answers its code.
inline constexpr std::uint32_t kBlockNoLaunchFile = 1;
inline constexpr std::uint32_t kBlockLaunched = 2;
inline constexpr std::uint32_t kBlockInitialProps = 4;
inline constexpr std::uint32_t kBlockNotDisplayed = 8;
inline constexpr std::uint32_t kBlockConnected = 16;
inline constexpr std::uint32_t kBlockLoadPending = 32;
inline constexpr std::uint32_t kBlockLaunching = 64;
inline constexpr std::uint32_t kBlockAll = 127;

// State selectors of QcoInst_GetState / QcoInst_SetState.
enum StateSelector : std::uint32_t {
    kStateNoLoadPending = 1,
    kStateLaunchFileAccepted = 2,
    kStateLaunchMode = 3,
    kStateUIActive = 4,
    kStateLaunching = 5,
    kStateConnected = 6,
    kStateInitialProps = 7,
    kStateDisplayed = 8,
    kStateNotifyEnabled = 9,
    kStateDesignMode = 10,
    kStateDocked = 11,
    kStatePassThrough = 12,
};

// Event codes the core itself produces or reacts to, by their names in the control's event enumeration.
inline constexpr std::uint32_t EventConnect = 1;
inline constexpr std::uint32_t EventConnectFail = 2;
inline constexpr std::uint32_t EventLogin = 3;
inline constexpr std::uint32_t EventDisconnect = 5;
inline constexpr std::uint32_t EventRunPubishedApp = 6;  // the enumeration's own spelling
inline constexpr std::uint32_t EventRunPubishedAppFail = 7;
inline constexpr std::uint32_t EventQelFilePresent = 8;
inline constexpr std::uint32_t EventLoadQelFileFailed = 9;
inline constexpr std::uint32_t EventInitializing = 10;
inline constexpr std::uint32_t EventConnecting = 11;
inline constexpr std::uint32_t EventInitialProp = 12;
inline constexpr std::uint32_t EventDisconnectFailed = 13;
inline constexpr std::uint32_t EventLogoffFailed = 14;
inline constexpr std::uint32_t EventChannelDataReceived = 15;
inline constexpr std::uint32_t EventKPXWarn = 37;
inline constexpr std::uint32_t EventKPXUnwarn = 38;
inline constexpr std::uint32_t EventKPXDisconnect = 39;
inline constexpr std::uint32_t EventKPXReconnect = 40;
inline constexpr std::uint32_t EventACRReconnected = 41;
inline constexpr std::uint32_t EventACRReconnectFailed = 42;
inline constexpr std::uint32_t EventNewDesktopInfo = 43;
inline constexpr std::uint32_t EventACRReconnecting = 44;
inline constexpr std::uint32_t EventVisuallyReady = 47;
inline constexpr std::uint32_t EventDisconnectByBroker = 48;

// Event codes beyond the enumeration: group commands, session switches, the session cache and lease launches.
inline constexpr std::uint32_t kEventGroupDisconnected = 29;
inline constexpr std::uint32_t kEventGroupDisconnectFailed = 30;
inline constexpr std::uint32_t kEventGroupLoggedOff = 31;
inline constexpr std::uint32_t kEventGroupLogoffFailed = 32;
inline constexpr std::uint32_t kEventSessionSwitch = 33;
inline constexpr std::uint32_t kEventSessionEventPending = 34;
inline constexpr std::uint32_t kEventSessionReattached = 35;
inline constexpr std::uint32_t kEventSessionDetached = 36;
inline constexpr std::uint32_t kEventLeaseLaunch = 45;  // the host's OnLeaseLaunchEvent
inline constexpr std::uint32_t kEventLeaseLaunchFailed = 46;

// A flag of QcoInst_TryConnect: a launch that fails is shown to the user and fires EventConnectFail.
inline constexpr std::uint32_t kConnectReportsFailure = 1;

}  // namespace qco

QcoStatus QcoLib_Initialize(const char* modulePath);
QcoStatus QcoGlobalTerm();
QcoStatus QcoLib_CreateConnectLock();
QcoStatus QcoLib_DestroyConnectLock();

bool QcoIsInstance(const void* pointer);
QcoStatus QcoInst_Create(void* owner, const QcoCallbackBlock* callbacks, QcoInstance* instance);
QcoStatus QcoInst_Destroy(QcoInstance instance);
QcoStatus QcoCreateInstance(void* owner, const QcoCallbackBlock* callbacks, QcoInstance* instance);
QcoStatus QcoDestroyInstance(QcoInstance instance);

QcoStatus QcoInst_GetState(QcoInstance instance, std::uint32_t selector, std::uint32_t* value);
QcoStatus QcoInst_SetState(QcoInstance instance, std::uint32_t selector, std::uint32_t value);
QcoStatus QcoInst_TryConnect(QcoInstance instance, std::uint32_t flags);
// TRUE on the thread that made the instance (the thread of its timer window), or when it has no timer window.
BOOL QcoInst_IsOwnThread(QcoInstance instance);
QcoStatus QcoSetConnectBlocker(QcoInstance instance, std::uint32_t bits);
QcoStatus QcoInst_ClearStateFlags(QcoInstance instance, std::uint32_t bits);
QcoStatus QcoInst_ClearAllStateFlags(QcoInstance instance);
std::uint32_t QcoInst_GetConnectBlockers(QcoInstance instance);
// The connect blockers change on the host's thread and on the SDK's (a session's states, a switch's restore): each
// change is one atomic step on the instance's word, so that none is torn or lost. The instance must not be null.
inline std::atomic_ref<std::uint32_t> QcoInst_Blockers(QcoInstance instance) {
    return std::atomic_ref<std::uint32_t>(instance->connectBlockers);
}
QcoStatus QcoInst_CheckNoSession(QcoInstance instance);

QcoStatus QcoInst_FireEvent(QcoInstance instance, std::uint32_t code);
QcoStatus QcoInst_FireEventData(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size);

// The reports of one session, named by its control-side id (0 for the current one). A session that connects behind
// another is recorded as connected and its event waits in its queue. Only the current session's end changes the
// instance's state, shows a message and may start the connection again; one that another session hides is reported
// (event 34 with the code) and its record removed.
QcoStatus QcoInst_OnConnected(QcoInstance instance, std::uint64_t session);
QcoStatus QcoInst_OnDisconnected(QcoInstance instance, std::uint64_t session);
QcoStatus QcoInst_OnDisconnectedByBroker(QcoInstance instance, std::uint64_t session);
QcoStatus QcoInst_OnSessionDetached(QcoInstance instance, CQCOSess* session);
QcoStatus QcoInst_RefreshRestartState(QcoInstance instance, std::uint32_t flags);

QcoStatus QcoInst_EnterBusy(QcoInstance instance);
QcoStatus QcoLeaveBusy(QcoInstance instance);
QcoStatus QcoWaitIdle(QcoInstance instance);

// Error fields.
QcoStatus QcoInst_SetLastError(QcoInstance instance, std::uint32_t code);
QcoStatus QcoInst_SetLastClientError(QcoInstance instance, std::uint32_t code);
BOOL QcoSetLastErrorBool(QcoInstance instance, std::uint32_t code);
BOOL QcoSetLastClientErrorBool(QcoInstance instance, std::uint32_t code);
std::uint32_t QcoInst_GetLastError(QcoInstance instance);
std::uint32_t QcoInst_GetLastClientError(QcoInstance instance);
QcoStatus QcoInst_PeekLastError(QcoInstance instance, std::uint32_t* code);
QcoStatus QcoInst_SetExtendedError(QcoInstance instance, std::uint32_t code);
std::uint32_t QcoInst_GetExtendedError(QcoInstance instance);
QcoStatus QcoInst_SetSessionEndAction(QcoInstance instance, std::uint32_t action);
std::uint32_t QcoInst_GetSessionEndAction(QcoInstance instance);
// Records `code` as the last error, clears the last client error, and returns `code`.
QcoStatus QcoInst_Record(QcoInstance instance, QcoStatus code);

// Field accessors. Text getters give null when the field is empty or there is no instance.
void* QcoInst_GetOwner(QcoInstance instance);
const char* QcoInst_GetEngineDir(QcoInstance instance);
QcoStatus QcoInst_SetEngineDir(QcoInstance instance, const char* text);
const char* QcoInst_GetLaunchFilePath(QcoInstance instance);
QcoStatus QcoInst_SetLaunchFilePath(QcoInstance instance, const char* text);
const char* QcoInst_GetModuleIniPath(QcoInstance instance);
QcoStatus QcoSetModuleIniPath(QcoInstance instance, const char* text);
const char* QcoInst_GetAppsrvIniPath(QcoInstance instance);
QcoStatus QcoInst_SetAppsrvIniPath(QcoInstance instance, const char* text);
const char* QcoInst_GetClientIniPath(QcoInstance instance);
QcoStatus QcoSetQdclientIniPath(QcoInstance instance, const char* text);
const char* QcoInst_GetIconPath(QcoInstance instance);
QcoStatus QcoSetIconPath(QcoInstance instance, const char* text);
std::uint16_t QcoInst_GetIconIndex(QcoInstance instance);
QcoStatus QcoSetIconIndex(QcoInstance instance, std::uint16_t index);
const char* QcoInst_GetDataFolder(QcoInstance instance);
QcoStatus QcoSetUserDataDir(QcoInstance instance, const char* text);
const char* QcoInst_GetScriptLogPath(QcoInstance instance);
QcoStatus QcoSetScriptLogPath(QcoInstance instance, const char* text);
const char* QcoInst_GetClientPath(QcoInstance instance);
QcoStatus QcoSetClientPath(QcoInstance instance, const char* text);
const char* QcoInst_GetContainerUrl(QcoInstance instance);
QcoStatus QcoInst_SetContainerUrl(QcoInstance instance, const char* text);
const char* QcoInst_GetLaunchFileUrl(QcoInstance instance);
// Sets the launch-file URL; a text too long for the field clears it, so that a stale URL never feeds the zone test.
QcoStatus QcoInst_SetLaunchFileUrl(QcoInstance instance, const char* text);
const char* QcoInst_GetClientName(QcoInstance instance);
QcoStatus QcoInst_SetClientName(QcoInstance instance, const char* text);
const char* QcoInst_GetClientSN(QcoInstance instance);
QcoStatus QcoInst_SetClientSN(QcoInstance instance, const char* text);
const char* QcoInst_GetConnectionEntry(QcoInstance instance);
QcoStatus QcoInst_SetConnectionEntry(QcoInstance instance, const char* text);
const char* QcoInst_GetClientVersion(QcoInstance instance);
QcoStatus QcoInst_SetClientVersion(QcoInstance instance, const char* text);
std::uint64_t QcoInst_GetQfdcdStart(QcoInstance instance);
QcoStatus QcoInst_SetQfdcdStart(QcoInstance instance, std::uint64_t ms);
std::uint64_t QcoInst_GetQfdcdEnd(QcoInstance instance);
QcoStatus QcoInst_SetQfdcdEnd(QcoInstance instance, std::uint64_t ms);
QcoStatus QcoInst_SetIntervalStart(QcoInstance instance, std::uint64_t ms);
QcoStatus QcoInst_SetIntervalEnd(QcoInstance instance, std::uint64_t ms);
std::uint32_t QcoInst_GetInterval(QcoInstance instance);
std::uint32_t QcoInst_GetLaunchMode(QcoInstance instance);
BOOL QcoInst_IsEmbedded(QcoInstance instance);
BOOL QcoInst_IsEngineLinkReady(QcoInstance instance);
QcoStatus QcoInst_SetEngineLinkReady(QcoInstance instance, std::uint32_t ready);
BOOL QcoInst_IsDesignMode(QcoInstance instance);
BOOL QcoInst_IsLoggedOn(QcoInstance instance);
BOOL QcoInst_IsSessionConnected(QcoInstance instance);
BOOL QcoInst_IsSessionLaunching(QcoInstance instance);
std::uint32_t QcoInst_GetRestartState(QcoInstance instance);
QcoStatus QcoInst_SetRestartState(QcoInstance instance, std::uint32_t state);
std::uint32_t QcoInst_GetCacheLaunchFile(QcoInstance instance);
QcoStatus QcoInst_SetCacheLaunchFile(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoInst_GetIpcLaunch(QcoInstance instance);
QcoStatus QcoInst_SetIpcLaunch(QcoInstance instance, std::uint32_t value);
QcoStatus QcoInst_SetLaunchMode(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoInst_IsPassThrough(QcoInstance instance);
std::uint32_t QcoInst_IsLaunchFileUsed(QcoInstance instance);
QcoStatus QcoInst_SetLaunchFileUsed(QcoInstance instance, std::uint32_t value);
std::uint32_t QcoInst_IsLaunchFileAccepted(QcoInstance instance);
QcoStatus QcoStoreLaunchFileAccepted(QcoInstance instance, std::uint32_t value);
BOOL QcoInst_IsLaunchFileInMemory(QcoInstance instance);
const char* QcoInst_GetLaunchBuffer(QcoInstance instance);
std::uint32_t QcoInst_GetLaunchBufferSize(QcoInstance instance);
// Hands the instance a counted buffer of launch text to own.
QcoStatus QcoInst_SetLaunchBuffer(QcoInstance instance, char* data, std::uint32_t size);
void** QcoInst_GetLaunchFileHandle(QcoInstance instance);
QcoStatus QcoInst_FreeLaunchBuffer(QcoInstance instance);
QcoStatus QcoDetachRawLaunchData(QcoInstance instance);
CQcoProp* QcoInst_GetProps(QcoInstance instance);
CQcoProp* QcoInst_GetRuntimeProps(QcoInstance instance);
QcoDisplayRecord* QcoInst_GetDisplay(QcoInstance instance);
QcoNotifyList* QcoInst_GetNotifyList(QcoInstance instance);
CQCOSess* QcoInst_GetSessionObject(QcoInstance instance);
CQCOAddr* QcoInst_GetAddressObject(QcoInstance instance);
QcoEnumList* QcoInst_GetEnumList(QcoInstance instance);
QcoTimerList* QcoInst_GetTimerList(QcoInstance instance);
std::uint32_t QcoInst_GetLogFlags(QcoInstance instance);
std::uint32_t QcoInst_GetLogOptions(QcoInstance instance);
std::uint32_t QcoInst_GetLogClassMask(QcoInstance instance);
const char* QcoInst_GetLogFileName(QcoInstance instance);
QcoStatus QcoSetLogFlags(QcoInstance instance, std::uint32_t value);
QcoStatus QcoSetLogClassMask(QcoInstance instance, std::uint32_t value);
QcoStatus QcoSetLogOptions(QcoInstance instance, std::uint32_t value);
QcoStatus QcoSetLogFileName(QcoInstance instance, const char* text);

// Stores a field's value and mirrors it, under `name`, into the runtime store (and, for read-only rows, as text
// into the user store). A null name stores only the field.
QcoStatus QcoInst_SetULongField(QcoInstance instance, std::uint32_t* field, std::uint32_t value, const char* name);
QcoStatus QcoInst_SetBoolField(QcoInstance instance, std::uint32_t* field, std::uint32_t value, const char* name);
QcoStatus QcoInst_SetLongField(QcoInstance instance, std::int32_t* field, std::int32_t value, const char* name);
QcoStatus QcoInst_SetInt64Field(QcoInstance instance, std::uint64_t* field, std::uint64_t value, const char* name);
QcoStatus QcoInst_SetUShortField(QcoInstance instance, std::uint16_t* field, std::uint16_t value, const char* name);

QcoMessageCallback QcoInst_GetMessageCallback(QcoInstance instance);
QcoPlainEventCallback QcoInst_GetEventCallback(QcoInstance instance);
QcoClickCallback QcoInst_GetClickCallback(QcoInstance instance);
QcoStringCallback QcoInst_GetStringCallback(QcoInstance instance);
QcoLoadFileCallback QcoInst_GetLoadFileCallback(QcoInstance instance);
QcoEventDataCallback QcoInst_GetEventDataCallback(QcoInstance instance);
QcoZoneCallback QcoInst_GetZoneCallback(QcoInstance instance);
// 1 without instance or zone callback, or when the page lies in an untrusted zone; 0 when trusted.
std::uint32_t QcoHost_IsZoneRestricted(QcoInstance instance);

// Shows the about box; records its result as the last error.
QcoStatus QcoAboutBox(QcoInstance instance, const char* text);

QcoStatus QcoInst_GetSnapshotSize(QcoInstance instance, std::uint32_t flags, std::uint32_t* size);
QcoStatus QcoInst_WriteSnapshot(QcoInstance instance, std::uint32_t flags, void* buffer, std::uint32_t size,
                                std::uint32_t* written);
// Reads an image of WriteSnapshot's layout; a malformed image gives 10 and changes nothing. Of the connect blockers
// only connected and launching come from the image: the control's own blockers, and the launch-file accepted, load,
// initial-properties and restart fields they go with, stay as they are.
QcoStatus QcoInst_RestoreSnapshot(QcoInstance instance, const void* image, std::uint32_t size);
// On the instance's own thread: writes the texts of a restored record into the instance.
void QcoInst_RestoreTexts(QcoInstance instance, const QcoInstanceRecord& saved);
