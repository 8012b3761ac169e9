#include "qco/ConnectionFile.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "qco/LaunchEnvironment.h"
#include "qco/PropStoreApi.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/QcoRecords.h"
#include "qco/QcoPropApi.h"
#include "qco/platform/LaunchFile.h"
#include "qco/window/HostCallbacks.h"
#include "runtime/FileUtil.h"

namespace {

constexpr char kTempPrefix[] = "qel";

bool HasName(const char* name) { return name != nullptr && *name != '\0'; }

void MarkNotAccepted(QcoInstance instance) { QcoInst_SetState(instance, qco::kStateLaunchFileAccepted, 0); }
void MarkLoadPending(QcoInstance instance) { QcoInst_SetState(instance, qco::kStateNoLoadPending, 0); }

}  // namespace

QcoStatus QcoLaunchFile_AppendToBuffer(QcoInstanceRecord* instance, const void* data, std::uint32_t length,
                                       std::uint32_t* appended) {
    if (appended != nullptr) *appended = 0;
    if (instance == nullptr) return QcoCode::kNoInstance;
    const std::uint32_t held = instance->rawLaunchDataSize;
    const std::uint64_t total = std::uint64_t{held} + length;
    if (data == nullptr || length == 0 || total >= kMaxRawLaunchData) return QcoCode::kLaunchDataRefused;

    auto* grown = static_cast<char*>(QcoMem_Calloc(static_cast<std::size_t>(total) + 1));
    if (grown == nullptr) return QcoCode::kLaunchDataRefused;
    if (instance->rawLaunchData != nullptr) std::memcpy(grown, instance->rawLaunchData, held);
    std::memcpy(grown + held, data, length);
    // The old block may hold secrets; it is wiped as the instance lets it go. A refused buffer (no memory for a
    // waiting restore's copy) is wiped and freed by the instance, which keeps what it held.
    if (QcoInst_SetLaunchBuffer(instance, grown, static_cast<std::uint32_t>(total)) != QcoCode::kOk)
        return QcoCode::kLaunchDataRefused;
    if (appended != nullptr) *appended = length;
    return QcoCode::kOk;
}

QcoStatus QcoLaunchFile_BeginContent(QcoInstanceRecord* instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoInst_FreeLaunchBuffer(instance);
    DestroyLaunchFileObject(instance);
    instance->launchInMemory = 1;
    return QcoCode::kOk;
}

QcoStatus QcoLaunchFile_AppendContent(QcoInstanceRecord* instance, const void* data, std::uint32_t length,
                                      std::uint32_t* appended) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (instance->launchInMemory != 0) return QcoLaunchFile_AppendToBuffer(instance, data, length, appended);
    return QcoLaunchFile_AppendToCurrent(instance, data, length, appended);
}

QcoStatus QcoLaunchFile_FreeBuffer(QcoInstanceRecord* instance) {
    QcoInst_FreeLaunchBuffer(instance);
    return QcoCode::kOk;
}

QcoStatus QcoLaunchFile_DiscardContent(QcoInstanceRecord* instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (instance->launchInMemory != 0) {
        QcoInst_FreeLaunchBuffer(instance);
        DestroyLaunchFileObject(instance);
        return QcoCode::kOk;
    }
    return QcoLaunchFile_DeleteTemp(instance);
}

QcoStatus QcoLaunchFile_GetPath(QcoInstanceRecord* instance, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    const char* path = QcoInst_GetLaunchFilePath(instance);
    const std::size_t length = path != nullptr ? std::strlen(path) : 0;
    if (length >= size) return QcoCode::kBufferTooSmall;
    if (length > 0) std::memcpy(buffer, path, length);
    buffer[length] = '\0';
    return QcoCode::kOk;
}

QcoStatus QcoLaunchFile_CopyToTemp(QcoInstanceRecord* instance, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    QcoStatus status = File_MakeUniqueTempName(buffer, size, kTempPrefix, QcoInst_GetLaunchFileUrl(instance));
    if (status == QcoCode::kOk) status = File_CreateEmpty(buffer);
    if (status == QcoCode::kOk) status = File_Copy(QcoInst_GetLaunchFilePath(instance), buffer);
    return status;
}

QcoStatus QcoLaunchFile_NewTempFile(QcoInstanceRecord* instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoLaunchFile_DeleteTemp(instance);
    char name[MAX_PATH] = {};
    QcoStatus status = File_MakeUniqueTempName(name, sizeof name, kTempPrefix, QcoInst_GetLaunchFileUrl(instance));
    if (status == QcoCode::kOk) status = File_CreateEmpty(name);
    if (status != QcoCode::kOk) return status;
    MarkNotAccepted(instance);
    MarkLoadPending(instance);
    return QcoInst_SetLaunchFilePath(instance, name);
}

QcoStatus QcoLaunchFile_DeleteTemp(QcoInstanceRecord* instance) {
    const char* path = QcoInst_GetLaunchFilePath(instance);
    if (!HasName(path)) return QcoCode::kNoFileName;
    const QcoStatus status = File_Delete(path);
    MarkNotAccepted(instance);
    QcoInst_SetLaunchFilePath(instance, "");
    QcoInst_ClearStateFlags(instance, qco::kBlockNoLaunchFile);
    return status;
}

QcoStatus QcoLaunchFile_UsePath(QcoInstanceRecord* instance, const char* path) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoLaunchFile_DiscardContent(instance);
    MarkNotAccepted(instance);
    MarkLoadPending(instance);
    QcoInst_SetLaunchFilePath(instance, path != nullptr ? path : "");
    return QcoCode::kOk;
}

QcoStatus QcoLaunchFile_CreateEmpty(QcoInstanceRecord* /*instance*/, const char* fileName) {
    return File_CreateEmpty(fileName);
}

QcoStatus QcoLaunchFile_AppendToFile(QcoInstanceRecord* /*instance*/, const char* fileName, const void* data,
                                     std::uint32_t length, std::uint32_t* written) {
    if (written != nullptr) *written = 0;
    if (!HasName(fileName)) return QcoCode::kNoFileName;
    return File_AppendData(fileName, data, length, written);
}

QcoStatus QcoLaunchFile_AppendToCurrent(QcoInstanceRecord* instance, const void* data, std::uint32_t length,
                                        std::uint32_t* written) {
    return QcoLaunchFile_AppendToFile(instance, QcoInst_GetLaunchFilePath(instance), data, length, written);
}

QcoStatus QcoLaunchFile_DeleteFile(QcoInstanceRecord* /*instance*/, const char* fileName) {
    if (!HasName(fileName)) return QcoCode::kNoFileName;
    return File_Delete(fileName);
}

QcoStatus QcoLaunchFile_Exists(const char* name, int* exists) {
    if (name == nullptr || exists == nullptr) return QcoCode::kBadArgument;
    std::uint32_t found = 0;
    const QcoStatus status = File_Exists(name, &found);
    *exists = found != 0 ? 1 : 0;
    return status;
}

namespace {

constexpr const char* kHostDisplayProperties[] = {"ConnectionEntry", "Title", "IconPath"};
constexpr std::uint32_t kConnectionEntryChars = 41;

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

// The host's own values win over those of an earlier launch file: each is set again, or cleared when the host
// gave none.
void RestoreHostDisplayProperties(QcoInstance instance) {
    CQcoProp* user = QcoInst_GetProps(instance);
    for (const char* name : kHostDisplayProperties) {
        char value[MAX_PATH + 1] = {};
        if (QcoProp_GetString(user, name, value, sizeof value, kPropForced) >= 0 && value[0] != '\0') {
            QcoPropApi_SetProp(instance, name, value);
            continue;
        }
        QcoProp_Remove(user, name);
        if (std::strcmp(name, "ConnectionEntry") == 0) QcoInst_SetConnectionEntry(instance, "");
        if (std::strcmp(name, "Title") == 0) QcoDisp_SetTitle(instance, "");
        if (std::strcmp(name, "IconPath") == 0) QcoSetIconPath(instance, "");
    }
}

void UseEngineIconWhenNone(QcoInstance instance) {
    if (!IsEmpty(QcoInst_GetIconPath(instance))) return;
    char engine[MAX_PATH] = {};
    if (GetEngineExePath(engine, sizeof engine) == QcoCode::kOk) QcoSetIconPath(instance, engine);
}

void RestoreHostIconIndex(QcoInstance instance) {
    char value[16] = {};
    if (QcoProp_GetString(QcoInst_GetProps(instance), "IconIndex", value, sizeof value, kPropForced) >= 0 &&
        value[0] != '\0') {
        QcoPropApi_SetProp(instance, "IconIndex", value);
    } else {
        QcoSetIconIndex(instance, 0);
    }
}

bool IsEngineIcon(const char* path) {
    char engine[MAX_PATH] = {};
    return GetEngineExePath(engine, sizeof engine) == QcoCode::kOk && ::lstrcmpiA(path, engine) == 0;
}

}  // namespace

QcoStatus QcoLaunchFile_TakeIconPath(QcoInstanceRecord* instance) {
    char path[MAX_PATH + 1] = {};
    if (GetLaunchFileString(instance, "IconPath", path, sizeof path) == QcoCode::kOk && path[0] != '\0')
        QcoSetIconPath(instance, path);
    return QcoCode::kOk;
}

QcoStatus QcoLaunchFile_ApplyDefaults(QcoInstanceRecord* instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    RestoreHostDisplayProperties(instance);
    UseEngineIconWhenNone(instance);
    RestoreHostIconIndex(instance);
    if (IsEmpty(QcoInst_GetConnectionEntry(instance))) {
        char server[kConnectionEntryChars] = {};
        const QcoStatus status = GetDefaultAppServer(instance, server, sizeof server);
        if (status != QcoCode::kOk) return status;
        QcoInst_SetConnectionEntry(instance, server);
    }
    if (IsEmpty(QcoDisp_GetTitle(instance))) QcoDisp_SetTitle(instance, QcoInst_GetConnectionEntry(instance));
    const char* icon = QcoInst_GetIconPath(instance);
    if (IsEmpty(icon) || IsEngineIcon(icon)) QcoLaunchFile_TakeIconPath(instance);
    if (QcoInst_GetIconIndex(instance) == 0) {
        char index[16] = {};
        if (GetLaunchFileString(instance, "IconIndex", index, sizeof index) == QcoCode::kOk) {
            const auto value = static_cast<std::uint16_t>(std::atol(index) & 0xFFFF);
            if (value != 0 || std::strcmp(index, "0") == 0) QcoSetIconIndex(instance, value);
        }
    }
    return QcoCode::kOk;
}

QcoStatus QcoLaunchFile_ResetDefaults(QcoInstanceRecord* instance) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    RestoreHostDisplayProperties(instance);
    UseEngineIconWhenNone(instance);
    RestoreHostIconIndex(instance);
    return QcoCode::kOk;
}

QcoStatus QcoLaunchFile_ReloadIfUsed(QcoInstanceRecord* instance, std::string& reload) {
    reload.clear();
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (QcoInst_IsLaunchFileAccepted(instance) == 0 || QcoInst_GetCacheLaunchFile(instance) != 0 ||
        QcoInst_IsLaunchFileUsed(instance) == 0)
        return QcoCode::kOk;
    const char* url = QcoInst_GetLaunchFileUrl(instance);
    if (IsEmpty(url)) return QcoCode::kOk;
    reload = url;
    QcoLaunchFile_DeleteTemp(instance);
    MarkLoadPending(instance);
    return QcoCode::kOk;
}
