// The session cache: a control that goes away leaves its engine session running, detached into the engine's
// cache with a copy of the control's state in a named section of shared memory; a later control, in this process
// or another, that carries the same session id text finds the session, reads the copy back and takes it over.
//
// The facts a control keeps with an engine session travel as the engine's numbered data items (records below);
// their sizes and offsets are shared by every control that talks to the same engine, so they must not move.
//
// All of this runs on the host's apartment thread. Detaching and reattaching hold the launch lock while they change
// session records and publish or read the snapshot, so the SDK's callbacks see the state before or after.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

class CQCOPlatSess;

// Engine-data items, by number.
namespace SessionItem {
inline constexpr std::uint32_t kHostWindow = 0;
inline constexpr std::uint32_t kCacheRequest = 1;
inline constexpr std::uint32_t kSnapshotDropped = 2;
inline constexpr std::uint32_t kWindowTakenOver = 4;
inline constexpr std::uint32_t kSessionState = 5;
inline constexpr std::uint32_t kCacheTimeLeft = 7;
inline constexpr std::uint32_t kCacheTimeout = 8;
inline constexpr std::uint32_t kSessionId = 9;
inline constexpr std::uint32_t kDetached = 13;
inline constexpr std::uint32_t kSnapshot = 15;
inline constexpr std::uint32_t kGroupId = 21;
inline constexpr std::uint32_t kLaunchFlags = 24;
}  // namespace SessionItem

// Values of item 5.
inline constexpr std::uint32_t kEngineSessionAttached = 1;
inline constexpr std::uint32_t kEngineSessionDetached = 2;

inline constexpr std::uint32_t kSessionIdChars = 256;     // 255 characters and the terminator
inline constexpr std::uint32_t kSnapshotNameChars = 128;  // "HQCO%p_%08lX" and the terminator
inline constexpr std::uint32_t kSnapshotSlack = 1024;     // bytes added to the snapshot's own size
inline constexpr std::uint32_t kDefaultCacheTimeout = 300;
inline constexpr std::uint32_t kMaxCacheTimeout = 7200;
inline constexpr std::uint32_t kDefaultCacheLimit = 5;

// Item 0.
struct HostWindowItem {
    std::uint32_t size;  // 16
    std::uint16_t version;
    std::uint16_t reserved;
    std::uint64_t window;
};
static_assert(sizeof(HostWindowItem) == 16);

// Item 1.
struct CacheRequestItem {
    std::uint32_t size;  // 272
    std::uint16_t version;
    std::uint16_t reserved;
    std::uint32_t timeoutSeconds;
    std::uint32_t idLength;
    char id[kSessionIdChars];
};
static_assert(sizeof(CacheRequestItem) == 272);
static_assert(offsetof(CacheRequestItem, id) == 16);

// Item 15: where the snapshot section is.
struct SnapshotItem {
    std::uint32_t size;  // 144
    std::uint16_t version;
    std::uint16_t reserved;
    std::uint32_t nameLength;
    char name[kSnapshotNameChars];
    std::uint32_t sectionSize;
};
static_assert(sizeof(SnapshotItem) == 144);
static_assert(offsetof(SnapshotItem, name) == 12 && offsetof(SnapshotItem, sectionSize) == 140);

// Item 24.
struct LaunchFlagsItem {
    std::uint32_t size;  // 12
    std::uint16_t version;
    std::uint16_t reserved;
    std::uint32_t flags;  // bit 0: launched stand-alone
};
static_assert(sizeof(LaunchFlagsItem) == 12);
inline constexpr std::uint32_t kLaunchFlagStandAlone = 1;

// A snapshot section while its maker holds it (memory only).
struct SessionSnapshot {
    std::uint32_t size;  // 160
    std::uint16_t version;
    std::uint16_t reserved;
    std::uint32_t nameLength;
    char name[kSnapshotNameChars];
    std::uint32_t sectionSize;
    HANDLE section;
    void* view;
};
static_assert(sizeof(SessionSnapshot) == 160);

// The control's release and load. Both destroy the session's configuration; the first detaches the current
// session into the cache, the second reattaches a cached one, when caching is on and "SessionId" is set.
QcoStatus PlatSess_CacheOnRelease(CQCOPlatSess* plat);
QcoStatus PlatSess_ReattachOnLoad(CQCOPlatSess* plat);

// Detach and reattach by id text; null or empty means the "SessionId" property.
QcoStatus CacheSessionOnRelease(CQCOPlatSess* plat, const char* id);
QcoStatus PlatSess_ReattachById(CQCOPlatSess* plat, const char* id);

// Probes of the engine's sessions by id text: 13 low integrity, 119 feature disabled, 10 null output.
QcoStatus PlatSess_IsSessionAttached(CQCOPlatSess* plat, const char* id, BOOL* answer);
QcoStatus PlatSess_IsSessionDetached(CQCOPlatSess* plat, const char* id, BOOL* answer);
QcoStatus PlatSess_IsSessionRunning(CQCOPlatSess* plat, const char* id, BOOL* answer);
QcoStatus PlatSess_GetCachedSessionCount(CQCOPlatSess* plat, std::uint32_t* count);

QcoStatus PlatSess_SetSessionId(CQCOPlatSess* plat, const char* id);
QcoStatus PlatSess_SetSessionGroupId(CQCOPlatSess* plat, const char* group);
// The instance's event hook: on event 1 (connected) the session's facts are published to the engine.
QcoStatus PlatSess_OnSessionEvent(CQCOPlatSess* plat, std::uint32_t code, const void* data, std::uint32_t size);

// Steps of the cache, open for the engine-control code and for tests.
std::uint32_t PlatSess_IsCacheFeatureDisabled(CQCOPlatSess* plat);
std::uint32_t PlatSess_IsCacheEnabled(CQCOPlatSess* plat);
std::uint32_t PlatSess_GetEngineSessionState(std::uint32_t engineId);
std::uint32_t PlatSess_IsEngineSessionDetached(std::uint32_t engineId);
QcoStatus PlatSess_EvictCachedSessions(CQCOPlatSess* plat, std::uint32_t count);
QcoStatus PlatSess_DetachToCache(CQCOPlatSess* plat, const char* id, std::uint32_t timeoutSeconds);
QcoStatus PlatSess_ReattachSession(CQCOPlatSess* plat, std::uint32_t engineId);
QcoStatus PlatSess_PublishSessionId(std::uint32_t engineId, const char* id);
QcoStatus PlatSess_PublishGroupId(std::uint32_t engineId, const char* group);

// The eviction choice: the index of the session with the smallest share of its cache time left (below 101 per
// cent; the earlier one on ties), or -1 when none qualifies. `left` and `timeout` are items 7 and 8.
struct CachedSessionTimes {
    std::uint32_t left;
    std::uint32_t timeout;
};
int PlatSess_ChooseEvictionVictim(const CachedSessionTimes* sessions, std::size_t count);
