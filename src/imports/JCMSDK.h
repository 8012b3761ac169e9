// The connection-manager SDK JCMSDK.dll: the only road from a host process to the session engine.
//
// Every session runs in an engine process of its own. The SDK starts it, passes it the launch request, and from
// then on forwards the per-session calls below to it. Sessions belong to the engine, not to the SDK instance that
// started them: they outlive JCMUninitialize and the process that launched them, and every SDK instance of the same
// user sees them through JCMEnumerateSessions. The connection id names one SDK instance (one process); a session
// records the connection that owns it, which changes when another process takes it over.
//
// Results: every function returns a u32, 0 on success, else one of JcmResult. An engine session id of
// kJcmNoSession means none. Memory that the SDK hands out is given back with JCMFreeMemory (texts and data) or
// JCMFreeQELSession (session records), JCMFreeReconnectSettings (reconnect records). Texts at this boundary are
// UTF-8 unless stated otherwise.
//
// Threads: any thread may call any function. The six event callbacks run on the SDK's own threads, one at a time and
// in the order the engines reported them, never on a caller's thread. A callback may call back into the SDK and may
// block on the caller's own locks: no SDK function waits for a callback to finish or for a message pump, with one
// exception. Taking a callback away (unsubscribing or replacing it, or JCMUninitialize) returns only once a call of
// it that is running has returned, so that the caller may then free what the callback uses; called from a callback
// it does not wait. A caller therefore takes no callback away while it holds a lock that a callback takes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#ifdef JCMSDK_BUILDING
#define JCMSDK_API extern "C" __declspec(dllexport)
#else
#define JCMSDK_API extern "C" __declspec(dllimport)
#endif

inline constexpr std::uint32_t kJcmNoSession = 0xFFFFFFFF;

namespace JcmResult {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kAlreadyInitialised = 0xFFF2;  // this process is initialised; nothing changed
inline constexpr std::uint32_t kNoSuchSession = 0xFFF3;
inline constexpr std::uint32_t kLaunchFailed = 0xFFF4;
inline constexpr std::uint32_t kNoSuchItem = 0xFFF5;     // engine-data item never set
inline constexpr std::uint32_t kNoSuchChannel = 0xFFF6;  // the session did not open that channel
inline constexpr std::uint32_t kAppLaunchFailed = 0xFFF7;
inline constexpr std::uint32_t kEngineUnreachable = 0xFFF8;  // the engine process did not answer
inline constexpr std::uint32_t kNotConnected = 0xFFF9;
inline constexpr std::uint32_t kBufferTooSmall = 0xFFFA;
inline constexpr std::uint32_t kBadArgument = 0xFFFB;
inline constexpr std::uint32_t kNoMemory = 0xFFFC;
inline constexpr std::uint32_t kNotSupported = 0xFFFD;
inline constexpr std::uint32_t kNotInitialised = 0xFFFE;
}  // namespace JcmResult

// One name/value pair of a launch request; the caller owns both texts.
struct JcmNameValuePair {
    char* name;
    char* value;
};
static_assert(sizeof(JcmNameValuePair) == 16);

// A session as JCMEnumerateSessions and JCMGetSessionInfo describe it; the texts live in the same allocation.
struct JcmSession {
    std::uint32_t sessionId;
    std::uint32_t connectionId;  // the SDK instance that owns the session
    std::uint32_t engineProcessId;
    std::uint32_t reserved0[9];
    const char* server;  // as the launch named it; empty when it named none
    const char* userName;
    const char* domain;
    std::uint32_t incomingFrames;
    std::uint32_t outgoingFrames;
    std::uint32_t incomingBytes;
    std::uint32_t outgoingBytes;
    std::uint32_t incomingErrors;
    std::uint32_t outgoingErrors;
    std::uint32_t reserved1[4];
    std::uint32_t lastLatency;
    std::uint32_t averageLatency;
    std::uint32_t latencyDeviation;
    std::uint32_t reserved2[7];
};
static_assert(sizeof(JcmSession) == 152);
static_assert(offsetof(JcmSession, connectionId) == 4);
static_assert(offsetof(JcmSession, server) == 6 * 8);
static_assert(offsetof(JcmSession, domain) == 8 * 8);
static_assert(offsetof(JcmSession, incomingFrames) == 18 * 4);
static_assert(offsetof(JcmSession, outgoingErrors) == 23 * 4);
static_assert(offsetof(JcmSession, lastLatency) == 28 * 4);
static_assert(offsetof(JcmSession, latencyDeviation) == 30 * 4);

// The reconnect settings of a session, in the layout of the automation record of the same content.
struct JcmReconnectSettings {
    std::uint32_t kpx_ttl;
    std::uint32_t kpx_warntime;
    std::uint16_t kpxSessionReliabilityVersion;
    std::uint16_t kpxSessionReliabilityUIFlags;
    std::uint16_t kpxSessionReliabilityUIDimmingPercentage;
    std::uint16_t usAcrTimeout;
    std::uint16_t usACRUIFlags;
    std::uint16_t usACRUIDimmingPercentage;
    std::uint16_t usACREstimatedTCPTimeout;
};
static_assert(sizeof(JcmReconnectSettings) == 24);

// The resolution record of JCMWindowSE_SetResolution.
struct JcmResolution {
    std::uint32_t version;     // 1
    std::uint16_t colourCode;  // 1 = 4 bits, 2 = 8, 4 = 16, 8 = 24 or more
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t reserved[46];
};
static_assert(sizeof(JcmResolution) == 56);

// Session states of the state callback.
namespace JcmState {
inline constexpr std::uint32_t kLaunchFailed = 2;
inline constexpr std::uint32_t kLoggedOff = 3;
inline constexpr std::uint32_t kTerminated = 4;
inline constexpr std::uint32_t kStarting = 5;
inline constexpr std::uint32_t kConnecting = 6;
inline constexpr std::uint32_t kConnected = 7;
inline constexpr std::uint32_t kLoggedOn = 8;
inline constexpr std::uint32_t kAborted = 9;
inline constexpr std::uint32_t kRepaint = 10;
inline constexpr std::uint32_t kEnded = 11;
inline constexpr std::uint32_t kWindowHidden = 14;
inline constexpr std::uint32_t kWindowShown = 15;
inline constexpr std::uint32_t kKpxWarn = 16;
inline constexpr std::uint32_t kKpxUnwarn = 17;
inline constexpr std::uint32_t kKpxDisconnected = 18;
inline constexpr std::uint32_t kKpxLost = 19;
inline constexpr std::uint32_t kKpxReconnected = 20;
inline constexpr std::uint32_t kReconnecting = 21;
inline constexpr std::uint32_t kReconnected = 22;
inline constexpr std::uint32_t kReconnectFailed = 23;
inline constexpr std::uint32_t kAppStarted = 24;
inline constexpr std::uint32_t kAppFailed = 25;
inline constexpr std::uint32_t kNewDesktopInfo = 27;
inline constexpr std::uint32_t kLoggedOffByServer = 28;
inline constexpr std::uint32_t kVisuallyReady = 29;
inline constexpr std::uint32_t kEndedByBroker = 31;
}  // namespace JcmState

// Values of the private-event callback.
namespace JcmPrivateEvent {
inline constexpr std::uint32_t kMainWindowReady = 0;
inline constexpr std::uint32_t kFocusLeaves = 1;
inline constexpr std::uint32_t kRepaint = 2;
}  // namespace JcmPrivateEvent

// Engine-data items that the engine itself reads or maintains.
namespace JcmEngineItem {
inline constexpr std::uint32_t kHostWindow = 0;       // 16-byte record: size, version, window (u64)
inline constexpr std::uint32_t kCacheRequest = 1;     // 272-byte record: size, version, time-out (s), id text
inline constexpr std::uint32_t kSnapshotDropped = 2;  // no data: the engine lets the snapshot section go
inline constexpr std::uint32_t kWindowTakenOver = 4;  // no data
inline constexpr std::uint32_t kSessionState = 5;     // u32: 1 attached, 2 detached (the engine sets 2)
inline constexpr std::uint32_t kCacheTimeLeft = 7;    // u32 milliseconds left in the cache
inline constexpr std::uint32_t kCacheTimeout = 8;     // u32 seconds of the cache time-out
inline constexpr std::uint32_t kDetached = 13;        // no data: the engine parks the window and holds events
inline constexpr std::uint32_t kSnapshot = 15;        // 144-byte descriptor: size, version, name length, name, size
inline constexpr std::uint32_t kGroupId = 21;         // text; always answered (empty when never set)
inline constexpr std::uint32_t kMaxItem = 31;
inline constexpr std::uint32_t kMaxItemSize = 512;
}  // namespace JcmEngineItem

// The items of JCMPrivateSE_GetSecuritySettings and JCMPrivateSE_SetSecuritySettings: the engine's feature security
// settings.
namespace JcmSecurityItem {
inline constexpr std::uint32_t kClientDrives = 1;
inline constexpr std::uint32_t kAudioIn = 2;
inline constexpr std::uint32_t kTwain = 4;  // scanners
inline constexpr std::uint32_t kFlash = 5;  // media content
}  // namespace JcmSecurityItem

// The callbacks. The first argument is the context given at subscription.
using JcmSessionStateCallback = void (*)(void* context, std::uint32_t sessionId, std::uint32_t state);
using JcmSessionSharingCallback = void (*)(void* context, std::uint32_t connectionId, std::uint32_t launchedId,
                                           std::uint32_t servingId, std::uint32_t kind);
using JcmSessionErrorCallback = void (*)(void* context, std::uint32_t sessionId, std::uint32_t code, std::uint32_t kind,
                                         const char* text);  // text of at most 511 bytes
using JcmVirtualChannelCallback = void (*)(void* context, std::uint32_t sessionId, const char* channelName,
                                           std::uint32_t kind);
using JcmPrivateEventCallback = void (*)(void* context, std::uint32_t sessionId, std::uint32_t value);
// The four reserved arguments are 0.
using JcmConnectionLeaseCallback = void (*)(void* context, std::uint32_t launchId, std::uint32_t sessionId,
                                            std::uintptr_t reserved1, std::uintptr_t reserved2,
                                            std::uintptr_t reserved3, std::uintptr_t reserved4, std::uint32_t status);

// Set up and take down this process's SDK instance. The client name is informative. Subscribing again replaces the
// callback; a null callback unsubscribes.
JCMSDK_API std::uint32_t JCMInitialize(const char* clientName);
JCMSDK_API std::uint32_t JCMUninitialize();
JCMSDK_API std::uint32_t JCMSubscribeSessionStateEvents(JcmSessionStateCallback callback, void* context);
JCMSDK_API std::uint32_t JCMSubscribeSessionSharingEvents(JcmSessionSharingCallback callback, void* context);
JCMSDK_API std::uint32_t JCMSubscribeSessionErrorEvents(JcmSessionErrorCallback callback, void* context);
JCMSDK_API std::uint32_t JCMSubscribeVirtualChannelEvents(JcmVirtualChannelCallback callback, void* context);
JCMSDK_API std::uint32_t JCMSubscribePrivateQCOEvents(JcmPrivateEventCallback callback, void* context);
JCMSDK_API std::uint32_t JCMSubscribeConnectionLeaseEvents(JcmConnectionLeaseCallback callback, void* context);

// Launches. The launch pairs name the launch text ("QEL_FILE_PATH" or "QEL_CONTENTS") and its surroundings.
// *sessionId is kJcmNoSession on entry for a new session, whose states then follow through the state callback; it
// names the new session on success. A launch into a running session (its id on entry) is served by that session:
// the answer is a new id for the launch, and the sharing callback pairs it with the serving session. A lease launch
// answers with a launch id; the lease callback pairs it with the session id before the session's first state.
JCMSDK_API std::uint32_t JCMLaunchApplication_v2(std::uint32_t count, const JcmNameValuePair* pairs,
                                                 std::uint32_t* sessionId);
JCMSDK_API std::uint32_t JCMLaunchApplicationViaConnectionLease(std::uint32_t count, const JcmNameValuePair* pairs,
                                                                std::uint32_t* launchId);
JCMSDK_API std::uint32_t JCMLaunchPublishedApplication(std::uint32_t sessionId, const char* application,
                                                       const char* parameters);  // parameters may be null
JCMSDK_API std::uint32_t JCMDisconnectSession(std::uint32_t sessionId);
JCMSDK_API std::uint32_t JCMLogoffSession(std::uint32_t sessionId);

// Sessions of this user, in the order they were launched.
JCMSDK_API std::uint32_t JCMEnumerateSessions(std::uint32_t* count, JcmSession** sessions);
JCMSDK_API std::uint32_t JCMGetSessionInfo(std::uint32_t sessionId, JcmSession** session);
JCMSDK_API std::uint32_t JCMFreeQELSession(std::uint32_t count, JcmSession* sessions);
JCMSDK_API std::uint32_t JCMGetMyConnectionID(std::uint32_t* connectionId);
JCMSDK_API std::uint32_t JCMGetSessionGUIDById(std::uint32_t sessionId, GUID* guid);
JCMSDK_API std::uint32_t JCMFreeMemory(void* memory);
JCMSDK_API std::uint32_t JCMGetReconnectSettings(std::uint32_t sessionId, JcmReconnectSettings** settings);
JCMSDK_API std::uint32_t JCMFreeReconnectSettings(JcmReconnectSettings* settings);

// Engine data: small numbered items (JcmEngineItem) kept with the session for every process to read. A read copies
// at most bufferSize bytes; kNoSuchItem for an item never set. Releasing events delivers what the engine held while
// the session was detached, to the caller's instance, which owns the session from then on.
JCMSDK_API std::uint32_t JCMPrivateSE_SetEngineData(std::uint32_t sessionId, std::uint32_t item, std::uint32_t size,
                                                    const void* data);
JCMSDK_API std::uint32_t JCMPrivateSE_GetEngineData(std::uint32_t sessionId, std::uint32_t item,
                                                    std::uint32_t bufferSize, void* buffer);
JCMSDK_API std::uint32_t JCMPrivateSE_ReleaseEngineEvents(std::uint32_t sessionId);
// Feature security settings, by item.
JCMSDK_API std::uint32_t JCMPrivateSE_GetSecuritySettings(std::uint32_t sessionId, std::uint32_t item,
                                                          std::uint32_t* value);
JCMSDK_API std::uint32_t JCMPrivateSE_SetSecuritySettings(std::uint32_t sessionId, std::uint32_t item,
                                                          std::uint32_t value);
// The parent of the session window; 0 makes it a top-level window again.
JCMSDK_API std::uint32_t JCMPrivateSE_SetPlugInWindow(std::uint32_t sessionId, std::uint32_t window);
// A window message for the session; the engine records it and hands it to its display window.
JCMSDK_API std::uint32_t JCMPrivateSE_PostMessage(std::uint32_t sessionId, std::uint32_t message, WPARAM wParam,
                                                  LPARAM lParam, std::uint32_t flag);

// The session window.
JCMSDK_API std::uint32_t JCMWindowSE_GetEngineMainWindow(std::uint32_t sessionId, HWND* window);
JCMSDK_API std::uint32_t JCMWindowSE_SetWindowPosition(std::uint32_t sessionId, std::int32_t x, std::int32_t y,
                                                       std::int32_t width, std::int32_t height, std::uint32_t flags);
JCMSDK_API std::uint32_t JCMWindowSE_ShowWindow(std::uint32_t sessionId, std::uint32_t show);
JCMSDK_API std::uint32_t JCMWindowSE_ResizeApp(std::uint32_t sessionId, std::uint32_t width, std::uint32_t height);
JCMSDK_API std::uint32_t JCMWindowSE_GetDesktopInfo(std::uint32_t sessionId, std::uint32_t* width,
                                                    std::uint32_t* height, std::uint32_t* colourDepth);
JCMSDK_API std::uint32_t JCMWindowSE_SetResolution(std::uint32_t sessionId, std::uint8_t flag, std::uint32_t size,
                                                   const JcmResolution* resolution);

// Scaling of the session's display.
JCMSDK_API std::uint32_t JCMScaleSE_ScaleDisable(std::uint32_t sessionId);
JCMSDK_API std::uint32_t JCMScaleSE_ScaleEnable(std::uint32_t sessionId);
JCMSDK_API std::uint32_t JCMScaleSE_ScalePercent(std::uint32_t sessionId, std::uint32_t percent);
JCMSDK_API std::uint32_t JCMScaleSE_ScaleSize(std::uint32_t sessionId, std::uint32_t width, std::uint32_t height);
JCMSDK_API std::uint32_t JCMScaleSE_ScaleUp(std::uint32_t sessionId);
JCMSDK_API std::uint32_t JCMScaleSE_ScaleDown(std::uint32_t sessionId);
JCMSDK_API std::uint32_t JCMScaleSE_ScaleDialog(std::uint32_t sessionId);
JCMSDK_API std::uint32_t JCMScaleSE_ScaleToFit(std::uint32_t sessionId);

// Keyboard and mouse input: 1 the session takes input, 0 it ignores it.
JCMSDK_API std::uint32_t JCMKBSE_GetInputState(std::uint32_t sessionId, std::uint32_t* state);
JCMSDK_API std::uint32_t JCMKBSE_SetInputState(std::uint32_t sessionId, std::uint32_t state);
JCMSDK_API std::uint32_t JCMMouseSE_GetInputState(std::uint32_t sessionId, std::uint32_t* state);
JCMSDK_API std::uint32_t JCMMouseSE_SetInputState(std::uint32_t sessionId, std::uint32_t state);

// Virtual channels: those that the launch named in "VirtualChannels". Names are at most 7 bytes. Data sent on a
// channel arrives back on it (the channel callback reports it) and waits until it is read. Names and data handed
// out are freed with JCMFreeMemory. A channel pipe takes the channel's arriving data too; its name must lie under
// "\\.\pipe\".
JCMSDK_API std::uint32_t JCMVCSE_CreateChannelPipe(std::uint32_t sessionId, const char* channelName,
                                                   const char* pipeName, std::uint32_t* connected);
JCMSDK_API std::uint32_t JCMVCSE_GetChannelCount(std::uint32_t sessionId, std::uint32_t* count);
JCMSDK_API std::uint32_t JCMVCSE_GetChannelName(std::uint32_t sessionId, std::uint32_t index, char** name);
JCMSDK_API std::uint32_t JCMVCSE_GetChannelNumber(std::uint32_t sessionId, const char* channelName,
                                                  std::uint32_t* number);
JCMSDK_API std::uint32_t JCMVCSE_GetChannelFlags(std::uint32_t sessionId, const char* channelName,
                                                 std::uint32_t* flags);
JCMSDK_API std::uint32_t JCMVCSE_SetChannelFlags(std::uint32_t sessionId, const char* channelName, std::uint32_t flags);
JCMSDK_API std::uint32_t JCMVCSE_GetChannelDataSize(std::uint32_t sessionId, const char* channelName,
                                                    std::uint32_t* size);
JCMSDK_API std::uint32_t JCMVCSE_GetChannelDataType(std::uint32_t sessionId, const char* channelName,
                                                    std::uint32_t* type);
// On entry *size is what the caller can take; on return it is the size of the data handed out, all that waited.
JCMSDK_API std::uint32_t JCMVCSE_GetChannelData(std::uint32_t sessionId, const char* channelName, std::uint32_t* size,
                                                void** data);
JCMSDK_API std::uint32_t JCMVCSE_SendChannelData(std::uint32_t sessionId, const char* channelName, std::uint32_t size,
                                                 const void* data);
JCMSDK_API std::uint32_t JCMVCSE_GetGlobalChannelCount(std::uint32_t sessionId, std::uint32_t* count);
JCMSDK_API std::uint32_t JCMVCSE_GetGlobalChannelName(std::uint32_t sessionId, std::uint32_t index, char** name);
JCMSDK_API std::uint32_t JCMVCSE_GetGlobalChannelNumber(std::uint32_t sessionId, const char* channelName,
                                                        std::uint32_t* number);
JCMSDK_API std::uint32_t JCMVCSE_GetMaxChannelCount(std::uint32_t sessionId, std::uint32_t* count);
JCMSDK_API std::uint32_t JCMVCSE_GetMaxChannelRead(std::uint32_t sessionId, std::uint32_t* size);
JCMSDK_API std::uint32_t JCMVCSE_GetMaxChannelWrite(std::uint32_t sessionId, std::uint32_t* size);

// Headless sessions. The interface id is the text form of the automation interface asked for; the object handed
// out is an automation object of this process, reference held by the caller.
JCMSDK_API std::uint32_t JCMGetUnmarshalledHeadlessInterface(std::uint32_t sessionId, const wchar_t* interfaceId,
                                                             void** object);
JCMSDK_API std::uint32_t JCMHLSE_GetSecurityFlags(std::uint32_t sessionId, std::uint32_t* flags);
JCMSDK_API std::uint32_t JCMHLSE_SetSecurityFlags(std::uint32_t sessionId, std::uint32_t flags);
