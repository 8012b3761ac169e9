/*
 * Lets a control leave its running engine session behind when it is released, and lets a later
 * control with the same session id take it over. No list of such sessions is kept here: state, id,
 * time-out and snapshot descriptor are data items on the engine session, and every lookup
 * enumerates the SDK's sessions and reads them. Connecting publishes the items, releasing evicts
 * old sessions if the limit is reached, saves the control's state in a named section and detaches,
 * and loading finds the id again and rebuilds record, window and state. Detach and reattach change
 * the pending launches and session records under the launch lock.
 */
#include "qco/platform/SessionCache.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imports/JCMSDK.h"
#include "qco/PropStoreApi.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/HostEnv.h"
#include "qco/platform/LaunchConfig.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/PlatSess.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

// Marks the two file switches in the session object as not looked up yet. ReadFileSwitch yields
// only 0 or 1, so a real answer can't be mistaken for it.
constexpr std::uint32_t kNotRead = 0xFFFFFFFF;
constexpr char kSettingsSection[] = "QDClient";
// Counts the terminator, so at most nine characters of a value come back from the file.
constexpr std::uint32_t kSettingChars = 10;

// What a caller asks about a session id; kRunning is met by an attached session as well as by a
// detached one.
enum class Probe { kAttached, kDetached, kRunning };

// The cache's entries run on the control's calls and the engine's callbacks: no allocation failure leaves them.
template <typename Work>
QcoStatus NoThrow(Work work) noexcept {
    try {
        // The work must hand back a QcoStatus. Only std::bad_alloc becomes a code; another
        // exception would run into the noexcept and end the process, so nothing else may be thrown
        // inside.
        return work();
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
}

// Null in, null out, which lets the callers test the instance alone.
QcoInstance InstanceOf(const CQCOPlatSess* plat) { return plat != nullptr ? plat->instance : nullptr; }

std::uint32_t CurrentEngineId(QcoInstance instance) { return QcoSess_GetEngineHandle(instance, 0); }

// ---- Engine-data items ----

std::uint32_t SetItem(std::uint32_t engineId, std::uint32_t item, const void* data = nullptr, std::uint32_t size = 0) {
    // Items that are mere signals, such as kDetached or kWindowTakenOver, go out with the default
    // null data and size 0.
    return JCMPrivateSE_SetEngineData(engineId, item, size, data);
}

// Fills the record byte by byte from the engine's item, so Record has to be plain data. On false
// the caller falls back to its own default.
template <typename Record>
bool ReadItem(std::uint32_t engineId, std::uint32_t item, Record& record) {
    return JCMPrivateSE_GetEngineData(engineId, item, sizeof record, &record) == JcmResult::kOk;
}

// An item that can't be read and a stored 0 look the same to the caller. The eviction relies on
// this: a time-out of 0 takes the session out of the choice.
std::uint32_t ReadU32Item(std::uint32_t engineId, std::uint32_t item) {
    std::uint32_t value = 0;
    return ReadItem(engineId, item, value) ? value : 0;
}

// A text item read into 256 bytes; empty when it cannot be read.
std::string ReadTextItem(std::uint32_t engineId, std::uint32_t item) {
    // The extra zeroed byte keeps the text terminated even when the item fills every character
    // that the call may write.
    char text[kSessionIdChars + 1] = {};
    if (JCMPrivateSE_GetEngineData(engineId, item, kSessionIdChars, text) != JcmResult::kOk) return {};
    return std::string(text, ::strnlen(text, kSessionIdChars));
}

// Start value for the records exchanged with the engine. The whole record is cleared first, so
// fields that a caller doesn't set are sent as zero; a Record type needs a size and a version
// member.
template <typename Record>
Record VersionedRecord() {
    Record record{};
    record.size = sizeof(Record);
    record.version = 1;
    return record;
}

// The engine's sessions, given back to the SDK when the walk is over.
class EngineSessions {
public:
    // A failed enumeration isn't reported as an error: Empty() is then true and the walk sees no
    // sessions.
    EngineSessions() { ok_ = JCMEnumerateSessions(&count_, &sessions_) == JcmResult::kOk; }
    ~EngineSessions() {
        // Goes by the pointer and not by ok_, so an array that came with a failing call is given
        // back too.
        if (sessions_ != nullptr) JCMFreeQELSession(count_, sessions_);
    }
    // A copy would hold the same array and give it back a second time.
    EngineSessions(const EngineSessions&) = delete;
    EngineSessions& operator=(const EngineSessions&) = delete;

    // Covers failure, a null array and a zero count alike, so All() builds a span only over a real
    // array.
    bool Empty() const { return !ok_ || sessions_ == nullptr || count_ == 0; }
    std::span<const JcmSession> All() const {
        return Empty() ? std::span<const JcmSession>() : std::span<const JcmSession>(sessions_, count_);
    }

private:
    bool ok_ = false;
    std::uint32_t count_ = 0;
    JcmSession* sessions_ = nullptr;
};

// ---- Settings ----

std::optional<bool> ParseSwitch(const char* text) {
    // The comparison ignores case, so "on", "True" and "YES" all count. Text in neither list gives
    // nullopt, which keeps "not understood" apart from a clear "off".
    for (const char* on : {"ON", "TRUE", "Yes", "1"})
        if (::lstrcmpiA(text, on) == 0) return true;
    for (const char* off : {"OFF", "FALSE", "No", "0"})
        if (::lstrcmpiA(text, off) == 0) return false;
    return std::nullopt;
}

// A missing path, a missing key and an empty value all give nullopt, so a caller that gets a text
// can count on at least one character.
std::optional<std::string> ReadSettingsFile(QcoInstance instance, const char* key) {
    const char* path = QcoInst_GetAppsrvIniPath(instance);
    if (path == nullptr) return std::nullopt;
    char text[kSettingChars] = {};
    ::GetPrivateProfileStringA(kSettingsSection, key, "", text, kSettingChars, path);
    if (text[0] == '\0') return std::nullopt;
    return std::string(text);
}

// Accepts digits only: a sign, a blank or a unit such as "60s" gives nullopt and the caller's
// default applies.
std::optional<std::uint32_t> ParseDecimal(const std::string& text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value never exceeds 32 bits before the next multiplication
        // and the 64-bit sum can't wrap. "4294967295" passes, "4294967296" is refused at its last
        // digit.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t ReadFileSwitch(QcoInstance instance, const char* key) {
    const std::optional<std::string> text = ReadSettingsFile(instance, key);
    const std::optional<bool> value = text ? ParseSwitch(text->c_str()) : std::nullopt;
    // A missing key and a text that ParseSwitch doesn't know both count as off.
    return value.value_or(false) ? 1 : 0;
}

CQcoProp* Props(QcoInstance instance) { return QcoInst_GetProps(instance); }

bool PropertyExists(QcoInstance instance, const char* name) { return QcoProp_Exists(Props(instance), name) > 0; }

std::uint32_t CacheTimeout(QcoInstance instance) {
    // The property wins over the file, and the file over the default. A property that exists but
    // can't be read falls through to the file, and a file text that isn't a number gives the
    // default.
    std::uint32_t timeout = kDefaultCacheTimeout;
    std::uint32_t value = 0;
    if (PropertyExists(instance, "SessionCacheTimeout") &&
        QcoProp_GetULong(Props(instance), "SessionCacheTimeout", &value, kPropForced) >= 0) {
        timeout = value;
    } else if (const auto text = ReadSettingsFile(instance, "SessionCacheTimeout")) {
        timeout = ParseDecimal(*text).value_or(kDefaultCacheTimeout);
    }
    // Only the upper end is bounded. A configured 0 comes through unchanged, and
    // CacheSessionOnRelease takes it as a refusal to cache.
    return std::min(timeout, kMaxCacheTimeout);
}

std::uint32_t CacheLimit(QcoInstance instance) {
    // Unlike the time-out, the limit has no property and no upper bound; 0 is passed on and stops
    // the caching.
    const auto text = ReadSettingsFile(instance, "SessionCacheLimit");
    return text ? ParseDecimal(*text).value_or(kDefaultCacheLimit) : kDefaultCacheLimit;
}

// The "SessionId" property, or empty when it is missing or does not fit.
std::string SessionIdProperty(QcoInstance instance) {
    // Larger than an id may be, so that an overlong property can arrive with its excess length and
    // be turned down by the callers' size checks instead of passing as a shortened id.
    char text[kSessionIdChars + 2] = {};
    if (!PropertyExists(instance, "SessionId") ||
        QcoProp_GetString(Props(instance), "SessionId", text, sizeof text, kPropForced) < 0)
        return {};
    return std::string(text, ::strnlen(text, sizeof text));
}

// The id text that a cache operation uses: the argument when it fits, else the property; empty when unusable.
std::string ResolveId(QcoInstance instance, const char* id) {
    std::string text;
    // An argument that is null, empty or too long isn't an error here: the property takes its
    // place. The longest usable id has kSessionIdChars - 1 characters, which leaves room for the
    // terminator in the engine's item.
    if (id != nullptr && id[0] != '\0' && ::strnlen(id, kSessionIdChars) < kSessionIdChars)
        text = id;
    else
        text = SessionIdProperty(instance);
    return text.size() < kSessionIdChars ? text : std::string();
}

// The gate that every cache operation passes first.
QcoStatus CacheGate(CQCOPlatSess* plat) {
    // Runs before the settings are looked at, so a low-integrity process gets kEngineNotReady
    // whatever the switch says.
    if (IsLowIntegrityProcess() != 0) return QcoCode::kEngineNotReady;
    // A null session object counts as disabled, so it can't pass the gate. Callers rely on that
    // when they use plat without a test of their own afterwards.
    if (PlatSess_IsCacheFeatureDisabled(plat) != 0) return QcoCode::kCacheFeatureDisabled;
    return QcoCode::kOk;
}

// ---- The snapshot section ----

void CloseSnapshot(SessionSnapshot& snapshot) {
    // Either handle may be null, as after a half-finished creation. Both are cleared afterwards,
    // so a second call on the same record does nothing.
    if (snapshot.view != nullptr) ::UnmapViewOfFile(snapshot.view);
    if (snapshot.section != nullptr) ::CloseHandle(snapshot.section);
    snapshot.view = nullptr;
    snapshot.section = nullptr;
}

void PlatSess_DropSnapshot(std::uint32_t engineId, SessionSnapshot& snapshot) {
    // The engine is told first, then this process lets go of its own view and handle. Used after a
    // restore and when the descriptor could not be stored.
    SetItem(engineId, SessionItem::kSnapshotDropped);
    CloseSnapshot(snapshot);
}

// Builds the section that carries the control's state to its next owner. The record returned owns
// the view and the handle, and the caller must end it with CloseSnapshot or PlatSess_DropSnapshot;
// nullopt means that nothing is left open.
std::optional<SessionSnapshot> CreateSessionSnapshot(QcoInstance instance) {
    std::uint32_t imageSize = 0;
    // The last test keeps the addition of the slack from wrapping in 32 bits, which would create a
    // section smaller than the image.
    if (QcoInst_GetSnapshotSize(instance, 0, &imageSize) != QcoCode::kOk || imageSize == 0 ||
        imageSize > 0xFFFFFFFFu - kSnapshotSlack)
        return std::nullopt;
    auto snapshot = VersionedRecord<SessionSnapshot>();
    snapshot.sectionSize = imageSize + kSnapshotSlack;
    // Instance address and tick count make the name. Two snapshots of one instance within the same
    // tick would get the same name, a case that the check for an existing section catches.
    const int length = FormatBounded(snapshot.name, "HQCO%p_%08lX", static_cast<void*>(instance),
                                     static_cast<unsigned long>(::GetTickCount()));
    if (length <= 0) return std::nullopt;
    snapshot.nameLength = static_cast<std::uint32_t>(length);

    // The call also succeeds when the name exists already and then returns a handle to the old
    // section. Only the last error tells the two apart, so no other call may come between it and
    // the check.
    snapshot.section =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, snapshot.sectionSize, snapshot.name);
    // A section of that name that exists already (another snapshot still held) may be smaller than ours.
    if (snapshot.section != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseSnapshot(snapshot);
        return std::nullopt;
    }
    if (snapshot.section != nullptr) snapshot.view = ::MapViewOfFile(snapshot.section, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (snapshot.view == nullptr) {
        CloseSnapshot(snapshot);
        return std::nullopt;
    }
    std::memset(snapshot.view, 0, snapshot.sectionSize);
    std::uint32_t written = 0;
    const QcoStatus status = QcoInst_WriteSnapshot(instance, 0, snapshot.view, snapshot.sectionSize, &written);
    // A failed write is traced but the section is still handed out, so the detach goes on.
    if (status != QcoCode::kOk) QCO_TRACE_WARNING("session snapshot not written: %u", status);
    return snapshot;
}

// Restores the instance from the section that item 15 names; a section that cannot be opened is passed over.
void RestoreFromSnapshot(QcoInstance instance, std::uint32_t engineId) {
    SnapshotItem item{};
    if (!ReadItem(engineId, SessionItem::kSnapshot, item)) return;
    // The descriptor is read from the engine session and checked before use. A terminator must lie
    // within the array, because OpenFileMappingA reads the name up to its zero.
    if (item.size != sizeof item || item.nameLength == 0 || item.nameLength >= kSnapshotNameChars ||
        std::memchr(item.name, 0, kSnapshotNameChars) == nullptr) {
        QCO_TRACE_WARNING("snapshot descriptor of engine session %u refused", engineId);
        return;
    }
    // Holds only the local view and handle; its other fields stay zero, as closing needs nothing
    // more.
    SessionSnapshot snapshot{};
    snapshot.section = ::OpenFileMappingA(FILE_MAP_READ, FALSE, item.name);
    if (snapshot.section != nullptr) snapshot.view = ::MapViewOfFile(snapshot.section, FILE_MAP_READ, 0, 0, 0);
    if (snapshot.view == nullptr) {
        CloseSnapshot(snapshot);
        return;
    }
    // The size comes from another process: read no further than the view really reaches.
    MEMORY_BASIC_INFORMATION region{};
    // RegionSize is a whole number of pages. With pages of 4096 bytes, a section of 5000 bytes
    // maps 8192: a stated size of 5000 stays 5000, a stated size of 20000 is cut to 8192. If the
    // query fails, the size passed on is 0.
    const SIZE_T mapped = ::VirtualQuery(snapshot.view, &region, sizeof region) != 0 ? region.RegionSize : 0;
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(item.sectionSize, mapped));
    const QcoStatus status = QcoInst_RestoreSnapshot(instance, snapshot.view, size);
    if (status != QcoCode::kOk) QCO_TRACE_WARNING("session snapshot not restored: %u", status);
    // Done after a failed restore as well, so the snapshot is given up after one attempt.
    PlatSess_DropSnapshot(engineId, snapshot);
}

// ---- Probes and lists ----

bool SameId(const std::string& left, const std::string& right) { return ::lstrcmpiA(left.c_str(), right.c_str()) == 0; }

// Answers for the first engine session whose id matches, without regard to case; later sessions
// with the same id aren't looked at. An unusable id gives false, not an error.
bool PlatSess_ProbeSession(QcoInstance instance, const char* id, Probe test) {
    const std::string text = ResolveId(instance, id);
    if (text.empty()) return false;
    const EngineSessions sessions;
    for (const JcmSession& session : sessions.All()) {
        if (!SameId(ReadTextItem(session.sessionId, SessionItem::kSessionId), text)) continue;
        const std::uint32_t state = PlatSess_GetEngineSessionState(session.sessionId);
        switch (test) {
            case Probe::kAttached: return state == kEngineSessionAttached;
            case Probe::kDetached: return state == kEngineSessionDetached;
            case Probe::kRunning: return state == kEngineSessionAttached || state == kEngineSessionDetached;
        }
    }
    return false;
}

QcoStatus AnswerProbe(CQCOPlatSess* plat, const char* id, BOOL* answer, Probe test) {
    return NoThrow([&]() -> QcoStatus {
        // The gate comes before the check of the answer pointer. On either failure the caller's
        // variable is left untouched.
        if (const QcoStatus gate = CacheGate(plat); gate != QcoCode::kOk) return gate;
        if (answer == nullptr) return QcoCode::kBadArgument;
        *answer = PlatSess_ProbeSession(InstanceOf(plat), id, test) ? TRUE : FALSE;
        return QcoCode::kOk;
    });
}

// The detached engine sessions in enumeration order: 1 when there is none to list.
QcoStatus PlatSess_ListDetachedSessions(std::vector<std::uint32_t>& detached) {
    const EngineSessions sessions;
    // Only an empty or failed enumeration gives 1. When sessions exist but none is detached, the
    // result is kOk with an empty list.
    if (sessions.Empty()) return 1;
    // Takes in detached sessions of the whole enumeration, whichever control left them there, so
    // the cache limit is measured against all of them together.
    for (const JcmSession& session : sessions.All())
        if (PlatSess_IsEngineSessionDetached(session.sessionId)) detached.push_back(session.sessionId);
    return QcoCode::kOk;
}

// ---- Reattaching ----

// Takes over the engine's window for the new session record.
void PlatSess_AttachEngineWindow(QcoInstance instance, std::uint64_t session, std::uint32_t engineId) {
    // Stays null when the engine has no main window to report. The takeover then goes on without
    // recording one, and the remaining steps still run.
    HWND window = nullptr;
    JCMWindowSE_GetEngineMainWindow(engineId, &window);
    // From here on the SDK's reports for this engine session can find their way to the instance.
    // The caller holds the launch lock around this and the other steps.
    WinIpc_AddPendingLaunch(instance, engineId);
    if (window != nullptr) QcoSess_SetEngineWindow(instance, session, reinterpret_cast<std::uint64_t>(window));
    SetItem(engineId, SessionItem::kWindowTakenOver);
    QcoInst_ClearAllStateFlags(instance);
}

}  // namespace

// ---- Settings of the session object ----

std::uint32_t PlatSess_IsCacheFeatureDisabled(CQCOPlatSess* plat) {
    if (plat == nullptr) return 1;
    // The file is read once per session object; a later change to it has no effect on this object.
    if (plat->cacheFeature == kNotRead)
        plat->cacheFeature = ReadFileSwitch(plat->instance, "DisableSessionCacheFeature");
    return plat->cacheFeature;
}

std::uint32_t PlatSess_IsCacheEnabled(CQCOPlatSess* plat) {
    if (plat == nullptr) return 0;
    BOOL value = FALSE;
    // The property is asked on every call and can only switch the cache on. When it is missing,
    // unreadable or false, the file's switch decides, so a false property doesn't override an ON
    // in the file.
    if (PropertyExists(plat->instance, "SessionCacheEnable") &&
        QcoProp_GetBool(Props(plat->instance), "SessionCacheEnable", &value, kPropForced) >= 0 && value != FALSE)
        return 1;
    if (plat->cacheEnable == kNotRead) plat->cacheEnable = ReadFileSwitch(plat->instance, "SessionCacheEnable");
    return plat->cacheEnable;
}

std::uint32_t PlatSess_GetEngineSessionState(std::uint32_t engineId) {
    // 0 also comes back when the item can't be read, so it means "no known state".
    if (engineId == kJcmNoSession) return 0;
    return ReadU32Item(engineId, SessionItem::kSessionState);
}

std::uint32_t PlatSess_IsEngineSessionDetached(std::uint32_t engineId) {
    return PlatSess_GetEngineSessionState(engineId) == kEngineSessionDetached ? 1 : 0;
}

// ---- Release and load ----

QcoStatus PlatSess_CacheOnRelease(CQCOPlatSess* plat) {
    return NoThrow([&]() -> QcoStatus {
        if (plat == nullptr) return QcoCode::kNoInstance;
        // Set before anything else, because PlatSess_ReattachOnLoad may be entered while the
        // release is under way and has to see it.
        plat->releasing = true;
        const QcoInstance instance = plat->instance;
        QcoStatus status = QcoCode::kOk;
        const std::string id = SessionIdProperty(instance);
        // Without the switch or a usable id the session simply isn't cached, and the result stays
        // kOk.
        if (PlatSess_IsCacheEnabled(plat) != 0 && !id.empty() && id.size() < kSessionIdChars)
            status = CacheSessionOnRelease(plat, nullptr);
        // Runs whether or not the caching succeeded; the status of the caching is what the caller
        // gets.
        DestroySessionConfiguration(instance);
        return status;
    });
}

QcoStatus PlatSess_ReattachOnLoad(CQCOPlatSess* plat) {
    return NoThrow([&]() -> QcoStatus {
        if (plat == nullptr) return QcoCode::kNoInstance;
        const QcoInstance instance = plat->instance;
        DestroySessionConfiguration(instance);
        // A control on its way out (its release ends the sessions it keeps, and each end tries to connect) would
        // take back the session it has just left in the cache, and lose it with itself.
        if (plat->releasing || PlatSess_IsCacheEnabled(plat) == 0) return QcoCode::kOk;
        // A control without a usable id has nothing to look for, which is a normal load and not an
        // error.
        const std::string id = SessionIdProperty(instance);
        if (id.empty() || id.size() >= kSessionIdChars) return QcoCode::kOk;
        // The null id makes ResolveId read the property that was just checked.
        return PlatSess_ReattachById(plat, nullptr);
    });
}

// ---- Detaching into the cache ----

QcoStatus CacheSessionOnRelease(CQCOPlatSess* plat, const char* id) {
    return NoThrow([&]() -> QcoStatus {
        if (const QcoStatus gate = CacheGate(plat); gate != QcoCode::kOk) return gate;
        const QcoInstance instance = plat->instance;
        // All refusals come before the eviction, so no cached session is lost for one that can't
        // be cached anyway.
        if (!QcoInst_IsSessionConnected(instance)) return QcoCode::kNotConnected;
        const std::string text = ResolveId(instance, id);
        if (text.empty()) return QcoCode::kBadSessionIdText;
        const std::uint32_t timeout = CacheTimeout(instance);
        if (timeout == 0) return QcoCode::kCacheTimeoutZero;
        const std::uint32_t limit = CacheLimit(instance);
        if (limit == 0) return QcoCode::kCacheLimitZero;

        std::uint32_t cached = 0;
        // If the count can't be had, the cache is taken as empty and nothing is evicted.
        if (PlatSess_GetCachedSessionCount(plat, &cached) != QcoCode::kOk) cached = 0;
        if (cached >= limit) {
            // Makes room for the new session too. With a limit of 5 and 7 cached, 7 - 5 + 1 = 3
            // are evicted, 4 remain, and the new one makes 5. With exactly 5 cached, one goes.
            const QcoStatus evicted = PlatSess_EvictCachedSessions(plat, cached - limit + 1);
            // Without room the session isn't detached, and the eviction's status goes back to the
            // caller.
            if (evicted != QcoCode::kOk) return evicted;
        }
        return PlatSess_DetachToCache(plat, text.c_str(), timeout);
    });
}

// Hands the session over to the engine and removes it from the control. The cache request comes
// first because it is the step that may refuse; after it, a missing snapshot doesn't stop the
// detach.
QcoStatus PlatSess_DetachToCache(CQCOPlatSess* plat, const char* id, std::uint32_t timeoutSeconds) {
    const QcoInstance instance = InstanceOf(plat);
    if (instance == nullptr || id == nullptr || timeoutSeconds == 0) return QcoCode::kBadArgument;
    const std::uint32_t engineId = CurrentEngineId(instance);

    auto request = VersionedRecord<CacheRequestItem>();
    request.timeoutSeconds = timeoutSeconds;
    // An id that is too long is cut to kSessionIdChars - 1. The cleared record supplies the
    // terminator behind the copied characters.
    request.idLength = static_cast<std::uint32_t>(::strnlen(id, kSessionIdChars - 1));
    std::memcpy(request.id, id, request.idLength);
    const std::uint32_t result = SetItem(engineId, SessionItem::kCacheRequest, &request, sizeof request);
    // Nothing of the control's session has changed yet, so it is still usable; the SDK's own
    // result code is returned as it is.
    if (result != JcmResult::kOk) return result;

    // Found while the record still exists; 0 means that the control has none for this engine
    // session, and the steps on the record are then left out.
    const std::uint64_t session = QcoSess_FindByEngineId(instance, engineId);
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        if (std::optional<SessionSnapshot> snapshot = CreateSessionSnapshot(instance)) {
            auto descriptor = VersionedRecord<SnapshotItem>();
            descriptor.nameLength = snapshot->nameLength;
            // Copies the whole array by the descriptor's size, so the snapshot's name array must
            // not be the smaller one if either is changed.
            std::memcpy(descriptor.name, snapshot->name, sizeof descriptor.name);
            descriptor.sectionSize = snapshot->sectionSize;
            if (engineId != kJcmNoSession &&
                SetItem(engineId, SessionItem::kSnapshot, &descriptor, sizeof descriptor) == JcmResult::kOk) {
                // From here on the section lives through the engine's own handle.
                CloseSnapshot(*snapshot);
            } else {
                PlatSess_DropSnapshot(engineId, *snapshot);
            }
        }
        if (engineId != kJcmNoSession) {
            // The instance leaves the pending launches and lets go of the window before kDetached
            // is sent, so that a report about the detached session isn't led to this control
            // through them.
            WinIpc_RemovePendingLaunch(engineId);
            if (session != 0) QcoSess_SetEngineWindow(instance, session, 0);
            SetItem(engineId, SessionItem::kDetached);
            QcoInst_OnSessionDetached(instance, QcoInst_GetSessionObject(instance));
        }
        if (session != 0) {
            // Fired while the record still exists; removing it first would leave the event with an
            // id that no longer leads to a session.
            QcoSess_FireIdEvent(instance, qco::kEventSessionDetached, session);
            QcoSess_RemoveSession(instance, session);
        }
    }
    return QcoCode::kOk;
}

QcoStatus PlatSess_EvictCachedSessions(CQCOPlatSess* plat, std::uint32_t count) {
    return NoThrow([&]() -> QcoStatus {
        if (count == 0 || InstanceOf(plat) == nullptr) return QcoCode::kBadArgument;
        std::vector<std::uint32_t> detached;
        if (const QcoStatus listed = PlatSess_ListDetachedSessions(detached); listed != QcoCode::kOk) return listed;
        // Refuses the whole request instead of evicting fewer sessions than asked for.
        if (detached.size() < count) return QcoCode::kBadArgument;
        for (std::uint32_t pass = 0; pass < count; ++pass) {
            // The times are read anew in each pass, in the order of detached, so that the victim's
            // index fits both lists.
            std::vector<CachedSessionTimes> times;
            times.reserve(detached.size());
            for (const std::uint32_t engineId : detached)
                times.push_back({ReadU32Item(engineId, SessionItem::kCacheTimeLeft),
                                 ReadU32Item(engineId, SessionItem::kCacheTimeout)});
            const int victim = PlatSess_ChooseEvictionVictim(times.data(), times.size());
            if (victim < 0) continue;
            JCMDisconnectSession(detached[static_cast<std::size_t>(victim)]);
            // Keeps the next pass from choosing the same session again, as the list isn't
            // enumerated a second time.
            detached.erase(detached.begin() + victim);
        }
        return QcoCode::kOk;
    });
}

// Picks the session with the smallest share of its time left, not the one with the least time.
// 30000 ms left of 60 s gives 50, 45000 ms left of 300 s gives 15, so the second goes although it
// has more time. Returns -1 when no session qualifies.
int PlatSess_ChooseEvictionVictim(const CachedSessionTimes* sessions, std::size_t count) {
    // One above a full share, so a session that still has all its time (100) can be chosen when
    // there is no better one.
    constexpr std::uint64_t kAboveAll = 101;
    constexpr std::uint64_t kPercent = 100;
    constexpr std::uint64_t kMillisecondsPerSecond = 1000;  // the time left is in milliseconds, the time-out in seconds
    int victim = -1;
    std::uint64_t smallest = kAboveAll;
    for (std::size_t i = 0; i < count; ++i) {
        // Avoids a division by zero; a session whose time-out can't be read also ends up here.
        if (sessions[i].timeout == 0) continue;
        // Needs 64 bits: about 12 hours left, 43,000,000 ms, times 100 is already above the 32-bit
        // range. The division rounds down, so all shares under one per cent become 0.
        const std::uint64_t ratio = (std::uint64_t{sessions[i].left} * kPercent) /
                                    (std::uint64_t{sessions[i].timeout} * kMillisecondsPerSecond);
        // Strictly smaller, so among equal shares the first in the list is taken.
        if (ratio < smallest) {
            smallest = ratio;
            victim = static_cast<int>(i);
        }
    }
    return victim;
}

// ---- Lookup and reattach ----

QcoStatus PlatSess_ReattachById(CQCOPlatSess* plat, const char* id) {
    return NoThrow([&]() -> QcoStatus {
        if (const QcoStatus gate = CacheGate(plat); gate != QcoCode::kOk) return gate;
        const QcoInstance instance = plat->instance;
        // A control that has a session already must not take a second one; the reason found there
        // is passed on.
        if (const QcoStatus busy = QcoInst_CheckNoSession(instance); busy != QcoCode::kOk) return busy;
        const std::string text = ResolveId(instance, id);
        if (text.empty()) return QcoCode::kBadSessionIdText;

        const EngineSessions sessions;
        if (sessions.Empty()) return QcoCode::kNoSessionToReattach;
        // An attached session with the same id is passed over and the search goes on, so a
        // detached one further down is still found.
        for (const JcmSession& session : sessions.All()) {
            if (SameId(ReadTextItem(session.sessionId, SessionItem::kSessionId), text) &&
                PlatSess_IsEngineSessionDetached(session.sessionId))
                return PlatSess_ReattachSession(plat, session.sessionId);
        }
        // Also the result when no detached session has the id, so kOk alone doesn't prove that a
        // session was taken back.
        return QcoCode::kOk;
    });
}

QcoStatus PlatSess_ReattachSession(CQCOPlatSess* plat, std::uint32_t engineId) {
    const QcoInstance instance = InstanceOf(plat);
    if (instance == nullptr || engineId == kJcmNoSession) return QcoCode::kBadArgument;

    LaunchFlagsItem launch{};
    // The flags were published by PlatSess_OnSessionEvent when the session connected. If they
    // can't be read, the session is treated as embedded.
    const std::uint32_t flags = ReadItem(engineId, SessionItem::kLaunchFlags, launch) ? launch.flags : 0;
    const bool standAlone = (flags & kLaunchFlagStandAlone) != 0;
    auto host = VersionedRecord<HostWindowItem>();
    // A stand-alone session gets no host window; an embedded one is given this control's window to
    // live in.
    host.window = standAlone ? 0 : reinterpret_cast<std::uint64_t>(QcoWnd_GetControlWindow(instance));
    // Tried before the control is touched, so a refusal leaves it without a half-made session.
    if (SetItem(engineId, SessionItem::kHostWindow, &host, sizeof host) != JcmResult::kOk)
        return QcoCode::kPlugInWindowRefused;

    std::uint64_t session = 0;
    {
        const CriticalSectionLock lock(EngineLaunchLock());
        // 0 means that no record could be made. The window and the flags are then skipped, while
        // the snapshot is still restored and the engine's events are still released.
        session = QcoSess_NewSessionRecord(instance, engineId, standAlone ? kSessionStandAlone : kSessionEmbedded);
        if (session != 0) {
            QcoSess_SwitchTo(instance, session);
            PlatSess_AttachEngineWindow(instance, session, engineId);
        }
        RestoreFromSnapshot(instance, engineId);
        // The session runs and is connected, so that the connect gate launches no second one.
        if (session != 0) {
            QcoSess_SetRunning(instance, session, 1);
            QcoSess_SetConnected(instance, session, 1);
        }
    }
    // Comes after the lock is left and the flags are set, so a handler already finds the session
    // running and connected.
    if (session != 0) QcoSess_FireIdEvent(instance, qco::kEventSessionReattached, session);
    // Must follow the steps under the lock: by then the engine session is registered to this
    // instance, and its events can be matched to it.
    JCMPrivateSE_ReleaseEngineEvents(engineId);

    QcoWnd_Invalidate(instance);
    if (QcoDisp_GetAutoAppResize(instance) == 1) QcoDisp_FitSessionToWindows(instance);
    return QcoCode::kOk;
}

// ---- Probes and counts ----

QcoStatus PlatSess_IsSessionAttached(CQCOPlatSess* plat, const char* id, BOOL* answer) {
    return AnswerProbe(plat, id, answer, Probe::kAttached);
}

QcoStatus PlatSess_IsSessionDetached(CQCOPlatSess* plat, const char* id, BOOL* answer) {
    return AnswerProbe(plat, id, answer, Probe::kDetached);
}

QcoStatus PlatSess_IsSessionRunning(CQCOPlatSess* plat, const char* id, BOOL* answer) {
    return AnswerProbe(plat, id, answer, Probe::kRunning);
}

QcoStatus PlatSess_GetCachedSessionCount(CQCOPlatSess* plat, std::uint32_t* count) {
    return NoThrow([&]() -> QcoStatus {
        if (const QcoStatus gate = CacheGate(plat); gate != QcoCode::kOk) return gate;
        if (count == nullptr) return QcoCode::kBadArgument;
        std::vector<std::uint32_t> detached;
        // The status isn't needed: with no sessions at all the list stays empty, and the answer is
        // a count of 0 with kOk.
        PlatSess_ListDetachedSessions(detached);
        *count = static_cast<std::uint32_t>(detached.size());
        return QcoCode::kOk;
    });
}

// ---- Publications ----

QcoStatus PlatSess_PublishSessionId(std::uint32_t engineId, const char* id) {
    if (engineId == kJcmNoSession) return QcoCode::kNoEngineSession;
    if (id == nullptr || id[0] == '\0' || ::strnlen(id, kSessionIdChars) >= kSessionIdChars)
        return QcoCode::kBadSessionIdText;
    // The terminator is part of the item: "ABC" is stored as 4 bytes. The length check above
    // bounds the strlen.
    const auto size = static_cast<std::uint32_t>(std::strlen(id) + 1);
    return SetItem(engineId, SessionItem::kSessionId, id, size) == JcmResult::kOk ? QcoCode::kOk
                                                                                  : QcoCode::kSdkWriteFailed;
}

QcoStatus PlatSess_PublishGroupId(std::uint32_t engineId, const char* group) {
    if (engineId == kJcmNoSession || group == nullptr) return QcoCode::kBadArgument;
    // Unlike a session id, a group that is too long is cut to fit and not refused. "G1" gives a
    // size of 3, an empty group a size of 1.
    const auto size = static_cast<std::uint32_t>(::strnlen(group, JcmEngineItem::kMaxItemSize - 1) + 1);
    // The copy provides a terminator at the cut; the caller's own text would go on with its next
    // character there.
    const std::string text(group, size - 1);
    return SetItem(engineId, SessionItem::kGroupId, text.c_str(), size) == JcmResult::kOk ? QcoCode::kOk
                                                                                          : QcoCode::kSdkWriteFailed;
}

QcoStatus PlatSess_SetSessionId(CQCOPlatSess* plat, const char* id) {
    if (const QcoStatus gate = CacheGate(plat); gate != QcoCode::kOk) return gate;
    if (id == nullptr || id[0] == '\0' || ::strnlen(id, kSessionIdChars) >= kSessionIdChars)
        return QcoCode::kBadSessionIdText;
    const QcoInstance instance = plat->instance;
    // The property is stored before the connection is checked. Without a connection that is
    // enough, since PlatSess_OnSessionEvent publishes it on connecting.
    if (const QcoStatus set = QcoPropApi_SetProp(instance, "SessionId", id); set != QcoCode::kOk) return set;
    if (!QcoInst_IsSessionConnected(instance)) return QcoCode::kOk;
    return PlatSess_PublishSessionId(CurrentEngineId(instance), id);
}

QcoStatus PlatSess_SetSessionGroupId(CQCOPlatSess* plat, const char* group) {
    const QcoInstance instance = InstanceOf(plat);
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (group == nullptr) return QcoCode::kBadArgument;
    if (const QcoStatus set = QcoPropApi_SetProp(instance, "SessionGroupId", group); set != QcoCode::kOk) return set;
    // The property stays set even if this fails, for instance because there is no engine session
    // yet; the connect event publishes it then.
    return PlatSess_PublishGroupId(CurrentEngineId(instance), group);
}

QcoStatus PlatSess_OnSessionEvent(CQCOPlatSess* plat, std::uint32_t code, const void*, std::uint32_t) {
    return NoThrow([&]() -> QcoStatus {
        // Other events need nothing from the cache and succeed without any work.
        if (code != qco::EventConnect) return QcoCode::kOk;
        const QcoInstance instance = InstanceOf(plat);
        if (instance == nullptr) return QcoCode::kNoInstance;
        const std::uint32_t engineId = CurrentEngineId(instance);
        if (engineId == kJcmNoSession) return QcoCode::kNoEngineSession;

        const std::uint32_t attached = kEngineSessionAttached;
        // This is the item that the probes and the search for detached sessions read. A failure
        // here is only traced, and the remaining items are still published.
        if (SetItem(engineId, SessionItem::kSessionState, &attached, sizeof attached) != JcmResult::kOk)
            QCO_TRACE_WARNING("state of engine session %u not published", engineId);
        auto launch = VersionedRecord<LaunchFlagsItem>();
        // Kept on the engine session for PlatSess_ReattachSession, which runs in another control
        // and can't ask this one how the session was launched.
        launch.flags = QcoInst_GetLaunchMode(instance) != 0 ? kLaunchFlagStandAlone : 0;
        if (SetItem(engineId, SessionItem::kLaunchFlags, &launch, sizeof launch) != JcmResult::kOk)
            QCO_TRACE_WARNING("launch mode of engine session %u not published", engineId);

        const bool hasId = PropertyExists(instance, "SessionId");
        // The cache gate turns low-integrity processes away, so the id isn't published for them
        // either.
        if (hasId && IsLowIntegrityProcess() == 0) {
            const QcoStatus published = PlatSess_PublishSessionId(engineId, SessionIdProperty(instance).c_str());
            if (published != QcoCode::kOk) QCO_TRACE_WARNING("session id not published: %u", published);
        }
        const bool hasGroup = PropertyExists(instance, "SessionGroupId");
        QcoStatus groupResult = QcoCode::kOk;
        if (hasGroup) {
            char group[kSessionIdChars + 1] = {};
            QcoProp_GetString(Props(instance), "SessionGroupId", group, sizeof group, kPropForced);
            groupResult = PlatSess_PublishGroupId(engineId, group);
        }
        // Decided last, so whichever of the two properties exists has been published by now. A
        // missing one hides the result of publishing the group.
        if (!hasId || !hasGroup) return QcoCode::kPropertyMissing;
        return groupResult;
    });
}

// ---- The session object's hooks ----

QcoStatus QcoSess_OnEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size) {
    CQCOPlatSess* plat = QcoSess_GetPlat(instance);
    return plat != nullptr ? PlatSess_OnSessionEvent(plat, code, data, size) : QcoCode::kNoInstance;
}

QcoStatus QcoSess_CacheOnRelease(QcoInstance instance) {
    CQCOPlatSess* plat = QcoSess_GetPlat(instance);
    return plat != nullptr ? PlatSess_CacheOnRelease(plat) : QcoCode::kNoInstance;
}

QcoStatus QcoSess_ReattachOnLoad(QcoInstance instance) {
    CQCOPlatSess* plat = QcoSess_GetPlat(instance);
    return plat != nullptr ? PlatSess_ReattachOnLoad(plat) : QcoCode::kNoInstance;
}

QcoStatus QcoSess_GetSnapshotSize(QcoInstance instance, std::uint32_t* size) {
    if (instance == nullptr || size == nullptr) return QcoCode::kBadArgument;
    CQCOPlatSess* plat = QcoSess_GetPlat(instance);
    return plat != nullptr ? PlatSess_GetSerializedSize(plat, size) : QcoCode::kNoInstance;
}

QcoStatus QcoSess_WriteSnapshot(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written) {
    if (instance == nullptr || buffer == nullptr) return QcoCode::kBadArgument;
    CQCOPlatSess* plat = QcoSess_GetPlat(instance);
    if (plat == nullptr) return QcoCode::kNoInstance;
    const QcoStatus status = PlatSess_Serialize(plat, buffer, size);
    // Filled in only after a successful write, with the size that PlatSess_GetSerializedSize
    // reports; on failure the caller's variable keeps its old value.
    if (status == QcoCode::kOk && written != nullptr) PlatSess_GetSerializedSize(plat, written);
    return status;
}

QcoStatus QcoSess_CheckSnapshot(const void* buffer, std::uint32_t size) {
    // Needs no instance, so a buffer can be checked before there is a session object to restore it
    // into.
    return PlatSess_CheckSerialized(buffer, size);
}

QcoStatus QcoSess_RestoreSnapshot(QcoInstance instance, const void* buffer, std::uint32_t size) {
    if (instance == nullptr || buffer == nullptr) return QcoCode::kBadArgument;
    CQCOPlatSess* plat = QcoSess_GetPlat(instance);
    return plat != nullptr ? PlatSess_Deserialize(plat, buffer, size) : QcoCode::kNoInstance;
}
