// The instance snapshot: the record, its launch data, the display image, both property stores, the pending
// notifications and the session table, one after another, with each sub-object pointer replaced by its offset.
// Another process reads the image back into a live instance, so nothing in it is trusted before it is checked.
#include <cstring>
#include <type_traits>
#include <vector>

#include "qco/PropStoreApi.h"
#include "qco/QcoMem.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/QcoNotify.h"
#include "qco/SessionObjects.h"
#include "qco/platform/PlatSess.h"
#include "runtime/ByteReader.h"

namespace {

constexpr std::uint32_t kLeaveOutSession = 1;
constexpr std::uint32_t kLeaveOutNotifications = 2;

// The parts of an image in their order.
struct SnapshotSizes {
    std::uint64_t record = sizeof(QcoInstanceRecord);
    std::uint64_t launchData = 0;
    std::uint64_t display = kQcoDisplayImageSize;
    std::uint64_t userStore = 0;
    std::uint64_t runtimeStore = 0;
    std::uint64_t notifications = 0;
    std::uint64_t session = 0;
    std::uint64_t Total() const {
        return record + launchData + display + userStore + runtimeStore + notifications + session;
    }
};

// The record's texts, from one record into another.
void CopyTexts(QcoInstanceRecord& to, const QcoInstanceRecord& from) {
#define QCO_RESTORE_TEXT(Field) std::memcpy(to.Field, from.Field, sizeof from.Field)
    QCO_RESTORE_TEXT(clientName);
    QCO_RESTORE_TEXT(clientSn);
    QCO_RESTORE_TEXT(engineDir);
    QCO_RESTORE_TEXT(launchFilePath);
    QCO_RESTORE_TEXT(moduleIniPath);
    QCO_RESTORE_TEXT(appsrvIniPath);
    QCO_RESTORE_TEXT(clientIniPath);
    QCO_RESTORE_TEXT(iconPath);
    QCO_RESTORE_TEXT(dataFolder);
    QCO_RESTORE_TEXT(scriptLogPath);
    QCO_RESTORE_TEXT(clientPath);
    QCO_RESTORE_TEXT(containerUrl);
    QCO_RESTORE_TEXT(launchFileUrl);
    QCO_RESTORE_TEXT(clientVersion);
    QCO_RESTORE_TEXT(connectionEntry);
    QCO_RESTORE_TEXT(logFileName);
#undef QCO_RESTORE_TEXT
}

// A restore on another thread leaves the texts and the launch data waiting for the instance's own thread; until it
// takes them, an image of the instance is made of what waits. The caller holds the session lock.

const CQCOPlatSess* PendingRestore(QcoInstance instance) {
    const CQCOPlatSess* plat = QcoSess_GetPlat(instance);
    return plat != nullptr && plat->restorePending ? plat : nullptr;
}

bool Measure(QcoInstance instance, std::uint32_t flags, SnapshotSizes& sizes) {
    std::uint32_t size = 0;
    if (const CQCOPlatSess* pending = PendingRestore(instance))
        sizes.launchData = pending->restoredLaunchData != nullptr ? pending->restoredLaunchSize : 0;
    else
        sizes.launchData = instance->rawLaunchData != nullptr ? instance->rawLaunchDataSize : 0;
    if (QcoProp_GetSerializedSize(instance->userProps, &size, nullptr) != 0) return false;
    sizes.userStore = size;
    if (QcoProp_GetSerializedSize(instance->runtimeProps, &size, nullptr) != 0) return false;
    sizes.runtimeStore = size;
    if ((flags & kLeaveOutNotifications) == 0 && QcoNotify_GetSnapshotSize(instance, &size) == QcoCode::kOk)
        sizes.notifications = size;
    if ((flags & kLeaveOutSession) == 0 && QcoSess_GetSnapshotSize(instance, &size) == QcoCode::kOk)
        sizes.session = size;
    return true;
}

template <typename Pointer>
void StoreOffset(Pointer& field, std::uint64_t offset) {
    static_assert(std::is_pointer_v<Pointer> && sizeof(void*) == sizeof(std::uint64_t));
    std::memcpy(&field, &offset, sizeof offset);
}

template <typename Pointer>
std::uint64_t LoadOffset(const Pointer& field) {
    std::uint64_t offset = 0;
    std::memcpy(&offset, &field, sizeof offset);
    return offset;
}

template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

// A part named by an offset of the record: it must lie whole within the image.
std::optional<std::span<const std::uint8_t>> Part(const ByteReader& image, std::uint64_t offset, std::uint64_t size) {
    if (offset == 0) return std::span<const std::uint8_t>();
    return image.Slice(offset, size);
}

// Of the connect blockers only the session's own facts (connected, launching) come from an image. The others
// belong to the control and stay as they are, with the fields they mirror (the launch file accepted, no load
// pending, the initial properties, the restart state): an image kept while a launch was under way would otherwise
// bring back a control that had not launched yet, and the next connect would launch a session nobody asked for.
void TakeSessionBlockers(QcoInstance instance, std::uint32_t saved) {
    constexpr std::uint32_t kSessionFacts = qco::kBlockConnected | qco::kBlockLaunching;
    auto blockers = QcoInst_Blockers(instance);
    std::uint32_t now = blockers.load();
    while (!blockers.compare_exchange_weak(now, (now & ~kSessionFacts) | (saved & kSessionFacts))) {
    }
}

}  // namespace

void QcoInst_RestoreTexts(QcoInstance instance, const QcoInstanceRecord& saved) {
    if (instance != nullptr) CopyTexts(*instance, saved);
}

QcoStatus QcoInst_GetSnapshotSize(QcoInstance instance, std::uint32_t flags, std::uint32_t* size) {
    if (instance == nullptr || size == nullptr) return QcoCode::kBadArgument;
    const PlatSessLock lock(QcoSess_GetPlat(instance));
    SnapshotSizes sizes;
    if (!Measure(instance, flags, sizes) || sizes.Total() > 0xFFFFFFFFu) return QcoCode::kDataExceedsBuffer;
    *size = static_cast<std::uint32_t>(sizes.Total());
    return QcoCode::kOk;
}

QcoStatus QcoInst_WriteSnapshot(QcoInstance instance, std::uint32_t flags, void* buffer, std::uint32_t size,
                                std::uint32_t* written) {
    if (instance == nullptr || buffer == nullptr) return QcoCode::kBadArgument;
    const PlatSessLock lock(QcoSess_GetPlat(instance));
    SnapshotSizes sizes;
    if (!Measure(instance, flags, sizes)) return QcoCode::kBadArgument;
    if (sizes.Total() > size) return QcoCode::kBufferTooSmall;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::memset(bytes, 0, static_cast<std::size_t>(sizes.Total()));

    QcoInstanceRecord record = *instance;
    record.owner = nullptr;
    record.callbacks = {};
    record.idleEvent = nullptr;
    record.ownThread = 0;
    record.parsedLaunchFile = nullptr;
    std::memset(&record.lock, 0, sizeof record.lock);
    record.timers = nullptr;
    record.enumList = nullptr;
    record.address = nullptr;
    const CQCOPlatSess* pending = PendingRestore(instance);
    if (pending != nullptr) {
        if (pending->restoredTexts != nullptr) CopyTexts(record, *pending->restoredTexts);
        record.rawLaunchDataSize = static_cast<std::uint32_t>(sizes.launchData);
        record.launchInMemory = pending->restoredInMemory;
    }
    const char* launchData = pending != nullptr ? pending->restoredLaunchData : instance->rawLaunchData;

    std::uint64_t at = sizes.record;
    std::uint32_t part = 0;
    StoreOffset(record.rawLaunchData, sizes.launchData != 0 ? at : 0);
    if (sizes.launchData != 0) std::memcpy(bytes + at, launchData, static_cast<std::size_t>(sizes.launchData));
    at += sizes.launchData;

    StoreOffset(record.display, at);
    if (QcoDisp_WriteSnapshot(instance, bytes + at, static_cast<std::uint32_t>(sizes.display), &part) != QcoCode::kOk)
        StoreOffset(record.display, 0);
    at += sizes.display;

    StoreOffset(record.userProps, at);
    QcoProp_Serialize(instance->userProps, bytes + at, static_cast<std::uint32_t>(sizes.userStore), &part);
    at += sizes.userStore;
    StoreOffset(record.runtimeProps, at);
    QcoProp_Serialize(instance->runtimeProps, bytes + at, static_cast<std::uint32_t>(sizes.runtimeStore), &part);
    at += sizes.runtimeStore;

    StoreOffset(record.notify, sizes.notifications != 0 ? at : 0);
    if (sizes.notifications != 0 &&
        QcoNotify_WriteSnapshot(instance, bytes + at, static_cast<std::uint32_t>(sizes.notifications), &part) !=
            QcoCode::kOk)
        StoreOffset(record.notify, 0);
    at += sizes.notifications;

    StoreOffset(record.session, sizes.session != 0 ? at : 0);
    if (sizes.session != 0 &&
        QcoSess_WriteSnapshot(instance, bytes + at, static_cast<std::uint32_t>(sizes.session), &part) != QcoCode::kOk)
        StoreOffset(record.session, 0);

    std::memcpy(bytes, &record, sizeof record);
    if (written != nullptr) *written = static_cast<std::uint32_t>(sizes.Total());
    return QcoCode::kOk;
}

QcoStatus QcoInst_RestoreSnapshot(QcoInstance instance, const void* image, std::uint32_t size) {
    if (instance == nullptr || image == nullptr) return QcoCode::kBadArgument;
    const ByteReader reader(image, size);
    QcoInstanceRecord saved{};
    if (!reader.ReadAt(0, saved) || saved.header != qco::kInstanceHeader) return QcoCode::kBadArgument;
    if (!Terminated(saved.clientName) || !Terminated(saved.clientSn) || !Terminated(saved.engineDir) ||
        !Terminated(saved.launchFilePath) || !Terminated(saved.moduleIniPath) || !Terminated(saved.appsrvIniPath) ||
        !Terminated(saved.clientIniPath) || !Terminated(saved.iconPath) || !Terminated(saved.dataFolder) ||
        !Terminated(saved.scriptLogPath) || !Terminated(saved.clientPath) || !Terminated(saved.containerUrl) ||
        !Terminated(saved.launchFileUrl) || !Terminated(saved.clientVersion) || !Terminated(saved.connectionEntry) ||
        !Terminated(saved.logFileName))
        return QcoCode::kBadArgument;

    // Every part is checked before anything changes.
    const auto launchData = Part(reader, LoadOffset(saved.rawLaunchData), saved.rawLaunchDataSize);
    const auto display = Part(reader, LoadOffset(saved.display), kQcoDisplayImageSize);
    std::uint32_t userSize = 0;
    std::uint32_t runtimeSize = 0;
    if (!reader.ReadAt(LoadOffset(saved.userProps), userSize) ||
        !reader.ReadAt(LoadOffset(saved.runtimeProps), runtimeSize))
        return QcoCode::kBadArgument;
    const auto userStore = Part(reader, LoadOffset(saved.userProps), userSize);
    const auto runtimeStore = Part(reader, LoadOffset(saved.runtimeProps), runtimeSize);
    const std::uint64_t notifyOffset = LoadOffset(saved.notify);
    const std::uint64_t sessionOffset = LoadOffset(saved.session);
    if (!launchData || !display || !userStore || !runtimeStore || LoadOffset(saved.userProps) == 0 ||
        LoadOffset(saved.runtimeProps) == 0 || notifyOffset > size || sessionOffset > size)
        return QcoCode::kBadArgument;
    if (notifyOffset != 0 && !QcoNotify_CheckSnapshot(static_cast<const std::uint8_t*>(image) + notifyOffset,
                                                      static_cast<std::uint32_t>(size - notifyOffset)))
        return QcoCode::kBadArgument;
    if (sessionOffset != 0 && QcoSess_CheckSnapshot(static_cast<const std::uint8_t*>(image) + sessionOffset,
                                                    static_cast<std::uint32_t>(size - sessionOffset)) != QcoCode::kOk)
        return QcoCode::kBadArgument;
    // The stores are parsed into scratch stores first, so that a malformed block changes nothing here.
    CQcoProp userCheck;
    CQcoProp runtimeCheck;
    if (QcoProp_LoadSerializedBounded(&userCheck, userStore->data(), userSize) != 0 ||
        QcoProp_LoadSerializedBounded(&runtimeCheck, runtimeStore->data(), runtimeSize) != 0)
        return QcoCode::kBadArgument;
    std::vector<char> launchCopy(launchData->begin(), launchData->end());
    char* launchText = nullptr;
    if (!launchCopy.empty()) {
        launchText = static_cast<char*>(QcoMem_Alloc(launchCopy.size()));
        if (launchText == nullptr) return QcoCode::kNoMemory;
        std::memcpy(launchText, launchCopy.data(), launchCopy.size());
    }
    // The host's thread reads the texts and the launch data while it launches and writes them through its members:
    // a restore on another thread hands them over. The state words, the errors and the connect blockers are written
    // here at once, since the caller's next steps on this thread (a session's end, the sharing report) build on them.
    const bool ownThread = QcoInst_IsOwnThread(instance) != FALSE;
    QcoInstanceRecord* texts = nullptr;
    if (!ownThread) {
        texts = static_cast<QcoInstanceRecord*>(QcoMem_Alloc(sizeof(QcoInstanceRecord)));
        if (texts == nullptr) {
            if (launchText != nullptr) {
                QcoMem_Zero(launchText, launchCopy.size());
                QcoMem_Free(launchText);
            }
            return QcoCode::kNoMemory;
        }
        std::memcpy(texts, &saved, sizeof saved);
    }

    instance->iconIndex = saved.iconIndex;
    instance->launchMode = saved.launchMode;
    instance->designMode = saved.designMode;
    instance->cacheLaunchFile = saved.cacheLaunchFile;
    instance->launchFileUsed = saved.launchFileUsed;
    instance->loggedOn = saved.loggedOn;
    instance->ipcLaunch = saved.ipcLaunch;
    TakeSessionBlockers(instance, saved.connectBlockers);
    instance->lastError = saved.lastError;
    instance->lastClientError = saved.lastClientError;
    instance->extendedError = saved.extendedError;
    instance->sessionEndAction = saved.sessionEndAction;
    instance->logFlags = saved.logFlags;
    instance->logOptions = saved.logOptions;
    instance->logClassMask = saved.logClassMask;
    instance->qfdcdStart = saved.qfdcdStart;
    instance->qfdcdEnd = saved.qfdcdEnd;
    instance->intervalStart = saved.intervalStart;
    instance->intervalEnd = saved.intervalEnd;

    const std::uint32_t inMemory = saved.launchInMemory != 0 && launchText != nullptr ? 1 : 0;
    if (ownThread) {
        // An older hand-over is taken first, so that it cannot come after this restore.
        const PlatSessLock lock(QcoSess_GetPlat(instance));
        QcoSess_TakeRestore(instance);
        CopyTexts(*instance, saved);
        QcoInst_SetLaunchBuffer(instance, launchText, static_cast<std::uint32_t>(launchCopy.size()));
        instance->launchInMemory = inMemory;
    } else {
        QcoSess_HandOverRestore(instance, texts, launchText, static_cast<std::uint32_t>(launchCopy.size()), inMemory);
    }
    if (!display->empty()) QcoDisp_RestoreSnapshot(instance, display->data(), kQcoDisplayImageSize);
    QcoProp_LoadSerializedBounded(instance->userProps, userStore->data(), userSize);
    QcoProp_LoadSerializedBounded(instance->runtimeProps, runtimeStore->data(), runtimeSize);
    if (notifyOffset != 0)
        QcoNotify_RestoreSnapshot(instance, static_cast<const std::uint8_t*>(image) + notifyOffset,
                                  static_cast<std::uint32_t>(size - notifyOffset));
    if (sessionOffset != 0)
        QcoSess_RestoreSnapshot(instance, static_cast<const std::uint8_t*>(image) + sessionOffset,
                                static_cast<std::uint32_t>(size - sessionOffset));
    return QcoCode::kOk;
}
